// The file system layer on Linux and macOS, behaving as the Windows one does for the record I/O
// layer: drive names, names that ignore ASCII case, the read-only attribute, sharing, and Windows
// error codes.
//
// Names
//   All drives live below one root folder: the current working directory when the object is made
//   (or the folder given to the constructor). "X:\a\b" designates <root>/X/a/b. The drive folder
//   and every component are looked up without regard to ASCII case: an entry of exactly the given
//   spelling wins; otherwise the folder is scanned and an entry that differs only in ASCII case is
//   taken (when there are several, the first in byte order, so the choice does not depend on the
//   order of the folder). A file that open() creates keeps the spelling it was given. A missing
//   drive folder is a missing path (3).
//
//   A name without a drive is relative to the root folder as well: the root folder plays the part
//   of the current drive, and its top is the current folder. "x.dat", "\x.dat" and "..\x.dat" all
//   designate <root>/x.dat, and full_path() gives "\x.dat" for each of them, a name that open()
//   takes back to the same file. Later changes of the process's working directory change nothing.
//
//   Both '\' and '/' separate components; runs of separators count as one. "." and ".." are
//   folded before anything is looked up, and ".." never climbs above the root of the drive
//   ("d:\a\..\..\x" is "d:\x"), so no name reaches outside its drive folder (or the root folder)
//   through "..". A symbolic link met on the way is followed as usual, wherever it points.
//   Trailing dots and blanks of each component are dropped; a component made of dots and blanks
//   only counts as ".". Names are code page 932: the second byte of a double-byte character is
//   never taken for a separator or a refused character, and is never case folded.
//
//   Names are spelt for the system in the character set the object is made with (NameCodeset),
//   where they are given as code page 932 bytes: the run gives UTF-8 on macOS, and elsewhere the
//   locale's character set when that is UTF-8 or an EUC set (locale_codesets.h). Each component
//   is converted on its own; one that does not convert whole (a character cut in half, one the set
//   lacks) keeps its bytes. Each step of the walk looks for the converted spelling first (exact,
//   then ignoring the case of ASCII letters, the only letters compared without case in either
//   spelling: full-width letters are compared as they are), then for the code page 932 bytes
//   (exact, then ignoring case), so that a file copied from Windows under its Shift-JIS name is
//   still found (a system that refuses such bytes in a name, EILSEQ, holds no file by them). The
//   first spelling found is the file, whatever the open is for: a name designates one file for
//   reading and writing alike, and an existing file named by its Shift-JIS bytes is rewritten
//   under that name rather than joined by a second file of the converted name. A file that open()
//   creates takes the converted spelling. Without a character set, or for a name of ASCII bytes
//   only, the bytes go to the POSIX file system unchanged.
//
//   open() refuses a component holding any of < > : " | ? * or a byte 1 to 31 with 123 (the ':'
//   of the drive "X:" excepted), and a component longer than 255 bytes with 206. full_path()
//   checks nothing, as GetFullPathNameA does not. A name that ends with a separator designates a
//   folder: an existing folder gives 5, anything else 123. An empty name gives 3. Windows device
//   names (NUL, CON, ...) have no special meaning here.
//
// Files
//   A regular file without any write permission bit (mode & 0222 == 0) carries the read-only
//   attribute: open() with write access fails with 5 for every user, root included. Folders
//   refuse every open with 5. kOpenAlways creates a missing file empty with mode 0666 less the
//   umask and never truncates an existing one.
//
//   Sharing between openers is enforced with advisory locks, so it holds only between openers
//   that use this layer (in this process or any other); other programs are not stopped by it.
//   A handle with write access holds an exclusive lock on the whole file, a handle with read
//   access only a shared one: an open that conflicts with a handle open elsewhere, in this process
//   or another, fails with 32. The share flags are not consulted; the result is what Windows gives
//   when writers share nothing and readers share reading only. kAccessNone takes no lock and never
//   conflicts. The locks belong to the open file description (Linux F_OFD_SETLK; flock() where
//   that is missing), so two opens in one process conflict as two processes would. Only regular
//   files are locked: devices and pipes never conflict. On a file system without locking the
//   open succeeds without the protection.
//
//   A pipe (FIFO) asked for with read and write access is opened for reading only: the process
//   does not count as a writer of its own, so the writer's close ends the input (read() gives
//   *got 0), and the open waits until a writer opens the pipe, as any reader's open does. A write
//   on such a handle gives 5.
//
//   kAccessNone opens need no permission on Linux (O_PATH); elsewhere they need read permission.
//   Such a handle serves identity() and file_type() only: write and set_end_of_file on it give 5
//   (on Linux read too), as on any handle opened without the access a call needs.
//
//   read() gives *got 0 at the end of the file. write() writes all bytes, retrying after signals
//   and partial writes, and reports the bytes that went out even on failure (ENOSPC is 112). A
//   write to a pipe that nobody reads raises SIGPIPE as usual; a host that wants the error code
//   (31) instead ignores that signal.
//   set_end_of_file() cuts a regular file at the current position (or extends it up to there);
//   on devices, pipes and sockets there is nothing to cut and it succeeds without doing anything,
//   so that output to a device behaves like output to a file. It needs write access (else 5).
//
// Errors
//   errno values become Windows codes: ENOENT 2 (3 when a folder of the path is missing), ENOTDIR
//   3, EACCES/EPERM/EISDIR 5, EROFS 19, ENOSPC/EDQUOT 112, EMFILE/ENFILE 4, ENAMETOOLONG 206,
//   EILSEQ 123 (a name the file system refuses to store), ETXTBSY 32, ENOMEM 8, anything else 31.
//   error_text() knows the texts of the codes this layer and the layers above use; for any other
//   code, and when the text does not fit in `capacity`, it returns 0 (as FormatMessageA fails on
//   a short buffer) and leaves an empty string when there is room for one.
//
// Messages
//   system_path() is the root folder, the drive's folder and the components joined by '/', the
//   components as the name spells them; start_folder() is the root folder. The root folder is
//   given in code page 932 when names are converted (a character that code page 932 lacks shows
//   as '?'), else as its bytes.
//
// The object holds no state besides the root folder and the names' converter, which one call uses
// at a time; handles are file descriptors, so calls on different handles may come from different
// threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/posix/converter.h"

namespace platform {

// The character set in which names are spelt for the system, as iconv_open names it; nullptr (or
// a set the system cannot convert to): names are their code page 932 bytes.
struct NameCodeset {
  const char* name = nullptr;
};

class PosixFileSystem : public FileSystem {
 public:
  // Drives live below the current working directory at the time of the call. If that folder
  // cannot be determined, "." is used, that is whatever the working directory is at each call.
  explicit PosixFileSystem(NameCodeset names = {});
  // Drives live below `root`, used as given (a relative root is taken relative to the working
  // directory at each call).
  explicit PosixFileSystem(std::string root, NameCodeset names = {});

  std::uint32_t open(const char* name, unsigned access, unsigned share, Disposition disposition,
                     FileHandle* out) override;
  std::size_t full_path(const char* name, char* out, std::size_t capacity) override;
  std::size_t system_path(const char* name, char* out, std::size_t capacity) override;
  std::size_t start_folder(char* out, std::size_t capacity) override;
  std::uint32_t identity(FileHandle file, FileIdentity* out) override;
  FileType file_type(FileHandle file) override;
  std::uint32_t read(FileHandle file, char* data, std::size_t size, std::size_t* got) override;
  std::uint32_t write(FileHandle file, const char* data, std::size_t size,
                      std::size_t* put) override;
  std::uint32_t set_end_of_file(FileHandle file) override;
  std::uint32_t close(FileHandle file) override;
  std::size_t error_text(std::uint32_t code, char* out, std::size_t capacity) override;

  // The folder below which drives live.
  const std::string& root() const { return root_; }

 private:
  // Converts the component `part` (code page 932, not ASCII only) into the spelling the system
  // knows it by; false when it keeps its bytes.
  bool convert_for_system(const std::string& part, std::string* out);

  std::string root_;
  std::string root_shown_;  // the root folder in code page 932, for messages
  std::optional<Converter> to_system_names_;
  std::mutex names_guard_;
};

}  // namespace platform
