// Standard input is the process's standard input handle, read in binary mode; files are told
// apart by volume serial number and file index.
#include "platform/standard_input.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace platform {

namespace {

bool identity_of(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileInformationByHandle(handle, &info) != 0;
}

}  // namespace

std::FILE* standard_input_bytes() noexcept {
  _setmode(_fileno(stdin), _O_BINARY);
  return stdin;
}

bool is_standard_input(const std::filesystem::path& path) noexcept {
  BY_HANDLE_FILE_INFORMATION input{};
  if (!identity_of(GetStdHandle(STD_INPUT_HANDLE), input)) return false;
  HANDLE named_handle = CreateFileW(path.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION named{};
  bool known = identity_of(named_handle, named);
  if (named_handle != INVALID_HANDLE_VALUE) CloseHandle(named_handle);
  return known && input.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
         input.nFileIndexHigh == named.nFileIndexHigh && input.nFileIndexLow == named.nFileIndexLow;
}

}  // namespace platform
