// What the record I/O layer needs of the console window host: the text window in which the
// dialogue runs. All texts are code page 932 bytes; a host that shows them some other way (a
// UTF-8 terminal) converts them itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// One active routine of the program thread, for the failure report's traceback. Empty fields are
// shown as "Unknown".
struct Frame {
  char image[64] = {};     // file name of the program or library holding the code, no folder
  std::uint64_t pc = 0;    // code address, relative to the image when known
  char routine[128] = {};  // routine name
  std::int32_t line = 0;   // source line, 0 when unknown
  char source[64] = {};    // source file name, no folder
};

enum class HostText { kRunning, kPaused, kFinished, kExitQuestionBefore, kExitQuestionAfter };

class ConsoleHost {
 public:
  virtual ~ConsoleHost() = default;

  // Shows the bytes of one record (its CR LF included) in the window and returns how many bytes
  // it took. One call per record.
  virtual std::size_t write_record(const char* bytes, std::size_t size) = 0;

  // Blocks until the user has typed one line and returns its bytes in `line`, without the line
  // end. Returns 0, or a Windows error code when no line came: 38 (end of file) when the input has
  // ended, 8 when there was no memory for the line, another code for a failed read.
  virtual std::uint32_t read_line(std::string& line) = 0;

  // Moves the window to a new line after a typed line was taken (the reader writes CR LF there).
  // A host whose window has already moved on (a terminal that echoed the Enter key) shows nothing.
  virtual std::size_t write_line_end(const char* bytes, std::size_t size) = 0;

  // The status word: "Running", "Paused", "Finished" or the host's own language's words.
  virtual void show_status(HostText word) = 0;

  // The host's text in its language (English, or code page 932 on a Japanese system).
  virtual const char* text(HostText which) = 0;

  // One line that explains to the user what went wrong (`size` bytes of code page 932, no line
  // end), beside the dialogue and never in it: the terminal host and the console window host
  // write it to standard error, in the dialogue's character set. A host without such a stream
  // shows nothing, as this default does.
  virtual void show_note(const char* text, std::size_t size) {
    static_cast<void>(text);
    static_cast<void>(size);
  }

  // An error message box with a single OK button, belonging to the console window; returns when
  // the user has confirmed it.
  virtual void error_box(const char* caption, const char* text) = 0;

  // The exit question: Yes and No buttons, No the default, warning icon. Ends the process with
  // `process_exit_code` in either case, when the user has answered (Yes) or closed the window
  // (No); never returns.
  [[noreturn]] virtual void exit_question(const char* caption, const char* text,
                                          int process_exit_code) = 0;

  // The program's file name without folder and extension (the exit question's caption).
  virtual const char* program_name() = 0;

  // Fills up to `capacity` frames of the active routines, innermost first, leaving out the
  // host's own frames; returns how many were filled.
  virtual int traceback(Frame* frames, int capacity) = 0;
};

}  // namespace platform
