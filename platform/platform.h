// The platform objects of a run, made by the platform's own implementation (POSIX terminal or
// Windows console); the build picks the implementation.
#pragma once

#include "platform/console_host.h"
#include "platform/file_system.h"

namespace platform {

// The file system of the run; drive names resolve against the current folder at the first call.
FileSystem& file_system_for_run();

// The console window host of the run. `argv0` names the program (the exit question's caption).
ConsoleHost& console_host_for_run(const char* argv0);

}  // namespace platform
