// The file system's contract on the in-memory fake of the tests and on the POSIX file system in a
// fresh temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/posix/posix_file_system.h"
#include "tests/contract/file_system_contract.h"
#include "tests/support/fakes.h"

namespace contract {
namespace {

// Gives the file system contract two places to run, with the same Windows-style base folder. Cases
// reach the system under test through files(), while the other methods prepare and inspect the
// folder behind its back, by names relative to base(). The fake does this on its in-memory map,
// the other with direct system calls below a temporary root. The base folder exists as soon as a
// target is built.
class FakeTarget : public FileSystemTarget {
 public:
  FakeTarget() { files_.put_folder(base()); }
  platform::FileSystem& files() override { return files_; }
  std::string base() override { return "d:\\work\\"; }
  void make_folder(const std::string& name) override { files_.put_folder(base() + name); }
  void make_file(const std::string& name, const std::string& content, bool read_only) override {
    files_.put(base() + name, content, read_only);
  }
  bool exists(const std::string& name) override { return files_.exists(base() + name); }
  std::string contents(const std::string& name) override { return files_.contents(base() + name); }

 private:
  testing_support::MemFileSystem files_;
};

// <temporary>/d/work is the folder of the cases, "d:\work\".
class PosixTarget : public FileSystemTarget {
 public:
  PosixTarget() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset TMPDIR and an empty one both fall back to /tmp. The string must be writable,
    // because mkdtemp puts the real name over the six X characters in place.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/ari_contract_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
      return;
    }
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/d/work");
    files_ = std::make_unique<platform::PosixFileSystem>(root_);
  }
  ~PosixTarget() override {
    std::error_code ignored;
    // root_ stays empty when mkdtemp failed, and then there is nothing to remove. The error code
    // overload keeps a failed removal from throwing out of the destructor.
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }
  platform::FileSystem& files() override { return *files_; }
  std::string base() override { return "d:\\work\\"; }
  void make_folder(const std::string& name) override {
    std::filesystem::create_directories(path_of(name));
  }
  void make_file(const std::string& name, const std::string& content, bool read_only) override {
    const std::string path = path_of(name);
    std::ofstream(path, std::ios::binary) << content;
    // The mode is set after writing, since a file already at 0444 would refuse the open to an
    // ordinary user. Setting it outright also makes the result independent of the umask.
    EXPECT_EQ(::chmod(path.c_str(), read_only ? 0444 : 0644), 0) << path;
  }
  bool exists(const std::string& name) override {
    struct stat st;
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    return ::lstat(path_of(name).c_str(), &st) == 0;
  }
  std::string contents(const std::string& name) override {
    std::ifstream in(path_of(name), std::ios::binary);
    // A marker instead of an empty string, so that a missing file and an empty one compare
    // differently.
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  // Maps a contract name to the real path without going through the class under test: "sub\a.txt"
  // becomes root_ + "/d/work/sub/a.txt". Letter case is left as given.
  std::string path_of(std::string name) {
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    return root_ + "/d/work/" + name;
  }
  std::string root_;
  std::unique_ptr<platform::PosixFileSystem> files_;
};

std::unique_ptr<FileSystemTarget> make_fake() { return std::make_unique<FakeTarget>(); }
std::unique_ptr<FileSystemTarget> make_posix() { return std::make_unique<PosixTarget>(); }

}  // namespace

INSTANTIATE_TEST_SUITE_P(Implementations, FileSystemContract,
                         ::testing::Values(TargetMaker{"Fake", make_fake},
                                           TargetMaker{"Posix", make_posix}),
                         target_name);

}  // namespace contract
