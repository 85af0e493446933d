#include "platform/posix/terminal_host.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <unistd.h>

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

}  // namespace

TerminalHost::TerminalHost(const char* argv0, int input_fd, int output_fd, int error_fd,
                           bool interactive, const char* locale_language, bool utf8)
    : input_fd_(input_fd),
      output_fd_(output_fd),
      error_fd_(error_fd),
      interactive_(interactive),
      japanese_(locale_language != nullptr && std::strncmp(locale_language, "ja", 2) == 0) {
  if (utf8) {
    to_terminal_ = iconv_open("UTF-8", "CP932");
    from_terminal_ = iconv_open("CP932", "UTF-8");
    if (to_terminal_ == reinterpret_cast<iconv_t>(-1) ||
        from_terminal_ == reinterpret_cast<iconv_t>(-1)) {
      // Without the converters the bytes pass unchanged.
      if (to_terminal_ != reinterpret_cast<iconv_t>(-1)) iconv_close(to_terminal_);
      if (from_terminal_ != reinterpret_cast<iconv_t>(-1)) iconv_close(from_terminal_);
      to_terminal_ = from_terminal_ = reinterpret_cast<iconv_t>(-1);
    }
  }
  program_name_of(argv0 != nullptr ? argv0 : "ari", kSeparators, program_name_,
                  sizeof program_name_);
}

TerminalHost::~TerminalHost() {
  if (to_terminal_ != reinterpret_cast<iconv_t>(-1)) iconv_close(to_terminal_);
  if (from_terminal_ != reinterpret_cast<iconv_t>(-1)) iconv_close(from_terminal_);
}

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

void TerminalHost::convert(iconv_t converter, const char* bytes, std::size_t size,
                           std::string& out) {
  out.clear();
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char chunk[4096];
  char* in = const_cast<char*>(bytes);
  std::size_t in_left = size;
  while (in_left > 0) {
    char* put = chunk;
    std::size_t room = sizeof chunk;
    std::size_t result = iconv(converter, &in, &in_left, &put, &room);
    out.append(chunk, static_cast<std::size_t>(put - chunk));
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // A byte that has no meaning in the source encoding is shown as '?' and passed over.
      out.push_back('?');
      ++in;
      --in_left;
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
  }
}

bool TerminalHost::write_shown(int fd, const char* bytes, std::size_t size) {
  if (to_terminal_ == reinterpret_cast<iconv_t>(-1)) return write_all(fd, bytes, size);
  convert(to_terminal_, bytes, size, converted_);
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
    if (from_terminal_ != reinterpret_cast<iconv_t>(-1)) {
      convert(from_terminal_, raw_.data(), raw_.size(), line);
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
    write_all(error_fd_, "\x1b]0;", 4);
    write_shown(error_fd_, shown, std::strlen(shown));
    write_all(error_fd_, "\x07", 1);
    return;
  }
  write_shown(error_fd_, shown, std::strlen(shown));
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
  std::exit(process_exit_code);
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
