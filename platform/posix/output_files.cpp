// Output files on Linux and macOS: descriptors, exclusive creation beside the target, renameat()
// into place, and a signal handler that removes what is not yet in place.
#include "platform/output_files.h"
#include "platform/posix/exclusive_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace platform {

enum class OutputKind { kUnused, kDescriptor, kReplaced };

struct OutputFiles::Entry {
  OutputKind kind = OutputKind::kUnused;
  const std::string* text = nullptr;
  int descriptor = -1;        // what a descriptor output is written through
  bool owns_descriptor = false;  // opened here (a device or pipe): closed once written
  int folder = -1;            // the folder of a replaced output
  // While set, the signal path removes `temporary` from `folder`.
  volatile sig_atomic_t temporary_exists = 0;
  char temporary[NAME_MAX + 1] = {};
  char final_name[NAME_MAX + 1] = {};
};

namespace {

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr std::size_t kSignalCount = sizeof kCleanedSignals / sizeof kCleanedSignals[0];
// Symbolic links followed from one name before giving up, as the system does.
constexpr int kMaxLinks = 40;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;
constexpr int kFirstFreeDescriptor = 3;

// The entries of every OutputFiles object of the process: the signal path reads them.
OutputFiles::Entry g_entries[OutputFiles::kMaxOutputs];
int g_objects = 0;
struct sigaction g_previous[kSignalCount];
bool g_replaced[kSignalCount] = {};
struct sigaction g_previous_file_size;

extern "C" void remove_temporaries_and_end(int signal_number) {
  for (OutputFiles::Entry& entry : g_entries) {
    if (entry.temporary_exists != 0) ::unlinkat(entry.folder, entry.temporary, 0);
  }
  // Again, by the default action: it ends the process once this handler returns and the signal
  // is no longer blocked.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Keeps the cleaned signals waiting while a temporary file is made, renamed or removed and its
// entry updated, so that the signal path sees the file and the entry agree.
class SignalsHeld {
 public:
  SignalsHeld() noexcept {
    sigset_t held;
    sigemptyset(&held);
    for (int s : kCleanedSignals) sigaddset(&held, s);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = remove_temporaries_and_end;
  sigemptyset(&action.sa_mask);
  for (int s : kCleanedSignals) sigaddset(&action.sa_mask, s);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    g_replaced[i] = false;
    if (sigaction(kCleanedSignals[i], nullptr, &g_previous[i]) != 0) continue;
    if (g_previous[i].sa_handler == SIG_IGN) continue;  // ignored by whoever started us: stays so
    g_replaced[i] = sigaction(kCleanedSignals[i], &action, nullptr) == 0;
  }
  // A file size limit makes the write fail (EFBIG) instead of ending the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &g_previous_file_size);
}

void restore_signal_handlers() {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (g_replaced[i]) sigaction(kCleanedSignals[i], &g_previous[i], nullptr);
    g_replaced[i] = false;
  }
  sigaction(SIGXFSZ, &g_previous_file_size, nullptr);
}

std::string error_text(int error) { return std::strerror(error); }

// Moves a descriptor of ours above the standard streams, so that a closed standard output is
// never taken over by a file of ours. Returns -1 (closing `fd`) when that fails.
int above_standard_streams(int fd) {
  if (fd < 0 || fd >= kFirstFreeDescriptor) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
  int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

bool all_digits(const std::string& text) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The descriptor that a name of the form "/dev/stdout", "/dev/stderr", "/dev/stdin",
// "/dev/fd/N", "/proc/self/fd/N" or "/proc/PID/fd/N" (this process) designates; -1 otherwise.
int descriptor_named(const std::string& name) {
  if (name == "/dev/stdin") return 0;
  if (name == "/dev/stdout") return kStandardOutput;
  if (name == "/dev/stderr") return kStandardError;
  const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/",
                                  "/proc/" + std::to_string(::getpid()) + "/fd/"};
  for (const std::string& prefix : prefixes) {
    if (name.compare(0, prefix.size(), prefix) == 0) {
      std::string number = name.substr(prefix.size());
      if (all_digits(number)) return std::stoi(number);
    }
  }
  return -1;
}

std::string folder_of(const std::string& name) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// Follows symbolic links from `name` until a name that is no link (or reaches nothing), or one
// that designates a descriptor (then *descriptor is set). False with the reason on a loop.
bool follow_links(std::string& name, int& descriptor, std::string& reason) {
  descriptor = -1;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    descriptor = descriptor_named(name);
    if (descriptor >= 0) return true;
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    char target[PATH_MAX];
    ssize_t length = ::readlink(name.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return true;
    std::string next(target, static_cast<std::size_t>(length));
    name = next[0] == '/' || name.find('/') == std::string::npos
               ? next
               : name.substr(0, name.rfind('/') + 1) + next;
  }
  reason = error_text(ELOOP);
  return false;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Standard output or error when `st` is the file behind it; -1 otherwise.
int standard_stream_holding(const struct stat& st) {
  for (int fd : {kStandardOutput, kStandardError}) {
    struct stat stream {};
    if (::fstat(fd, &stream) == 0 && same_file(stream, st)) return fd;
  }
  return -1;
}

// How `name` is written: through a descriptor (set in *descriptor, or -1 for a device or pipe to
// open), or replaced (`name` is then the name of the file to replace or make).
enum class Route { kDescriptor, kDevice, kReplace, kRefuse };

Route route_of(std::string& name, int& descriptor, std::string& reason) {
  if (!follow_links(name, descriptor, reason)) return Route::kRefuse;
  if (descriptor >= 0) return Route::kDescriptor;
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Route::kReplace;
    reason = error_text(errno);
    return Route::kRefuse;
  }
  descriptor = standard_stream_holding(st);
  if (descriptor >= 0) return Route::kDescriptor;
  if (S_ISDIR(st.st_mode)) {
    reason = error_text(EISDIR);
    return Route::kRefuse;
  }
  return S_ISREG(st.st_mode) ? Route::kReplace : Route::kDevice;
}

bool write_all(int fd, const std::string& text, std::string& reason) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t put = ::write(fd, data, left);
    if (put < 0) {
      if (errno == EINTR) continue;
      reason = error_text(errno);
      return false;
    }
    data += put;
    left -= static_cast<std::size_t>(put);
  }
  return true;
}

std::uint64_t random_seed() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<std::uint64_t>(::getpid()) << 32) ^
         static_cast<std::uint64_t>(now.tv_nsec) ^
         (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
         reinterpret_cast<std::uintptr_t>(&now);
}

int open_folder(const std::string& folder) {
#ifdef O_PATH
  constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  return above_standard_streams(::open(folder.c_str(), kFolderFlags));
}

void remove_temporary(OutputFiles::Entry& entry) {
  SignalsHeld held;
  if (entry.temporary_exists != 0) ::unlinkat(entry.folder, entry.temporary, 0);
  entry.temporary_exists = 0;
}

void release(OutputFiles::Entry& entry) {
  if (entry.temporary_exists != 0) remove_temporary(entry);
  if (entry.owns_descriptor && entry.descriptor >= 0) ::close(entry.descriptor);
  if (entry.folder >= 0) ::close(entry.folder);
  entry.descriptor = -1;
  entry.owns_descriptor = false;
  entry.folder = -1;
  entry.text = nullptr;
  entry.kind = OutputKind::kUnused;
}

// The new file's owner, group and permissions become those of the file it replaces.
bool take_over_attributes(int fd, const struct stat& old, std::string& reason) {
  struct stat mine {};
  if (::fstat(fd, &mine) != 0) {
    reason = error_text(errno);
    return false;
  }
  if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    reason = "cannot keep its owner and group: " + error_text(errno);
    return false;
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) {
    reason = "cannot keep its permissions: " + error_text(errno);
    return false;
  }
  return true;
}

// Makes the new file of a replaced output in its folder and writes the text to it.
bool prepare_replacement(OutputFiles::Entry& entry, const std::string& name, std::string& reason) {
  std::size_t slash = name.rfind('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") {
    reason = error_text(EISDIR);
    return false;
  }
  if (base.size() > NAME_MAX) {
    reason = error_text(ENAMETOOLONG);
    return false;
  }
  const std::string folder = folder_of(name);
  entry.folder = open_folder(folder);
  if (entry.folder < 0) {
    reason = error_text(errno);
    return false;
  }
  std::memcpy(entry.final_name, base.c_str(), base.size() + 1);
  struct stat old {};
  const bool existed = ::fstatat(entry.folder, entry.final_name, &old, AT_SYMLINK_NOFOLLOW) == 0;
  // The rights a redirection would need: write permission on the file itself.
  if (existed && ::faccessat(entry.folder, entry.final_name, W_OK, AT_EACCESS) != 0) {
    reason = error_text(errno);
    return false;
  }
  int fd = -1;
  {
    SignalsHeld held;
    fd = create_exclusive_beside(entry.folder, entry.final_name, random_seed(), entry.temporary);
    if (fd >= 0) entry.temporary_exists = 1;
  }
  if (fd < 0) {
    reason = "cannot create a file in the folder '" + folder + "': " + error_text(errno);
    return false;
  }
  fd = above_standard_streams(fd);
  bool ok = fd >= 0;
  if (!ok) reason = error_text(errno);
  if (ok && existed) ok = take_over_attributes(fd, old, reason);
  if (ok) ok = write_all(fd, *entry.text, reason);
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    reason = error_text(errno);
  }
  return ok;
}

bool open_device(OutputFiles::Entry& entry, const std::string& name, std::string& reason) {
  int fd = -1;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  fd = above_standard_streams(fd);
  if (fd < 0) {
    reason = error_text(errno);
    return false;
  }
  entry.descriptor = fd;
  entry.owns_descriptor = true;
  return true;
}

bool writable_descriptor(int fd, std::string& reason) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1) {
    reason = error_text(errno);
    return false;
  }
  if ((flags & O_ACCMODE) == O_RDONLY) {
    reason = error_text(EBADF);
    return false;
  }
  return true;
}

// Names that differ only in case reach one file where the file system ignores case: the later
// output is refused rather than renamed over an earlier one.
bool reaches_one_of(const OutputFiles::Entry& entry, const struct stat* files, std::size_t count) {
  struct stat now {};
  if (::fstatat(entry.folder, entry.final_name, &now, 0) != 0) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (same_file(now, files[i])) return true;
  }
  return false;
}

OutputFiles::Entry* free_entry() {
  for (OutputFiles::Entry& entry : g_entries) {
    if (entry.kind == OutputKind::kUnused) return &entry;
  }
  return nullptr;
}

}  // namespace

OutputFiles::OutputFiles() noexcept {
  if (g_objects++ == 0) install_signal_handlers();
}

OutputFiles::~OutputFiles() {
  discard();
  if (--g_objects == 0) restore_signal_handlers();
}

void OutputFiles::discard() noexcept {
  for (std::size_t i = 0; i < count_; ++i) release(*entries_[i]);
  count_ = 0;
}

bool OutputFiles::add(const std::string& name, const std::string& text,
                      std::string& reason) noexcept {
  try {
    Entry* entry = count_ < kMaxOutputs ? free_entry() : nullptr;
    if (entry == nullptr) {
      reason = "too many outputs";
      return false;
    }
    entry->text = &text;
    std::string target = name;
    int descriptor = -1;
    bool ok = false;
    switch (route_of(target, descriptor, reason)) {
      case Route::kDescriptor:
        entry->kind = OutputKind::kDescriptor;
        entry->descriptor = descriptor;
        ok = writable_descriptor(descriptor, reason);
        break;
      case Route::kDevice:
        entry->kind = OutputKind::kDescriptor;
        ok = open_device(*entry, target, reason);
        break;
      case Route::kReplace:
        entry->kind = OutputKind::kReplaced;
        ok = prepare_replacement(*entry, target, reason);
        break;
      case Route::kRefuse:
        break;
    }
    if (!ok) {
      release(*entry);
      return false;
    }
    entries_[count_++] = entry;
    return true;
  } catch (const std::exception&) {
    reason = error_text(ENOMEM);
    return false;
  }
}

bool OutputFiles::commit(std::size_t& failed, std::string& reason) noexcept {
  try {
    for (std::size_t i = 0; i < count_; ++i) {
      Entry& entry = *entries_[i];
      if (entry.kind != OutputKind::kDescriptor) continue;
      if (!write_all(entry.descriptor, *entry.text, reason)) {
        failed = i;
        discard();
        return false;
      }
    }
    struct stat renamed[kMaxOutputs];
    std::size_t renamed_count = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      Entry& entry = *entries_[i];
      if (entry.kind != OutputKind::kReplaced) continue;
      if (reaches_one_of(entry, renamed, renamed_count)) {
        reason = "it is the file of an earlier output";
        failed = i;
        discard();
        return false;
      }
      SignalsHeld held;
      if (::renameat(entry.folder, entry.temporary, entry.folder, entry.final_name) != 0) {
        reason = error_text(errno);
        failed = i;
        discard();
        return false;
      }
      entry.temporary_exists = 0;
      if (::fstatat(entry.folder, entry.final_name, &renamed[renamed_count], 0) == 0) {
        ++renamed_count;
      }
    }
    discard();
    return true;
  } catch (const std::exception&) {
    reason = error_text(ENOMEM);
    failed = 0;
    discard();
    return false;
  }
}

bool written_through_descriptor(const std::string& name) noexcept {
  try {
    std::string target = name;
    int descriptor = -1;
    std::string reason;
    Route route = route_of(target, descriptor, reason);
    return route == Route::kDescriptor || route == Route::kDevice;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace platform
