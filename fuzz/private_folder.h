// A folder of a fuzz target's own: made at its first use in the system's temporary folder, emptied
// between runs, and removed with everything in it when the process ends.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace fuzz_support {

class PrivateFolder {
 public:
  // The folder of this process; `tag` names it ("ari-fuzz-TAG-XXXXXX") at its first use.
  static PrivateFolder& of_process(const char* tag) {
    static PrivateFolder folder(tag);
    return folder;
  }

  const std::filesystem::path& path() const { return path_; }
  // The folder's name with a '/' after it, to put a file's name after.
  std::string prefix() const { return path_.string() + "/"; }

  // Removes everything in the folder.
  void clear() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }

  // Every entry below the folder, as a path relative to it ("sub/x.csv"); folders end in '/'.
  std::set<std::string> entries() const {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
      std::string name = std::filesystem::relative(entry.path(), path_).string();
      if (entry.is_directory() && !entry.is_symlink()) name += '/';
      found.insert(name);
    }
    return found;
  }

 private:
  explicit PrivateFolder(const char* tag) {
    std::string pattern = (std::filesystem::temp_directory_path() /
                           ("ari-fuzz-" + std::string(tag) + "-XXXXXX"))
                              .string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~PrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  std::filesystem::path path_;
};

}  // namespace fuzz_support
