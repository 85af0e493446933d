#include "platform/win32/console_window_host.h"

#include <windows.h>
// dbghelp.h needs the declarations of windows.h first.
#include <dbghelp.h>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/file_system.h"
#include "platform/host_names.h"
#include "platform/host_texts.h"
#include "platform/win32/console_processes.h"
#include "platform/win32/failure_box_text.h"

namespace platform {
namespace {

constexpr UINT kDialogueCodePage = 932;
// A console in line mode hands over one typed line per read; a pipe or file is read in larger
// pieces.
constexpr DWORD kConsoleReadChunk = 4096;
constexpr DWORD kPipeReadChunk = 64 * 1024;
constexpr USHORT kMaxFrames = 62;

HANDLE as_handle(void* handle) { return static_cast<HANDLE>(handle); }

bool usable(void* handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// Paths of this system separate folders with backslashes, slashes and the drive's colon.
constexpr const char* kSeparators = "\\/:";

// The routine's own name out of a symbol: demangled, without parameter list and namespace.
void routine_name(const char* symbol, char* out, std::size_t capacity) {
  const char* name = symbol;
  char* demangled = nullptr;
#if defined(__GNUC__)
  if (symbol[0] == '_' && symbol[1] == 'Z') {
    int status = 0;
    demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    if (status == 0 && demangled != nullptr) name = demangled;
  }
#endif
  trim_routine_name(name, out, capacity);
  std::free(demangled);
}

// The size of a loaded image, from its PE header.
std::uintptr_t image_size(HMODULE module) {
  auto* base = reinterpret_cast<const unsigned char*>(module);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return 0;
  return nt->OptionalHeader.SizeOfImage;
}

// The host of the run, for the console's event handler, which the system calls on a thread of
// its own; and the exit code once the exit question is open.
std::atomic<ConsoleWindowHost*> g_host{nullptr};
std::atomic<bool> g_at_exit_question{false};
std::atomic<int> g_exit_code{0};

BOOL WINAPI on_console_event(DWORD) {
  if (ConsoleWindowHost* host = g_host.load()) host->restore_console();
  // Closing the window (or Ctrl+C, log-off, shut-down) while the exit question is open or after
  // it: the process ends with the run's exit code.
  if (g_at_exit_question.load()) ExitProcess(static_cast<UINT>(g_exit_code.load()));
  // During the run the system's own handling ends the process.
  return FALSE;
}

}  // namespace

ConsoleWindowHost::ConsoleWindowHost(const char* argv0, void* input, void* output, void* error)
    : input_(input), output_(output), error_(error) {
  DWORD mode = 0;
  interactive_ = usable(input) && GetConsoleMode(as_handle(input), &mode) != 0;
  japanese_ = GetACP() == kDialogueCodePage;
  // 0: the process has no console; then there is nothing to set or restore.
  saved_output_page_ = GetConsoleOutputCP();
  saved_input_page_ = GetConsoleCP();
  if (saved_output_page_ != 0 && !SetConsoleOutputCP(kDialogueCodePage)) saved_output_page_ = 0;
  if (saved_input_page_ != 0 && !SetConsoleCP(kDialogueCodePage)) saved_input_page_ = 0;
  if (interactive_) {
    SetLastError(NO_ERROR);
    const DWORD length = GetConsoleTitleA(saved_title_, kTitleCapacity);
    title_saved_ = length != 0 || GetLastError() == NO_ERROR;
    if (length >= kTitleCapacity) saved_title_[kTitleCapacity - 1] = '\0';
  }
  // From here on every console event gives the console back as it was found.
  g_host.store(this);
  SetConsoleCtrlHandler(on_console_event, TRUE);

  char module_path[MAX_PATH + 1] = {};
  const char* path = argv0;
  if (path == nullptr || path[0] == '\0') {
    DWORD length = GetModuleFileNameA(nullptr, module_path, MAX_PATH);
    module_path[length < MAX_PATH ? length : MAX_PATH] = '\0';
    path = module_path[0] != '\0' ? module_path : "ari";
  }
  program_name_of(path, kSeparators, program_name_, sizeof program_name_);
}

ConsoleWindowHost::~ConsoleWindowHost() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  ConsoleWindowHost* self = this;
  g_host.compare_exchange_strong(self, nullptr);
  restore_console();
  if (symbols_loaded_) SymCleanup(GetCurrentProcess());
}

void ConsoleWindowHost::restore_console() {
  if (restored_.exchange(true)) return;
  if (saved_output_page_ != 0) SetConsoleOutputCP(saved_output_page_);
  if (saved_input_page_ != 0) SetConsoleCP(saved_input_page_);
  if (title_saved_) SetConsoleTitleA(saved_title_);
}

bool ConsoleWindowHost::shares_console() const { return console_process_count() > 1; }

bool ConsoleWindowHost::write_all(void* handle, const char* bytes, std::size_t size) {
  // No zero-byte writes: a reader on the other end of a Windows pipe may take one for the end.
  while (size > 0) {
    DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD count = 0;
    if (!WriteFile(as_handle(handle), bytes, chunk, &count, nullptr) || count == 0) return false;
    bytes += count;
    size -= count;
  }
  return true;
}

std::size_t ConsoleWindowHost::write_record(const char* bytes, std::size_t size) {
  if (size == 0) return 0;
  DWORD count = 0;
  DWORD wanted = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(size);
  if (!WriteFile(as_handle(output_), bytes, wanted, &count, nullptr)) return 0;
  return count;
}

std::uint32_t ConsoleWindowHost::read_raw_line(std::string& line) {
  const DWORD chunk = interactive_ ? kConsoleReadChunk : kPipeReadChunk;
  const std::uint32_t code =
      lines_.next(line, chunk, [this](char* into, std::size_t room, std::size_t* got) {
        DWORD count = 0;
        if (ReadFile(as_handle(input_), into, static_cast<DWORD>(room), &count, nullptr)) {
          *got = count;
          return std::uint32_t{0};
        }
        const DWORD failure = GetLastError();
        *got = 0;  // the end of a pipe or file is the end of the input
        if (failure == ERROR_HANDLE_EOF || failure == ERROR_BROKEN_PIPE) return std::uint32_t{0};
        return static_cast<std::uint32_t>(failure != 0 ? failure : error::kGenFailure);
      });
  // A console's input goes on after an end typed by the user; a pipe's or file's does not.
  if (code == error::kHandleEof && interactive_) lines_.resume();
  return code;
}

std::uint32_t ConsoleWindowHost::read_line(std::string& line) {
  std::uint32_t code = 0;
  try {
    code = read_raw_line(line);
  } catch (const std::bad_alloc&) {
    return error::kNotEnoughMemory;
  }
  if (code != 0) return code;
  // The console shows what is typed; from a pipe or file the line is shown here.
  if (!interactive_) write_all(output_, line.data(), line.size());
  return 0;
}

std::size_t ConsoleWindowHost::write_line_end(const char* bytes, std::size_t size) {
  if (interactive_) return size;  // the console moved to the next line with the Enter key
  return write_all(output_, bytes, size) ? size : 0;
}

const char* ConsoleWindowHost::text(HostText which) { return host_text_for(which, japanese_); }

void ConsoleWindowHost::show_status(HostText word) {
  const char* shown = text(word);
  if (interactive_) {
    SetConsoleTitleA(shown);
    return;
  }
  write_all(error_, shown, std::strlen(shown));
  write_all(error_, "\n", 1);
}

// On standard error, which in the program's own window is that window: the line stands below the
// dialogue once the failure's box is confirmed, in the console's code page 932.
void ConsoleWindowHost::show_note(const char* note, std::size_t size) {
  write_all(error_, note, size);
  write_all(error_, "\n", 1);
}

void ConsoleWindowHost::error_box(const char* caption, const char* message) {
  if (interactive_) {
    // The box's own layout of a traceback; without the memory for it, the report as it is.
    std::string shown;
    try {
      shown = failure_box_text(message);
    } catch (const std::bad_alloc&) {
    }
    const char* text = shown.empty() ? message : shown.c_str();
    if (MessageBoxA(GetConsoleWindow(), text, caption, MB_OK | MB_ICONERROR) != 0) return;
  }
  // No console, or no box could be shown: the texts go to standard error.
  write_all(error_, caption, std::strlen(caption));
  write_all(error_, "\n", 1);
  std::size_t length = std::strlen(message);
  write_all(error_, message, length);
  if (length == 0 || message[length - 1] != '\n') write_all(error_, "\n", 1);
}

void ConsoleWindowHost::end_process(int process_exit_code) {
  restore_console();
  ExitProcess(static_cast<UINT>(process_exit_code));
}

void ConsoleWindowHost::exit_question(const char* caption, const char* question,
                                      int process_exit_code) {
  // From here on, closing the console window ends the process with the run's code.
  g_exit_code.store(process_exit_code);
  g_at_exit_question.store(true);
  if (interactive_) {
    HWND window = GetConsoleWindow();
    int answer = MessageBoxA(window, question, caption, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    if (answer == IDNO && window != nullptr && !shares_console()) {
      // The window is the program's own: it stays with its text until the user closes it. A
      // shell's window keeps the text anyway, and the shell waits for the process to end.
      for (;;) Sleep(INFINITE);
    }
    if (answer != 0) end_process(process_exit_code);
  }
  // No console, or no box could be shown: the texts go to standard error and nothing waits.
  write_all(error_, caption, std::strlen(caption));
  write_all(error_, "\n", 1);
  write_all(error_, question, std::strlen(question));
  write_all(error_, "\n", 1);
  end_process(process_exit_code);
}

const char* ConsoleWindowHost::program_name() { return program_name_; }

int ConsoleWindowHost::traceback(Frame* frames, int capacity) {
  void* addresses[kMaxFrames];
  // Frame 0 is this routine itself.
  USHORT count = CaptureStackBackTrace(1, kMaxFrames, addresses, nullptr);
  HANDLE process = GetCurrentProcess();
  if (!symbols_loaded_) {
    SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    symbols_loaded_ = SymInitialize(process, nullptr, TRUE) != 0;
  }
  union {
    SYMBOL_INFO info;
    char bytes[sizeof(SYMBOL_INFO) + 512];
  } symbol;
  int filled = 0;
  for (USHORT i = 0; i < count && filled < capacity; ++i) {
    auto address = reinterpret_cast<std::uintptr_t>(addresses[i]);
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                        GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExA(flags, static_cast<LPCSTR>(addresses[i]), &module) ||
        module == nullptr ||
        address - reinterpret_cast<std::uintptr_t>(module) >= image_size(module)) {
      // Every return address of the thread lies in a loaded image; past the thread's first
      // routine a stack walker may go on with values that are none (wine's does).
      break;
    }
    Frame& frame = frames[filled++];
    frame = Frame{};
    char path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    path[length < MAX_PATH ? length : MAX_PATH] = '\0';
    copy_base_name(frame.image, sizeof frame.image, path, kSeparators);
    frame.pc = address - reinterpret_cast<std::uintptr_t>(module);
    if (!symbols_loaded_) continue;
    // A return address may already lie past the end of a routine that never returns: look up the
    // byte before it.
    DWORD64 inside = address > 0 ? address - 1 : address;
    std::memset(&symbol, 0, sizeof symbol);
    symbol.info.SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol.info.MaxNameLen = sizeof symbol.bytes - sizeof(SYMBOL_INFO);
    DWORD64 displacement = 0;
    if (SymFromAddr(process, inside, &displacement, &symbol.info) && symbol.info.Name[0] != '\0') {
      routine_name(symbol.info.Name, frame.routine, sizeof frame.routine);
    }
    IMAGEHLP_LINE64 line;
    std::memset(&line, 0, sizeof line);
    line.SizeOfStruct = sizeof line;
    DWORD line_displacement = 0;
    if (SymGetLineFromAddr64(process, inside, &line_displacement, &line) && line.FileName) {
      frame.line = static_cast<std::int32_t>(line.LineNumber);
      copy_base_name(frame.source, sizeof frame.source, line.FileName, kSeparators);
    }
  }
  return filled;
}

}  // namespace platform
