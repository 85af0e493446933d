#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/platform.h"

namespace platform {
namespace {

// Descriptors 0 (input), 1 (output) and 2 (error).
constexpr int kStandardStreams = 3;
// The exit code of a run that fails before it could report anything.
constexpr int kFailedRunExitCode = 1;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

int open_null_device(int flags) {
  for (;;) {
    const int fd = ::open("/dev/null", flags | O_NOCTTY);
    if (fd != -1 || errno != EINTR) return fd;
  }
}

}  // namespace

void open_standard_streams() {
  for (int fd = 0; fd < kStandardStreams; ++fd) {
    if (is_open(fd)) continue;
    // Every lower descriptor is open by now, so the new one normally gets this very number.
    const int opened = open_null_device(fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened == fd) continue;
    if (opened == -1 || ::dup2(opened, fd) == -1) std::_Exit(kFailedRunExitCode);
    ::close(opened);
  }
}

}  // namespace platform
