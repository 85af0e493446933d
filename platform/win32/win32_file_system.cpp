/*
 * Carries file operations to the Win32 API, with small helpers that turn the portable access,
 * share and disposition values into Windows ones. open() yields a handle value that the other
 * operations take back, and the caller ends its life with close(). No method stores anything in
 * the object, so what lasts between calls is the handle and its file position. Operations that
 * return a code give 0 for success and a nonzero Windows error otherwise.
 */
#include "platform/win32/win32_file_system.h"

#include <windows.h>

#include <limits>

namespace platform {
namespace {

// Longest message FormatMessageA may write, NUL included.
constexpr DWORD kErrorTextLimit = 1024;

// Largest transfer handed to one ReadFile or WriteFile call.
constexpr std::size_t kMaxTransfer = std::numeric_limits<DWORD>::max();

HANDLE handle_of(FileHandle file) { return reinterpret_cast<HANDLE>(file.value); }

DWORD desired_access(unsigned access) {
  DWORD desired = 0;
  if ((access & kAccessRead) != 0) desired |= GENERIC_READ;
  if ((access & kAccessWrite) != 0) desired |= GENERIC_WRITE;
  return desired;
}

// No flags means nobody else can open the file meanwhile. Delete sharing is never granted, so
// others cannot delete or rename it while it is open.
DWORD share_mode(unsigned share) {
  DWORD mode = 0;
  if ((share & kShareRead) != 0) mode |= FILE_SHARE_READ;
  if ((share & kShareWrite) != 0) mode |= FILE_SHARE_WRITE;
  return mode;
}

// OPEN_ALWAYS creates a missing file but keeps an existing one's contents; OPEN_EXISTING fails
// when the file is missing.
DWORD creation_disposition(Disposition disposition) {
  return disposition == Disposition::kOpenAlways ? OPEN_ALWAYS : OPEN_EXISTING;
}

// GetLastError after a failed call; a call that failed without saying why is a general failure.
std::uint32_t last_error() {
  // Must run straight after the failed call, since another Windows call may overwrite the code.
  DWORD code = GetLastError();
  return code != 0 ? code : error::kGenFailure;
}

}  // namespace

std::uint32_t Win32FileSystem::open(const char* name, unsigned access, unsigned share,
                                    Disposition disposition, FileHandle* out) {
  *out = FileHandle{};
  HANDLE handle = CreateFileA(name, desired_access(access), share_mode(share), nullptr,
                              creation_disposition(disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  out->value = reinterpret_cast<std::intptr_t>(handle);
  // Needs the value stored just above, because file_type() queries the handle.
  out->type = file_type(*out);
  return 0;
}

// A result of `capacity` or more means the path did not fit. For a path of 10 characters and a
// capacity of 8, Windows answers 11 and the caller gets 10.
std::size_t Win32FileSystem::full_path(const char* name, char* out, std::size_t capacity) {
  DWORD room = capacity > kMaxTransfer ? static_cast<DWORD>(kMaxTransfer)
                                       : static_cast<DWORD>(capacity);
  DWORD length = GetFullPathNameA(name, room, out, nullptr);
  if (length == 0) return 0;
  // Too small a buffer: Windows gives the size needed with the NUL; the caller is told the
  // length, which then does not fit.
  if (length >= room) return static_cast<std::size_t>(length) - 1;
  return length;
}

std::uint32_t Win32FileSystem::identity(FileHandle file, FileIdentity* out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle_of(file), &info)) return last_error();
  out->volume = info.dwVolumeSerialNumber;
  // High half 1 and low half 2 give 0x100000002.
  out->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return 0;
}

FileType Win32FileSystem::file_type(FileHandle file) {
  // The remote flag is masked off so that it cannot hide the type beneath it.
  switch (GetFileType(handle_of(file)) & ~FILE_TYPE_REMOTE) {
    case FILE_TYPE_DISK:
      return FileType::kDisk;
    case FILE_TYPE_CHAR:
      return FileType::kCharacter;
    case FILE_TYPE_PIPE:
      return FileType::kPipe;
    default:
      return FileType::kUnknown;
  }
}

// Makes a single ReadFile call, so fewer bytes than asked for is a normal result.
std::uint32_t Win32FileSystem::read(FileHandle file, char* data, std::size_t size,
                                    std::size_t* got) {
  *got = 0;
  DWORD wanted = size > kMaxTransfer ? static_cast<DWORD>(kMaxTransfer) : static_cast<DWORD>(size);
  DWORD count = 0;
  if (!ReadFile(handle_of(file), data, wanted, &count, nullptr)) {
    DWORD code = GetLastError();
    // End of file and a pipe whose writer has closed both count as success with `*got` at 0, which
    // is how the caller sees the end.
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return 0;
    return code != 0 ? code : error::kGenFailure;
  }
  *got = count;
  return 0;
}

std::uint32_t Win32FileSystem::write(FileHandle file, const char* data, std::size_t size,
                                     std::size_t* put) {
  *put = 0;
  // One WriteFile for every record; only a transfer beyond what one call takes is split.
  do {
    // With a 64-bit size of 4294967300, the first chunk is 4294967295 bytes and the second 5. A
    // size of 0 still makes one call.
    std::size_t left = size - *put;
    DWORD chunk = left > kMaxTransfer ? static_cast<DWORD>(kMaxTransfer) : static_cast<DWORD>(left);
    DWORD count = 0;
    if (!WriteFile(handle_of(file), data + *put, chunk, &count, nullptr)) {
      *put += count;
      // `*put` already holds the bytes written before the failure.
      return last_error();
    }
    *put += count;
    if (count < chunk) break;  // the device took less: the caller sees the short count
  } while (*put < size);
  return 0;
}

// Cuts or extends the file at the handle's current position, so the caller positions it first.
std::uint32_t Win32FileSystem::set_end_of_file(FileHandle file) {
  return SetEndOfFile(handle_of(file)) ? 0 : last_error();
}

std::uint32_t Win32FileSystem::close(FileHandle file) {
  return CloseHandle(handle_of(file)) ? 0 : last_error();
}

std::size_t Win32FileSystem::error_text(std::uint32_t code, char* out, std::size_t capacity) {
  if (capacity == 0) return 0;
  DWORD room = capacity < kErrorTextLimit ? static_cast<DWORD>(capacity) : kErrorTextLimit;
  // Inserts are ignored because no arguments are passed for placeholders such as %1.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, out, room, nullptr);
  // An unknown code or a message too long for the buffer leaves an empty string.
  if (length == 0) {
    out[0] = '\0';
    return 0;
  }
  return length;
}

}  // namespace platform
