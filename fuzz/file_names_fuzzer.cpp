// File names through the POSIX name resolution, in a root folder of their own.
//
// Input: the first 25 bytes are a name as the program makes them (its file name fields hold 25
// bytes; the name ends at the first zero byte); the whole input, up to 300 bytes, is a second,
// longer name.
//
// The root holds the drive folders d (with data/map inside) and e, and lies alone in a folder of
// its own. For each name: full_path gives a drive-rooted name with '\' separators and no "." or
// ".." steps, and gives it again when given its own result; open (read and write, create when
// missing) either gives a regular file that lies in the drive folder the name names (in the root
// itself for a name without a drive), and full_path's name opens the same file, or fails with a
// code the layer documents for names and missing folders, creating nothing: a name that plainly
// holds a refused character gives 123. Nothing ever appears outside the root, and nothing in
// another drive's folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "platform/posix/posix_file_system.h"

namespace {

namespace fs = std::filesystem;
using platform::FileHandle;
using platform::PosixFileSystem;

[[noreturn]] void fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "file names fuzzer: %s; name (%zu bytes):", what, name.size());
  for (unsigned char c : name) std::fprintf(stderr, " %02X", c);
  std::fprintf(stderr, "\n");
  std::abort();
}
#define CHECK(condition, name)                \
  do {                                        \
    if (!(condition)) fail(#condition, name); \
  } while (0)

struct Place {
  fs::path base;  // holds only the root
  fs::path root;
  std::set<fs::path> skeleton;
};

Place& place() {
  static Place p = [] {
    Place made;
    std::string pattern = (fs::temp_directory_path() / "ari-fuzz-names-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    made.base = pattern;
    made.root = made.base / "root";
    fs::create_directories(made.root / "d" / "data" / "map");
    fs::create_directories(made.root / "e");
    for (const auto& entry : fs::recursive_directory_iterator(made.base)) {
      made.skeleton.insert(entry.path());
    }
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(place().base, ignored);
    });
    return made;
  }();
  return p;
}

// Entries that are not part of the skeleton.
std::set<fs::path> new_entries() {
  std::set<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(place().base)) {
    if (place().skeleton.count(entry.path()) == 0) found.insert(entry.path());
  }
  return found;
}

void remove_new_entries() {
  std::error_code ignored;
  for (const fs::path& path : new_entries()) fs::remove_all(path, ignored);
}

bool is_drive_name(const std::string& name) {
  return name.size() >= 2 && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == ':';
}

// True when the name is plain ASCII without ".." and holds a character that no component may
// hold (the drive's colon aside): such a name can only be refused.
bool plainly_refused(const std::string& name) {
  if (name.find("..") != std::string::npos) return false;
  const std::size_t from = is_drive_name(name) ? 2 : 0;
  bool refused = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) return false;
    if (i >= from && (c < 32 || std::strchr("<>:\"|?*", c) != nullptr)) refused = true;
  }
  return refused;
}

bool single_byte(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
}

// The longest run between separators is over `limit` bytes (single-byte names only: in others a
// '\' may be the second byte of a character).
bool longest_component_over(const std::string& name, std::size_t limit) {
  std::size_t run = 0;
  for (char c : name) {
    run = (c == '\\' || c == '/') ? 0 : run + 1;
    if (run > limit) return true;
  }
  return false;
}

void check_full_path(PosixFileSystem& files, const std::string& name) {
  char out[1024];
  const std::size_t length = files.full_path(name.c_str(), out, sizeof out);
  if (name.empty()) {
    CHECK(length == 0, name);
    return;
  }
  CHECK(length > 0 && length < sizeof out && std::strlen(out) == length, name);
  const std::string full(out, length);
  const std::size_t top = is_drive_name(full) ? 2 : 0;
  CHECK(full.size() > top && full[top] == '\\', name);
  CHECK(full.find('/') == std::string::npos, name);
  // No "." or ".." step is left (a component of dots and blanks only counts as "."). Checked for
  // single-byte names: in double-byte ones a '\' may be the second byte of a character.
  std::size_t begin = single_byte(full) ? top + 1 : full.size();
  while (begin < full.size()) {
    std::size_t end = full.find('\\', begin);
    if (end == std::string::npos) end = full.size();
    const std::string part = full.substr(begin, end - begin);
    CHECK(part.find_first_not_of(". ") != std::string::npos || (part.empty() && end == full.size()),
          name);
    begin = end + 1;
  }
  char again[1024];
  const std::size_t again_length = files.full_path(out, again, sizeof again);
  CHECK(std::string(again, again_length) == full, name);
  // A short buffer gets the length needed and nothing usable.
  char small[4];
  CHECK(files.full_path(name.c_str(), small, sizeof small) == length, name);
}

void check_open(PosixFileSystem& files, const std::string& name) {
  FileHandle handle;
  const std::uint32_t code = files.open(name.c_str(),
                                        platform::kAccessRead | platform::kAccessWrite,
                                        platform::kShareRead, platform::Disposition::kOpenAlways,
                                        &handle);
  const std::set<fs::path> created = new_entries();
  const fs::path& root = place().root;
  if (code != 0) {
    CHECK(!handle.valid(), name);
    // Refused names and missing folders; an existing folder named as a file is 5.
    CHECK(code == 123 || code == 206 || code == 3 || code == 5, name);
    CHECK(created.empty(), name);
    // (A component over 255 bytes elsewhere in the name may be what is refused first.)
    if (plainly_refused(name)) {
      CHECK(code == 123 || (code == 206 && longest_component_over(name, 255)), name);
    }
    if (code == 206 && single_byte(name)) CHECK(longest_component_over(name, 255), name);
    return;
  }
  CHECK(handle.valid(), name);
  CHECK(!plainly_refused(name), name);

  // The file opened lies below the drive's folder (the root for a name without a drive).
  fs::path folder = root;
  if (is_drive_name(name)) {
    const char drive = static_cast<char>(name[0] | 0x20);
    CHECK(drive == 'd' || drive == 'e', name);
    folder = root / std::string(1, drive);
  }
  struct stat opened;
  CHECK(::fstat(static_cast<int>(handle.value), &opened) == 0 && S_ISREG(opened.st_mode), name);
  bool found = false;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat st;
    if (::lstat(entry.path().c_str(), &st) == 0 && st.st_ino == opened.st_ino &&
        st.st_dev == opened.st_dev) {
      found = true;
    }
  }
  CHECK(found, name);
  // At most the one new file, and it is in that folder.
  CHECK(created.size() <= 1, name);
  for (const fs::path& path : created) {
    const std::string text = path.string();
    const std::string prefix = folder.string() + "/";
    CHECK(text.compare(0, prefix.size(), prefix) == 0, name);
  }

  // full_path's name designates the same file.
  char full[1024];
  const std::size_t length = files.full_path(name.c_str(), full, sizeof full);
  CHECK(length > 0 && length < sizeof full, name);
  FileHandle again;
  CHECK(files.open(full, platform::kAccessNone, platform::kShareRead | platform::kShareWrite,
                   platform::Disposition::kOpenExisting, &again) == 0,
        name);
  platform::FileIdentity first, second;
  CHECK(files.identity(handle, &first) == 0 && files.identity(again, &second) == 0, name);
  CHECK(first == second, name);
  files.close(again);
  // A second writer is refused while the first holds the file.
  FileHandle rival;
  CHECK(files.open(name.c_str(), platform::kAccessWrite, platform::kShareRead,
                   platform::Disposition::kOpenExisting, &rival) == 32,
        name);
  CHECK(files.close(handle) == 0, name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PosixFileSystem files(place().root.string());
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::string field(bytes, std::min<std::size_t>(size, 25));
  const std::string short_name = field.substr(0, field.find('\0'));
  const std::string whole(bytes, std::min<std::size_t>(size, 300));
  const std::string long_name = whole.substr(0, whole.find('\0'));

  for (const std::string* name : {&short_name, &long_name}) {
    check_full_path(files, *name);
    check_open(files, *name);
    remove_new_entries();
  }
  return 0;
}
