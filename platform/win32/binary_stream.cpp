// The C run-time translates LF to CR LF on a descriptor in text mode, the default of the standard
// streams; binary mode writes the bytes as they are.
#include "platform/binary_stream.h"

#include <fcntl.h>
#include <io.h>

namespace platform {

bool make_stream_binary(std::FILE* stream) noexcept {
  const int fd = _fileno(stream);
  if (fd < 0) return false;
  std::fflush(stream);
  return _setmode(fd, _O_BINARY) != -1;
}

}  // namespace platform
