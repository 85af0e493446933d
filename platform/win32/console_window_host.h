// The console window host on Windows.
//
// The console shows code page 932 for the run (input and output pages) and the status word as its
// title. The console is left as it was found on every way out: the previous pages and title come
// back when the process ends through exit_question (either answer), when the host object ends,
// and on a console event (Ctrl+C, Ctrl+Break, closing the window, log-off, shut-down), for which
// the host installs its handler when it is made. After restoring, an event during the run ends
// the process as the system's own handling does (Ctrl+C and Ctrl+Break with STATUS_CONTROL_C_EXIT);
// an event while the exit question is open or after it ends the process with the run's exit
// code. Records go to the standard output handle,
// each in one WriteFile. Typed lines come from the standard input handle, one per request, without
// their line end; a console in line mode hands over one typed line per ReadFile, a pipe or file is
// split into lines here.
//
// Interactive (standard input is a console): the console echoes the typed line and the Enter key,
// so write_line_end() shows nothing; the status word is the console title; the failure report and
// the exit question are message boxes owned by the console window, the report's traceback laid
// out for the box's font (failure_box_text.h). In a console the program
// owns (no other process attached, as when started by double-click), answering "No" to the exit
// question leaves the window and its text on the screen until the user closes it, which ends the
// process with the same exit code. In a console shared with other processes (started from a
// Command Prompt, whose window keeps the text anyway), either answer ends the process with the
// run's exit code.
//
// Not interactive (a pipe or a file): each delivered line is echoed to standard output before its
// line end, the status word is a line on standard error, and the boxes' captions and texts go to
// standard error, each followed by a line feed; nothing waits for an answer.
//
// Host texts are Japanese when the system's ANSI code page is 932.
#pragma once

#include <atomic>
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
  void show_note(const char* text, std::size_t size) override;
  const char* text(HostText which) override;
  void error_box(const char* caption, const char* text) override;
  [[noreturn]] void exit_question(const char* caption, const char* text,
                                  int process_exit_code) override;
  const char* program_name() override;
  int traceback(Frame* frames, int capacity) override;

  bool interactive() const { return interactive_; }
  // True when other processes than this one are attached to the console (a shell that started
  // the program); false for a console of its own or none.
  bool shares_console() const;
  // Gives the console back the code pages and the title it had before the run (once; later calls
  // do nothing). Safe to call from the console's event handler while the program thread runs.
  void restore_console();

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
  static constexpr std::size_t kTitleCapacity = 1024;
  char saved_title_[kTitleCapacity] = {};
  bool title_saved_ = false;  // only an interactive run shows the status word as the title
  std::atomic<bool> restored_{false};
  char program_name_[64] = {};
  LineSplitter lines_;
  bool symbols_loaded_ = false;
};

}  // namespace platform
