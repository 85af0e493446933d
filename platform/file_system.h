// What the record I/O layer needs of the operating system's file system, with Windows semantics.
//
// Every call returns a Windows error code: 0 for success, otherwise the code that the Windows
// function of the same purpose would leave in GetLastError (2 file not found, 3 path not found,
// 4 too many open files, 5 access denied, 19 write-protected, 32 sharing violation, 38 end of
// file, 112 disk full, 123 bad name, 206 name too long, ...). The record I/O layer maps these
// codes to its failure numbers; implementations on other systems translate their own errors into
// these codes so that the layer above behaves the same everywhere.
//
// Names are byte strings in the system's code page (932), at most a few hundred bytes, NUL
// terminated. Drive names ("d:\data\map\x.ari") are the normal form; '\' and '/' both separate
// components.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

enum class FileType { kDisk, kCharacter, kPipe, kUnknown };

// An open file. The value is opaque to callers (a descriptor or a Windows HANDLE); the type is
// what open() found the file to be, as file_type() tells it, so that the opener need not ask again.
struct FileHandle {
  std::intptr_t value = -1;
  FileType type = FileType::kUnknown;
  bool valid() const { return value != -1; }
};

// Identity of a file, independent of the name used to reach it: two handles designate one file
// exactly when both fields agree (volume serial and file index on Windows; device and inode on
// POSIX).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

enum Access : unsigned {
  kAccessNone = 0,  // open only to ask for the identity; never conflicts with other openers
  kAccessRead = 1,
  kAccessWrite = 2,
};

enum Share : unsigned {
  kShareNone = 0,
  kShareRead = 1,   // others may open the file for reading meanwhile
  kShareWrite = 2,  // others may open the file for writing meanwhile
};

enum class Disposition {
  kOpenExisting,  // fail with 2 (or 3 for a missing folder) when the file does not exist
  kOpenAlways,    // open an existing file unchanged, or create a missing one empty
};

// Windows error codes used by the layers above.
namespace error {
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kTooManyOpenFiles = 4;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kInvalidDrive = 15;
inline constexpr std::uint32_t kWriteProtect = 19;
inline constexpr std::uint32_t kBadUnit = 20;
inline constexpr std::uint32_t kGenFailure = 31;
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kHandleEof = 38;
inline constexpr std::uint32_t kDiskFull = 112;
inline constexpr std::uint32_t kInvalidName = 123;
inline constexpr std::uint32_t kBadPathname = 161;
inline constexpr std::uint32_t kFilenameExcedRange = 206;
}  // namespace error

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens or creates `name`. On success *out holds the handle, positioned at the beginning of the
  // file, and its type (out->type, what file_type() gives for the handle). A read-only file
  // (Windows read-only attribute; on POSIX a regular file without any write permission bit)
  // refuses write access with 5 for every user. While a handle is open, another
  // open of the same file whose access the handle does not share, or whose sharing does not allow
  // the handle's access, fails with 32. kAccessNone opens never conflict.
  // A file that is no disk file but a pipe, asked for with read and write access, is opened so
  // that the other side's close ends the input: read() then gives *got 0 however the handle was
  // asked for (on POSIX the pipe is opened for reading only, and the open waits for a writer).
  virtual std::uint32_t open(const char* name, unsigned access, unsigned share,
                             Disposition disposition, FileHandle* out) = 0;

  // Expands `name` to a full path as GetFullPathNameA does: a relative name is joined to the
  // current folder, "." and ".." steps are folded, trailing dots and blanks of a component are
  // dropped, and separators become '\'. Writes at most `capacity` bytes including the NUL. Returns
  // the length of the full path without the NUL; when that length does not fit in `capacity`,
  // nothing usable is written and the caller keeps its own name. Returns 0 on failure.
  virtual std::size_t full_path(const char* name, char* out, std::size_t capacity) = 0;

  // For messages: the path by which the operating system itself knows what `name` designates,
  // spelt as the name is (code page 932), and the folder the program was started in, from which
  // a name without a drive is taken. Each writes at most `capacity` bytes including the NUL and
  // returns the length without the NUL; a length that does not fit in `capacity` leaves nothing
  // usable. system_path() returns 0 for an empty name. Where drive names are the system's own
  // (Windows), the path is the full path and the folder the full path of ".", as these defaults
  // give them; the POSIX file system gives its own (see posix_file_system.h).
  virtual std::size_t system_path(const char* name, char* out, std::size_t capacity) {
    return full_path(name, out, capacity);
  }
  virtual std::size_t start_folder(char* out, std::size_t capacity) {
    return full_path(".", out, capacity);
  }

  virtual std::uint32_t identity(FileHandle file, FileIdentity* out) = 0;
  virtual FileType file_type(FileHandle file) = 0;

  // Reads up to `size` bytes at the current position. *got is 0 at the end of the file.
  virtual std::uint32_t read(FileHandle file, char* data, std::size_t size, std::size_t* got) = 0;
  // Writes all `size` bytes in one call at the current position; *put tells how many went out.
  virtual std::uint32_t write(FileHandle file, const char* data, std::size_t size,
                              std::size_t* put) = 0;
  // Cuts the file at the current position.
  virtual std::uint32_t set_end_of_file(FileHandle file) = 0;
  virtual std::uint32_t close(FileHandle file) = 0;

  // The system's text for an error code, as FormatMessageA gives it (a sentence ended by CR LF),
  // at most `capacity` - 1 bytes plus a NUL. Returns the length, or 0 when the system has no text
  // for the code.
  virtual std::size_t error_text(std::uint32_t code, char* out, std::size_t capacity) = 0;
};

}  // namespace platform
