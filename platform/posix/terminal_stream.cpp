// A terminal is what isatty() says is one.
#include "platform/terminal_stream.h"

#include <unistd.h>

namespace platform {

bool shows_on_terminal(std::FILE* stream) noexcept {
  const int fd = stream != nullptr ? fileno(stream) : -1;
  return fd >= 0 && isatty(fd) == 1;
}

}  // namespace platform
