#include <windows.h>

#include "platform/platform.h"

namespace platform {
namespace {

// A standard handle whose value refers to no object of this process. A missing handle (null or
// INVALID_HANDLE_VALUE) is none of these: no handle opened later can take its value.
bool designates_nothing(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() == ERROR_INVALID_HANDLE;
}

}  // namespace

void open_standard_streams() {
  struct Stream {
    DWORD which;
    DWORD access;
  };
  constexpr Stream kStreams[] = {{STD_INPUT_HANDLE, GENERIC_READ},
                                 {STD_OUTPUT_HANDLE, GENERIC_WRITE},
                                 {STD_ERROR_HANDLE, GENERIC_WRITE}};
  for (const Stream& stream : kStreams) {
    if (!designates_nothing(GetStdHandle(stream.which))) continue;
    HANDLE null_device = CreateFileA("NUL", stream.access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Without the NUL device the stream is left missing, which no later handle can stand behind.
    SetStdHandle(stream.which, null_device);
  }
}

}  // namespace platform
