// A console is a handle that has a console mode; the C run-time's _isatty() would also take the
// NUL device, a character device, for one.
#include "platform/terminal_stream.h"

#include <io.h>
#include <windows.h>

namespace platform {

bool shows_on_terminal(std::FILE* stream) noexcept {
  const int fd = stream != nullptr ? _fileno(stream) : -1;
  if (fd < 0) return false;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace platform
