// Windows-only tests of the file system and the console window host. They work in a fresh folder
// below the current one and print "N passed, N failed"; the exit code is 1 when anything failed.
//
// Run them as a user without administrator rights: an administrator under wine (root) may write
// read-only files.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/binary_stream.h"
#include "platform/host_texts.h"
#include "platform/launch_mode.h"
#include "platform/platform.h"
#include "platform/text_encoding.h"
#include "platform/win32/console_window_host.h"
#include "platform/win32/failure_box_text.h"
#include "platform/win32/win32_file_system.h"
#include "tests/support/binary_stream_case.h"
#include "tests/support/cp932_cases.h"
#include "tests/windows/checks.h"
#include "tests/windows/file_content.h"
#include "tests/windows/work_folder.h"
#include "textio/failure_report.h"

using platform::Disposition;
using platform::FileHandle;
using platform::FileIdentity;
using platform::FileType;
using platform::Win32FileSystem;
namespace error = platform::error;

namespace {

constexpr unsigned kR = platform::kAccessRead;
constexpr unsigned kW = platform::kAccessWrite;
constexpr unsigned kRW = platform::kAccessRead | platform::kAccessWrite;
constexpr unsigned kNone = platform::kAccessNone;
constexpr unsigned kShR = platform::kShareRead;
constexpr unsigned kShRW = platform::kShareRead | platform::kShareWrite;

using win32_tests::file_content;
using win32_tests::g_case;
using win32_tests::make_file;

// --- Sharing: the second opener meets the first one's access and sharing. -------------------

void sharing_between_two_handles() {
  Win32FileSystem files;
  make_file("shared.dat", "abc");
  struct Row {
    const char* name;
    unsigned first_access, first_share, second_access, second_share;
    std::uint32_t want;
  };
  const Row rows[] = {
      // The record layer's first attempt twice: the second writer is refused.
      {"writer then writer", kRW, kShR, kRW, kShR, error::kSharingViolation},
      // A reader who shares only reading cannot join a writer.
      {"writer then reader", kRW, kShR, kR, kShR, error::kSharingViolation},
      {"writer then sharing reader", kRW, kShR, kR, kShRW, 0},
      {"writer then writer sharing all", kRW, kShR, kW, kShRW, error::kSharingViolation},
      // The reconnect probe never conflicts.
      {"writer then probe", kRW, kShR, kNone, kShRW, 0},
      {"reader then reader", kR, kShR, kR, kShR, 0},
      {"reader then writer", kR, kShR, kRW, kShR, error::kSharingViolation},
      // Windows lets a writer join a reader that shares writing, if it shares reading itself.
      {"reader sharing all then writer", kR, kShRW, kRW, kShR, 0},
      {"reader sharing all then writer sharing nothing", kR, kShRW, kRW, 0,
       error::kSharingViolation},
  };
  for (const Row& row : rows) {
    g_case = row.name;
    FileHandle first, second;
    CHECK_EQ(files.open("shared.dat", row.first_access, row.first_share, Disposition::kOpenExisting,
                        &first),
             0);
    CHECK_EQ(files.open("shared.dat", row.second_access, row.second_share,
                        Disposition::kOpenExisting, &second),
             row.want);
    CHECK_EQ(second.valid(), row.want == 0);
    if (second.valid()) CHECK_EQ(files.close(second), 0);
    CHECK_EQ(files.close(first), 0);
  }
  g_case = "after the first handle is closed";
  FileHandle again;
  CHECK_EQ(files.open("shared.dat", kRW, kShR, Disposition::kOpenExisting, &again), 0);
  if (again.valid()) files.close(again);
}

// --- Read-only attribute: write access is refused, the record layer's read-only retry works. ---

void read_only_file() {
  Win32FileSystem files;
  g_case = "read-only file";
  make_file("locked.dat", "line one\r\n");
  CHECK(SetFileAttributesA("locked.dat", FILE_ATTRIBUTE_READONLY) != 0);

  FileHandle handle;
  CHECK_EQ(files.open("locked.dat", kRW, kShR, Disposition::kOpenExisting, &handle),
           error::kAccessDenied);
  if (handle.valid()) files.close(handle);
  CHECK_EQ(files.open("locked.dat", kW, kShRW, Disposition::kOpenAlways, &handle),
           error::kAccessDenied);
  if (handle.valid()) files.close(handle);
  CHECK_EQ(files.open("locked.dat", kR, kShR, Disposition::kOpenExisting, &handle), 0);
  char data[32] = {};
  std::size_t got = 0;
  CHECK_EQ(files.read(handle, data, sizeof data, &got), 0);
  CHECK_EQ(std::string(data, got), "line one\r\n");
  // The read-only handle refuses writing and cutting.
  std::size_t put = 0;
  CHECK_EQ(files.write(handle, "x", 1, &put), error::kAccessDenied);
  // Windows refuses the cut with 5; wine with 6 (invalid handle). Either way nothing is cut.
  CHECK(files.set_end_of_file(handle) != 0);
  if (handle.valid()) files.close(handle);
  CHECK_EQ(file_content("locked.dat"), "line one\r\n");

  SetFileAttributesA("locked.dat", FILE_ATTRIBUTE_NORMAL);
  g_case = "read-only attribute removed";
  CHECK_EQ(files.open("locked.dat", kRW, kShR, Disposition::kOpenExisting, &handle), 0);
  if (handle.valid()) files.close(handle);
}

// --- Opening, identity, reading, writing, cutting. ----------------------------------------------

void open_dispositions() {
  Win32FileSystem files;
  struct Row {
    const char* name;
    const char* file;
    Disposition disposition;
    std::uint32_t want;
  };
  make_file("present.dat", "kept");
  const Row rows[] = {
      {"missing file, existing only", "absent.dat", Disposition::kOpenExisting,
       error::kFileNotFound},
      {"missing folder", "no_such_folder\\x.dat", Disposition::kOpenAlways, error::kPathNotFound},
      {"folder itself", ".", Disposition::kOpenExisting, error::kAccessDenied},
      {"bad character", "a?b.dat", Disposition::kOpenAlways, error::kInvalidName},
      {"existing file, open always", "present.dat", Disposition::kOpenAlways, 0},
      {"missing file, open always", "created.dat", Disposition::kOpenAlways, 0},
  };
  for (const Row& row : rows) {
    g_case = row.name;
    FileHandle handle;
    CHECK_EQ(files.open(row.file, kRW, kShR, row.disposition, &handle), row.want);
    if (handle.valid()) files.close(handle);
  }
  g_case = "open always keeps and creates";
  CHECK_EQ(file_content("present.dat"), "kept");
  CHECK_EQ(file_content("created.dat"), "");
}

void identity_across_names() {
  Win32FileSystem files;
  g_case = "identity";
  make_file("one.dat", "1");
  make_file("two.dat", "2");
  FileHandle open_one, probe_same, probe_other;
  CHECK_EQ(files.open("one.dat", kRW, kShR, Disposition::kOpenExisting, &open_one), 0);
  char full[MAX_PATH];
  std::size_t length = files.full_path("ONE.DAT", full, sizeof full);
  CHECK(length > 0 && length < sizeof full);
  CHECK_EQ(files.open(full, kNone, kShRW, Disposition::kOpenExisting, &probe_same), 0);
  CHECK_EQ(files.open(".\\two.dat", kNone, kShRW, Disposition::kOpenExisting, &probe_other), 0);
  FileIdentity a, b, c;
  CHECK_EQ(files.identity(open_one, &a), 0);
  CHECK_EQ(files.identity(probe_same, &b), 0);
  CHECK_EQ(files.identity(probe_other, &c), 0);
  CHECK(a == b);
  CHECK(!(a == c));
  CHECK_EQ(static_cast<int>(files.file_type(open_one)), static_cast<int>(FileType::kDisk));
  files.close(probe_other);
  files.close(probe_same);
  files.close(open_one);
}

void read_write_and_cut() {
  Win32FileSystem files;
  g_case = "read, write, cut";
  make_file("data.dat", "0123456789");
  FileHandle handle;
  CHECK_EQ(files.open("data.dat", kRW, kShR, Disposition::kOpenExisting, &handle), 0);
  char data[8];
  std::size_t got = 0;
  CHECK_EQ(files.read(handle, data, 4, &got), 0);
  CHECK_EQ(std::string(data, got), "0123");
  std::size_t put = 0;
  CHECK_EQ(files.write(handle, "ab\r\n", 4, &put), 0);
  CHECK_EQ(put, 4);
  CHECK_EQ(files.set_end_of_file(handle), 0);
  CHECK_EQ(files.read(handle, data, sizeof data, &got), 0);
  CHECK_EQ(got, 0);  // the end of the file
  CHECK_EQ(files.close(handle), 0);
  CHECK_EQ(file_content("data.dat"), "0123ab\r\n");

  g_case = "pipe whose writer has gone";
  HANDLE read_end, write_end;
  CHECK(CreatePipe(&read_end, &write_end, nullptr, 0) != 0);
  DWORD written = 0;
  WriteFile(write_end, "xy", 2, &written, nullptr);
  CloseHandle(write_end);
  FileHandle pipe{reinterpret_cast<std::intptr_t>(read_end)};
  CHECK_EQ(static_cast<int>(files.file_type(pipe)), static_cast<int>(FileType::kPipe));
  CHECK_EQ(files.read(pipe, data, sizeof data, &got), 0);
  CHECK_EQ(std::string(data, got), "xy");
  CHECK_EQ(files.read(pipe, data, sizeof data, &got), 0);
  CHECK_EQ(got, 0);
  CHECK_EQ(files.close(pipe), 0);
}

void full_paths_and_error_texts() {
  Win32FileSystem files;
  g_case = "full path";
  char folder[MAX_PATH];
  DWORD folder_length = GetCurrentDirectoryA(sizeof folder, folder);
  std::string here(folder, folder_length);
  if (here.back() != '\\') here.push_back('\\');
  char full[MAX_PATH];
  std::size_t length = files.full_path("sub/../x.dat", full, sizeof full);
  CHECK_EQ(std::string(full, length), here + "x.dat");
  length = files.full_path("d:/data\\map\\.\\a.ari", full, sizeof full);
  CHECK_EQ(std::string(full, length), "d:\\data\\map\\a.ari");
  // Too small a buffer: the length tells the caller it does not fit.
  char small[8];
  CHECK(files.full_path("d:\\data\\map\\a.ari", small, sizeof small) >= sizeof small);

  g_case = "error text";
  char text[1025];
  length = files.error_text(error::kFileNotFound, text, sizeof text);
  CHECK(length > 2);
  CHECK_EQ(std::string(text, length).substr(length - 2), "\r\n");
  CHECK_EQ(std::strlen(text), length);
  CHECK_EQ(files.error_text(0x2FFFFFFFu, text, sizeof text), 0);  // no text for this code
  CHECK_EQ(files.error_text(error::kFileNotFound, text, 4), 0);   // does not fit
}

// --- Console window host over a pipe and files (not interactive). ---------------------------

HANDLE make_output(const char* name) {
  return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

void host_lines_from_a_pipe() {
  g_case = "host over a pipe";
  HANDLE read_end, write_end;
  CHECK(CreatePipe(&read_end, &write_end, nullptr, 0) != 0);
  const char typed[] = "first\r\nsecond\n\n  last";
  DWORD written = 0;
  WriteFile(write_end, typed, sizeof typed - 1, &written, nullptr);
  CloseHandle(write_end);
  HANDLE out = make_output("host_out.txt");
  HANDLE err = make_output("host_err.txt");
  {
    platform::ConsoleWindowHost host("C:\\Program Files\\tools\\ari.exe", read_end, out, err);
    CHECK(!host.interactive());
    CHECK_EQ(host.program_name(), "ari");
    CHECK_EQ(host.write_record("Prompt\r\n", 8), 8);
    std::string line;
    const char* const want[] = {"first", "second", "", "  last"};
    for (const char* expected : want) {
      CHECK_EQ(host.read_line(line), 0);
      CHECK_EQ(line, expected);
      CHECK_EQ(host.write_line_end("\r\n", 2), 2);
    }
    CHECK_EQ(host.read_line(line), error::kHandleEof);
    CHECK_EQ(host.read_line(line), error::kHandleEof);
    host.show_status(platform::HostText::kFinished);
    host.error_box("Caption ", "text ending with a line end\r\n");
    host.error_box("Caption ", "text without one");
  }
  CloseHandle(read_end);
  CloseHandle(out);
  CloseHandle(err);
  CHECK_EQ(file_content("host_out.txt"), "Prompt\r\nfirst\r\nsecond\r\n\r\n  last\r\n");
  std::string status = platform::host_text_for(platform::HostText::kFinished, GetACP() == 932);
  CHECK_EQ(file_content("host_err.txt"), status +
                                             "\nCaption \ntext ending with a line end\r\n"
                                             "Caption \ntext without one\n");
}

void host_long_line_from_a_file() {
  g_case = "host over a file with a long line";
  std::string long_line(150000, 'x');
  long_line[70000] = 'y';
  make_file("host_in.txt", long_line + "\r\nend");
  HANDLE in = CreateFileA("host_in.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out = make_output("host_out2.txt");
  {
    platform::ConsoleWindowHost host("ari", in, out, out);
    std::string line;
    CHECK_EQ(host.read_line(line), 0);
    CHECK(line == long_line);
    CHECK_EQ(host.read_line(line), 0);
    CHECK_EQ(line, "end");
    CHECK_EQ(host.read_line(line), error::kHandleEof);
  }
  CloseHandle(in);
  CloseHandle(out);
  CHECK(file_content("host_out2.txt") == long_line + "end");
}

void traceback_names_the_image() {
  g_case = "traceback";
  platform::ConsoleWindowHost host("ari", GetStdHandle(STD_INPUT_HANDLE),
                                   GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
  platform::Frame frames[20];
  int count = host.traceback(frames, 20);
  CHECK(count >= 2);
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string exe(path, length);
  exe = exe.substr(exe.find_last_of("\\/") + 1);
  CHECK_EQ(frames[0].image, exe.c_str());
  // Image-relative: inside the program's image, not a raw address.
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(GetModuleHandleA(nullptr));
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(dos) +
                                                       dos->e_lfanew);
  CHECK(frames[0].pc > 0 && frames[0].pc < nt->OptionalHeader.SizeOfImage);
  // Routine names come from the debugging information where the system's dbghelp reads it (wine
  // reads the program's DWARF); the CI asks for them with ARI_EXPECT_ROUTINE_NAMES=1.
  char expect_names[4] = {};
  GetEnvironmentVariableA("ARI_EXPECT_ROUTINE_NAMES", expect_names, sizeof expect_names);
  if (expect_names[0] == '1' || frames[0].routine[0] != '\0') {
    CHECK_EQ(frames[0].routine, "traceback_names_the_image");
    CHECK_EQ(frames[1].routine, "main");
    CHECK_EQ(frames[0].source, "win32_platform_tests.cpp");
    CHECK(frames[0].line > 0);
  }
  for (int i = 0; i < count && i < 4; ++i) {
    std::printf("  frame %d: %s %08llX %s %d %s\n", i, frames[i].image,
                static_cast<unsigned long long>(frames[i].pc), frames[i].routine, frames[i].line,
                frames[i].source);
  }
  host.restore_console();
}

// --- The exit question ends the process with the run's code (child process). ----------------

int exit_question_child() {
  platform::ConsoleWindowHost host("ari.exe", GetStdHandle(STD_INPUT_HANDLE),
                                   GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
  host.exit_question("ari", "Program Terminated with exit code 7\nExit Window?", 7);
}

void exit_question_ends_the_process() {
  g_case = "exit question";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in_read, in_write;
  CHECK(CreatePipe(&in_read, &in_write, &inherit, 0) != 0);
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  HANDLE err = CreateFileA("child_err.txt", GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string command = std::string("\"") + path + "\" exit-question-child";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = err;
  startup.hStdError = err;
  PROCESS_INFORMATION child{};
  BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &startup, &child);
  CHECK(started != 0);
  CloseHandle(in_read);
  CloseHandle(err);
  DWORD code = 0xFFFFFFFF;
  if (started) {
    CHECK_EQ(WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
  }
  CloseHandle(in_write);
  CHECK_EQ(code, 7);
  CHECK_EQ(file_content("child_err.txt"),
           "ari\nProgram Terminated with exit code 7\nExit Window?\n");
}

// --- Standard handles that designate nothing are replaced before the run opens files. ------

void stale_standard_handle_is_replaced() {
  g_case = "standard handle designating nothing";
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE kept_error = GetStdHandle(STD_ERROR_HANDLE);
  // A value that designated a file once: a file opened later may be given the same value.
  HANDLE gone = CreateFileA("gone.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  CHECK(gone != INVALID_HANDLE_VALUE);
  CloseHandle(gone);
  SetStdHandle(STD_ERROR_HANDLE, gone);
  platform::open_standard_streams();
  // The NUL device's handle, which may well have been given the freed value.
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  CHECK_EQ(GetFileType(error), FILE_TYPE_CHAR);
  DWORD put = 0;
  CHECK(WriteFile(error, "dropped", 7, &put, nullptr) != 0);
  CHECK_EQ(put, 7);
  // A file opened now, whatever value it gets, is not where standard error goes.
  HANDLE file = CreateFileA("after.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  CHECK(WriteFile(GetStdHandle(STD_ERROR_HANDLE), "report", 6, &put, nullptr) != 0);
  CloseHandle(file);
  CHECK_EQ(file_content("after.txt"), "");
  // Valid handles stay as they are.
  CHECK(GetStdHandle(STD_INPUT_HANDLE) == input);
  CHECK(GetStdHandle(STD_OUTPUT_HANDLE) == output);
  CloseHandle(error);
  // A missing handle stays missing: no handle opened later can take its place.
  SetStdHandle(STD_ERROR_HANDLE, nullptr);
  platform::open_standard_streams();
  CHECK(GetStdHandle(STD_ERROR_HANDLE) == nullptr);
  SetStdHandle(STD_ERROR_HANDLE, kept_error);
}

// --- The console is given back as it was found, on every way out. ------------------------

// The console as the user had it before the run.
constexpr UINT kUsersCodePage = 437;
const char kUsersTitle[] = "user's own title";
// The child's exit code when it found no usable console (wine without a display makes none).
constexpr DWORD kNoConsole = 90;

std::string event_name(DWORD process, const char* what) {
  return "ari-console-test-" + std::to_string(process) + "-" + what;
}

bool signal_event(DWORD process, const char* what) {
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, event_name(process, what).c_str());
  const bool done = event != nullptr && SetEvent(event) != 0;
  if (event != nullptr) CloseHandle(event);
  return done;
}

std::string console_title() {
  char title[256] = {};
  GetConsoleTitleA(title, sizeof title);
  return title;
}

// The exit codes of the child that tells how it was started.
constexpr DWORD kOwnConsole = 80;
constexpr DWORD kShell = 81;

// --- The failure report's box: the traceback laid out for the box's proportional font. -------

constexpr const char* kReportCaption = "Orvane run-time error ";

// A report as the run makes it, on a traceback with every field known, names longer than the
// report's columns, a frame known by its image alone, and a source without a line.
std::string report_text() {
  const platform::Frame frames[] = {
      {"ari.exe", 0x1A2B3, "read_free_record", 412, "free_input.cpp"},
      {"ari.exe", 0x4C13, "ask_experiment_count_and_names", 231, "experiment_dialogue.cpp"},
      {"ari.exe", 0x707B, "", 0, ""},
      {"kernel32.dll", 0x27E49, "BaseThreadInitThunk", 0, "thread.c"},
  };
  textio::channel_entry channel;
  channel.number = -4;
  std::strcpy(channel.file_name, "CONIN$");
  char text[2048];
  textio::format_report(24, &channel, frames, 4, text, sizeof text);
  return text;
}

// The report as its box shows it.
constexpr const char* kReportInBox =
    "valtor: severe (24): end-of-file during read, unit -4, file CONIN$\n"
    "\n"
    "Traceback, innermost routine first:\n"
    "1. read_free_record  (ari.exe 0001A2B3)\n"
    "    free_input.cpp, line 412\n"
    "2. ask_experiment_co  (ari.exe 00004C13)\n"
    "    experiment_dialogue.cpp, line 231\n"
    "3. Unknown  (ari.exe 0000707B)\n"
    "4. BaseThreadInitThu  (kernel32.dll 00027E49)\n"
    "    thread.c\n";

void failure_box_layout() {
  struct Row {
    const char* name;
    std::string report;
    std::string shown;
  };
  const Row rows[] = {
      {"traceback as numbered entries", report_text(), kReportInBox},
      // The system's reason for a failed operation comes in a box of its own, without a table.
      {"text without a traceback", "valtor: The system cannot find the file specified.\r\n",
       "valtor: The system cannot find the file specified.\r\n"},
  };
  for (const Row& row : rows) {
    g_case = row.name;
    CHECK_EQ(platform::failure_box_text(row.report.c_str()), row.shown);
  }
}

// The message text of a box: its longest static text (the icon is a static without one).
std::string box_message(HWND box) {
  std::string longest;
  EnumChildWindows(
      box,
      [](HWND control, LPARAM data) -> BOOL {
        auto* out = reinterpret_cast<std::string*>(data);
        char text[4096] = {};
        GetWindowTextA(control, text, sizeof text);
        if (std::strlen(text) > out->size()) *out = text;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&longest));
  return longest;
}

// Runs in a console of its own, set up as a user's console; makes the host, tells the parent it
// is ready, waits until the parent says go (having attached itself to the console or not), then
// waits for a console event ("wait"), asks the exit question with exit code 7 ("exit"), ends
// telling how it was started ("launch"), or shows the failure report's box ("report").
int console_child(const char* scenario) {
  SetConsoleOutputCP(kUsersCodePage);
  SetConsoleCP(kUsersCodePage);
  SetConsoleTitleA(kUsersTitle);
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0,
                          nullptr);
  HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                           0, nullptr);
  static platform::ConsoleWindowHost host("ari.exe", in, out, out);
  if (!host.interactive()) return kNoConsole;
  if (GetConsoleOutputCP() != 932 || GetConsoleCP() != 932) return 91;
  host.show_status(platform::HostText::kRunning);
  if (console_title() != "Running") return 92;
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, event_name(GetCurrentProcessId(), "go").c_str());
  if (!signal_event(GetCurrentProcessId(), "ready")) return 93;
  if (WaitForSingleObject(go, 30000) != WAIT_OBJECT_0) return 94;
  if (std::strcmp(scenario, "exit") == 0) {
    host.exit_question("ari", "Program Terminated with exit code 7\nExit Window?", 7);
  }
  if (std::strcmp(scenario, "launch") == 0) {
    return platform::launch_mode() == platform::LaunchMode::kOwnConsole ? kOwnConsole : kShell;
  }
  if (std::strcmp(scenario, "report") == 0) {
    host.error_box(kReportCaption, report_text().c_str());
    return 0;
  }
  Sleep(30000);
  return 95;
}

BOOL WINAPI ignore_console_events(DWORD) { return TRUE; }

// A console child at its "go" point: the process and whether its console is shared with this one.
struct ConsoleChild {
  PROCESS_INFORMATION process{};
  bool started = false;
  bool ready = false;
  bool attached = false;
};

ConsoleChild start_console_child(const char* scenario, bool share_console, DWORD flags = 0) {
  ConsoleChild child;
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string command = std::string("\"") + path + "\" console-child " + scenario;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  child.started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE,
                                 CREATE_NEW_CONSOLE | CREATE_SUSPENDED | flags, nullptr, nullptr,
                                 &startup, &child.process) != 0;
  CHECK(child.started);
  if (!child.started) return child;
  const DWORD id = child.process.dwProcessId;
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, event_name(id, "ready").c_str());
  ResumeThread(child.process.hThread);
  HANDLE waited[] = {ready, child.process.hProcess};
  const DWORD woke = WaitForMultipleObjects(2, waited, FALSE, 30000);
  CloseHandle(ready);
  if (woke != WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(child.process.hProcess, &code);
    if (woke == WAIT_OBJECT_0 + 1 && code == kNoConsole) {
      std::printf("  skipped [%s]: no console window can be made here\n", g_case);
    } else {
      std::printf("  console child did not get ready (wait %lu, exit code %lu)\n", woke, code);
      CHECK_EQ(woke, WAIT_OBJECT_0);
    }
    return child;
  }
  child.ready = true;
  if (share_console) {
    FreeConsole();
    child.attached = AttachConsole(id) != 0;
    CHECK(child.attached);
    SetConsoleCtrlHandler(ignore_console_events, TRUE);
  }
  CHECK(signal_event(id, "go"));
  return child;
}

DWORD finish_console_child(ConsoleChild& child, DWORD wait_ms) {
  DWORD code = 0xFFFFFFFF;
  if (WaitForSingleObject(child.process.hProcess, wait_ms) != WAIT_OBJECT_0) {
    TerminateProcess(child.process.hProcess, 0xDEAD);
    WaitForSingleObject(child.process.hProcess, 30000);
  } else {
    GetExitCodeProcess(child.process.hProcess, &code);
  }
  CloseHandle(child.process.hProcess);
  CloseHandle(child.process.hThread);
  return code;
}

void leave_child_console(ConsoleChild& child) {
  if (!child.attached) return;
  FreeConsole();
  SetConsoleCtrlHandler(ignore_console_events, FALSE);
  child.attached = false;
}

// Ctrl+C and Ctrl+Break during the dialogue: the handler gives the console back its pages and
// title, and the process ends as the system ends it on such an event.
void console_event_restores_the_console() {
  for (const DWORD event : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}}) {
    g_case = event == CTRL_C_EVENT ? "Ctrl+C during the dialogue"
                                   : "Ctrl+Break during the dialogue";
    // Ctrl+Break goes to the child's process group; Ctrl+C to every process of the console (a
    // new process group would ignore it).
    const bool to_group = event == CTRL_BREAK_EVENT;
    ConsoleChild child = start_console_child("wait", true, to_group ? CREATE_NEW_PROCESS_GROUP : 0);
    if (!child.ready || !child.attached) {
      finish_console_child(child, 0);
      leave_child_console(child);
      continue;
    }
    if (!GenerateConsoleCtrlEvent(event, to_group ? child.process.dwProcessId : 0)) {
      // wine raises Ctrl+C only.
      std::printf("  skipped [%s]: the system does not raise this event (error %lu)\n", g_case,
                  GetLastError());
      finish_console_child(child, 0);
      leave_child_console(child);
      continue;
    }
    const DWORD code = finish_console_child(child, 30000);
    // The system's own handling ends the process: with STATUS_CONTROL_C_EXIT on Windows, with 0
    // under wine; not by the test's timeout, nor by the child's own return.
    CHECK(code == STATUS_CONTROL_C_EXIT || code == 0);
    CHECK_EQ(GetConsoleOutputCP(), kUsersCodePage);
    CHECK_EQ(GetConsoleCP(), kUsersCodePage);
    CHECK_EQ(console_title(), kUsersTitle);
    leave_child_console(child);
  }
}

// The box titled `title` of the child `process`, once the child shows it.
HWND find_box(DWORD process, const char* title) {
  struct Search {
    DWORD process;
    const char* title;
    HWND found;
  } search{process, title, nullptr};
  for (int attempt = 0; attempt < 3000 && search.found == nullptr; ++attempt) {
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          char title[64] = {};
          GetWindowTextA(window, title, sizeof title);
          if (owner != s->process || std::strcmp(title, s->title) != 0) return TRUE;
          s->found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) Sleep(10);
  }
  return search.found;
}

// "No" at the exit question: in a console shared with another process the process ends with the
// run's exit code and the console is as it was; in a console of its own the window stays.
void exit_question_in_shared_and_own_console() {
  for (const bool shared : {true, false}) {
    g_case = shared ? "No at the exit question, shared console"
                    : "No at the exit question, own console";
    ConsoleChild child = start_console_child("exit", shared);
    if (!child.ready || (shared && !child.attached)) {
      finish_console_child(child, 0);
      leave_child_console(child);
      continue;
    }
    HWND box = find_box(child.process.dwProcessId, "ari");
    CHECK(box != nullptr);
    if (box != nullptr) PostMessageA(box, WM_COMMAND, IDNO, 0);
    // The own console's window stays: the process is still there a while later.
    const DWORD code = finish_console_child(child, shared ? 30000 : 1000);
    CHECK_EQ(code, shared ? 7u : 0xFFFFFFFFu);
    if (shared) {
      CHECK_EQ(GetConsoleOutputCP(), kUsersCodePage);
      CHECK_EQ(GetConsoleCP(), kUsersCodePage);
      CHECK_EQ(console_title(), kUsersTitle);
    }
    leave_child_console(child);
  }
}

// The box of the failure report, as an interactive run shows it, holds the report laid out.
void failure_box_shows_the_layout() {
  g_case = "failure report's box";
  ConsoleChild child = start_console_child("report", false);
  if (!child.ready) {
    finish_console_child(child, 0);
    return;
  }
  HWND box = find_box(child.process.dwProcessId, kReportCaption);
  CHECK(box != nullptr);
  if (box != nullptr) {
    CHECK_EQ(box_message(box), kReportInBox);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
  }
  CHECK_EQ(finish_console_child(child, 30000), 0);
}

// Started in a console of its own (as Explorer starts a program) the program owns it; once
// another process has joined the console, it was started from a shell.
void launch_mode_in_shared_and_own_console() {
  for (const bool shared : {true, false}) {
    g_case = shared ? "launch mode, shared console" : "launch mode, own console";
    ConsoleChild child = start_console_child("launch", shared);
    if (!child.ready || (shared && !child.attached)) {
      finish_console_child(child, 0);
      leave_child_console(child);
      continue;
    }
    CHECK_EQ(finish_console_child(child, 30000), shared ? kShell : kOwnConsole);
    leave_child_console(child);
  }
}

void cp932_to_utf8_contract() {
  for (const testing_support::Cp932Case& c : testing_support::kCp932Cases) {
    g_case = c.name;
    std::string out = "left over";
    CHECK_EQ(platform::cp932_to_utf8(c.cp932, out), c.converts);
    CHECK_EQ(out, std::string(c.converts ? c.utf8 : std::string_view()));
  }
}

// A stream in text mode writes LF as CR LF here (the control), and a binary one the bytes given:
// the table of ari-fit on a redirected standard output has LF line ends.
void binary_stream_writes_the_bytes_given() {
  g_case = "text mode translates";
  CHECK_EQ(testing_support::written_through_text_stream("text_stream.txt", "a\nb\n",
                                                        [](std::FILE*) { return true; }),
           "a\r\nb\r\n");
  g_case = "binary";
  CHECK_EQ(testing_support::written_through_text_stream("binary_stream.txt",
                                                        testing_support::kBinaryStreamText,
                                                        platform::make_stream_binary),
           std::string(testing_support::kBinaryStreamText));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "exit-question-child") == 0) return exit_question_child();
  if (argc > 2 && std::strcmp(argv[1], "console-child") == 0) return console_child(argv[2]);
  char previous[MAX_PATH];
  if (!win32_tests::enter_work_folder("win32_test", previous, sizeof previous)) {
    std::printf("cannot make the work folder\n");
    return 2;
  }
  sharing_between_two_handles();
  read_only_file();
  open_dispositions();
  identity_across_names();
  read_write_and_cut();
  full_paths_and_error_texts();
  host_lines_from_a_pipe();
  host_long_line_from_a_file();
  traceback_names_the_image();
  exit_question_ends_the_process();
  cp932_to_utf8_contract();
  binary_stream_writes_the_bytes_given();
  stale_standard_handle_is_replaced();
  failure_box_layout();
  // Last: these leave this process without a console of its own.
  console_event_restores_the_console();
  exit_question_in_shared_and_own_console();
  launch_mode_in_shared_and_own_console();
  failure_box_shows_the_layout();
  win32_tests::leave_work_folder(previous);
  return win32_tests::summary();
}
