// The console window host for terminals and pipes (Linux, macOS).
//
// Records go to standard output, each in one write as it is handed over; typed lines come from
// standard input, one per request. The session is interactive when standard input is a terminal.
// The host converts code page 932 output to the character set it is given (the locale's, or
// UTF-8 for a terminal in the C locale: locale_codesets.h) and typed lines from it to code page
// 932 (UTF-8, EUC-JP, ...), where the system has both conversions; for a Shift-JIS set, for ASCII
// (the C locale through pipes) and where a conversion is missing the bytes pass unchanged.
// Not interactive, the host echoes each line it delivers, as a console window shows what is typed.
// The status word, the notes and the message boxes go to standard error (the status word as the
// terminal's title when interactive), converted as the dialogue is.
//
// The terminal's title is given back on every way out: when the host shows the status word as the
// title, it first saves the user's title on the terminal's title stack (CSI 22;0 t) and takes it
// back (CSI 23;0 t) when the process ends through exit_question, when the host object ends, and
// on SIGINT, SIGTERM, SIGHUP and SIGQUIT, after which the signal ends the process as it would
// have (a signal ignored at the start stays ignored). Terminals without a title stack ignore both.
#pragma once

#include <optional>
#include <string>

#include "platform/console_host.h"
#include "platform/line_splitter.h"
#include "platform/posix/converter.h"

namespace platform {

class TerminalHost : public ConsoleHost {
 public:
  // `locale_language`: the first of LC_ALL, LC_MESSAGES, LANG that is set; `codeset`: the
  // character set to show the dialogue in, the locale's as nl_langinfo(CODESET) names it or the
  // one dialogue_codeset() chooses (nullptr: pass the bytes unchanged).
  TerminalHost(const char* argv0, int input_fd, int output_fd, int error_fd, bool interactive,
               const char* locale_language, const char* codeset);
  ~TerminalHost() override;

  std::size_t write_record(const char* bytes, std::size_t size) override;
  std::uint32_t read_line(std::string& line) override;
  std::size_t write_line_end(const char* bytes, std::size_t size) override;
  void show_status(HostText word) override;
  const char* text(HostText which) override;
  // A line on standard error, in the dialogue's character set.
  void show_note(const char* text, std::size_t size) override;
  void error_box(const char* caption, const char* text) override;
  [[noreturn]] void exit_question(const char* caption, const char* text,
                                  int process_exit_code) override;
  const char* program_name() override;
  int traceback(Frame* frames, int capacity) override;

 private:
  bool write_all(int fd, const char* bytes, std::size_t size);
  // Writes code page 932 bytes, converted to the dialogue's character set.
  bool write_shown(int fd, const char* bytes, std::size_t size);
  // Reads one line of the input as typed: 0, 38 at its end, or an error code.
  std::uint32_t read_raw_line(std::string& line);
  // The title stack: saved once when the status word first becomes the title, given back once.
  void save_title();
  void restore_title();

  int input_fd_;
  int output_fd_;
  int error_fd_;
  bool interactive_;
  bool japanese_;
  bool title_saved_ = false;
  // Both or neither: without them the bytes pass unchanged.
  std::optional<Converter> to_terminal_;
  std::optional<Converter> from_terminal_;
  char program_name_[64] = {};
  LineSplitter lines_;
  std::string converted_;  // reused conversion buffer
  std::string raw_;        // reused raw typed line
};

}  // namespace platform
