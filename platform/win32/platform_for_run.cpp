/*
 * Builds the Windows file system and console host on first request and returns the same objects
 * afterwards.
 */
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/console_window_host.h"
#include "platform/win32/win32_file_system.h"

namespace platform {

FileSystem& file_system_for_run() {
  static Win32FileSystem files;
  return files;
}

ConsoleHost& console_host_for_run(const char* argv0) {
  // Only the first call's argv0 and standard handles count.
  static ConsoleWindowHost host(argv0, GetStdHandle(STD_INPUT_HANDLE),
                                GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
  return host;
}

}  // namespace platform
