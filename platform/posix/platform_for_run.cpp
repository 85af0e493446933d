#include "platform/platform.h"
#include "platform/posix/posix_file_system.h"

namespace platform {

FileSystem& file_system_for_run() {
  // Drives live below the folder the program was started in.
  static PosixFileSystem files;
  return files;
}

}  // namespace platform
