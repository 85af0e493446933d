// The file system layer on Windows: each call is the Windows function of the same purpose, and
// the error codes are the ones GetLastError gives.
//
// Handles are Windows HANDLEs (FileHandle::value holds the HANDLE's bits; INVALID_HANDLE_VALUE is
// -1, the invalid FileHandle). Names go to the ANSI functions unchanged, so they are taken in the
// system's code page and drive letters, case folding, sharing and the read-only attribute are the
// system's own. read() reports the end of a file, and a pipe whose writer has gone, as *got 0.
// error_text() asks FormatMessageA for the system's text (in the system's language) into at most
// 1024 bytes and returns 0 when the system has none or it does not fit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"

namespace platform {

class Win32FileSystem : public FileSystem {
 public:
  std::uint32_t open(const char* name, unsigned access, unsigned share, Disposition disposition,
                     FileHandle* out) override;
  std::size_t full_path(const char* name, char* out, std::size_t capacity) override;
  std::uint32_t identity(FileHandle file, FileIdentity* out) override;
  FileType file_type(FileHandle file) override;
  std::uint32_t read(FileHandle file, char* data, std::size_t size, std::size_t* got) override;
  std::uint32_t write(FileHandle file, const char* data, std::size_t size,
                      std::size_t* put) override;
  std::uint32_t set_end_of_file(FileHandle file) override;
  std::uint32_t close(FileHandle file) override;
  std::size_t error_text(std::uint32_t code, char* out, std::size_t capacity) override;
};

}  // namespace platform
