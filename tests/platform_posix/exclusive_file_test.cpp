// The new file beside an output is created exclusively: an existing file or a symbolic link of
// the chosen name is never opened, truncated or followed.
#include "platform/posix/exclusive_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Fixed, so that calls with the same base try the same name first; the second test depends on this
// to occupy that name beforehand.
constexpr std::uint64_t kSeed = 12345;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ExclusiveFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ari-exclusive-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    folder_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder_, 0);
  }
  void TearDown() override {
    // folder_ stays -1 when SetUp stopped before its open, and there is then nothing to close.
    if (folder_ >= 0) close(folder_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The name the seed gives first, learnt by making it and removing it again.
  std::string first_name(const char* base) {
    char name[NAME_MAX + 1];
    // The buffer has room for the longest file name the system takes plus its NUL.
    int fd = platform::create_exclusive_beside(folder_, base, kSeed, name);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    close(fd);
    fs::remove(dir_ / name);
    return name;
  }

  fs::path dir_;
  int folder_ = -1;
};

TEST_F(ExclusiveFile, NameIsBesideTheTargetAndFitsTheSystem) {
  std::string name = first_name("out.csv");
  EXPECT_EQ(name.rfind(".out.csv.", 0), 0u) << name;
  // For out.csv that is 9 characters of prefix, 8 that vary and 5 for the ending: 22 in all.
  EXPECT_EQ(name.size(), std::string(".out.csv.").size() + 8 + std::string(".part").size());
  // This base fills the whole limit by itself, so the dots, the varying part and the ending fit
  // only if the base is shortened.
  std::string long_base(NAME_MAX, 'n');
  std::string long_name = first_name(long_base.c_str());
  EXPECT_EQ(long_name.size(), static_cast<std::size_t>(NAME_MAX)) << "cut to fit";
}

TEST_F(ExclusiveFile, ExistingFileOrLinkOfTheNameIsLeftAlone) {
  const std::string taken = first_name("out.csv");
  std::ofstream(dir_ / "victim") << "victim's text";
  struct Case {
    const char* name;
    void (*make)(const fs::path& at, const fs::path& victim);
  };
  const Case cases[] = {
      {"a file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "its text"; }},
      {"a link to a file",
       [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); }},
      {"a dangling link",
       [](const fs::path& at, const fs::path& victim) {
         // The target does not exist. A creation that followed the link would make it, which the
         // exists check below would notice.
         fs::create_symlink(victim.parent_path() / "made-through-link", at);
       }},
  };
  for (const Case& c : cases) {
    c.make(dir_ / taken, dir_ / "victim");
    char name[NAME_MAX + 1];
    int fd = platform::create_exclusive_beside(folder_, "out.csv", kSeed, name);
    ASSERT_GE(fd, 0) << c.name << ": " << std::strerror(errno);
    EXPECT_EQ(write(fd, "new", 3), 3);
    close(fd);
    // The seed's first name is occupied in each case, so success has to come with a different
    // name.
    EXPECT_NE(std::string(name), taken) << c.name;
    EXPECT_EQ(read_all(dir_ / name), "new") << c.name;
    EXPECT_EQ(read_all(dir_ / "victim"), "victim's text") << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "made-through-link")) << c.name;
    if (std::string(c.name) == "a file") {
      EXPECT_EQ(read_all(dir_ / taken), "its text");
    }
    fs::remove(dir_ / name);
    // Frees the first name for the next case. For a link this removes the link itself, so the
    // victim stays for the later checks.
    fs::remove(dir_ / taken);
  }
}

}  // namespace
