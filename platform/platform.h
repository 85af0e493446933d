// The platform objects of a run, made by the platform's own implementation (POSIX terminal or
// Windows console); the build picks the implementation.
#pragma once

#include "platform/console_host.h"
#include "platform/file_system.h"

namespace platform {

// Makes sure that the standard streams (input, output, error) are open before the run opens
// anything, so that no file of the run can take the place of a closed one: a user's ARI file
// connected where standard error belongs would receive the failure report. Call it first thing
// in main, before anything else opens a file.
//
// POSIX: each of descriptors 0, 1 and 2 that is closed is opened on /dev/null (0 for reading, 1
// and 2 for writing): input then ends at once, and what goes to output or error is dropped. When
// /dev/null cannot be opened the process ends at once with exit code 1, before touching any file.
// Windows: a handle opened later never takes the place of a missing (null) standard handle; a
// standard handle that is set but designates nothing (a value the starting process left without
// handing its object over) is replaced by a handle on the NUL device, so that a file opened later
// under that value is never taken for the standard stream. Valid and missing handles stay as they
// are.
void open_standard_streams();

// The file system of the run; drive names resolve against the current folder at the first call.
FileSystem& file_system_for_run();

// The console window host of the run. `argv0` names the program (the exit question's caption).
ConsoleHost& console_host_for_run(const char* argv0);

}  // namespace platform
