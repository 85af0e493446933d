// Windows-only tests of the file system and the console window host. They work in a fresh folder
// below the current one and print "N passed, N failed"; the exit code is 1 when anything failed.
//
// Run them as a user without administrator rights: an administrator under wine (root) may write
// read-only files.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/host_texts.h"
#include "platform/text_encoding.h"
#include "platform/win32/console_window_host.h"
#include "platform/win32/win32_file_system.h"
#include "tests/support/cp932_cases.h"

using platform::Disposition;
using platform::FileHandle;
using platform::FileIdentity;
using platform::FileType;
using platform::Win32FileSystem;
namespace error = platform::error;

namespace {

int g_passed = 0;
int g_failed = 0;
const char* g_case = "";  // the table row being checked, for the failure message

void record(bool ok, const char* what, const std::string& got, const std::string& want,
            const char* file, int line) {
  if (ok) {
    ++g_passed;
    return;
  }
  ++g_failed;
  std::printf("FAILED %s:%d [%s] %s\n  got:  \"%s\"\n  want: \"%s\"\n", file, line, g_case, what,
              got.c_str(), want.c_str());
}

std::string shown(long long value) { return std::to_string(value); }
std::string shown(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    char escaped[8];
    if (c >= 32 && c < 127 && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

template <typename A, typename B>
void check_eq(const A& got, const B& want, const char* what, const char* file, int line) {
  if constexpr (std::is_convertible_v<A, std::string>) {
    record(std::string(got) == std::string(want), what, shown(std::string(got)),
           shown(std::string(want)), file, line);
  } else {
    record(got == static_cast<A>(want), what, shown(static_cast<long long>(got)),
           shown(static_cast<long long>(want)), file, line);
  }
}

#define CHECK_EQ(got, want) check_eq((got), (want), #got, __FILE__, __LINE__)
#define CHECK(condition) record((condition), #condition, "false", "true", __FILE__, __LINE__)

constexpr unsigned kR = platform::kAccessRead;
constexpr unsigned kW = platform::kAccessWrite;
constexpr unsigned kRW = platform::kAccessRead | platform::kAccessWrite;
constexpr unsigned kNone = platform::kAccessNone;
constexpr unsigned kShR = platform::kShareRead;
constexpr unsigned kShRW = platform::kShareRead | platform::kShareWrite;

void make_file(const char* name, const std::string& content) {
  HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  DWORD put = 0;
  if (!content.empty()) WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &put,
                                  nullptr);
  CloseHandle(h);
}

std::string file_content(const char* name) {
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string content;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) content.append(chunk, got);
  CloseHandle(h);
  return content;
}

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
    CHECK_EQ(files.open("shared.dat", row.first_access, row.first_share,
                        Disposition::kOpenExisting, &first),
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
  CHECK_EQ(file_content("host_err.txt"), status + "\nCaption \ntext ending with a line end\r\n"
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
                                   GetStdHandle(STD_OUTPUT_HANDLE),
                                   GetStdHandle(STD_ERROR_HANDLE));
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
  host.restore_code_pages();
}

// --- The exit question ends the process with the run's code (child process). ----------------

int exit_question_child() {
  platform::ConsoleWindowHost host("ari.exe", GetStdHandle(STD_INPUT_HANDLE),
                                   GetStdHandle(STD_OUTPUT_HANDLE),
                                   GetStdHandle(STD_ERROR_HANDLE));
  host.exit_question("ari", "Program Terminated with exit code 7\nExit Window?", 7);
}

void exit_question_ends_the_process() {
  g_case = "exit question";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in_read, in_write;
  CHECK(CreatePipe(&in_read, &in_write, &inherit, 0) != 0);
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  HANDLE err = CreateFileA("child_err.txt", GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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

// The tests work in a folder of their own, removed afterwards.
bool enter_work_folder(char* previous, DWORD size) {
  GetCurrentDirectoryA(size, previous);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "win32_test_%lu_%u", GetCurrentProcessId(), attempt);
    if (CreateDirectoryA(name, nullptr)) return SetCurrentDirectoryA(name) != 0;
  }
  return false;
}

void cp932_to_utf8_contract() {
  for (const testing_support::Cp932Case& c : testing_support::kCp932Cases) {
    g_case = c.name;
    std::string out = "left over";
    CHECK_EQ(platform::cp932_to_utf8(c.cp932, out), c.converts);
    CHECK_EQ(out, std::string(c.converts ? c.utf8 : std::string_view()));
  }
}

void leave_work_folder(const char* previous) {
  char here[MAX_PATH];
  GetCurrentDirectoryA(sizeof here, here);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("*", &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      SetFileAttributesA(found.cFileName, FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  SetCurrentDirectoryA(previous);
  RemoveDirectoryA(here);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "exit-question-child") == 0) return exit_question_child();
  char previous[MAX_PATH];
  if (!enter_work_folder(previous, sizeof previous)) {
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
  leave_work_folder(previous);
  std::printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
