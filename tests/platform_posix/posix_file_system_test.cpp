/*
 * Runs platform::PosixFileSystem against names, error codes, sharing and handles, and expects the
 * answers Windows would give, as numbers such as 2, 5 or 32. The name and message tests need no
 * files and use a root folder that does not exist. The others work in a temporary folder made for
 * each test, where the fixture's open() and close() keep a list of handles so that those still
 * open are closed before the folder is removed. Results on disk are checked past the layer, with
 * lstat, stat or a folder listing, so that its own case folding cannot hide a wrong spelling. A
 * derived fixture swaps in a file system that spells names in a given character set.
 */
#include "platform/posix/posix_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Disposition;
using platform::FileHandle;
using platform::FileIdentity;
using platform::FileType;
using platform::PosixFileSystem;

constexpr unsigned kRead = platform::kAccessRead;
constexpr unsigned kWrite = platform::kAccessWrite;
constexpr unsigned kReadWrite = platform::kAccessRead | platform::kAccessWrite;
// An open with this access gives a handle that can be asked for identity and type but neither read
// nor written. It takes no part in sharing, so it succeeds beside a writer.
constexpr unsigned kNone = platform::kAccessNone;
constexpr Disposition kExisting = Disposition::kOpenExisting;
constexpr Disposition kAlways = Disposition::kOpenAlways;

// Turns the result into a string the tables can compare. A returned length that reaches the
// buffer's size means the path did not fit, so it counts as failed along with 0. The length must
// also agree with the terminated text, without counting the NUL.
std::string full_path_of(PosixFileSystem& fs, const char* name) {
  char out[512];
  const std::size_t n = fs.full_path(name, out, sizeof out);
  if (n == 0 || n >= sizeof out) return "<failed>";
  EXPECT_EQ(std::strlen(out), n) << name;
  return out;
}

// ---------------------------------------------------------------------------------------------
// full_path: purely a matter of the name; nothing is looked up.

struct FullPathCase {
  const char* name;
  const char* expected;
};

TEST(PosixFullPath, FoldsNamesAsWindowsDoes) {
  // Components are folded from left to right. In d:\a\..\..\x the first ".." takes "a" away, the
  // second finds nothing left and is dropped, and d:\x remains. Trailing dots and blanks go too,
  // so "..." becomes empty and vanishes. A separator at the end is kept, because open() treats a
  // name that ends in one differently.
  const FullPathCase cases[] = {
      {"d:\\data\\map\\exp1.ari", "d:\\data\\map\\exp1.ari"},
      {"D:/Data/Map/Exp1.ARI", "D:\\Data\\Map\\Exp1.ARI"},
      {"d:\\a\\..\\..\\x", "d:\\x"},
      {"d:\\..\\..\\x", "d:\\x"},
      {"d:\\a\\.\\b\\..\\c", "d:\\a\\c"},
      {"d:\\a..  \\b. . ", "d:\\a\\b"},
      {"d:\\a\\...\\b", "d:\\a\\b"},
      {"d:\\a\\\\b//c", "d:\\a\\b\\c"},
      {"d:\\a\\b\\", "d:\\a\\b\\"},
      {"d:\\a\\b\\.", "d:\\a\\b"},
      {"d:\\a\\b\\..", "d:\\a"},
      {"d:x.dat", "d:\\x.dat"},
      {"d:", "d:\\"},
      {"d:\\..", "d:\\"},
      {"d:\\ lead\\x", "d:\\ lead\\x"},
      // Without a drive: the root folder is the top.
      {"x.dat", "\\x.dat"},
      {"..\\sub\\x.dat", "\\sub\\x.dat"},
      {"/sub/./x.dat", "\\sub\\x.dat"},
      // Not checked here: open() refuses these.
      {"d:\\a<b\\c?", "d:\\a<b\\c?"},
      {"1:\\x", "\\1:\\x"},
      // Code page 932: 0x95 0x5C is one character, its second byte no separator.
      {"d:\\\x95\x5c\\x", "d:\\\x95\x5c\\x"},
      {"d:\\\x95\x5c", "d:\\\x95\x5c"},
      // A lead byte before a byte that cannot follow it stands alone: '/' still separates.
      {"d:\\\xFC/x", "d:\\\xFC\\x"},
      {"d:\\a\x81/..\\b", "d:\\b"},
  };
  // The root does not exist, so a lookup on disk could not find a single one of these folders; the
  // results can come from the text alone.
  PosixFileSystem fs("/nonexistent-root");
  for (const FullPathCase& c : cases) {
    EXPECT_EQ(full_path_of(fs, c.name), c.expected) << "name: " << c.name;
  }
}

TEST(PosixFullPath, ReportsNeededLengthWhenBufferIsShort) {
  PosixFileSystem fs("/nonexistent-root");
  const char* name = "d:\\a\\..\\data\\x.dat";
  const std::string expected = "d:\\data\\x.dat";

  // The folded path has 13 characters, so 14 bytes are the smallest buffer that holds it with its
  // NUL.
  char exact[14];
  ASSERT_EQ(sizeof exact, expected.size() + 1);
  EXPECT_EQ(fs.full_path(name, exact, sizeof exact), expected.size());
  EXPECT_EQ(std::string(exact), expected);

  // One byte short: the call still returns 13, the length without the NUL, and leaves an empty
  // string instead of a cut path. A caller must therefore take a result equal to the capacity (13
  // of 13) as "did not fit". With a null buffer of size 0 the same call only measures.
  char short_buffer[13];
  std::memset(short_buffer, 'x', sizeof short_buffer);
  EXPECT_EQ(fs.full_path(name, short_buffer, sizeof short_buffer), expected.size());
  EXPECT_EQ(short_buffer[0], '\0');
  EXPECT_EQ(fs.full_path(name, nullptr, 0), expected.size());

  // 0 is the answer for a name that has no full path; it cannot be mistaken for a needed length.
  char out[32] = "unchanged";
  EXPECT_EQ(fs.full_path("", out, sizeof out), 0u);
}

// ---------------------------------------------------------------------------------------------
// error_text

TEST(PosixErrorText, GivesWindowsSentences) {
  // The codes are Windows system error numbers. The closing CR LF belongs to the text and counts
  // in the length: "Access is denied." has 17 characters, and the call returns 19.
  const struct {
    std::uint32_t code;
    const char* text;
  } cases[] = {
      {2, "The system cannot find the file specified.\r\n"},
      {3, "The system cannot find the path specified.\r\n"},
      {5, "Access is denied.\r\n"},
      {32, "The process cannot access the file because it is being used by another process.\r\n"},
      {112, "There is not enough space on the disk.\r\n"},
      {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
      {206, "The filename or extension is too long.\r\n"},
  };
  PosixFileSystem fs("/nonexistent-root");
  for (const auto& c : cases) {
    char out[256];
    EXPECT_EQ(fs.error_text(c.code, out, sizeof out), std::strlen(c.text)) << c.code;
    EXPECT_STREQ(out, c.text) << c.code;
  }
}

// Differs from full_path: a buffer that is too short gives 0, the same as an unknown code, and not
// the length needed. In both cases the buffer is left as an empty string.
TEST(PosixErrorText, UnknownCodeOrShortBufferGivesZero) {
  PosixFileSystem fs("/nonexistent-root");
  char out[256] = "unchanged";
  EXPECT_EQ(fs.error_text(99999, out, sizeof out), 0u);
  EXPECT_EQ(out[0], '\0');

  const std::string text = "Access is denied.\r\n";
  // The call before left a NUL in out[0]. Putting text back (nine letters and the NUL) makes the
  // next check prove that the failing call itself empties the buffer.
  std::memcpy(out, "unchanged", 10);
  EXPECT_EQ(fs.error_text(5, out, text.size()), 0u);  // no room for the NUL
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(fs.error_text(5, out, text.size() + 1), text.size());
  EXPECT_EQ(std::string(out), text);
}

// ---------------------------------------------------------------------------------------------
// Everything that touches files works in a fresh temporary folder: <base>/root is the root
// folder, <base>/root/d is drive D.

class PosixFileSystemTest : public ::testing::Test {
 protected:
  // mkdtemp writes the final name over the X's in place, hence the string that can be changed.
  // Each ASSERT leaves SetUp at once, so base_ is set only when the folder exists. The root lies
  // one level below base_ so that a test can put a file above the root and check that no name
  // reaches it.
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/ari_fs_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    base_ = pattern;
    root_ = base_ + "/root";
    ASSERT_EQ(::mkdir(root_.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((root_ + "/d").c_str(), 0777), 0);
    fs_ = std::make_unique<PosixFileSystem>(root_);
  }

  // A test that leaves early through an ASSERT has not closed its handles; they are still in open_
  // and are closed here before the files go. The error_code form of remove_all reports failure
  // without throwing.
  void TearDown() override {
    for (const FileHandle h : open_) fs_->close(h);
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  // `rel` is below the root folder; missing folders are made.
  void make_file(const std::string& rel, const std::string& content, mode_t mode = 0644) {
    const std::string path = root_ + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    // The mode is set after the text is written: a file that was 0444 from the start could not be
    // opened for writing by an ordinary user. chmod also gives the exact bits, whatever the
    // process's umask.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }

  void make_folder(const std::string& rel) {
    std::filesystem::create_directories(root_ + "/" + rel);
  }

  // Opens through the layer with read sharing and checks one rule on every call: the handle is
  // valid exactly when the code is 0. Handles that open are noted for TearDown, so a test must
  // give them back through close() below and not through fs_->close.
  std::uint32_t open(const char* name, unsigned access, Disposition disposition, FileHandle* out) {
    const std::uint32_t code = fs_->open(name, access, platform::kShareRead, disposition, out);
    if (code == 0) {
      EXPECT_TRUE(out->valid()) << name;
      open_.push_back(*out);
    } else {
      EXPECT_FALSE(out->valid()) << name;
    }
    return code;
  }

  // The code of an open, with the handle closed again at once.
  std::uint32_t try_open(const char* name, unsigned access, Disposition disposition) {
    // The handle is gone before the code is returned, so a successful trial holds no lock that
    // could disturb the next open.
    FileHandle h;
    const std::uint32_t code = open(name, access, disposition, &h);
    if (code == 0) close(h);
    return code;
  }

  std::uint32_t close(FileHandle h) {
    // The handle leaves the list before it is closed. Were it to stay there, TearDown would close
    // the same number a second time, and by then that number may belong to another file.
    open_.erase(std::remove_if(open_.begin(), open_.end(),
                               [h](FileHandle o) { return o.value == h.value; }),
                open_.end());
    return fs_->close(h);
  }

  // Opens without access, so the file's permission bits and the locks of other handles do not
  // matter. When the open fails the test is marked as failed and a default identity is returned.
  FileIdentity identity_of(const char* name) {
    FileHandle h;
    FileIdentity id;
    EXPECT_EQ(open(name, kNone, kExisting, &h), 0u) << name;
    if (!h.valid()) return id;
    EXPECT_EQ(fs_->identity(h, &id), 0u) << name;
    close(h);
    return id;
  }

  std::string read_through_layer(const char* name) {
    FileHandle h;
    EXPECT_EQ(open(name, kRead, kExisting, &h), 0u) << name;
    if (!h.valid()) return "<failed>";
    std::string all;
    char buffer[64];
    std::size_t got = 0;
    // Reads until a call succeeds with 0 bytes, which is the end of the file. Ten bytes of
    // "experiment" take two rounds: one that gets 10 and one that gets 0.
    do {
      EXPECT_EQ(fs_->read(h, buffer, sizeof buffer, &got), 0u);
      all.append(buffer, got);
    } while (got > 0);
    close(h);
    return all;
  }

  // Lists the folder directly, so the names come in their spelling on disk and a file made twice
  // under two spellings shows as two entries.
  std::set<std::string> entries(const std::string& rel) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root_ + "/" + rel)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  // lstat takes the name byte for byte and does not follow a link at its end, so a link counts as
  // existing even if its target does not.
  bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }

  // Runs `body` in a child process and returns its exit status.
  static int in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    // _exit keeps the child from running the test program's exit handlers and from flushing output
    // buffers copied from the parent. Only the low 8 bits of the result reach the parent, so a
    // body must return codes up to 255: 256 would arrive as 0.
    if (pid == 0) ::_exit(body());
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    return WEXITSTATUS(status);
  }

  std::string base_;
  std::string root_;
  std::unique_ptr<PosixFileSystem> fs_;
  // Handles opened through this fixture's open() and not yet closed. They belong to fs_; handles
  // that a test gets from another PosixFileSystem must be closed by the test itself.
  std::vector<FileHandle> open_;
};

// ---------------------------------------------------------------------------------------------
// Names

TEST_F(PosixFileSystemTest, RefusesNamesWindowsRefuses) {
  const std::string long_part(256, 'x');
  const std::string longest_part(255, 'y');
  // The control characters before a 'b' are written in octal because a hexadecimal escape has no
  // fixed length: "\x01b" would be the single byte 0x1B. An octal escape ends after three digits.
  const struct {
    std::string name;
    std::uint32_t expected;
  } cases[] = {
      {"d:\\a<b", 123},
      {"d:\\a>b", 123},
      {"d:\\a:b", 123},
      {"d:\\a\"b", 123},
      {"d:\\a|b", 123},
      {"d:\\a?b", 123},
      {"d:\\a*b", 123},
      {"d:\\a\001b", 123},  // control characters 0x01 and 0x1F
      {"d:\\a\037b", 123},
      {"d:\\a:b\\c.txt", 123},  // in a folder component too
      {"1:\\c.txt", 123},       // not a drive: the ':' is part of a component
      {"d:\\" + long_part, 206},
      {"d:\\" + long_part + "\\c.txt", 206},
      {"d:\\" + longest_part, 0},
      {"d:\\" + longest_part + ". .", 0},  // the trailing dots and blanks do not count
      {"d:\\a?\\..\\folded.txt", 0},       // ".." takes the bad component away first
      {"d:\\\x81\x7c.txt", 0},             // 0x7C here is the second byte of a character
      {"d:\\\x81*.txt", 123},              // no second byte: '*' is itself
      {"d:\\\x81\x01.txt", 123},
  };
  // kAlways makes a file that is missing, so code 0 needs no file prepared beforehand, and an
  // accepted name leaves a file whose spelling can be checked below.
  for (const auto& c : cases) {
    EXPECT_EQ(try_open(c.name.c_str(), kReadWrite, kAlways), c.expected) << "name: " << c.name;
  }
  EXPECT_TRUE(exists(root_ + "/d/" + longest_part));
  EXPECT_TRUE(exists(root_ + "/d/folded.txt"));
  EXPECT_TRUE(exists(root_ + "/d/\x81\x7c.txt"));
}

TEST_F(PosixFileSystemTest, NameSpellingsReachTheSameFile) {
  make_file("d/Data/x.dat", "content");
  // Comparing identities proves that a spelling reaches this very file, where equal contents would
  // also fit a copy.
  const FileIdentity reference = identity_of("d:\\Data\\x.dat");
  const char* names[] = {
      "d:/Data/x.dat",           "d:\\Data\\x.dat. . ",
      "d:\\Data.\\x.dat",        "d:\\Data\\.\\..\\Data\\x.dat",
      "d:\\..\\..\\Data\\x.dat", "d:\\\\Data//x.dat",
      "D:\\DATA\\X.DAT",         "d:data\\x.dat",
      "\\d\\data\\x.dat",  // the drive folder seen from the root folder
  };
  for (const char* name : names) {
    EXPECT_EQ(identity_of(name), reference) << "name: " << name;
  }
}

TEST_F(PosixFileSystemTest, DoubleByteCharactersStayWhole) {
  // 0x95 0x5C is one character of code page 932; its second byte must not split the name.
  EXPECT_EQ(try_open("d:\\\x95\x5c.txt", kWrite, kAlways), 0u);
  // Had 0x5C been taken as a separator, the name would have asked for ".txt" in a folder 0x95,
  // which does not exist.
  EXPECT_EQ(entries("d"), std::set<std::string>{"\x95\x5c.txt"});
  // 0x83 0x61 and 0x83 0x41 are two different characters, not one letter in two cases; the
  // single-byte part of the name still ignores case.
  make_file("d/\x83\x61.txt", "");
  // The second bytes 0x61 and 0x41 are 'a' and 'A' in ASCII, so a comparison that folded case byte
  // by byte would wrongly find the file here.
  EXPECT_EQ(try_open("d:\\\x83\x41.txt", kRead, kExisting), 2u);
  EXPECT_EQ(try_open("d:\\\x83\x61.TXT", kRead, kExisting), 0u);
}

TEST_F(PosixFileSystemTest, DotDotNeverLeavesTheDrive) {
  make_file("outside.txt", "root folder");
  std::ofstream(base_ + "/escape.txt") << "above the root";

  // The surplus ".." is dropped at the top of the drive, so this asks for outside.txt in root/d.
  // The answer is 2 and not 3, since the folder searched exists and only the file is missing.
  EXPECT_EQ(try_open("d:\\..\\outside.txt", kRead, kExisting), 2u);
  EXPECT_EQ(try_open("d:\\a\\..\\..\\..\\escape.txt", kRead, kExisting), 2u);
  EXPECT_EQ(try_open("d:..\\..\\escape.txt", kRead, kExisting), 2u);
  EXPECT_EQ(try_open("..\\escape.txt", kRead, kExisting), 2u);
  EXPECT_EQ(try_open("\\..\\..\\escape.txt", kRead, kExisting), 2u);

  EXPECT_EQ(try_open("d:\\..\\..\\made.txt", kWrite, kAlways), 0u);
  EXPECT_TRUE(exists(root_ + "/d/made.txt"));
  EXPECT_FALSE(exists(root_ + "/made.txt"));
  EXPECT_FALSE(exists(base_ + "/made.txt"));
}

TEST_F(PosixFileSystemTest, NameWithoutDriveIsBelowTheRootFolder) {
  make_file("Top.txt", "top");
  const FileIdentity reference = identity_of("Top.txt");
  for (const char* name : {"top.txt", "\\TOP.TXT", "/top.txt", "..\\top.txt", "sub\\..\\top.txt"}) {
    EXPECT_EQ(identity_of(name), reference) << "name: " << name;
  }
  // The full path is a name that open() takes back.
  const std::string full = full_path_of(*fs_, "sub\\..\\Top.txt");
  EXPECT_EQ(full, "\\Top.txt");
  EXPECT_EQ(identity_of(full.c_str()), reference);
}

TEST_F(PosixFileSystemTest, DefaultRootIsWorkingFolderAtConstruction) {
  make_file("d/here.txt", "here");
  const std::string before = std::filesystem::current_path().string();
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  PosixFileSystem fs;
  ASSERT_EQ(::chdir(base_.c_str()), 0);  // moving away later changes nothing
  FileHandle h;
  // If the root were looked up at the open, the drive folder would be sought in base_, which has
  // none. The code is kept and checked only after the working folder is restored, so that a failed
  // ASSERT does not leave the process in a folder that TearDown removes.
  const std::uint32_t code = fs.open("d:\\HERE.txt", kRead, platform::kShareRead, kExisting, &h);
  ASSERT_EQ(::chdir(before.c_str()), 0);
  ASSERT_EQ(code, 0u);
  char buffer[8];
  std::size_t got = 0;
  EXPECT_EQ(fs.read(h, buffer, sizeof buffer, &got), 0u);
  EXPECT_EQ(std::string(buffer, got), "here");
  EXPECT_EQ(fs.close(h), 0u);
}

// ---------------------------------------------------------------------------------------------
// Case

TEST_F(PosixFileSystemTest, LooksUpFoldersAndFilesIgnoringCase) {
  make_file("d/Data/Map/Exp1.ARI", "experiment");
  EXPECT_EQ(read_through_layer("d:\\data\\MAP\\exp1.ari"), "experiment");
  EXPECT_EQ(identity_of("D:\\DATA\\map\\EXP1.ari"), identity_of("d:\\Data\\Map\\Exp1.ARI"));
}

TEST_F(PosixFileSystemTest, ExactSpellingWinsOverOtherCase) {
  make_file("d/dup.txt", "lower");
  make_file("d/DUP.txt", "upper");
  make_folder("d/sub/x");
  make_folder("d/SUB/x");
  make_file("d/sub/x/f.txt", "in sub");
  make_file("d/SUB/x/f.txt", "in SUB");
  // Four entries are expected: dup.txt, DUP.txt, sub and SUB. Where the file system itself ignores
  // case each pair is one entry, and there is no choice left to test.
  if (entries("d").size() < 4) GTEST_SKIP() << "the file system ignores case itself";

  EXPECT_EQ(read_through_layer("d:\\dup.txt"), "lower");
  EXPECT_EQ(read_through_layer("d:\\DUP.txt"), "upper");
  // The choice is made for each component on its own: "sub" matches exactly and wins over "SUB",
  // while "X" and "F.TXT" below it are found by ignoring case.
  EXPECT_EQ(read_through_layer("d:\\sub\\X\\F.TXT"), "in sub");
  EXPECT_EQ(read_through_layer("d:\\SUB\\x\\f.txt"), "in SUB");
  // Neither spelling given exactly: the first in byte order, whatever the folder's order.
  EXPECT_EQ(read_through_layer("d:\\Dup.txt"), "upper");
  // 'S' is 0x53 and 's' is 0x73, so SUB comes before sub.
  EXPECT_EQ(read_through_layer("d:\\Sub\\x\\f.txt"), "in SUB");
}

TEST_F(PosixFileSystemTest, CreatedFileKeepsGivenSpelling) {
  make_folder("d/data");
  // Fixes the mask so that the mode checked below, 0644, does not depend on the environment. The
  // old mask is restored before the ASSERT, which could leave the test.
  const mode_t mask = ::umask(022);
  FileHandle h;
  const std::uint32_t code = open("D:\\DATA\\NewFile.Txt", kWrite, kAlways, &h);
  ::umask(mask);
  ASSERT_EQ(code, 0u);
  close(h);

  EXPECT_EQ(entries("d"), std::set<std::string>{"data"});
  EXPECT_EQ(entries("d/data"), std::set<std::string>{"NewFile.Txt"});
  struct stat st;
  ASSERT_EQ(::stat((root_ + "/d/data/NewFile.Txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_size, 0);
  // Found again under another spelling, not made a second time.
  EXPECT_EQ(try_open("d:\\data\\NEWFILE.TXT", kWrite, kAlways), 0u);
  EXPECT_EQ(entries("d/data"), std::set<std::string>{"NewFile.Txt"});
}

// ---------------------------------------------------------------------------------------------
// Names spelt in the locale's character set

// 実験 in code page 932, UTF-8 and EUC-JP.
const std::string kExperimentCp932 = "\x8E\xC0\x8C\xB1";
// These strings are joined to the rest of a name with +. Inside one literal, "\x93" followed by
// "1.ari" would be read on as the escape \x931.
const std::string kExperimentUtf8 = "\xE5\xAE\x9F\xE9\xA8\x93";
const std::string kExperimentEucJp = "\xBC\xC2\xB8\xB3";

class ConvertedNamesTest : public PosixFileSystemTest {
 protected:
  void spell_names_in(const char* codeset) {
    // Replaces the file system that SetUp made but keeps its root. Call it before the first open:
    // close() and TearDown use whatever fs_ holds at that time, not the object that opened the
    // handle.
    fs_ = std::make_unique<PosixFileSystem>(root_, platform::NameCodeset{codeset});
  }
};

TEST_F(ConvertedNamesTest, TheSystemsSpellingFirstThenTheShiftJisBytes) {
  spell_names_in("UTF-8");
  const std::string e = kExperimentUtf8;
  const std::string s = kExperimentCp932;
  // Each case has its own folder below d/, since files of earlier cases stay there. The third
  // holds both spellings with different contents, so the text read tells which one was chosen; the
  // last mixes them in one path, so one choice for the whole path would fail.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // below d/, and their contents
    std::string name;                                        // in code page 932, below d:
    std::string read;
  } cases[] = {
      {"UTF-8 name", {{"a/" + e + "1.ari", "utf-8"}}, "a\\" + s + "1.ari", "utf-8"},
      {"Shift-JIS name (copied from Windows)",
       {{"b/" + s + "1.ari", "sjis"}},
       "b\\" + s + "1.ari",
       "sjis"},
      {"both: the UTF-8 name",
       {{"c/" + s + "1.ari", "sjis"}, {"c/" + e + "1.ari", "utf-8"}},
       "c\\" + s + "1.ari",
       "utf-8"},
      // The last byte of 実 in UTF-8 (0x9F) would start a code page 932 character with the 'X'.
      {"other case of the ASCII letters",
       {{"D/DATA/\xE5\xAE\x9FX.ARI", "upper"}},
       "d\\data\\\x8E\xC0x.ari",
       "upper"},
      {"each component by either spelling",
       {{"f/" + s + "/" + e + ".ari", "mixed"}},
       "f\\" + s + "\\" + s + ".ari",
       "mixed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [file, content] : c.files) make_file("d/" + file, content);
    EXPECT_EQ(read_through_layer(("d:\\" + c.name).c_str()), c.read);
  }
  // Full-width letters are compared as they are: ＥＸＰ is not ｅｘｐ.
  const std::string upper_utf8 = "\xEF\xBC\xA5\xEF\xBC\xB8\xEF\xBC\xB0";
  const std::string upper = "\x82\x64\x82\x77\x82\x6F";
  const std::string lower = "\x82\x85\x82\x98\x82\x8F";
  make_file("d/g/" + upper_utf8 + "1.ari", "full width");
  EXPECT_EQ(try_open(("d:\\g\\" + lower + "1.ari").c_str(), kRead, kExisting), 2u);
  // The full-width letters match exactly, while the ASCII extension .ARI still finds .ari.
  EXPECT_EQ(read_through_layer(("d:\\g\\" + upper + "1.ARI").c_str()), "full width");
}

TEST_F(ConvertedNamesTest, ANewFileTakesTheSystemsSpellingAnExistingShiftJisFileIsRewritten) {
  spell_names_in("UTF-8");
  const std::string sas = "sas.sas";
  EXPECT_EQ(try_open(("d:\\" + kExperimentCp932 + sas).c_str(), kReadWrite, kAlways), 0u);
  EXPECT_EQ(entries("d"), std::set<std::string>{kExperimentUtf8 + sas});

  // A program written by an earlier run under the Shift-JIS name: the same file again.
  make_file("d/old/" + kExperimentCp932 + sas, "old program");
  FileHandle h;
  ASSERT_EQ(open(("d:\\old\\" + kExperimentCp932 + sas).c_str(), kReadWrite, kAlways, &h), 0u);
  std::size_t put = 0;
  EXPECT_EQ(fs_->write(h, "new", 3, &put), 0u);
  // The new text covers only the first 3 of the 11 bytes, so without this cut the file would read
  // "new program".
  EXPECT_EQ(fs_->set_end_of_file(h), 0u);
  close(h);
  // Still a single entry: the open has to try the Shift-JIS spelling before it creates anything,
  // or a second file with the UTF-8 name would stand here.
  EXPECT_EQ(entries("d/old"), std::set<std::string>{kExperimentCp932 + sas});
  EXPECT_EQ(read_through_layer(("d:\\old\\" + kExperimentCp932 + sas).c_str()), "new");
}

TEST_F(ConvertedNamesTest, EucJpAndNamesThatDoNotConvertWhole) {
  spell_names_in("EUC-JP");
  // A name is converted as a whole or not at all: one character without a counterpart, or a lead
  // byte without its second byte, leaves the bytes of that name as they were given.
  const struct {
    const char* what;
    std::string name;     // in code page 932, below d:
    std::string on_disk;  // below d/
  } cases[] = {
      {"a name in EUC-JP", kExperimentCp932 + ".sas", kExperimentEucJp + ".sas"},
      {"a character EUC-JP lacks keeps the bytes", "\x87\x40.sas", "\x87\x40.sas"},  // ①
      {"a character cut in half keeps the bytes", "x\x8E", "x\x8E"},
      {"ASCII", "plain.sas", "plain.sas"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(try_open(("d:\\" + c.name).c_str(), kWrite, kAlways), 0u);
    EXPECT_TRUE(exists(root_ + "/d/" + c.on_disk));
    EXPECT_EQ(try_open(("d:\\" + c.name).c_str(), kRead, kExisting), 0u);
  }
  // One file for each case: opening the name again for reading found the first file, and no name
  // was made in two spellings.
  EXPECT_EQ(entries("d").size(), std::size(cases));
}

TEST_F(ConvertedNamesTest, WithoutACharacterSetNamesAreTheirBytes) {
  make_file("d/" + kExperimentUtf8 + ".ari", "utf-8");
  EXPECT_EQ(try_open(("d:\\" + kExperimentCp932 + ".ari").c_str(), kRead, kExisting), 2u);
  EXPECT_EQ(try_open(("d:\\" + kExperimentCp932 + ".sas").c_str(), kWrite, kAlways), 0u);
  EXPECT_TRUE(exists(root_ + "/d/" + kExperimentCp932 + ".sas"));
}

// For messages: where a name leads, and the folder names without a drive are taken from.
TEST_F(ConvertedNamesTest, SystemPathAndStartFolderAreCodePage932) {
  const std::string folder = base_ + "/" + kExperimentUtf8;
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  const std::string shown_root = base_ + "/" + kExperimentCp932;
  // With a character set, the root's UTF-8 name is turned into code page 932 for display. Without
  // one its bytes are handed out unchanged, so the UTF-8 folder name stays.
  const struct {
    const char* codeset;
    std::string root;  // as start_folder() gives it
  } cases[] = {{"UTF-8", shown_root}, {nullptr, folder}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codeset != nullptr ? c.codeset : "no codeset");
    PosixFileSystem fs(folder, platform::NameCodeset{c.codeset});
    char out[512];
    ASSERT_EQ(fs.start_folder(out, sizeof out), c.root.size());
    EXPECT_EQ(std::string(out), c.root);
    const std::string name = "D:\\data\\..\\map\\" + kExperimentCp932 + "1.ari";
    const std::string expected = c.root + "/D/map/" + kExperimentCp932 + "1.ari";
    // The path is built from the name alone: "data\.." folds away, the separators become '/', and
    // 'D' stays as typed. Neither the drive folder nor map exists below this root, yet the call
    // succeeds.
    ASSERT_EQ(fs.system_path(name.c_str(), out, sizeof out), expected.size());
    EXPECT_EQ(std::string(out), expected);
    // The 6 is the length of "/x.dat".
    EXPECT_EQ(fs.system_path("x.dat", out, sizeof out), c.root.size() + 6);
    EXPECT_EQ(std::string(out), c.root + "/x.dat");
    EXPECT_EQ(fs.system_path("", out, sizeof out), 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// Errors of open

TEST_F(PosixFileSystemTest, MissingFileOrMissingFolder) {
  make_file("d/file.txt", "x");
  // Code 2 means that only the last component is missing, 3 that a folder on the way to it is
  // missing or is no folder. kAlways makes files but no folders, so it gives 3 as well.
  const struct {
    const char* name;
    Disposition disposition;
    std::uint32_t expected;
  } cases[] = {
      {"d:\\nofile.txt", kExisting, 2},
      {"d:\\nofolder\\x.txt", kExisting, 3},
      {"d:\\nofolder\\x.txt", kAlways, 3},
      {"q:\\x.txt", kExisting, 3},  // no drive folder
      {"q:\\x.txt", kAlways, 3},
      {"q:", kExisting, 3},
      {"d:\\file.txt\\x.txt", kExisting, 3},  // a file where a folder should be
      {"d:\\file.txt\\x.txt", kAlways, 3},
      {"", kExisting, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(try_open(c.name, kRead, c.disposition), c.expected) << "name: " << c.name;
  }
  EXPECT_FALSE(exists(root_ + "/d/nofolder"));
  EXPECT_FALSE(exists(root_ + "/q"));
}

TEST_F(PosixFileSystemTest, FolderCannotBeOpenedAsFile) {
  make_folder("d/sub");
  make_file("d/file.txt", "x");
  for (const char* name : {"d:\\sub", "d:\\SUB", "d:\\sub\\", "d:\\", "d:", "\\"}) {
    // Even an open without access is refused, so a folder cannot be asked for its identity or type
    // through open().
    for (unsigned access : {kNone, kRead, kWrite, kReadWrite}) {
      for (Disposition disposition : {kExisting, kAlways}) {
        EXPECT_EQ(try_open(name, access, disposition), 5u)
            << "name: " << name << " access: " << access;
      }
    }
  }
  // A trailing separator after a file's name.
  EXPECT_EQ(try_open("d:\\file.txt\\", kRead, kExisting), 123u);
  EXPECT_EQ(try_open("d:\\new.txt\\", kWrite, kAlways), 123u);
  EXPECT_FALSE(exists(root_ + "/d/new.txt"));
}

TEST_F(PosixFileSystemTest, ReadOnlyFileRefusesWriteAccessForEveryone) {
  make_file("d/ro.txt", "read only", 0444);
  make_file("d/owner_write.txt", "writable", 0200);
  // For a superuser the system itself lets writes through whatever the permission bits say, so the
  // refusals below must come from the layer looking at the bits. The user id is shown because a
  // failure may depend on it.
  SCOPED_TRACE("effective uid " + std::to_string(::geteuid()));

  EXPECT_EQ(try_open("d:\\ro.txt", kWrite, kExisting), 5u);
  EXPECT_EQ(try_open("d:\\ro.txt", kReadWrite, kExisting), 5u);
  EXPECT_EQ(try_open("d:\\RO.TXT", kWrite, kAlways), 5u);
  EXPECT_EQ(read_through_layer("d:\\ro.txt"), "read only");
  EXPECT_EQ(try_open("d:\\ro.txt", kNone, kExisting), 0u);
  // One write bit is enough to be writable.
  EXPECT_EQ(try_open("d:\\owner_write.txt", kWrite, kExisting), 0u);

  // The refused opens changed nothing.
  struct stat st;
  ASSERT_EQ(::stat((root_ + "/d/ro.txt").c_str(), &st), 0);
  // "read only" has 9 bytes.
  EXPECT_EQ(st.st_size, 9);
}

TEST_F(PosixFileSystemTest, TooManyOpenFiles) {
  make_file("d/many.txt", "x");
  const std::string root = root_;
  // The lower limit applies to the child alone, so the test process keeps its descriptors. The
  // loop leaves its handles open on purpose: 64 opens cannot fit into 32 descriptors, and the
  // first failure's code becomes the exit status. 100 and 101 mark a limit that could not be read
  // or set, and 0 would mean that no open failed.
  const int code = in_child([root] {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 100;
    limit.rlim_cur = 32;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 101;
    PosixFileSystem fs(root);
    for (int i = 0; i < 64; ++i) {
      FileHandle h;
      const std::uint32_t e = fs.open("d:\\many.txt", kRead, platform::kShareRead, kExisting, &h);
      if (e != 0) return static_cast<int>(e);
    }
    return 0;
  });
  EXPECT_EQ(code, 4);
}

// ---------------------------------------------------------------------------------------------
// Sharing

TEST_F(PosixFileSystemTest, ConflictingOpensFailWithSharingViolation) {
  // Every handle here allows others to read. Two readers therefore go together, a writer conflicts
  // with any reader or writer in either order, and a handle without access conflicts with nothing.
  const struct {
    unsigned first;
    unsigned second;
    std::uint32_t expected;
  } cases[] = {
      {kWrite, kWrite, 32},    {kWrite, kRead, 32},     {kRead, kWrite, 32}, {kRead, kRead, 0},
      {kReadWrite, kRead, 32}, {kRead, kReadWrite, 32}, {kNone, kWrite, 0},  {kWrite, kNone, 0},
      {kNone, kNone, 0},       {kReadWrite, kNone, 0},
  };
  make_file("d/shared.txt", "shared");
  for (const auto& c : cases) {
    SCOPED_TRACE("first " + std::to_string(c.first) + " second " + std::to_string(c.second));
    FileHandle first;
    ASSERT_EQ(open("d:\\shared.txt", c.first, kExisting, &first), 0u);
    // Another spelling of the name: the lock belongs to the file.
    EXPECT_EQ(try_open("D:\\SHARED.TXT", c.second, kAlways), c.expected);
    // A failed open leaves the first handle's hold in place.
    if (c.expected != 0) {
      // Asked twice because the cleanup of a failed open could release the lock: with fcntl record
      // locks, closing any descriptor of a file drops all locks the process has on it.
      EXPECT_EQ(try_open("d:\\shared.txt", c.second, kExisting), c.expected);
    }
    EXPECT_EQ(close(first), 0u);
  }
}

TEST_F(PosixFileSystemTest, SharingEndsWithCloseAndConcernsOneFile) {
  make_file("d/a.txt", "a");
  make_file("d/b.txt", "b");
  FileHandle writer;
  ASSERT_EQ(open("d:\\a.txt", kWrite, kExisting, &writer), 0u);
  EXPECT_EQ(try_open("d:\\a.txt", kWrite, kExisting), 32u);
  EXPECT_EQ(try_open("d:\\b.txt", kWrite, kExisting), 0u);
  EXPECT_EQ(close(writer), 0u);
  EXPECT_EQ(try_open("d:\\a.txt", kWrite, kExisting), 0u);
  EXPECT_EQ(try_open("d:\\a.txt", kRead, kExisting), 0u);

  // Two readers, then the last reader's close lets a writer in.
  FileHandle r1, r2;
  ASSERT_EQ(open("d:\\a.txt", kRead, kExisting, &r1), 0u);
  ASSERT_EQ(open("d:\\a.txt", kRead, kExisting, &r2), 0u);
  EXPECT_EQ(close(r1), 0u);
  // The second reader still holds the file, so closing one handle must not end the hold of the
  // other.
  EXPECT_EQ(try_open("d:\\a.txt", kWrite, kExisting), 32u);
  EXPECT_EQ(close(r2), 0u);
  EXPECT_EQ(try_open("d:\\a.txt", kWrite, kExisting), 0u);
}

TEST_F(PosixFileSystemTest, SharingHoldsAgainstOtherProcesses) {
  make_file("d/shared.txt", "shared");
  const std::string root = root_;
  auto open_in_child = [root](unsigned access) {
    return in_child([root, access] {
      // A new file system in the child shares no members with the fixture's, so a refusal must
      // come from a lock that the system keeps. The child also inherits the parent's open
      // descriptor, and its exit must not end the parent's hold: the write trial after the reading
      // child still gets 32.
      PosixFileSystem fs(root);
      FileHandle h;
      return static_cast<int>(
          fs.open("d:\\shared.txt", access, platform::kShareRead, kExisting, &h));
    });
  };
  FileHandle h;
  ASSERT_EQ(open("d:\\shared.txt", kWrite, kExisting, &h), 0u);
  EXPECT_EQ(open_in_child(kRead), 32);
  EXPECT_EQ(open_in_child(kNone), 0);
  EXPECT_EQ(close(h), 0u);
  ASSERT_EQ(open("d:\\shared.txt", kRead, kExisting, &h), 0u);
  EXPECT_EQ(open_in_child(kRead), 0);
  EXPECT_EQ(open_in_child(kWrite), 32);
  EXPECT_EQ(close(h), 0u);
  EXPECT_EQ(open_in_child(kWrite), 0);
}

// ---------------------------------------------------------------------------------------------
// Handles

TEST_F(PosixFileSystemTest, IdentityBelongsToTheFileNotTheName) {
  make_file("d/one.txt", "1");
  make_file("d/two.txt", "1");
  // A hard link is a second name for the same file, so its identity must be equal. two.txt has the
  // same content but is a file of its own.
  ASSERT_EQ(::link((root_ + "/d/one.txt").c_str(), (root_ + "/d/hard.txt").c_str()), 0);

  const FileIdentity one = identity_of("d:\\one.txt");
  EXPECT_EQ(identity_of("D:\\ONE.TXT."), one);
  EXPECT_EQ(identity_of("d:\\hard.txt"), one);
  EXPECT_FALSE(identity_of("d:\\two.txt") == one);

  // A handle with access says the same as one without.
  FileHandle h;
  ASSERT_EQ(open("d:\\one.txt", kReadWrite, kExisting, &h), 0u);
  FileIdentity with_access;
  EXPECT_EQ(fs_->identity(h, &with_access), 0u);
  EXPECT_EQ(with_access, one);
  EXPECT_EQ(fs_->file_type(h), FileType::kDisk);
}

TEST_F(PosixFileSystemTest, WriteCutAndReadBack) {
  FileHandle h;
  ASSERT_EQ(open("d:\\round.txt", kReadWrite, kAlways, &h), 0u);
  std::size_t put = 0;
  EXPECT_EQ(fs_->write(h, "hello world", 11, &put), 0u);
  EXPECT_EQ(put, 11u);
  EXPECT_EQ(close(h), 0u);

  // kOpenAlways on an existing file: content kept, position at the start.
  ASSERT_EQ(open("d:\\ROUND.TXT", kReadWrite, kAlways, &h), 0u);
  char buffer[32];
  std::size_t got = 0;
  EXPECT_EQ(fs_->read(h, buffer, 5, &got), 0u);
  EXPECT_EQ(std::string(buffer, got), "hello");
  // The file is cut at the current position, which the read moved to 5: "hello world" shrinks from
  // 11 bytes to 5, and the "!" written there makes 6.
  EXPECT_EQ(fs_->set_end_of_file(h), 0u);
  EXPECT_EQ(fs_->write(h, "!", 1, &put), 0u);
  EXPECT_EQ(close(h), 0u);

  struct stat st;
  ASSERT_EQ(::stat((root_ + "/d/round.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 6);
  ASSERT_EQ(open("d:\\round.txt", kRead, kExisting, &h), 0u);
  EXPECT_EQ(fs_->read(h, buffer, sizeof buffer, &got), 0u);
  EXPECT_EQ(std::string(buffer, got), "hello!");
  EXPECT_EQ(fs_->read(h, buffer, sizeof buffer, &got), 0u);
  EXPECT_EQ(got, 0u);  // end of file
}

TEST_F(PosixFileSystemTest, HandleRefusesWhatItsAccessDoesNotAllow) {
  make_file("d/f.txt", "content");
  FileHandle reader, writer, none;
  // Starts at a value other than 0, so that the checks show a refused write setting the count to
  // 0. Here the system's own answer to a wrong access mode would be EBADF; the layer must give 5,
  // access denied.
  std::size_t n = 99;
  char buffer[8];

  ASSERT_EQ(open("d:\\f.txt", kRead, kExisting, &reader), 0u);
  EXPECT_EQ(fs_->write(reader, "x", 1, &n), 5u);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(fs_->set_end_of_file(reader), 5u);
  EXPECT_EQ(close(reader), 0u);

  ASSERT_EQ(open("d:\\f.txt", kWrite, kExisting, &writer), 0u);
  EXPECT_EQ(fs_->read(writer, buffer, sizeof buffer, &n), 5u);
  EXPECT_EQ(close(writer), 0u);

  ASSERT_EQ(open("d:\\f.txt", kNone, kExisting, &none), 0u);
  EXPECT_EQ(fs_->write(none, "x", 1, &n), 5u);
  EXPECT_EQ(fs_->set_end_of_file(none), 5u);
  EXPECT_EQ(close(none), 0u);

  EXPECT_EQ(read_through_layer("d:\\f.txt"), "content");
}

TEST_F(PosixFileSystemTest, DeviceBehindLinkReportsDiskFull) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // Names cannot lead out of the root folder, so the device is brought in through a link. Each
  // write to /dev/full fails with "no space left", which must come out as 112.
  ASSERT_EQ(::symlink("/dev/full", (root_ + "/d/full").c_str()), 0);
  FileHandle h, second;
  ASSERT_EQ(open("d:\\FULL", kWrite, kExisting, &h), 0u);
  EXPECT_EQ(h.type, FileType::kCharacter);
  EXPECT_EQ(fs_->file_type(h), FileType::kCharacter);
  std::size_t put = 99;
  EXPECT_EQ(fs_->write(h, "data", 4, &put), 112u);
  EXPECT_EQ(put, 0u);
  EXPECT_EQ(fs_->set_end_of_file(h), 0u);  // nothing to cut on a device
  // Devices are not locked: a second writer gets in.
  EXPECT_EQ(open("d:\\full", kWrite, kAlways, &second), 0u);
  EXPECT_EQ(close(second), 0u);
  EXPECT_EQ(close(h), 0u);
}

TEST_F(PosixFileSystemTest, PipeIsReportedAsPipe) {
  ASSERT_EQ(::mkfifo((root_ + "/d/fifo").c_str(), 0666), 0);
  FileHandle h;
  ASSERT_EQ(open("d:\\Fifo", kNone, kExisting, &h), 0u);  // must not wait for a writer
  // The type is given in two ways: stored in the handle by open(), and asked of the descriptor by
  // file_type(). Both must agree.
  EXPECT_EQ(h.type, FileType::kPipe) << "the type found at the open";
  EXPECT_EQ(fs_->file_type(h), FileType::kPipe);
  EXPECT_EQ(close(h), 0u);
}

// A pipe asked for with read and write access holds no writer of its own: the writer's close ends
// the input. A layer that kept a writer would wait for ever; the alarm ends such a test.
TEST_F(PosixFileSystemTest, PipeOpenedForReadAndWriteEndsWhenItsWriterCloses) {
  constexpr unsigned kHangSeconds = 10;
  const std::string fifo = root_ + "/d/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // The exact spelling and a spelling that needs the case-insensitive walk.
  for (const char* name : {"d:\\fifo", "d:\\FIFO"}) {
    SCOPED_TRACE(name);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // Opening a pipe for writing blocks until a reader has it open, so the child and the
      // parent's open below wait for each other, in whichever order they get there.
      const int fd = ::open(fifo.c_str(), O_WRONLY);  // waits for the reader
      const char values[] = "1 2 3\n";
      const bool sent = fd >= 0 && ::write(fd, values, sizeof values - 1) == sizeof values - 1;
      ::_exit(sent && ::close(fd) == 0 ? 0 : 1);
    }
    ::alarm(kHangSeconds);
    FileHandle h;
    std::string all;
    if (open(name, kReadWrite, kExisting, &h) == 0u) {
      EXPECT_EQ(h.type, FileType::kPipe);
      EXPECT_EQ(fs_->file_type(h), FileType::kPipe);
      char buffer[64];
      std::size_t got = 0;
      // The loop ends only when a read gives 0 bytes, which a pipe does once its last writer has
      // closed. A descriptor opened for both directions would itself count as a writer.
      do {
        if (fs_->read(h, buffer, sizeof buffer, &got) != 0u) ADD_FAILURE() << "read failed";
        all.append(buffer, got);
      } while (got > 0);
      std::size_t put = 99;
      EXPECT_EQ(fs_->write(h, "x", 1, &put), 5u) << "opened for reading only";
      EXPECT_EQ(put, 0u);
      EXPECT_EQ(close(h), 0u);
    } else {
      // Without a reader the child may still be blocked in its own open, so it is killed;
      // otherwise the waitpid below would not return.
      ADD_FAILURE() << "the pipe did not open";
      ::kill(writer, SIGKILL);
    }
    ::alarm(0);
    EXPECT_EQ(all, "1 2 3\n");
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer";
  }
}

// The type belongs to whatever the descriptor is now: once another thread has closed the file
// this thread opened, the same number may stand for a pipe.
TEST_F(PosixFileSystemTest, TypeComesFromTheDescriptorNotFromAnEarlierOpen) {
  make_file("d/disk.txt", "on disk");
  FileHandle h;
  // Opened directly and not through the fixture's open(), because the other thread closes it: in
  // open_ it would be closed once more by TearDown.
  ASSERT_EQ(fs_->open("d:\\disk.txt", kRead, platform::kShareRead, kExisting, &h), 0u);
  ASSERT_EQ(fs_->file_type(h), FileType::kDisk);
  std::uint32_t closed = 99;
  // join() comes at once, so the close is complete before the pipe is made and the test has a
  // fixed order.
  std::thread([&] { closed = fs_->close(h); }).join();
  ASSERT_EQ(closed, 0u);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The handle's value is the descriptor number itself, and the test relies on that: dup2 puts the
  // pipe's read end on exactly this number. A type remembered for the number from the open would
  // still say kDisk.
  const int fd = static_cast<int>(h.value);
  ASSERT_EQ(::dup2(ends[0], fd), fd);  // the number comes back as a pipe's
  EXPECT_EQ(fs_->file_type(h), FileType::kPipe);
  ::close(fd);
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
