// The steps of the output files on Linux and macOS: descriptors, exclusive creation beside the
// target, renameat() into place, and a signal handler for the ending.
#include "platform/output_primitives.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/output_files.h"
#include "platform/posix/exclusive_file.h"

namespace platform {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr std::size_t kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
// Symbolic links followed from one name before giving up, as the system does.
constexpr int kMaxLinks = 40;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;
constexpr int kFirstFreeDescriptor = 3;

struct sigaction g_previous[kSignalCount];
bool g_replaced[kSignalCount] = {};
struct sigaction g_previous_file_size;
sigset_t g_mask_before_hold;

extern "C" void end_by_signal(int signal_number) {
  remove_new_files_before_ending();
  // Again, by the default action: it ends the process once this handler returns and the signal
  // is no longer blocked.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

void install_ending() noexcept {
  struct sigaction action {};
  action.sa_handler = end_by_signal;
  sigemptyset(&action.sa_mask);
  for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    g_replaced[i] = false;
    if (sigaction(kEndingSignals[i], nullptr, &g_previous[i]) != 0) continue;
    if (g_previous[i].sa_handler == SIG_IGN) continue;  // ignored by whoever started us: stays so
    g_replaced[i] = sigaction(kEndingSignals[i], &action, nullptr) == 0;
  }
  // A file size limit makes the write fail (EFBIG) instead of ending the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &g_previous_file_size);
}

void restore_ending() noexcept {
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    if (g_replaced[i]) sigaction(kEndingSignals[i], &g_previous[i], nullptr);
    g_replaced[i] = false;
  }
  sigaction(SIGXFSZ, &g_previous_file_size, nullptr);
}

void hold_ending() noexcept {
  sigset_t held;
  sigemptyset(&held);
  for (int s : kEndingSignals) sigaddset(&held, s);
  sigprocmask(SIG_BLOCK, &held, &g_mask_before_hold);
}

void release_ending() noexcept { sigprocmask(SIG_SETMASK, &g_mask_before_hold, nullptr); }

namespace {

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

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Standard output or error when `st` is the file behind it; -1 otherwise.
int standard_stream_holding(const struct stat& st) {
  for (int fd : {kStandardOutput, kStandardError}) {
    struct stat stream {};
    if (::fstat(fd, &stream) == 0 && same_file(stream, st)) return fd;
  }
  return -1;
}

// How `name` is written; `name` becomes the name links lead to, and `descriptor` the stream.
OutputRoute route_of(std::string& name, int& descriptor, std::string& reason) {
  if (!follow_links(name, descriptor, reason)) return OutputRoute::kRefuse;
  if (descriptor >= 0) return OutputRoute::kStream;
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return OutputRoute::kReplace;
    reason = error_text(errno);
    return OutputRoute::kRefuse;
  }
  descriptor = standard_stream_holding(st);
  if (descriptor >= 0) return OutputRoute::kStream;
  if (S_ISDIR(st.st_mode)) {
    reason = error_text(EISDIR);
    return OutputRoute::kRefuse;
  }
  return S_ISREG(st.st_mode) ? OutputRoute::kReplace : OutputRoute::kDevice;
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

// The folder open for reading, so that it can be synced; a folder the user may search but not
// read, only as a path where the system has that (its names are then not synced).
int open_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
  if (fd < 0 && errno == EACCES) fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  return above_standard_streams(fd);
}

// Has what was written to `fd` reach the disk; on macOS fsync() leaves it in the drive's cache.
bool sync_to_disk(int fd) {
#ifdef F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
  return ::fsync(fd) == 0;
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

// A device or pipe opened for writing; -1 with the reason when it cannot be.
int open_device(const char* name, std::string& reason) {
  int fd = -1;
  do {
    fd = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  fd = above_standard_streams(fd);
  if (fd < 0) reason = error_text(errno);
  return fd;
}

bool close_checked(int& fd, std::string& reason) {
  const bool closed = ::close(fd) == 0;
  if (!closed) reason = error_text(errno);
  fd = -1;
  return closed;
}

char other_case(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

bool equal_but_for_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (*a != *b && other_case(*a) != *b) return false;
  }
  return *a == *b;
}

// What the system holds for one output.
struct Slot {
  int stream = -1;           // what the text goes through (kStream, kDevice)
  bool owns_stream = false;  // opened here (a device or pipe): closed with the slot
  int folder = -1;           // the folder of a replaced output
  int new_file = -1;         // open from create_beside() to write_new_file()
  bool existed = false;      // the target was there: `old` holds its rights and owner
  struct stat old {};
  FileIdentity folder_identity;
  char target[PATH_MAX] = {};  // the name classify() found, links followed (kDevice, kReplace)
  char temporary[NAME_MAX + 1] = {};
  char final_name[NAME_MAX + 1] = {};
};

class PosixOutputPrimitives final : public OutputPrimitives {
 public:
  OutputRoute classify(const std::string& name, std::size_t slot, std::string& reason) override {
    std::string target = name;
    int descriptor = -1;
    const OutputRoute route = route_of(target, descriptor, reason);
    if (slot == kNoSlot || route == OutputRoute::kRefuse) return route;
    Slot& s = slots_[slot];
    s.stream = descriptor;
    if (target.size() >= sizeof s.target) {
      reason = error_text(ENAMETOOLONG);
      return OutputRoute::kRefuse;
    }
    std::memcpy(s.target, target.c_str(), target.size() + 1);
    return route;
  }

  void take_standard_output(std::size_t slot) override { slots_[slot].stream = kStandardOutput; }

  bool open_through(std::size_t slot, std::string& reason) override {
    Slot& s = slots_[slot];
    if (s.stream >= 0) return writable_descriptor(s.stream, reason);
    s.stream = open_device(s.target, reason);
    s.owns_stream = s.stream >= 0;
    return s.owns_stream;
  }

  bool write_through(std::size_t slot, const std::string& text, std::string& reason) override {
    return write_all(slots_[slot].stream, text, reason);
  }

  bool prepare_target(std::size_t slot, std::string& reason) override {
    Slot& s = slots_[slot];
    const std::string name = s.target;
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
    s.folder = open_folder(folder_of(name));
    struct stat folder {};
    if (s.folder < 0 || ::fstat(s.folder, &folder) != 0) {
      reason = error_text(errno);
      return false;
    }
    s.folder_identity = identity_of(folder);
    std::memcpy(s.final_name, base.c_str(), base.size() + 1);
    s.existed = ::fstatat(s.folder, s.final_name, &s.old, AT_SYMLINK_NOFOLLOW) == 0;
    // The rights a redirection would need: write permission on the file itself.
    if (s.existed && ::faccessat(s.folder, s.final_name, W_OK, AT_EACCESS) != 0) {
      reason = error_text(errno);
      return false;
    }
    return true;
  }

  bool create_beside(std::size_t slot, std::string& reason, std::string& folder) override {
    Slot& s = slots_[slot];
    int fd = create_exclusive_beside(s.folder, s.final_name, random_seed(), s.temporary);
    if (fd < 0) {
      reason = error_text(errno);
      folder = folder_of(s.target);
      return false;
    }
    s.new_file = above_standard_streams(fd);
    if (s.new_file < 0) {
      reason = error_text(errno);
      ::unlinkat(s.folder, s.temporary, 0);
      return false;
    }
    return true;
  }

  // The new file's owner, group and permissions become those of the file it replaces.
  bool keep_rights(std::size_t slot, std::string& reason) override {
    Slot& s = slots_[slot];
    if (!s.existed) return true;
    struct stat mine {};
    if (::fstat(s.new_file, &mine) != 0) {
      reason = error_text(errno);
      return false;
    }
    if ((mine.st_uid != s.old.st_uid || mine.st_gid != s.old.st_gid) &&
        ::fchown(s.new_file, s.old.st_uid, s.old.st_gid) != 0) {
      reason = "cannot keep its owner and group: " + error_text(errno);
      return false;
    }
    if (::fchmod(s.new_file, s.old.st_mode & 07777) != 0) {
      reason = "cannot keep its permissions: " + error_text(errno);
      return false;
    }
    return true;
  }

  bool write_new_file(std::size_t slot, const std::string& text, std::string& reason) override {
    Slot& s = slots_[slot];
    bool written = write_all(s.new_file, text, reason);
    if (written && !sync_to_disk(s.new_file)) {
      reason = error_text(errno);
      written = false;
    }
    std::string close_reason;
    const bool closed = close_checked(s.new_file, close_reason);
    if (written && !closed) reason = close_reason;
    return written && closed;
  }

  FileIdentity folder_identity(std::size_t slot) override { return slots_[slot].folder_identity; }

  bool target_identity(std::size_t slot, FileIdentity& identity) override {
    struct stat st {};
    if (::fstatat(slots_[slot].folder, slots_[slot].final_name, &st, 0) != 0) return false;
    identity = identity_of(st);
    return true;
  }

  bool same_name(std::size_t a, std::size_t b) override {
    const Slot& sa = slots_[a];
    const Slot& sb = slots_[b];
    if (std::strcmp(sa.final_name, sb.final_name) == 0) return true;
    if (!equal_but_for_case(sa.final_name, sb.final_name)) return false;
    // Whether the folder ignores case, asked of its own answer: the new file of `a`, its name
    // spelt in the other case, is the same file only where it does.
    char respelt[NAME_MAX + 1];
    std::size_t i = 0;
    for (; sa.temporary[i] != '\0'; ++i) respelt[i] = other_case(sa.temporary[i]);
    respelt[i] = '\0';
    struct stat made {};
    struct stat found {};
    return ::fstatat(sa.folder, sa.temporary, &made, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(sa.folder, respelt, &found, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(made, found);
  }

  void lock_folder(std::size_t slot) noexcept override {
    while (::flock(slots_[slot].folder, LOCK_EX) != 0 && errno == EINTR) {
    }
  }

  bool sync_folder(std::size_t slot, std::string& reason) override {
    if (sync_to_disk(slots_[slot].folder)) return true;
    // Opened only as a path (EBADF), or a folder of a file system that syncs nothing (EINVAL).
    if (errno == EBADF || errno == EINVAL) return true;
    reason = error_text(errno);
    return false;
  }

  bool rename_over(std::size_t slot, std::string& reason) override {
    Slot& s = slots_[slot];
    if (::renameat(s.folder, s.temporary, s.folder, s.final_name) == 0) return true;
    reason = error_text(errno);
    return false;
  }

  void remove_new_file(std::size_t slot) noexcept override {
    ::unlinkat(slots_[slot].folder, slots_[slot].temporary, 0);
  }

  void release(std::size_t slot) noexcept override {
    Slot& s = slots_[slot];
    if (s.new_file >= 0) ::close(s.new_file);
    if (s.owns_stream && s.stream >= 0) ::close(s.stream);
    if (s.folder >= 0) ::close(s.folder);
    s = Slot{};
  }

 private:
  Slot slots_[OutputFiles::kMaxOutputs];
};

PosixOutputPrimitives g_system;

}  // namespace

OutputPrimitives& system_output_primitives() noexcept { return g_system; }

}  // namespace platform
