// ari-fit.exe started as Explorer starts it: in a console of its own, with no argument (a
// double-click) or with the full path of the file dropped on it. Each case reads the window's
// text once the program asks for Enter, answers it, and checks the exit code and the outputs,
// which must be the ones a run from a shell writes with --csv and --svg. A last case starts the
// program in a console shared with this one, as a Command Prompt does: it behaves as from a shell.
//
// ari-fit.exe is taken from this program's folder. Under wine the consoles need a display; the
// window texts are printed as they were read. Prints "N passed, N failed"; exit code 1 when
// anything failed.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/fit/sas_fixture.h"
#include "tests/windows/checks.h"
#include "tests/windows/file_content.h"
#include "tests/windows/work_folder.h"

using win32_tests::file_content;
using win32_tests::g_case;
using win32_tests::make_file;

namespace {

constexpr DWORD kNotEnded = 0xFFFFFFFF;
constexpr const char* kQuestion = "Press Enter to close this window.";
// Where the expected texts name the case's folder.
constexpr std::string_view kFolderMark = "FOLDER";

// A SAS program as ari writes it: 60 blocks, block 7 without a fit (every y is 0).
std::string sas_program() {
  std::string program;
  for (int block = 1; block <= 60; ++block) {
    program += fit_test::sas_block(
        block, block == 7
                   ? fit_test::data_lines({{100, 0}, {300, 0}, {600, 0}})
                   : fit_test::data_lines(
                         {{100, 13}, {200, 23}, {300, 30}, {400, 36}, {600, 42}, {800, 46}}));
  }
  return program;
}

std::string full_path(const std::string& name) {
  char path[MAX_PATH] = {};
  GetFullPathNameA(name.c_str(), sizeof path, path, nullptr);
  return path;
}

std::string program_beside_this_one(const char* name) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder = path;
  return folder.substr(0, folder.find_last_of('\\') + 1) + name;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The text of the console this process is attached to, up to the cursor's line: each line
// without its trailing blanks, a line that fills the row continued on the next.
std::string screen_text() {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                           0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::string text;
  if (out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &info)) {
    const auto width = static_cast<std::size_t>(info.dwSize.X);
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
      std::string row(width, ' ');
      DWORD got = 0;
      ReadConsoleOutputCharacterA(out, row.data(), static_cast<DWORD>(width), COORD{0, y}, &got);
      row.resize(got);
      const bool full = got == width && row.back() != ' ';
      row.erase(row.find_last_not_of(' ') + 1);
      text += row;
      if (!full) text += '\n';
    }
  }
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  // The cursor stands on the line after the last one written.
  while (text.size() > 1 && text.ends_with("\n\n")) text.pop_back();
  return text;
}

// Types Enter into the console this process is attached to.
void press_enter() {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0,
                          nullptr);
  INPUT_RECORD keys[2] = {};
  for (int i = 0; i < 2; ++i) {
    keys[i].EventType = KEY_EVENT;
    KEY_EVENT_RECORD& key = keys[i].Event.KeyEvent;
    key.bKeyDown = i == 0;
    key.wRepeatCount = 1;
    key.wVirtualKeyCode = VK_RETURN;
    key.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyA(VK_RETURN, MAPVK_VK_TO_VSC));
    key.uChar.AsciiChar = '\r';
  }
  DWORD put = 0;
  CHECK(WriteConsoleInputA(in, keys, 2, &put) != 0);
  CloseHandle(in);
}

DWORD finish(PROCESS_INFORMATION& process) {
  DWORD code = kNotEnded;
  if (WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    TerminateProcess(process.hProcess, kNotEnded);
    WaitForSingleObject(process.hProcess, 30000);
  }
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return code;
}

struct WindowRun {
  bool asked = false;  // the window asked for Enter while the program was still there
  std::string screen;  // the window's text then, or when the program ended
  DWORD exit_code = kNotEnded;
};

// Starts `command` in `folder` in a console of its own, as Explorer does; once it asks for
// Enter, reads the window and presses Enter.
WindowRun run_in_own_console(const std::string& command, const std::string& folder) {
  WindowRun run;
  // The program tells at its start whether it is alone on its console: this process joins the
  // console only later. Joined before that, it finds a shell and ends without asking; then
  // again, joining later.
  for (const DWORD delay : {500, 2000, 8000}) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string line = command;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                        folder.c_str(), &startup, &process)) {
      CHECK(false);
      return run;
    }
    const bool ended_alone = WaitForSingleObject(process.hProcess, delay) == WAIT_OBJECT_0;
    FreeConsole();
    if (!ended_alone && AttachConsole(process.dwProcessId)) {
      for (int attempt = 0; attempt < 600 && !run.asked; ++attempt) {
        run.screen = screen_text();
        if (run.screen.find(kQuestion) != std::string::npos) {
          run.asked = WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT;
        } else if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) {
          break;
        }
      }
      if (run.asked) press_enter();
    }
    run.exit_code = finish(process);
    FreeConsole();
    if (run.asked || ended_alone) return run;
  }
  return run;
}

// Starts `command` in `folder` on a console shared with this process, as a Command Prompt
// starts a program, and reads the window when it has ended.
WindowRun run_in_shared_console(const std::string& command, const std::string& folder) {
  WindowRun run;
  FreeConsole();
  if (!AllocConsole()) {
    std::printf("  skipped [%s]: no console window can be made here\n", g_case);
    return run;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::string line = command;
  CHECK(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                       &startup, &process) != 0);
  if (process.hProcess != nullptr) run.exit_code = finish(process);
  run.screen = screen_text();
  FreeConsole();
  return run;
}

// Runs ari-fit.exe with `arguments` in `folder` as a shell or script runs it with redirections:
// standard input from the NUL device, standard output and error to the file `output`; `flags`
// for CreateProcess (CREATE_NEW_CONSOLE: a console of its own besides). Returns the exit code.
DWORD run_redirected(const std::string& arguments, const std::string& folder,
                     const std::string& output, DWORD flags) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileA(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
  std::string line = quoted(program_beside_this_one("ari-fit.exe")) + " " + arguments;
  const bool started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                      folder.c_str(), &startup, &process) != 0;
  CloseHandle(in);
  CloseHandle(out);
  return started ? finish(process) : kNotEnded;
}

std::string with_folder(std::string text, const std::string& folder) {
  for (std::size_t at = text.find(kFolderMark); at != std::string::npos;
       at = text.find(kFolderMark, at + folder.size())) {
    text.replace(at, kFolderMark.size(), folder);
  }
  return text;
}

// How the program is started: in a console of its own (as Explorer starts it), in a console
// shared with this process (as a Command Prompt starts it), or in a console of its own with its
// standard streams redirected (as a script may start it).
enum class Start { kOwnConsole, kSharedConsole, kOwnConsoleRedirected };

struct Case {
  const char* name;
  // Made in the case's folder first: a name and its content (a name ending in '\' is a folder).
  std::vector<std::pair<std::string, std::string>> files;
  const char* dropped;  // the file dropped on the program, by its full path; nullptr: no argument
  Start start;
  DWORD exit_code;
  std::string screen;  // the window's text, FOLDER standing for the case's folder
  // The program fitted: its outputs NAME.csv and NAME.svg must be what a run from a shell writes;
  // every other file must be as it was made, and nothing else is written.
  const char* fitted;
};

// The window's text after `name`.sas of the folder was fitted.
std::string summary_of(const std::string& name) {
  return "ari-fit: FOLDER\\" + name +
         ".sas\n"
         "  with a fit:     59 of 60 blocks\n"
         "  without a fit:  block 7 (the CSV's column 'status' says why)\n"
         "  CSV:            FOLDER\\" +
         name + ".csv\n  SVG page:       FOLDER\\" + name +
         ".svg\n\nPress Enter to close this window.\n";
}

// The names in `folder`, sorted, folders with a '\' after them.
std::string names_in(const std::string& folder) {
  std::vector<std::string> names;
  win32_tests::for_each_entry(folder, [&](const std::string& name, bool is_folder) {
    names.push_back(name + (is_folder ? "\\" : ""));
  });
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string& name : names) list += name + ";";
  return list;
}

void check_case(const Case& c, int index, const std::string& program, const std::string& fit_exe) {
  g_case = c.name;
  const std::string folder = full_path("case" + std::to_string(index));
  CreateDirectoryA(folder.c_str(), nullptr);
  std::vector<std::string> expected_names;
  for (const auto& [name, content] : c.files) {
    if (name.ends_with('\\')) {
      CreateDirectoryA((folder + "\\" + name).c_str(), nullptr);
    } else {
      make_file((folder + "\\" + name).c_str(), content);
    }
    expected_names.push_back(name);
  }
  const std::string fitted = c.fitted != nullptr ? c.fitted : "";
  for (const char* extension : {".csv", ".svg"}) {
    if (!fitted.empty()) expected_names.push_back(fitted + extension);
  }
  std::sort(expected_names.begin(), expected_names.end());
  expected_names.erase(std::unique(expected_names.begin(), expected_names.end()),
                       expected_names.end());
  std::string expected_list;
  for (const std::string& name : expected_names) expected_list += name + ";";

  // A dropped file comes by its full path, and the program starts in another folder than the
  // file's.
  const std::string command = quoted(fit_exe) +
                              (c.dropped != nullptr ? " " + quoted(folder + "\\" + c.dropped) : "");
  const std::string started_in = c.dropped != nullptr ? full_path(".") : folder;
  WindowRun run;
  if (c.start == Start::kOwnConsole) run = run_in_own_console(command, started_in);
  if (c.start == Start::kSharedConsole) run = run_in_shared_console(command, started_in);
  if (c.start == Start::kOwnConsoleRedirected) {
    const std::string output = folder + "_output.txt";
    run.exit_code = run_redirected("", started_in, output, CREATE_NEW_CONSOLE);
    run.screen = file_content(output.c_str());
  }
  std::printf("-- [%s] the window:\n%s", c.name, run.screen.c_str());
  CHECK_EQ(run.asked, c.start == Start::kOwnConsole);
  CHECK_EQ(run.exit_code, c.exit_code);
  CHECK_EQ(run.screen, with_folder(c.screen, folder));
  CHECK_EQ(names_in(folder), expected_list);
  for (const auto& [name, content] : c.files) {
    if (!name.ends_with('\\') && name != fitted + ".csv") {
      CHECK_EQ(file_content((folder + "\\" + name).c_str()), content);
    }
  }
  if (fitted.empty()) return;
  const std::string shell = folder + "\\shell";
  CreateDirectoryA(shell.c_str(), nullptr);
  make_file((shell + "\\" + fitted + ".sas").c_str(), program);
  CHECK_EQ(run_redirected(quoted(fitted + ".sas") + " --csv " + quoted(fitted + ".csv") +
                              " --svg " + quoted(fitted + ".svg"),
                          shell, shell + "\\table.txt", 0),
           0);
  for (const char* extension : {".csv", ".svg"}) {
    const std::string written = file_content((folder + "\\" + fitted + extension).c_str());
    CHECK(written != "<missing>");
    CHECK(written == file_content((shell + "\\" + fitted + extension).c_str()));
  }
}

}  // namespace

int main() {
  char previous[MAX_PATH];
  if (!win32_tests::enter_work_folder("ari_fit_window", previous, sizeof previous)) {
    std::printf("cannot make the work folder\n");
    return 2;
  }
  const std::string program = sas_program();
  const std::string fit_exe = program_beside_this_one("ari-fit.exe");
  const Case cases[] = {
      {"a SAS program dropped on the program",
       {{"run 1.sas", program}},
       "run 1.sas",
       Start::kOwnConsole,
       0,
       summary_of("run 1"),
       "run 1"},
      // The old results are replaced; the folder named like a SAS program and the other file
      // are not programs to fit.
      {"double-click in a folder with one SAS program",
       {{"exp.sas", program},
        {"exp.csv", "old results\r\n"},
        {"notes.txt", "notes\r\n"},
        {"old.sas\\", ""}},
       nullptr,
       Start::kOwnConsole,
       0,
       summary_of("exp"),
       "exp"},
      {"double-click in a folder without a SAS program",
       {{"notes.txt", "notes\r\n"}, {"old.sas\\", ""}},
       nullptr,
       Start::kOwnConsole,
       2,
       "ari-fit: no SAS program (*.sas) in the folder FOLDER\n"
       "Drop a SAS program on ari-fit.exe, or double-click ari-fit.exe in a folder\n"
       "that holds one SAS program.\n"
       "\n"
       "Press Enter to close this window.\n",
       nullptr},
      {"double-click in a folder with two SAS programs",
       {{"a.sas", program}, {"B.SAS", program}},
       nullptr,
       Start::kOwnConsole,
       2,
       "ari-fit: 2 SAS programs (*.sas) in the folder FOLDER: B.SAS, a.sas\n"
       "Drop the one to fit on ari-fit.exe.\n"
       "\n"
       "Press Enter to close this window.\n",
       nullptr},
      // The CSV output would be the input itself: refused as --csv refuses it.
      {"a dropped file whose output would replace it",
       {{"results.csv", program}},
       "results.csv",
       Start::kOwnConsole,
       2,
       "ari-fit: the output 'FOLDER\\results.csv' would overwrite the input "
       "'FOLDER\\results.csv'\n"
       "Try 'ari-fit --help'.\n"
       "\n"
       "Press Enter to close this window.\n",
       nullptr},
      // A Command Prompt shares its console, a script redirects the program's output: no
      // argument is a bad command line there, whatever SAS programs the folder holds.
      {"no argument in a shared console",
       {{"exp.sas", program}},
       nullptr,
       Start::kSharedConsole,
       2,
       "ari-fit: no input file\nTry 'ari-fit --help'.\n",
       nullptr},
      {"no argument, a console of its own, output redirected",
       {{"exp.sas", program}},
       nullptr,
       Start::kOwnConsoleRedirected,
       2,
       "ari-fit: no input file\r\nTry 'ari-fit --help'.\r\n",
       nullptr},
  };
  int index = 0;
  for (const Case& c : cases) check_case(c, index++, program, fit_exe);
  win32_tests::leave_work_folder(previous);
  return win32_tests::summary();
}
