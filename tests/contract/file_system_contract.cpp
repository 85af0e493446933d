// The cases of the file system's contract (platform/file_system.h), each table row run on every
// implementation. Names in the tables are relative to the test's own folder; "@" in a full path
// stands for that folder.
#include "tests/contract/file_system_contract.h"

#include <cstring>
#include <string>

namespace contract {

using platform::Disposition;
using platform::FileHandle;
using platform::FileIdentity;
using platform::FileType;
namespace error = platform::error;

namespace {

// Short names for the access bits, used in the tables below. kNone asks for neither reading nor
// writing and serves to query a file's identity.
constexpr unsigned kNone = platform::kAccessNone;
constexpr unsigned kRead = platform::kAccessRead;
constexpr unsigned kWrite = platform::kAccessWrite;
constexpr unsigned kReadWrite = platform::kAccessRead | platform::kAccessWrite;
// The record I/O layer's sharing: writers share nothing beyond reading, readers share reading.
constexpr unsigned kShareRead = platform::kShareRead;
constexpr Disposition kExisting = Disposition::kOpenExisting;
constexpr Disposition kAlways = Disposition::kOpenAlways;

}  // namespace

// Builds a fresh target for the test. `files` is borrowed from the target and is valid only until
// TearDown resets it. If the maker returns null, the assertion leaves before the pointer is used
// and googletest skips the test body.
void FileSystemContract::SetUp() {
  target = GetParam().make();
  ASSERT_NE(target, nullptr);
  files = &target->files();
}

// Closes what a test left open, for instance after a failed ASSERT. The handles belong to the
// target's file system, so they must be closed before the target is destroyed. After a failed
// SetUp `open_` is empty and the null `files` is not touched.
void FileSystemContract::TearDown() {
  for (const FileHandle handle : open_) files->close(handle);
  open_.clear();
  target.reset();
}

// Opens base() + name and remembers the handle for TearDown. It also checks on each call that code
// and handle agree: 0 comes with a valid handle, and an error must leave `*out` invalid, even if
// the caller passes a variable that held a valid handle before.
std::uint32_t FileSystemContract::open(const std::string& name, unsigned access, unsigned share,
                                       Disposition disposition, FileHandle* out) {
  const std::string full = target->base() + name;
  const std::uint32_t code = files->open(full.c_str(), access, share, disposition, out);
  if (code == 0) {
    EXPECT_TRUE(out->valid()) << full;
    open_.push_back(*out);
  } else {
    EXPECT_FALSE(out->valid()) << full;
  }
  return code;
}

// Opens with kShareRead and closes again at once. Without the close, a table row that opened
// file.txt for writing would make the following rows on that file fail with a sharing violation
// instead of their own code.
std::uint32_t FileSystemContract::try_open(const std::string& name, unsigned access,
                                           Disposition disposition) {
  FileHandle handle;
  const std::uint32_t code = open(name, access, kShareRead, disposition, &handle);
  if (code == 0) {
    EXPECT_EQ(close(handle), 0u) << name;
  }
  return code;
}

// Forgets the handle before closing it, so that TearDown does not close it a second time. The
// result is the implementation's own code. The handle is passed by value, so the caller's variable
// keeps its old value and must not be used until it is opened again.
std::uint32_t FileSystemContract::close(FileHandle handle) {
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->value == handle.value) {
      open_.erase(it);
      // The erase invalidates `it`, so the loop must not go on.
      break;
    }
  }
  return files->close(handle);
}

// Opens with kNone, which conflicts with no other open, so the identity can be asked even while
// the file is held for writing. If the open fails, the failure is recorded and a default
// FileIdentity is returned.
FileIdentity FileSystemContract::identity_of(const std::string& name) {
  FileHandle handle;
  FileIdentity id;
  EXPECT_EQ(open(name, kNone, kShareRead, kExisting, &handle), 0u) << name;
  if (!handle.valid()) return id;
  EXPECT_EQ(files->identity(handle, &id), 0u) << name;
  close(handle);
  return id;
}

// Since base() ends with a backslash, "@x.dat" becomes the folder's full name followed by x.dat.
// Names without "@", such as those beginning with a drive, pass through unchanged.
std::string FileSystemContract::at_base(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '@') {
      out += target->base();
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// googletest appends this to the test's name, so the makers' names must be unique and consist of
// letters, digits and underscores.
std::string target_name(const ::testing::TestParamInfo<TargetMaker>& info) {
  return info.param.name;
}

// ---------------------------------------------------------------------------------------------
// open(): what a name reaches, and the codes of the names and files it cannot open.

TEST_P(FileSystemContract, OpenGivesTheCodeOfEachCase) {
  // The rows share these three entries, so each row must leave them as it found them.
  target->make_folder("sub");
  target->make_file("file.txt", "kept");
  target->make_file("ro.txt", "read only", /*read_only=*/true);
  // One byte more than the 255 that file systems commonly allow for a single component.
  const std::string long_component(256, 'x');
  // `what` appears only in the failure message. An `expected` of 0 means that the open succeeds;
  // the kAlways rows that expect 0 name a file that already exists, so the table creates nothing.
  const struct {
    const char* what;
    std::string name;
    unsigned access;
    Disposition disposition;
    std::uint32_t expected;
  } cases[] = {
      {"existing file", "file.txt", kRead, kExisting, 0},
      {"other case, trailing dots and blanks", "FILE.TXT. .", kReadWrite, kExisting, 0},
      {"dot steps", "sub\\..\\.\\file.txt", kRead, kExisting, 0},
      {"forward slashes", "sub/../file.txt", kRead, kExisting, 0},
      {"existing file, open always", "File.txt", kReadWrite, kAlways, 0},
      {"missing file", "none.txt", kRead, kExisting, error::kFileNotFound},
      {"missing folder", "nofolder\\x.txt", kRead, kExisting, error::kPathNotFound},
      {"missing folder, open always", "nofolder\\x.txt", kReadWrite, kAlways, error::kPathNotFound},
      {"file where a folder should be", "file.txt\\x.txt", kReadWrite, kAlways,
       error::kPathNotFound},
      {"folder opened as a file", "sub", kRead, kExisting, error::kAccessDenied},
      {"folder opened as a file, open always", "SUB", kReadWrite, kAlways, error::kAccessDenied},
      {"folder opened for its identity", "sub", kNone, kExisting, error::kAccessDenied},
      {"folder with a trailing separator", "sub\\", kRead, kExisting, error::kAccessDenied},
      {"file with a trailing separator", "file.txt\\", kRead, kExisting, error::kInvalidName},
      {"question mark", "a?b.txt", kReadWrite, kAlways, error::kInvalidName},
      {"asterisk", "a*b.txt", kReadWrite, kAlways, error::kInvalidName},
      {"less than", "a<b.txt", kReadWrite, kAlways, error::kInvalidName},
      {"greater than", "a>b.txt", kReadWrite, kAlways, error::kInvalidName},
      {"vertical bar", "a|b.txt", kReadWrite, kAlways, error::kInvalidName},
      {"quotation mark", "a\"b.txt", kReadWrite, kAlways, error::kInvalidName},
      {"refused character in a folder's name", "sub\\a?b\\x.txt", kReadWrite, kAlways,
       error::kInvalidName},
      {"component of 256 bytes", long_component, kReadWrite, kAlways, error::kFilenameExcedRange},
      {"read-only file, write access", "ro.txt", kWrite, kExisting, error::kAccessDenied},
      {"read-only file, both, open always", "RO.TXT", kReadWrite, kAlways, error::kAccessDenied},
      {"read-only file, read access", "ro.txt", kRead, kExisting, 0},
      {"read-only file, identity only", "ro.txt", kNone, kExisting, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(try_open(c.name, c.access, c.disposition), c.expected) << c.what << ": " << c.name;
  }
  // Refused opens made nothing and changed nothing.
  EXPECT_FALSE(target->exists("nofolder"));
  EXPECT_FALSE(target->exists("none.txt"));
  // Several rows opened this file for writing, one of them with kAlways; neither may truncate it.
  EXPECT_EQ(target->contents("file.txt"), "kept");
  EXPECT_EQ(target->contents("ro.txt"), "read only");
}

// (A missing drive is a missing path too, but wine says 2 for it: the POSIX tests hold that.)
TEST_P(FileSystemContract, EmptyNameIsAMissingPath) {
  // Calls the implementation directly, because the open() helper would put base() in front and
  // turn the empty name into the name of a folder.
  FileHandle handle;
  EXPECT_EQ(files->open("", kReadWrite, kShareRead, kAlways, &handle), error::kPathNotFound);
  EXPECT_FALSE(handle.valid());
}

// Checks both sides of kAlways: a missing file is created empty under the spelling given, and an
// existing file is opened without being cut.
TEST_P(FileSystemContract, OpenAlwaysCreatesAnEmptyFileAndKeepsAnExistingOne) {
  target->make_file("old.txt", "old content");
  FileHandle handle;
  ASSERT_EQ(open("New File.txt", kReadWrite, kShareRead, kAlways, &handle), 0u);
  EXPECT_TRUE(target->exists("New File.txt"));
  EXPECT_EQ(target->contents("New File.txt"), "");
  EXPECT_EQ(close(handle), 0u);
  // Made once: another spelling finds it.
  EXPECT_EQ(try_open("NEW FILE.TXT", kRead, kExisting), 0u);

  // The buffer is larger than the 11 bytes of "old content", so a read that started late or a file
  // that had been cut would show up as a different string.
  ASSERT_EQ(open("old.txt", kReadWrite, kShareRead, kAlways, &handle), 0u);
  char buffer[32];
  std::size_t got = 0;
  EXPECT_EQ(files->read(handle, buffer, sizeof buffer, &got), 0u);
  EXPECT_EQ(std::string(buffer, got), "old content");  // kept, read from the start
  EXPECT_EQ(close(handle), 0u);
}

// ---------------------------------------------------------------------------------------------
// Sharing, as the record I/O layer asks for it.

TEST_P(FileSystemContract, ConflictingOpensFailWithSharingViolation) {
  // Both opens share reading only, so two opens conflict as soon as one of them asks for writing
  // and the other asks for any access. The order does not matter: read then read-write fails just
  // like read-write then read.
  target->make_file("shared.txt", "shared");
  const struct {
    unsigned first;
    unsigned second;
    std::uint32_t expected;
  } cases[] = {
      {kReadWrite, kReadWrite, error::kSharingViolation},
      {kWrite, kWrite, error::kSharingViolation},
      {kReadWrite, kRead, error::kSharingViolation},
      {kRead, kReadWrite, error::kSharingViolation},
      {kRead, kRead, 0},
      {kNone, kReadWrite, 0},  // identity-only opens never conflict
      {kReadWrite, kNone, 0},
  };
  for (const auto& c : cases) {
    // Names the row by its two access values in the message of any failure below, since the rows
    // have no description.
    SCOPED_TRACE("first " + std::to_string(c.first) + ", second " + std::to_string(c.second));
    FileHandle first;
    ASSERT_EQ(open("shared.txt", c.first, kShareRead, kExisting, &first), 0u);
    EXPECT_EQ(try_open("SHARED.TXT", c.second, kExisting), c.expected);  // the file, not the name
    EXPECT_EQ(close(first), 0u);
    EXPECT_EQ(try_open("shared.txt", c.second, kExisting), 0u);  // the conflict ends with close
  }
}

// ---------------------------------------------------------------------------------------------
// Handles

TEST_P(FileSystemContract, WriteCutAndReadBack) {
  // Follows the file position through a handle: read, write and set_end_of_file share one
  // position, and a new open starts at 0.
  FileHandle handle;
  ASSERT_EQ(open("round.txt", kReadWrite, kShareRead, kAlways, &handle), 0u);
  std::size_t put = 0;
  EXPECT_EQ(files->write(handle, "hello world", 11, &put), 0u);
  EXPECT_EQ(put, 11u);
  EXPECT_EQ(close(handle), 0u);
  EXPECT_EQ(target->contents("round.txt"), "hello world");

  ASSERT_EQ(open("round.txt", kReadWrite, kShareRead, kAlways, &handle), 0u);
  char buffer[32];
  std::size_t got = 0;
  // Moves the position to 5, which is where the next two calls act: set_end_of_file cuts "hello
  // world" down to "hello", and the write then puts "!" at offset 5, giving 6 bytes.
  EXPECT_EQ(files->read(handle, buffer, 5, &got), 0u);
  EXPECT_EQ(std::string(buffer, got), "hello");
  EXPECT_EQ(files->set_end_of_file(handle), 0u);
  EXPECT_EQ(files->write(handle, "!", 1, &put), 0u);
  // Reading at the end of the file is no error: the code is 0 and the count is 0, which is how a
  // reader recognizes the end.
  EXPECT_EQ(files->read(handle, buffer, sizeof buffer, &got), 0u);
  EXPECT_EQ(got, 0u);  // the end of the file
  EXPECT_EQ(close(handle), 0u);
  EXPECT_EQ(target->contents("round.txt"), "hello!");
}

// Opens the same file with read, write and no access in turn and tries what each does not cover.
// The closing check on the content shows that the refused writes and cuts had no effect.
TEST_P(FileSystemContract, HandleRefusesWhatItsAccessDoesNotAllow) {
  target->make_file("f.txt", "content");
  FileHandle handle;
  // Starts at a value that no call here would deliver, so the check for 0 after the refused write
  // proves that the implementation sets the count even when it fails.
  std::size_t n = 99;
  char buffer[8];

  ASSERT_EQ(open("f.txt", kRead, kShareRead, kExisting, &handle), 0u);
  EXPECT_EQ(files->write(handle, "x", 1, &n), error::kAccessDenied);
  EXPECT_EQ(n, 0u);
  EXPECT_NE(files->set_end_of_file(handle), 0u);  // refused (the code differs by system)
  EXPECT_EQ(close(handle), 0u);

  ASSERT_EQ(open("f.txt", kWrite, kShareRead, kExisting, &handle), 0u);
  EXPECT_EQ(files->read(handle, buffer, sizeof buffer, &n), error::kAccessDenied);
  EXPECT_EQ(close(handle), 0u);

  ASSERT_EQ(open("f.txt", kNone, kShareRead, kExisting, &handle), 0u);
  EXPECT_EQ(files->write(handle, "x", 1, &n), error::kAccessDenied);
  EXPECT_NE(files->set_end_of_file(handle), 0u);
  EXPECT_EQ(close(handle), 0u);

  EXPECT_EQ(target->contents("f.txt"), "content");
}

TEST_P(FileSystemContract, IdentityBelongsToTheFileNotTheName) {
  target->make_folder("data");
  target->make_file("data\\one.txt", "1");
  // Same content and size as one.txt, so an identity derived from those instead of from the file
  // itself would fail the inequality below.
  target->make_file("data\\two.txt", "1");
  const FileIdentity one = identity_of("data\\one.txt");
  // The spellings differ in case, in separator plus trailing dot and blank, and in dot steps; each
  // must lead to the same file.
  for (const char* name : {"DATA\\ONE.TXT", "data/one.txt. ", "data\\..\\data\\.\\one.txt"}) {
    EXPECT_EQ(identity_of(name), one) << name;
  }
  EXPECT_FALSE(identity_of("data\\two.txt") == one);

  FileHandle handle;
  // The identity must not depend on the access: this handle may read and write, while
  // identity_of() opened with none.
  ASSERT_EQ(open("data\\one.txt", kReadWrite, kShareRead, kExisting, &handle), 0u);
  FileIdentity with_access;
  EXPECT_EQ(files->identity(handle, &with_access), 0u);
  EXPECT_EQ(with_access, one);
  EXPECT_EQ(handle.type, FileType::kDisk) << "the type found at the open";
  EXPECT_EQ(files->file_type(handle), FileType::kDisk);
}

// ---------------------------------------------------------------------------------------------
// full_path(): a matter of the name alone.

TEST_P(FileSystemContract, FullPathFoldsTheName) {
  // No row needs its files or folders to exist, and none are made. Folding turns forward slashes
  // into backslashes, resolves dot steps and drops trailing dots and blanks, but keeps letter case
  // and a trailing separator. A step above the root is ignored: in d:\a\..\..\x the first ".."
  // removes a, the second has nothing left to remove, and d:\x remains.
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"@sub\\..\\x.dat", "@x.dat"},
      {"@a/./b\\c.dat", "@a\\b\\c.dat"},
      {"@a\\b\\..", "@a"},
      {"@a\\b\\.", "@a\\b"},
      {"@a\\b\\", "@a\\b\\"},
      {"@x.dat. .", "@x.dat"},
      {"@Mixed\\Case.DAT", "@Mixed\\Case.DAT"},
      {"d:\\a\\..\\..\\x", "d:\\x"},
      {"D:/data/map/exp1.ari", "D:\\data\\map\\exp1.ari"},
      {"d:\\data\\map\\.\\a.ari", "d:\\data\\map\\a.ari"},
  };
  for (const auto& c : cases) {
    const std::string name = at_base(c.name);
    const std::string expected = at_base(c.expected);
    char out[1024];
    const std::size_t length = files->full_path(name.c_str(), out, sizeof out);
    // A result of sizeof out or more means that the name did not fit. The test must stop then,
    // because building the string below would read past the buffer.
    ASSERT_LT(length, sizeof out) << name;
    EXPECT_EQ(std::string(out, length), expected) << name;
    EXPECT_EQ(std::strlen(out), length) << name;
  }
}

// The folded name has 17 characters, so a buffer of 18 just holds it with its terminator, and the
// result is 17 without the terminator. With 8 bytes the result must be at least 8, which is how a
// caller tells a short buffer from success. The check leaves open whether that larger number
// counts the terminator. An empty name gives 0.
TEST_P(FileSystemContract, FullPathTellsTheLengthWhenTheBufferIsShort) {
  const char* name = "d:\\data\\..\\data\\map\\a.ari";
  const std::string expected = "d:\\data\\map\\a.ari";
  std::vector<char> exact(expected.size() + 1);
  EXPECT_EQ(files->full_path(name, exact.data(), exact.size()), expected.size());
  EXPECT_EQ(std::string(exact.data()), expected);
  char short_buffer[8];
  EXPECT_GE(files->full_path(name, short_buffer, sizeof short_buffer), sizeof short_buffer);
  char out[64];
  EXPECT_EQ(files->full_path("", out, sizeof out), 0u);
}

// ---------------------------------------------------------------------------------------------
// Japanese names, and what a name is called for messages

// A name of code page 932 characters reaches the file that the system holds under it, however
// the system spells names, and a file made under it is the system's file of that name.
TEST_P(FileSystemContract, JapaneseNamesReachTheFilesTheSystemHoldsUnderThem) {
  // Kept in a string of its own and joined at run time: written as one literal, the "1" of "1.ari"
  // would be read as another digit of the hexadecimal escape before it.
  const std::string experiment = "\x8E\xC0\x8C\xB1";  // 実験
  target->make_file(experiment + "1.ari", "one");
  EXPECT_EQ(try_open(experiment + "1.ari", kRead, kExisting), 0u);
  // Ignoring case must work on the ASCII letters of the extension while the two-byte characters
  // before them still match.
  EXPECT_EQ(try_open(experiment + "1.ARI", kRead, kExisting), 0u);
  EXPECT_EQ(try_open(experiment + "2.ari", kRead, kExisting), error::kFileNotFound);
  FileHandle handle;
  // The opposite direction: the file is created through the implementation and then looked up by
  // the target's helpers, which work beside it.
  ASSERT_EQ(open(experiment + "sas.sas", kReadWrite, kShareRead, kAlways, &handle), 0u);
  std::size_t put = 0;
  EXPECT_EQ(files->write(handle, "program", 7, &put), 0u);
  EXPECT_EQ(close(handle), 0u);
  EXPECT_TRUE(target->exists(experiment + "sas.sas"));
  EXPECT_EQ(target->contents(experiment + "sas.sas"), "program");
}

// Checks the path shown in messages. The separator may be either slash, since the spelling depends
// on the system, so the cases compare the beginning and the last component rather than the whole
// path.
TEST_P(FileSystemContract, SystemPathLeadsFromTheStartFolder) {
  char folder[1024];
  const std::size_t folder_length = files->start_folder(folder, sizeof folder);
  ASSERT_GT(folder_length, 0u);
  ASSERT_LT(folder_length, sizeof folder);
  EXPECT_EQ(std::strlen(folder), folder_length);
  const std::string start(folder, folder_length);
  const auto ends_with_component = [](const std::string& path, const std::string& last) {
    // Also keeps the index below from wrapping around when the path is no longer than the
    // component.
    if (path.size() <= last.size()) return false;
    const char separator = path[path.size() - last.size() - 1];
    return path.substr(path.size() - last.size()) == last &&
           (separator == '\\' || separator == '/');
  };
  char out[1024];
  // A name without a drive is taken from the start folder.
  std::size_t length = files->system_path("x.dat", out, sizeof out);
  ASSERT_LT(length, sizeof out);
  const std::string relative(out, length);
  // Only the prefix is compared, because a separator may stand between the folder and the name.
  EXPECT_EQ(relative.substr(0, start.size()), start) << relative;
  EXPECT_TRUE(ends_with_component(relative, "x.dat")) << relative;
  // Steps are folded; the name's characters are kept as they are.
  const std::string experiment = "\x8E\xC0\x8C\xB1";  // 実験
  // The folder sub is never created here, so the ".." has to be folded from the name alone.
  const std::string name = at_base("@sub\\..\\" + experiment + "1.ari");
  length = files->system_path(name.c_str(), out, sizeof out);
  ASSERT_LT(length, sizeof out);
  const std::string path(out, length);
  EXPECT_TRUE(ends_with_component(path, experiment + "1.ari")) << path;
  EXPECT_EQ(path.find(".."), std::string::npos) << path;
  char short_buffer[4];
  // Same convention as full_path(): a result not below the buffer's size means that the path did
  // not fit, and 0 answers the empty name.
  EXPECT_GE(files->system_path(name.c_str(), short_buffer, sizeof short_buffer),
            sizeof short_buffer);
  EXPECT_EQ(files->system_path("", out, sizeof out), 0u);
}

// ---------------------------------------------------------------------------------------------
// error_text()

TEST_P(FileSystemContract, ErrorTextIsASentenceOrNothing) {
  // Unlike full_path(), error_text() does not report the length it needs: an unknown code and a
  // buffer that is too small both give 0, so a caller can only treat 0 as having no text.
  char text[1025];
  const std::size_t length = files->error_text(error::kFileNotFound, text, sizeof text);
  // Requires some text in front of the line end, and keeps `text + length - 2` below from pointing
  // before the buffer.
  ASSERT_GT(length, 2u);
  EXPECT_EQ(std::strlen(text), length);
  EXPECT_EQ(std::string(text + length - 2), "\r\n");
  EXPECT_EQ(files->error_text(0x2FFFFFFFu, text, sizeof text), 0u);  // no text for this code
  EXPECT_EQ(files->error_text(error::kFileNotFound, text, 4), 0u);   // does not fit
}

}  // namespace contract
