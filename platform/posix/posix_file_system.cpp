#include "platform/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/double_byte.h"

namespace platform {
namespace {

// Longest component Windows accepts, in bytes.
constexpr std::size_t kMaxComponent = 255;

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// How a name to look up is spelt: as code page 932 bytes, or in the names' character set (UTF-8
// or an EUC set), where every byte below 0x80 is an ASCII character of its own.
enum class Spelling { kCodePage932, kConverted };

// Equal apart from the case of ASCII letters, for names in a set where no byte of a character
// beyond ASCII is an ASCII byte.
bool same_converted_name_ignoring_case(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (fold_ascii(*a) != fold_ascii(*b)) return false;
    if (*a == '\0') return true;
  }
}

bool is_ascii(const std::string& part) {
  for (const char c : part) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Equal apart from the case of single-byte ASCII letters.
bool same_name_ignoring_case(const char* a, const char* b) {
  for (;;) {
    const unsigned char ca = static_cast<unsigned char>(*a);
    const unsigned char cb = static_cast<unsigned char>(*b);
    if (ca == 0 || cb == 0) return ca == cb;
    if (starts_double_byte(a)) {
      if (ca != cb || a[1] != b[1]) return false;
      a += 2;
      b += 2;
      continue;
    }
    if (fold_ascii(*a) != fold_ascii(*b)) return false;
    ++a;
    ++b;
  }
}

// A list of names whose strings are reused from one call to the next: pop() only counts down
// and push() assigns into a string that an earlier name left, so that once a thread has met its
// longest names, taking names apart allocates nothing more.
class NameList {
 public:
  void clear() { count_ = 0; }
  void push(const char* bytes, std::size_t length) {
    if (count_ == storage_.size()) storage_.emplace_back();
    storage_[count_++].assign(bytes, length);
  }
  void pop() { --count_; }
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  const std::string& operator[](std::size_t i) const { return storage_[i]; }
  std::vector<std::string>::const_iterator begin() const { return storage_.begin(); }
  std::vector<std::string>::const_iterator end() const {
    return storage_.begin() + static_cast<std::ptrdiff_t>(count_);
  }

 private:
  std::vector<std::string> storage_;
  std::size_t count_ = 0;
};

// A name taken apart and folded: what GetFullPathNameA makes of it, before any look-up.
struct ParsedName {
  char drive = '\0';  // the letter as given; '\0' for a name without a drive
  NameList parts;     // components below the drive's root, dots folded
  bool ends_with_separator = false;
};

// What one call of open() or full_path() works in, kept by each thread for its whole life: the
// program opens files job after job, and its heap use must not grow with the number of jobs.
struct Scratch {
  ParsedName parsed;
  NameList steps;         // the drive's folder and the components, as given
  NameList system_steps;  // the same as the system spells them
  std::string path;       // the path walked down, or a full name
  std::string probe;      // a folder's path joined with a name to look up
  std::string entry;      // the spelling found in a folder
  std::string converted;  // a component converted for the system
};

Scratch& scratch() {
  thread_local Scratch kept;
  return kept;
}

// Adds the component `bytes` (`length` bytes, no separator among them) to `parts`: "." and
// ".." are folded, trailing dots and blanks dropped.
void add_component(const char* bytes, std::size_t length, NameList* parts) {
  if (length == 0 || (length == 1 && bytes[0] == '.')) return;
  if (length == 2 && bytes[0] == '.' && bytes[1] == '.') {
    if (!parts->empty()) parts->pop();  // never above the drive's root
    return;
  }
  // Neither a blank nor a dot can be the second byte of a double-byte character, so trimming
  // from the end byte by byte is safe.
  while (length > 0 && (bytes[length - 1] == '.' || bytes[length - 1] == ' ')) --length;
  if (length == 0) return;  // only dots and blanks: the same as "."
  parts->push(bytes, length);
}

// Takes `name` apart into `parsed`. Each component is taken from the name as it stands, between
// separators; the second byte of a double-byte character never ends one.
void parse_name(const char* name, ParsedName* out) {
  ParsedName& parsed = *out;
  parsed.drive = '\0';
  parsed.parts.clear();
  parsed.ends_with_separator = false;
  const char* p = name;
  if (is_ascii_letter(p[0]) && p[1] == ':') {
    parsed.drive = p[0];
    p += 2;
  }
  const char* component = p;
  bool separator_seen = false;
  for (;;) {
    const char c = *p;
    if (c == '\0' || is_separator(c)) {
      const std::size_t length = static_cast<std::size_t>(p - component);
      parsed.ends_with_separator = separator_seen && length == 0 && c == '\0';
      add_component(component, length, &parsed.parts);
      if (c == '\0') break;
      separator_seen = true;
      component = ++p;
      continue;
    }
    p += starts_double_byte(p) ? 2 : 1;
  }
}

void format_full_path(const ParsedName& parsed, std::string* out) {
  std::string& full = *out;
  full.clear();
  if (parsed.drive != '\0') {
    full.push_back(parsed.drive);
    full.push_back(':');
  }
  full.push_back('\\');
  for (std::size_t i = 0; i < parsed.parts.size(); ++i) {
    if (i > 0) full.push_back('\\');
    full += parsed.parts[i];
  }
  if (parsed.ends_with_separator && !parsed.parts.empty()) full.push_back('\\');
}

// The single bytes Windows refuses in a component: control bytes and < > : " | ? *.
bool refused_in_name(unsigned char c) {
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return c < 32;
  }
}

// The characters Windows refuses in a component, and its length limit.
std::uint32_t check_component(const std::string& part) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (i + 1 < part.size() && starts_double_byte(part.c_str() + i)) {
      ++i;
      continue;
    }
    if (refused_in_name(static_cast<unsigned char>(part[i]))) return error::kInvalidName;
  }
  if (part.size() > kMaxComponent) return error::kFilenameExcedRange;
  return 0;
}

// `missing` is the code for ENOENT: 2 when the last component is absent, 3 for a folder.
std::uint32_t code_from_errno(int e, std::uint32_t missing = error::kFileNotFound) {
  switch (e) {
    case 0:
      return 0;
    case ENOENT:
      return missing;
    case ENOTDIR:
      return error::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return error::kAccessDenied;
    case EROFS:
      return error::kWriteProtect;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return error::kDiskFull;
    case EMFILE:
    case ENFILE:
      return error::kTooManyOpenFiles;
    case ENAMETOOLONG:
      return error::kFilenameExcedRange;
    case EILSEQ:
      return error::kInvalidName;
    case ETXTBSY:
      return error::kSharingViolation;
    case ENOMEM:
      return error::kNotEnoughMemory;
    default:
      return error::kGenFailure;
  }
}

bool descriptor_of(FileHandle file, int* fd) {
  if (file.value < 0 || file.value > INT_MAX) return false;
  *fd = static_cast<int>(file.value);
  return true;
}

// EBADF on a descriptor that is open means the handle lacks the access the call needs, which
// Windows reports as access denied.
std::uint32_t code_for_io(int fd, int e) {
  if (e == EBADF && ::fcntl(fd, F_GETFL) != -1) return error::kAccessDenied;
  return code_from_errno(e);
}

// Appends "/name" to a folder's path (no second slash after a folder path ending in one).
void append_path(std::string* path, const std::string& name) {
  if (path->empty() || path->back() != '/') path->push_back('/');
  *path += name;
}

enum class Lookup { kFound, kMissing, kFailed };

// Finds `name` in `folder`: the exact spelling first, else an entry differing only in ASCII case
// (the first in byte order when there are several). *entry receives the spelling found; *err the
// errno of a failure.
Lookup look_up(const std::string& folder, const std::string& name, Spelling spelling,
               std::string* entry, int* err) {
  struct stat st;
  std::string& probe = scratch().probe;
  probe.assign(folder);
  append_path(&probe, name);
  if (::lstat(probe.c_str(), &st) == 0) {
    *entry = name;
    return Lookup::kFound;
  }
  if (errno != ENOENT) {
    *err = errno;
    return Lookup::kFailed;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return Lookup::kMissing;  // cannot be listed: only the exact spelling counts
  bool found = false;
  const auto same = spelling == Spelling::kConverted ? same_converted_name_ignoring_case
                                                     : same_name_ignoring_case;
  while (const dirent* ent = ::readdir(dir)) {
    if (!same(ent->d_name, name.c_str())) continue;
    if (!found || std::strcmp(ent->d_name, entry->c_str()) < 0) *entry = ent->d_name;
    found = true;
  }
  ::closedir(dir);
  return found ? Lookup::kFound : Lookup::kMissing;
}

int open_retrying(const char* path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path, flags, mode);
    if (fd != -1 || errno != EINTR) return fd;
  }
}

// Takes the lock that stands for the handle's access. Returns 32 when another opener's lock is in
// the way; a file system that cannot lock leaves the file unprotected rather than unusable.
std::uint32_t lock_file(int fd, bool exclusive) {
#if defined(F_OFD_SETLK)
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole file, however long it grows
  while (::fcntl(fd, F_OFD_SETLK, &lock) == -1) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return error::kSharingViolation;
    return 0;
  }
#else
  while (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == -1) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return error::kSharingViolation;
    return 0;
  }
#endif
  return 0;
}

// A pipe (FIFO) opened for writing as well as reading would be a writer of its own and never see
// the end of its input: it is opened for reading only, so that the other side's close ends the
// input. Such an open waits for a writer, as any reader's does. When the file had to be looked at
// for that, *seen receives what it was (a mode of 0 when it was not looked at).
int without_own_writer(const std::string& path, int flags, struct stat* seen) {
  seen->st_mode = 0;
  if ((flags & O_ACCMODE) != O_RDWR || ::stat(path.c_str(), seen) != 0) {
    seen->st_mode = 0;
    return flags;
  }
  if (!S_ISFIFO(seen->st_mode)) return flags;
  return (flags & ~O_ACCMODE) | O_RDONLY;
}

// What an open asks of the file, and the flags of open(2) that give it.
struct OpenMode {
  bool wants_read;
  bool wants_write;
  bool identity_only;  // neither: the handle serves identity() and file_type() only
  int access_mode;     // O_RDONLY, O_WRONLY or O_RDWR
  int flags;           // the flags that open an existing file
};

OpenMode open_mode_for(unsigned access) {
  OpenMode mode;
  mode.wants_read = (access & kAccessRead) != 0;
  mode.wants_write = (access & kAccessWrite) != 0;
  mode.identity_only = !mode.wants_read && !mode.wants_write;
  mode.access_mode = mode.wants_write ? (mode.wants_read ? O_RDWR : O_WRONLY) : O_RDONLY;
  mode.flags = mode.access_mode | O_CLOEXEC | O_NOCTTY;
  if (mode.identity_only) {
#if defined(O_PATH)
    mode.flags = O_PATH | O_CLOEXEC;  // needs no permission on the file and never blocks
#else
    mode.flags |= O_NONBLOCK;  // a pipe without writers must not hold the open up
#endif
  }
  return mode;
}

// Refuses a name with a component that Windows refuses.
std::uint32_t check_name(const ParsedName& parsed) {
  for (const std::string& part : parsed.parts) {
    if (const std::uint32_t code = check_component(part)) return code;
  }
  return 0;
}

// The steps from the root folder down: the drive's folder, then every component.
void list_steps(const ParsedName& parsed, NameList* steps) {
  steps->clear();
  if (parsed.drive != '\0') steps->push(&parsed.drive, 1);
  for (const std::string& part : parsed.parts) steps->push(part.data(), part.size());
}

// The path of `steps` below `root`: the drive's folder and every component.
void join_path(const std::string& root, const NameList& steps, std::string* path) {
  path->assign(root);
  for (const std::string& step : steps) append_path(path, step);
}

// Looks one step up in `folder`: as the system spells it, then, when that differs, as its code
// page 932 bytes (a file copied from Windows). A system that refuses those bytes in a name
// (EILSEQ) holds no file by them.
Lookup look_up_step(const std::string& folder, const std::string& given,
                    const std::string& for_system, std::string* entry, int* err) {
  if (for_system == given) return look_up(folder, given, Spelling::kCodePage932, entry, err);
  const Lookup converted = look_up(folder, for_system, Spelling::kConverted, entry, err);
  if (converted != Lookup::kMissing) return converted;
  const Lookup bytes = look_up(folder, given, Spelling::kCodePage932, entry, err);
  return bytes == Lookup::kFailed && *err == EILSEQ ? Lookup::kMissing : bytes;
}

// Walks down from the root folder, matching each step without regard to case, into *path; a
// missing last step keeps the spelling the system gives it, and *exists tells whether it was
// found. The drive is a folder like the others, but its absence means a missing path, never a
// missing file. Returns 0 or the code of a missing folder or a failed look-up.
std::uint32_t walk(const std::string& root, const ParsedName& parsed, const NameList& steps,
                   const NameList& system_steps, std::string* path, bool* exists) {
  path->assign(root);
  *exists = true;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const bool last = i + 1 == steps.size();
    const bool folder_step = !last || (parsed.drive != '\0' && parsed.parts.empty());
    std::string& entry = scratch().entry;
    int err = 0;
    switch (look_up_step(*path, steps[i], system_steps[i], &entry, &err)) {
      case Lookup::kFound:
        append_path(path, entry);
        break;
      case Lookup::kMissing:
        if (folder_step) return error::kPathNotFound;
        append_path(path, system_steps[i]);  // a new file takes the system's spelling
        *exists = false;
        break;
      case Lookup::kFailed:
        return code_from_errno(err, error::kPathNotFound);
    }
  }
  return 0;
}

// A name ending in a separator, or a drive's root, can only name a folder, which cannot be
// opened as a file.
std::uint32_t refuse_folder_name(const std::string& path, bool exists) {
  struct stat st;
  if (exists && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return error::kAccessDenied;
  }
  return error::kInvalidName;
}

// Opens the file that the walk found at `path`, first creating it when it is missing; *created
// tells whether this call made it.
std::uint32_t create_or_open(const std::string& path, bool exists, const OpenMode& mode,
                             Disposition disposition, int* out_fd, bool* created) {
  int fd = -1;
  if (!exists) {
    fd = open_retrying(path.c_str(), mode.access_mode | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                       0666);
    if (fd != -1) {
      *created = true;
      if (mode.identity_only) {  // reopened below like any existing file
        ::close(fd);
        fd = -1;
      }
    } else if (errno != EEXIST) {  // someone else may have made it meanwhile: open theirs
      return code_from_errno(errno, error::kPathNotFound);
    }
  }
  if (fd == -1) {
    const int open_flags = !mode.identity_only && disposition == Disposition::kOpenAlways
                               ? mode.flags | O_CREAT
                               : mode.flags;
    struct stat seen;
    fd = open_retrying(path.c_str(), without_own_writer(path, open_flags, &seen), 0666);
    if (fd == -1) return code_from_errno(errno);
  }
  *out_fd = fd;
  return 0;
}

// What a file of this mode is to the layers above.
FileType type_of(mode_t mode) {
  if (S_ISREG(mode) || S_ISBLK(mode)) return FileType::kDisk;
  if (S_ISCHR(mode)) return FileType::kCharacter;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return FileType::kPipe;
  return FileType::kUnknown;
}

// Holds the opened file to the rules of a Windows open: a folder refuses, the read-only attribute
// binds, and a regular file takes the lock of the handle's access; *type receives the file's type.
// `seen`: what a look at the name just before the open found, when that was a regular file (the
// descriptor is then not asked again: a file put in its place between the look and the open is
// taken as the one seen), else nullptr. On failure the descriptor is closed.
std::uint32_t check_and_lock(int fd, const OpenMode& mode, bool created, FileType* type,
                             const struct stat* seen) {
  struct stat st;
  if (seen != nullptr) {
    st = *seen;
  } else if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return code_from_errno(e);
  }
  *type = type_of(st.st_mode);
  std::uint32_t code = 0;
  if (S_ISDIR(st.st_mode)) {
    code = error::kAccessDenied;
  } else if (S_ISREG(st.st_mode)) {
    // The read-only attribute binds every user; a file this call has just made is exempt, as a
    // new file on Windows is writable whatever the umask.
    if (mode.wants_write && !created && (st.st_mode & 0222) == 0) {
      code = error::kAccessDenied;
    } else if (!mode.identity_only) {
      code = lock_file(fd, mode.wants_write);
    }
  }
  if (code != 0) {
    ::close(fd);
    return code;
  }
  return 0;
}

// Copies `text` with its NUL into `out` when it fits in `capacity`; returns its length.
std::size_t hand_over(const std::string& text, char* out, std::size_t capacity) {
  if (out != nullptr && text.size() < capacity) std::memcpy(out, text.c_str(), text.size() + 1);
  return text.size();
}

std::string current_folder() {
  std::vector<char> buffer(256);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    if (errno != ERANGE || buffer.size() > (1u << 20)) return ".";
    buffer.resize(buffer.size() * 2);
  }
}

std::string normal_root(std::string root) {
  if (root.empty()) return ".";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

struct ErrorText {
  std::uint32_t code;
  const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {0, "The operation completed successfully.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {15, "The system cannot find the drive specified.\r\n"},
    {19, "The media is write protected.\r\n"},
    {20, "The system cannot find the device specified.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {38, "Reached the end of the file.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {161, "The specified path is invalid.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
};

}  // namespace

PosixFileSystem::PosixFileSystem(NameCodeset names) : PosixFileSystem(current_folder(), names) {}

PosixFileSystem::PosixFileSystem(std::string root, NameCodeset names)
    : root_(normal_root(std::move(root))), root_shown_(root_) {
  if (names.name == nullptr) return;
  to_system_names_.emplace(names.name, "CP932");
  if (!to_system_names_->valid()) {
    to_system_names_.reset();
    return;
  }
  Converter from_system_names("CP932", names.name);
  if (from_system_names.valid()) {
    from_system_names.convert_shown(root_, root_shown_, PassedOver::kOneByte);
  }
}

bool PosixFileSystem::convert_for_system(const std::string& part, std::string* out) {
  if (!to_system_names_) return false;
  const std::lock_guard<std::mutex> hold(names_guard_);
  return to_system_names_->convert_whole(part, *out);
}

std::uint32_t PosixFileSystem::open(const char* name, unsigned access, unsigned /*share*/,
                                    Disposition disposition, FileHandle* out) {
  if (out == nullptr) return error::kGenFailure;
  *out = FileHandle{};
  if (name == nullptr || *name == '\0') return error::kPathNotFound;

  Scratch& work = scratch();
  const ParsedName& parsed = work.parsed;
  parse_name(name, &work.parsed);
  if (const std::uint32_t code = check_name(parsed)) return code;
  const OpenMode mode = open_mode_for(access);

  NameList& steps = work.steps;
  NameList& system_steps = work.system_steps;
  list_steps(parsed, &steps);
  system_steps.clear();
  for (const std::string& step : steps) {
    const bool converted = !is_ascii(step) && convert_for_system(step, &work.converted);
    const std::string& spelt = converted ? work.converted : step;
    system_steps.push(spelt.data(), spelt.size());
  }
  std::string& path = work.path;
  join_path(root_, system_steps, &path);

  // An existing file named by its exact spelling, the usual case, is opened at once; the walk
  // below is needed only when the name as spelt is missing or a file may have to be made.
  int fd = -1;
  bool created = false;
  struct stat seen;
  seen.st_mode = 0;
  const bool names_a_file = !parsed.ends_with_separator && !parsed.parts.empty();
  if (disposition == Disposition::kOpenExisting && names_a_file) {
    fd = open_retrying(path.c_str(), without_own_writer(path, mode.flags, &seen), 0666);
    if (fd == -1 && errno != ENOENT && errno != ENOTDIR) return code_from_errno(errno);
  }
  const bool fd_from_exact_spelling = fd != -1;

  if (fd == -1) {
    bool exists = true;
    if (const std::uint32_t code = walk(root_, parsed, steps, system_steps, &path, &exists)) {
      return code;
    }
    if (!names_a_file) return refuse_folder_name(path, exists);
    if (!exists && disposition == Disposition::kOpenExisting) return error::kFileNotFound;
    const std::uint32_t code = create_or_open(path, exists, mode, disposition, &fd, &created);
    if (code != 0) return code;
  }

  FileType type = FileType::kUnknown;
  // Only the exact-spelling open above looks at the file first; the walk's opens are asked after.
  const bool regular_seen = fd_from_exact_spelling && S_ISREG(seen.st_mode);
  if (const std::uint32_t code = check_and_lock(fd, mode, created, &type,
                                                regular_seen ? &seen : nullptr)) {
    return code;
  }
  out->value = fd;
  out->type = type;
  return 0;
}

std::size_t PosixFileSystem::full_path(const char* name, char* out, std::size_t capacity) {
  if (out != nullptr && capacity > 0) out[0] = '\0';
  if (name == nullptr || *name == '\0') return 0;
  Scratch& work = scratch();
  parse_name(name, &work.parsed);
  format_full_path(work.parsed, &work.path);
  return hand_over(work.path, out, capacity);
}

std::size_t PosixFileSystem::system_path(const char* name, char* out, std::size_t capacity) {
  if (out != nullptr && capacity > 0) out[0] = '\0';
  if (name == nullptr || *name == '\0') return 0;
  Scratch& work = scratch();
  parse_name(name, &work.parsed);
  list_steps(work.parsed, &work.steps);
  join_path(root_shown_, work.steps, &work.path);
  return hand_over(work.path, out, capacity);
}

std::size_t PosixFileSystem::start_folder(char* out, std::size_t capacity) {
  if (out != nullptr && capacity > 0) out[0] = '\0';
  return hand_over(root_shown_, out, capacity);
}

std::uint32_t PosixFileSystem::identity(FileHandle file, FileIdentity* out) {
  int fd;
  if (out == nullptr || !descriptor_of(file, &fd)) return error::kGenFailure;
  struct stat st;
  if (::fstat(fd, &st) != 0) return code_from_errno(errno);
  out->volume = static_cast<std::uint64_t>(st.st_dev);
  out->index = static_cast<std::uint64_t>(st.st_ino);
  return 0;
}

// Asked of the descriptor itself: a descriptor number is reused as soon as it is closed, by
// whichever thread opens something next.
FileType PosixFileSystem::file_type(FileHandle file) {
  int fd;
  struct stat st;
  if (!descriptor_of(file, &fd)) return FileType::kUnknown;
  if (::fstat(fd, &st) != 0) return FileType::kUnknown;
  return type_of(st.st_mode);
}

std::uint32_t PosixFileSystem::read(FileHandle file, char* data, std::size_t size,
                                    std::size_t* got) {
  if (got != nullptr) *got = 0;
  int fd;
  if (got == nullptr || !descriptor_of(file, &fd)) return error::kGenFailure;
  const std::size_t ask = std::min<std::size_t>(size, SSIZE_MAX);
  for (;;) {
    const ssize_t n = ::read(fd, data, ask);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return code_for_io(fd, errno);
  }
}

std::uint32_t PosixFileSystem::write(FileHandle file, const char* data, std::size_t size,
                                     std::size_t* put) {
  if (put != nullptr) *put = 0;
  int fd;
  if (put == nullptr || !descriptor_of(file, &fd)) return error::kGenFailure;
  std::size_t done = 0;
  while (done < size) {
    const std::size_t ask = std::min<std::size_t>(size - done, SSIZE_MAX);
    const ssize_t n = ::write(fd, data + done, ask);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {  // no progress and no reason given: stop rather than spin
      *put = done;
      return error::kGenFailure;
    }
    if (errno == EINTR) continue;
    const int e = errno;
    *put = done;
    return code_for_io(fd, e);
  }
  *put = done;
  return 0;
}

std::uint32_t PosixFileSystem::set_end_of_file(FileHandle file) {
  int fd;
  if (!descriptor_of(file, &fd)) return error::kGenFailure;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1) return code_from_errno(errno);
#if defined(O_PATH)
  if ((flags & O_PATH) != 0) return error::kAccessDenied;
#endif
  if ((flags & O_ACCMODE) == O_RDONLY) return error::kAccessDenied;
  struct stat st;
  if (::fstat(fd, &st) != 0) return code_from_errno(errno);
  if (!S_ISREG(st.st_mode)) return 0;  // a device or pipe has no end to move
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position == -1) return code_from_errno(errno);
  while (::ftruncate(fd, position) != 0) {
    if (errno != EINTR) return code_for_io(fd, errno);
  }
  return 0;
}

std::uint32_t PosixFileSystem::close(FileHandle file) {
  int fd;
  if (!descriptor_of(file, &fd)) return error::kGenFailure;
  // Closing the descriptor releases its lock: the lock belongs to this open file description,
  // which no other descriptor shares.
  // After EINTR the descriptor is gone all the same; retrying could close someone else's.
  if (::close(fd) != 0 && errno != EINTR) return code_from_errno(errno);
  return 0;
}

std::size_t PosixFileSystem::error_text(std::uint32_t code, char* out, std::size_t capacity) {
  if (out != nullptr && capacity > 0) out[0] = '\0';
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code != code) continue;
    const std::size_t length = std::strlen(entry.text);
    if (out == nullptr || length >= capacity) return 0;
    std::memcpy(out, entry.text, length + 1);
    return length;
  }
  return 0;
}

}  // namespace platform
