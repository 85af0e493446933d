// The console window host on Windows.
//
// The console shows code page 932 for the run (input and output pages; the previous pages come
// back when the process ends through exit_question). Records go to the standard output handle,
// each in one WriteFile. Typed lines come from the standard input handle, one per request, without
// their line end; a console in line mode hands over one typed line per ReadFile, a pipe or file is
// split into lines here.
//
// Interactive (standard input is a console): the console echoes the typed line and the Enter key,
// so write_line_end() shows nothing; the status word is the console title; the failure report and
// the exit question are message boxes owned by the console window. Answering "No" to the exit
// question leaves the window and its text on the screen until the user closes it, which ends the
// process with the same exit code.
//
// Not interactive (a pipe or a file): each delivered line is echoed to standard output before its
// line end, the status word is a line on standard error, and the boxes' captions and texts go to
// standard error, each followed by a line feed; nothing waits for an answer.
//
// Host texts are Japanese when the system's ANSI code page is 932.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/console_host.h"
#include "platform/line_splitter.h"

namespace platform {

class ConsoleWindowHost : public ConsoleHost {
 public:
  // `input`, `output`, `error`: the Windows handles of the dialogue (HANDLE values). The host
  // sets the console's code pages when the process has a console.
  ConsoleWindowHost(const char* argv0, void* input, void* output, void* error);
  ~ConsoleWindowHost() override;

  std::size_t write_record(const char* bytes, std::size_t size) override;
  std::uint32_t read_line(std::string& line) override;
  std::size_t write_line_end(const char* bytes, std::size_t size) override;
  void show_status(HostText word) override;
  const char* text(HostText which) override;
  void error_box(const char* caption, const char* text) override;
  [[noreturn]] void exit_question(const char* caption, const char* text,
                                  int process_exit_code) override;
  const char* program_name() override;
  int traceback(Frame* frames, int capacity) override;

  bool interactive() const { return interactive_; }
  // Gives the console back the code pages it had before the run (once; later calls do nothing).
  void restore_code_pages();

 private:
  bool write_all(void* handle, const char* bytes, std::size_t size);
  // Reads one line into `line`, without its line end. Returns 0, 38 when the input has ended with
  // nothing left, or the code of a failed read.
  std::uint32_t read_raw_line(std::string& line);
  [[noreturn]] void end_process(int process_exit_code);

  void* input_;
  void* output_;
  void* error_;
  bool interactive_;
  bool japanese_;
  unsigned saved_output_page_ = 0;  // 0: the process has no console, nothing to restore
  unsigned saved_input_page_ = 0;
  char program_name_[64] = {};
  LineSplitter lines_;
  bool symbols_loaded_ = false;
};

}  // namespace platform
