#include "platform/posix/terminal_host.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host_names.h"
#include "platform/host_texts.h"

namespace platform {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Paths of this system separate folders with slashes only.
constexpr const char* kSeparators = "/";

// The terminal's title stack (window and icon title): push, pop.
constexpr char kSaveTitle[] = "\x1b[22;0t";
constexpr char kRestoreTitle[] = "\x1b[23;0t";

// The signals that end a run from the terminal or from outside, after which the title comes back.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Character sets whose bytes the dialogue's code page 932 texts are already, or that hold no
// Japanese character at all (the C locale's ASCII): the bytes pass unchanged.
constexpr const char* kUnconvertedCodesets[] = {"ANSI_X3.4-1968", "ASCII",       "US-ASCII",
                                                "SHIFT_JIS",      "SHIFT-JIS",   "SJIS",
                                                "CP932",          "WINDOWS-31J", "MS_KANJI",
                                                "CSSHIFTJIS",     "PCK"};

// The descriptor on which the title is to be given back, -1 once it has been; taken by whichever
// comes first, the end of the run or a signal.
std::atomic<int> g_title_fd{-1};

void write_title_restore(int fd) {
  const char* bytes = kRestoreTitle;
  std::size_t left = sizeof kRestoreTitle - 1;
  while (left > 0) {
    const ssize_t n = ::write(fd, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
}

extern "C" void give_title_back_on_signal(int signal_number) {
  const int saved_errno = errno;
  const int fd = g_title_fd.exchange(-1);
  if (fd >= 0) write_title_restore(fd);
  errno = saved_errno;
  // SA_RESETHAND has put the default action back; the signal, blocked while this handler runs,
  // ends the process as soon as the handler returns.
  ::raise(signal_number);
}

void install_title_handlers() {
  for (int signal_number : kEndingSignals) {
    struct sigaction current;
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    if (current.sa_handler != SIG_DFL) continue;  // ignored (nohup), or someone else's
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = give_title_back_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal_number, &action, nullptr);
  }
}

bool converts(const char* codeset) {
  if (codeset == nullptr || codeset[0] == '\0') return false;
  for (const char* name : kUnconvertedCodesets) {
    if (::strcasecmp(codeset, name) == 0) return false;
  }
  return true;
}

}  // namespace

TerminalHost::TerminalHost(const char* argv0, int input_fd, int output_fd, int error_fd,
                           bool interactive, const char* locale_language, const char* codeset)
    : input_fd_(input_fd),
      output_fd_(output_fd),
      error_fd_(error_fd),
      interactive_(interactive),
      japanese_(locale_language != nullptr && std::strncmp(locale_language, "ja", 2) == 0) {
  if (converts(codeset)) {
    to_terminal_.emplace(codeset, "CP932");
    from_terminal_.emplace("CP932", codeset);
    if (!to_terminal_->valid() || !from_terminal_->valid()) {
      to_terminal_.reset();
      from_terminal_.reset();
    }
  }
  program_name_of(argv0 != nullptr ? argv0 : "ari", kSeparators, program_name_,
                  sizeof program_name_);
}

TerminalHost::~TerminalHost() { restore_title(); }

bool TerminalHost::write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool TerminalHost::write_shown(int fd, const char* bytes, std::size_t size) {
  if (!to_terminal_) return write_all(fd, bytes, size);
  to_terminal_->convert_shown({bytes, size}, converted_, PassedOver::kCodePage932Character);
  return write_all(fd, converted_.data(), converted_.size());
}

std::size_t TerminalHost::write_record(const char* bytes, std::size_t size) {
  return write_shown(output_fd_, bytes, size) ? size : 0;
}

std::uint32_t TerminalHost::read_raw_line(std::string& line) {
  return lines_.next(line, kReadChunk, [this](char* into, std::size_t room, std::size_t* got) {
    for (;;) {
      const ssize_t n = ::read(input_fd_, into, room);
      if (n >= 0) {
        *got = static_cast<std::size_t>(n);
        return std::uint32_t{0};
      }
      if (errno != EINTR) return error::kGenFailure;
    }
  });
}

std::uint32_t TerminalHost::read_line(std::string& line) {
  try {
    if (const std::uint32_t code = read_raw_line(raw_)) return code;
    if (from_terminal_) {
      from_terminal_->convert_shown(raw_, line, PassedOver::kOneByte);
    } else {
      line.assign(raw_);
    }
  } catch (const std::bad_alloc&) {
    return error::kNotEnoughMemory;
  }
  // A console window shows what is typed; a terminal has echoed it already.
  if (!interactive_) write_shown(output_fd_, line.data(), line.size());
  return 0;
}

std::size_t TerminalHost::write_line_end(const char* bytes, std::size_t size) {
  if (interactive_) return size;  // the terminal moved to the next line with the Enter key
  return write_all(output_fd_, bytes, size) ? size : 0;
}

const char* TerminalHost::text(HostText which) { return host_text_for(which, japanese_); }

void TerminalHost::show_status(HostText word) {
  const char* shown = text(word);
  if (interactive_) {
    if (isatty(error_fd_) == 0) return;
    save_title();
    write_all(error_fd_, "\x1b]0;", 4);
    write_shown(error_fd_, shown, std::strlen(shown));
    write_all(error_fd_, "\x07", 1);
    return;
  }
  write_shown(error_fd_, shown, std::strlen(shown));
  write_all(error_fd_, "\n", 1);
}

void TerminalHost::show_note(const char* note, std::size_t size) {
  write_shown(error_fd_, note, size);
  write_all(error_fd_, "\n", 1);
}

void TerminalHost::error_box(const char* caption, const char* message) {
  write_shown(error_fd_, caption, std::strlen(caption));
  write_all(error_fd_, "\n", 1);
  std::size_t length = std::strlen(message);
  write_shown(error_fd_, message, length);
  if (length == 0 || message[length - 1] != '\n') write_all(error_fd_, "\n", 1);
  if (interactive_) {
    const char prompt[] = "[OK: Enter] ";
    write_all(error_fd_, prompt, sizeof prompt - 1);
    read_raw_line(raw_);
  }
}

void TerminalHost::exit_question(const char* caption, const char* question, int process_exit_code) {
  write_shown(error_fd_, caption, std::strlen(caption));
  write_all(error_fd_, "\n", 1);
  write_shown(error_fd_, question, std::strlen(question));
  write_all(error_fd_, "\n", 1);
  if (interactive_) {
    // Either answer ends the process: the terminal keeps the dialogue's text.
    const char prompt[] = "[y/N] ";
    write_all(error_fd_, prompt, sizeof prompt - 1);
    read_raw_line(raw_);
  }
  restore_title();
  std::exit(process_exit_code);
}

void TerminalHost::save_title() {
  if (title_saved_) return;
  title_saved_ = true;
  write_all(error_fd_, kSaveTitle, sizeof kSaveTitle - 1);
  g_title_fd.store(error_fd_);
  install_title_handlers();
}

void TerminalHost::restore_title() {
  if (!title_saved_) return;
  title_saved_ = false;
  // Held back meanwhile, a signal cannot end the process between taking the title and giving it.
  sigset_t ending, previous;
  sigemptyset(&ending);
  for (int signal_number : kEndingSignals) sigaddset(&ending, signal_number);
  ::sigprocmask(SIG_BLOCK, &ending, &previous);
  const int fd = g_title_fd.exchange(-1);
  if (fd >= 0) write_title_restore(fd);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

const char* TerminalHost::program_name() { return program_name_; }

int TerminalHost::traceback(Frame* frames, int capacity) {
  void* addresses[64];
  int count = ::backtrace(addresses, 64);
  int filled = 0;
  // Frame 0 is this routine itself.
  for (int i = 1; i < count && filled < capacity; ++i) {
    Frame& frame = frames[filled++];
    frame = Frame{};
    auto pc = reinterpret_cast<std::uintptr_t>(addresses[i]);
    frame.pc = pc;
    Dl_info info{};
    if (dladdr(addresses[i], &info) == 0) continue;
    if (info.dli_fname != nullptr) {
      copy_base_name(frame.image, sizeof frame.image, info.dli_fname, kSeparators);
    }
    if (info.dli_fbase != nullptr) pc -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    frame.pc = pc;
    if (info.dli_sname != nullptr) {
      int status = 0;
      char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      const char* name = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
      trim_routine_name(name, frame.routine, sizeof frame.routine);
      std::free(demangled);
    }
  }
  return filled;
}

}  // namespace platform
