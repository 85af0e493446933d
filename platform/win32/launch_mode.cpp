#include "platform/launch_mode.h"

#include <windows.h>

#include "platform/win32/console_processes.h"

namespace platform {
namespace {

bool is_console(DWORD which) {
  DWORD mode = 0;
  const HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

// Explorer starts a console program in a new console of its own, its standard handles on it. A
// program started from a Command Prompt shares the prompt's console; one started by another
// program with its output to a pipe or file writes there, wherever its console is.
LaunchMode launch_mode() noexcept {
  const bool own = console_process_count() == 1 && is_console(STD_INPUT_HANDLE) &&
                   is_console(STD_OUTPUT_HANDLE);
  return own ? LaunchMode::kOwnConsole : LaunchMode::kShell;
}

}  // namespace platform
