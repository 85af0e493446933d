// The contract of platform::OutputFiles (platform/output_files.h) on the implementation of the
// system the test program is built for: the POSIX one natively, the Win32 one under Windows or
// wine. The program tests of ari-fit hold the cases that need a shell, another user or a signal.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/native_path.h"
#include "platform/output_files.h"

namespace contract {
namespace {

namespace fs = std::filesystem;

// A fresh folder of its own, removed with everything in it.
class OutputFolder {
 public:
  OutputFolder() {
    static std::atomic<int> made{0};
    // The object's address separates folders alive at the same time, and the counter separates
    // those made one after another at the same address. Another run of the program can still
    // arrive at the same name, so leftovers are removed before the folder is created.
    path_ = fs::temp_directory_path() /
            ("ari-output-contract-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) +
             "-" + std::to_string(made++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~OutputFolder() {
    std::error_code ec;
    // Owner permissions come back before the removal, because a case may leave a write-protected
    // file and Windows refuses to delete a read-only one.
    for (const auto& e : fs::recursive_directory_iterator(path_, ec)) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  // The command-line name of `file` in the folder.
  std::string name(const std::string& file) const {
    return platform::name_from_path(path_ / file);
  }
  void write(const std::string& file, const std::string& text) const {
    std::ofstream(path_ / file, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string, so compare with nonempty text to prove
  // that it is there.
  std::string read(const std::string& file) const {
    std::ifstream in(path_ / file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Lists everything directly in the folder, including new files not yet committed, which is how
  // the cases detect leftovers.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) {
      names.insert(platform::name_from_path(e.path().filename()));
    }
    return names;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Recognises the name under which a new file waits beside its target: a dot, the target, a dot,
// eight characters, ".part". For "out.txt" that is 9 + 8 + 5 = 22 characters. The eight may be
// anything. The length is compared first, so the subtraction for the suffix cannot wrap on a short
// name.
bool is_new_file_of(const std::string& entry, const std::string& target) {
  const std::string prefix = "." + target + ".";
  const std::string suffix = ".part";
  return entry.size() == prefix.size() + 8 + suffix.size() && entry.rfind(prefix, 0) == 0 &&
         entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(OutputFilesContract, NothingIsReplacedBeforeCommit) {
  OutputFolder folder;
  folder.write("out.txt", "old");
  const std::string text = "new text";
  const std::string fresh_text = "fresh";
  platform::OutputFiles outputs;
  std::string reason;
  ASSERT_TRUE(outputs.add(folder.name("out.txt"), text, reason)) << reason;
  ASSERT_TRUE(outputs.add(folder.name("fresh.txt"), fresh_text, reason)) << reason;
  EXPECT_EQ(folder.read("out.txt"), "old");
  std::set<std::string> entries = folder.entries();
  // The old out.txt and one waiting file for each add. fresh.txt must not show under its own name
  // yet.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries.count("out.txt"), 1u);
  for (const std::string& entry : entries) {
    if (entry == "out.txt") continue;
    EXPECT_TRUE(is_new_file_of(entry, "out.txt") || is_new_file_of(entry, "fresh.txt")) << entry;
    EXPECT_EQ(folder.read(entry), is_new_file_of(entry, "out.txt") ? text : fresh_text);
  }
  std::size_t failed = 99;
  ASSERT_TRUE(outputs.commit(failed, reason)) << reason;
  EXPECT_EQ(folder.read("out.txt"), text);
  EXPECT_EQ(folder.read("fresh.txt"), fresh_text);
  // The exact set also proves that both waiting names are gone after the commit.
  EXPECT_EQ(folder.entries(), (std::set<std::string>{"fresh.txt", "out.txt"}));
}

TEST(OutputFilesContract, WithoutCommitNothingRemains) {
  OutputFolder folder;
  folder.write("kept.txt", "old");
  const std::string text = "new";
  {
    platform::OutputFiles outputs;
    std::string reason;
    ASSERT_TRUE(outputs.add(folder.name("kept.txt"), text, reason)) << reason;
    ASSERT_TRUE(outputs.add(folder.name("never.txt"), text, reason)) << reason;
    // Shows that the waiting files really existed, kept.txt and two new ones; otherwise the
    // cleanup checked below would prove nothing.
    EXPECT_EQ(folder.entries().size(), 3u);
  }
  EXPECT_EQ(folder.read("kept.txt"), "old");
  EXPECT_EQ(folder.entries(), (std::set<std::string>{"kept.txt"}));
}

TEST(OutputFilesContract, FailedAddLeavesNothingAndSaysWhy) {
  OutputFolder folder;
  fs::create_directory(folder.path() / "sub");
  const std::string text = "new";
  struct Case {
    std::string name;
    std::string reason;
  };
  // The first name fails because its parent folder does not exist, the second because it is itself
  // a folder. The reason is compared whole, so each system has to give these very words.
  const Case cases[] = {
      {folder.name("missing/out.txt"), "No such file or directory"},
      {folder.name("sub"), "Is a directory"},
  };
  // One object takes both refused adds, so the commit at the end also shows that a refused file is
  // not kept in the list: with nothing to do it succeeds.
  platform::OutputFiles outputs;
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_FALSE(outputs.add(c.name, text, reason)) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
  }
  EXPECT_EQ(folder.entries(), (std::set<std::string>{"sub"}));
  std::size_t failed = 99;
  std::string reason;
  EXPECT_TRUE(outputs.commit(failed, reason)) << "nothing to do: " << reason;
}

TEST(OutputFilesContract, WriteProtectedFileIsRefused) {
  OutputFolder folder;
  folder.write("locked.txt", "old");
  fs::permissions(folder.path() / "locked.txt",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // Tries whether the protection binds this user at all. Append mode leaves the content as it is,
  // so "old" can still be expected later if the open succeeds or fails.
  if (std::ofstream(folder.path() / "locked.txt", std::ios::app)) {
    GTEST_SKIP() << "this user may write write-protected files (root, or an administrator)";
  }
  const std::string text = "new";
  platform::OutputFiles outputs;
  std::string reason;
  // On POSIX, renaming over a file needs write permission on the folder, not on the file, so the
  // refusal has to come from add and not from a later replacement.
  EXPECT_FALSE(outputs.add(folder.name("locked.txt"), text, reason));
  EXPECT_EQ(reason, "Permission denied");
  EXPECT_EQ(folder.read("locked.txt"), "old");
  EXPECT_EQ(folder.entries(), (std::set<std::string>{"locked.txt"}));
}

TEST(OutputFilesContract, OnlyDevicesAndStreamsAreWrittenThroughADescriptor) {
  OutputFolder folder;
  folder.write("file.txt", "old");
  // An ordinary file, a name that does not exist yet and a folder must each answer false.
  EXPECT_FALSE(platform::written_through_descriptor(folder.name("file.txt")));
  EXPECT_FALSE(platform::written_through_descriptor(folder.name("missing.txt")));
  EXPECT_FALSE(platform::written_through_descriptor(platform::name_from_path(folder.path())));
}

}  // namespace
}  // namespace contract
