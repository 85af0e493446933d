// The contract of platform::OutputFiles (platform/output_files.h) on the implementation of the
// system the test program is built for: the POSIX one natively, the Win32 one under Windows or
// wine. The program tests of ari-fit hold the cases that need a shell, another user or a signal.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/native_path.h"
#include "platform/output_files.h"
#include "tests/contract/forwarded_output_primitives.h"

namespace contract {
namespace {

namespace fs = std::filesystem;

// A fresh folder of its own, removed with everything in it.
class OutputFolder {
 public:
  OutputFolder() {
    // The count sets apart folders made one after another at the same stack address, as in the
    // loops below, where the address alone would give the same name each time.
    static std::atomic<int> made{0};
    path_ = fs::temp_directory_path() /
            ("ari-output-contract-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) +
             "-" + std::to_string(made++));
    // A later run can meet the same address and count. Leftovers under that name would upset the
    // tests that compare the whole list of entries.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  // Gives write permission back before removing, since a test here takes it away and Windows does
  // not delete a read-only file. Errors of the removal go into `ec` and are dropped: a destructor
  // must not throw.
  ~OutputFolder() {
    std::error_code ec;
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
    // Binary mode keeps the bytes as given, with no CR LF on Windows. The temporary stream closes
    // at the end of the statement, so the text is in the file before the next step looks at it.
    std::ofstream(path_ / file, std::ios::binary) << text;
  }
  // A file that is missing reads as an empty string, so a comparison with a non-empty text also
  // shows that the file is there.
  std::string read(const std::string& file) const {
    std::ifstream in(path_ / file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Names directly in the folder, subfolders included but not entered. The set sorts them, so
  // comparisons do not depend on the order in which the system lists them.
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

// Tells whether `entry` has the form of a new file written beside `target`: a dot, the target's
// name, a dot, eight characters of any kind, then ".part". For out.txt that is 9 + 8 + 5 = 22
// characters. The size is compared first, so the subtraction in the last test cannot go below
// zero.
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
  // The old out.txt and one new file for each of the two outputs; fresh.txt itself must not exist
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
  // The exact set also shows that no ".part" file outlives a successful commit.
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
  const Case cases[] = {
      {folder.name("missing/out.txt"), "No such file or directory"},
      {folder.name("sub"), "Is a directory"},
  };
  // One object takes both refused names, so the commit at the end also shows that a failed add
  // leaves no output behind in it.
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
  // Permission bits do not stop every user, so the test tries a real open. Append mode leaves the
  // old text in place if the open succeeds.
  if (std::ofstream(folder.path() / "locked.txt", std::ios::app)) {
    GTEST_SKIP() << "this user may write write-protected files (root, or an administrator)";
  }
  const std::string text = "new";
  platform::OutputFiles outputs;
  std::string reason;
  // A POSIX rename asks for write permission on the folder, not on the file it replaces. The
  // rename alone would therefore let this file go, and the refusal has to come from add.
  EXPECT_FALSE(outputs.add(folder.name("locked.txt"), text, reason));
  EXPECT_EQ(reason, "Permission denied");
  EXPECT_EQ(folder.read("locked.txt"), "old");
  EXPECT_EQ(folder.entries(), (std::set<std::string>{"locked.txt"}));
}

// Before anything is renamed, no two outputs take one name: a commit that finds two leaves every
// output as it was, the one added before them too.
TEST(OutputFilesContract, TwoOutputsOfOneFileAreRefusedBeforeAnyRename) {
  bool folder_ignores_case = false;
  {
    OutputFolder probe;
    probe.write("probe.txt", "");
    // Asks the file system that holds the temporary folder, since ignoring case belongs to it and
    // not to the system the program is built for.
    folder_ignores_case = fs::exists(probe.path() / "PROBE.TXT");
  }
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    bool one_file;
  };
  // Comparing the names as text would miss each pair. In the first neither file exists yet, in the
  // second two directory entries lead to one existing file, and in the third the answer depends on
  // the folder.
  const Case cases[] = {
      {"one name through another folder", "out.txt", "sub/../out.txt", true},
      {"a hard link to an existing file", "old.txt", "hard.txt", true},
      {"names that differ only in case", "Case.txt", "case.txt", folder_ignores_case},
  };
  const std::string kept_text = "new kept";
  const std::string first_text = "first";
  const std::string second_text = "second";
  for (const Case& c : cases) {
    OutputFolder folder;
    fs::create_directory(folder.path() / "sub");
    folder.write("kept.txt", "old");
    folder.write("old.txt", "old");
    fs::create_hard_link(folder.path() / "old.txt", folder.path() / "hard.txt");
    const std::set<std::string> before = folder.entries();
    platform::OutputFiles outputs;
    std::string reason;
    ASSERT_TRUE(outputs.add(folder.name("kept.txt"), kept_text, reason))
        << c.name << ": " << reason;
    // Both adds of a pair succeed even when they mean one file; the clash is reported by commit.
    ASSERT_TRUE(outputs.add(folder.name(c.first), first_text, reason)) << c.name << ": " << reason;
    ASSERT_TRUE(outputs.add(folder.name(c.second), second_text, reason))
        << c.name << ": " << reason;
    std::size_t failed = 99;
    const bool committed = outputs.commit(failed, reason);
    if (!c.one_file) {
      EXPECT_TRUE(committed) << c.name << ": " << reason;
      EXPECT_EQ(folder.read(c.first), first_text) << c.name;
      EXPECT_EQ(folder.read(c.second), second_text) << c.name;
      continue;
    }
    EXPECT_FALSE(committed) << c.name;
    // Outputs are numbered from 0 in the order of the adds: kept.txt is 0, the first of the pair
    // 1, the second 2. The later one is blamed. The starting 99 is no output's number, so commit
    // must have set it.
    EXPECT_EQ(failed, 2u) << c.name;
    EXPECT_EQ(reason, "it is the file of an earlier output") << c.name;
    // kept.txt was added first and clashes with nothing, so a commit that checked each output just
    // before renaming it would already have replaced this file.
    EXPECT_EQ(folder.read("kept.txt"), "old") << c.name << ": renamed before the check";
    EXPECT_EQ(folder.read("old.txt"), "old") << c.name;
    // `outputs` is still alive here, so the failed commit itself must have removed the three new
    // files, not the destructor.
    EXPECT_EQ(folder.entries(), before) << c.name;
  }
}

// A step that throws: std::bad_alloc gives the system's out-of-memory text, any other exception
// its own; what was made for the output is removed, and nothing is replaced.
TEST(OutputFilesContract, ExceptionInAStepGivesItsReasonAndLeavesNothing) {
  enum class Step { kClassify, kWrite, kRename };
  enum class Thrown { kBadAlloc, kOther };
  // Passes each step on to the system but throws in the chosen one, every time that step is
  // reached.
  class Throwing : public ForwardedOutputPrimitives {
   public:
    Throwing(Step step, Thrown thrown) : step_(step), thrown_(thrown) {}
    platform::OutputRoute classify(const std::string& name, std::size_t slot,
                                   std::string& reason) override {
      if (step_ == Step::kClassify) fail();
      return system_.classify(name, slot, reason);
    }
    // After the new file is written: it must go.
    bool write_new_file(std::size_t slot, const std::string& text, std::string& reason) override {
      // The system's write runs first even when the step is to throw, so that there is a real file
      // to clean up.
      const bool written = system_.write_new_file(slot, text, reason);
      if (step_ == Step::kWrite) fail();
      return written;
    }
    bool rename_over(std::size_t slot, std::string& reason) override {
      // Throws before the system's rename, so the target is still the old file and the new one
      // still lies beside it.
      if (step_ == Step::kRename) fail();
      return system_.rename_over(slot, reason);
    }

   private:
    void fail() {
      if (thrown_ == Thrown::kBadAlloc) throw std::bad_alloc();
      throw std::runtime_error("name not in the system's code page");
    }
    Step step_;
    Thrown thrown_;
  };
  struct Case {
    const char* name;
    Step step;
    Thrown thrown;
    std::string reason;
  };
  const Case cases[] = {
      {"out of memory in sorting the name", Step::kClassify, Thrown::kBadAlloc,
       std::strerror(ENOMEM)},
      {"another exception in sorting the name", Step::kClassify, Thrown::kOther,
       "name not in the system's code page"},
      {"another exception in writing the new file", Step::kWrite, Thrown::kOther,
       "name not in the system's code page"},
      {"out of memory in renaming", Step::kRename, Thrown::kBadAlloc, std::strerror(ENOMEM)},
      {"another exception in renaming", Step::kRename, Thrown::kOther,
       "name not in the system's code page"},
  };
  const std::string text = "new";
  for (const Case& c : cases) {
    OutputFolder folder;
    folder.write("out.txt", "old");
    // Declared before `outputs` and so destroyed after it, which keeps the steps usable until
    // `outputs` has ended.
    Throwing system(c.step, c.thrown);
    platform::OutputFiles outputs(system);
    std::string reason;
    const bool added = outputs.add(folder.name("out.txt"), text, reason);
    std::size_t failed = 99;
    // A throwing rename comes to light only in commit, so the add must succeed and the single
    // output, number 0, is the one that failed. With the other steps the add itself fails and
    // commit is not called.
    if (c.step == Step::kRename) {
      ASSERT_TRUE(added) << c.name << ": " << reason;
      EXPECT_FALSE(outputs.commit(failed, reason)) << c.name;
      EXPECT_EQ(failed, 0u) << c.name;
    } else {
      EXPECT_FALSE(added) << c.name;
    }
    EXPECT_EQ(reason, c.reason) << c.name;
    EXPECT_EQ(folder.read("out.txt"), "old") << c.name;
    // Checked while `outputs` still exists: the failed add or commit has to clean up at once.
    EXPECT_EQ(folder.entries(), (std::set<std::string>{"out.txt"})) << c.name;
  }
}

// Three names that must give false: an ordinary file, a name where nothing exists yet, and a
// folder.
TEST(OutputFilesContract, OnlyDevicesAndStreamsAreWrittenThroughADescriptor) {
  OutputFolder folder;
  folder.write("file.txt", "old");
  EXPECT_FALSE(platform::written_through_descriptor(folder.name("file.txt")));
  EXPECT_FALSE(platform::written_through_descriptor(folder.name("missing.txt")));
  EXPECT_FALSE(platform::written_through_descriptor(platform::name_from_path(folder.path())));
}

}  // namespace
}  // namespace contract
