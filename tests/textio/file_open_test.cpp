/*
 * Exercises the life of a channel: resolving the file name, decoding the status keyword, opening,
 * reconnecting, cutting the file at its position and closing. The tests work on the file set and
 * host of the fixture and watch three things: the returned status, the channel entry and the
 * number of open handles. Failures are met in two ways, depending on the last argument of the
 * call: as a status returned to the caller, or as the end of the run with a report and exit code
 * 1.
 */
#include <cstring>
#include <string>

#include "tests/support/textio_fixture.h"
#include "textio/file_open.h"
#include "textio/free_input.h"

namespace {

using testing_support::TextioTest;

constexpr int kAri = 100;

class FileOpenTest : public TextioTest {
 protected:
  // Passes true as the last argument, so a failure such as 29 comes back as the result. The tests
  // that pass false expect the same kind of failure to end the run.
  int open_old(const std::string& name) {
    return textio::open_channel(kAri, name.data(), name.size(), "old", 3, true);
  }
  textio::channel_entry& channel(int number) { return *textio::find_channel(number); }
  // Reads a list of one integer. The value starts at -1 so that a list that stores nothing can be
  // told from the numbers in the files; the status is kept aside in last_status.
  std::int32_t read_one() {
    std::int32_t value = -1;
    textio::begin_value_list(kAri, true);
    last_status = textio::read_value_item(textio::int32_item(&value), true);
    return value;
  }
  int last_status = 0;
};

// The names with embedded zero bytes carry explicit lengths (12 + 8 + 7 = 27), because a plain
// literal would stop at the first zero. The name ends at that zero, so "sas.sas" behind it is
// dropped, while a blank inside a name stays.
TEST_F(FileOpenTest, ResolveNameTrimsBlanksAndZeroBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"d:\\data\\map\\exp1.ari     ", "d:\\data\\map\\exp1.ari"},
      {"  d:/x.ari", "d:\\x.ari"},
      {std::string("d:\\data\\map\\\0\0\0\0\0\0\0\0sas.sas", 27), "d:\\data\\map\\"},
      {std::string("d:\\a b.ari\0 ", 12), "d:\\a b.ari"},
      {"", ""},
  };
  for (const auto& [name, resolved] : cases) {
    char out[257];
    std::size_t n = textio::resolve_name(name.data(), name.size(), out);
    EXPECT_EQ(std::string(out, n), resolved);
    // The length and the terminating zero have to agree, so the result serves both as a counted
    // and as a C string.
    EXPECT_EQ(std::strlen(out), n);
  }
}

// Case and trailing blanks do not matter, but the whole word has to match: "olds" begins with a
// keyword and still gives 0, as does a blank one.
TEST_F(FileOpenTest, StatusKeywords) {
  EXPECT_EQ(textio::status_keyword_code("old", 3), 1);
  EXPECT_EQ(textio::status_keyword_code("Unknown  ", 9), 4);
  EXPECT_EQ(textio::status_keyword_code("olds", 4), 0);
  EXPECT_EQ(textio::status_keyword_code(" ", 1), 0);
}

// A missing file, a folder in place of a file and a name with a wildcard each have their own
// number. No box may appear, since the caller has asked for the status.
TEST_F(FileOpenTest, FailedOpensAndTheirFailureNumbers) {
  files.put_folder("d:\\data\\map\\dir.ari");
  const std::pair<const char*, int> cases[] = {
      {"d:\\data\\map\\none.ari", 29},
      {"d:\\data\\map\\dir.ari", 9},
      {"d:\\data\\map\\*.ari", 43},
  };
  for (const auto& [name, status] : cases) {
    EXPECT_EQ(open_old(name), status) << name;
    EXPECT_FALSE(channel(kAri).connected);
    EXPECT_EQ(channel(kAri).system_error, 0u) << "a status comes back with nothing kept";
  }
  EXPECT_TRUE(host.boxes.empty());
}

TEST_F(FileOpenTest, SharingViolationIsFailure30WithThePlatformText) {
  files.put("d:\\x.sas", "");
  // Channel 80 keeps the file open, which is what makes the second open on channel 81 fail. The 4
  // is the code that status_keyword_code gives for "Unknown".
  ASSERT_EQ(textio::open_channel(80, "d:\\x.sas", 8, 4, false), 0);
  int code = exit_code_of([&] { textio::open_channel(81, "d:\\x.sas", 8, 4, false); });
  EXPECT_EQ(code, 1);
  ASSERT_EQ(host.boxes.size(), 2u);
  EXPECT_EQ(host.boxes[0].second,
            "valtor: The process cannot access the file because it is being used by another "
            "process.\r\n");
  EXPECT_EQ(report_line(), "valtor: severe (30): open failure, unit 81, file d:\\x.sas");
}

// The file is stored with true as the third argument of put; it must open without a failure, with
// only the read_only mark to show the difference.
TEST_F(FileOpenTest, ReadOnlyFileIsReadNormally) {
  files.put("d:\\r.ari", "42\n", true);
  ASSERT_EQ(open_old("d:\\r.ari"), 0);
  EXPECT_TRUE(channel(kAri).read_only);
  EXPECT_EQ(read_one(), 42);
}

// The first list takes 1 from the first line. If the second open reset the position, the next
// value would be 1 again instead of 2.
TEST_F(FileOpenTest, ReconnectingTheSameFileKeepsThePosition) {
  files.put("d:\\data\\map\\exp1.ari", "1 abc\n2\n3\n");
  files.put("d:\\data\\map\\exp2.ari", "20\n");
  ASSERT_EQ(open_old("d:\\data\\map\\exp1.ari     "), 0);
  read_one();
  EXPECT_EQ(last_status, 0);
  // Another spelling of the same file: nothing changes, the next list reads the next line.
  ASSERT_EQ(open_old("D:\\DATA\\map\\EXP1.ARI"), 0);
  EXPECT_STREQ(channel(kAri).file_name, "d:\\data\\map\\exp1.ari");
  EXPECT_EQ(read_one(), 2);
  // Another file: the old connection is closed and the new file read from its beginning.
  ASSERT_EQ(open_old("d:\\data\\map\\exp2.ari"), 0);
  // One handle, not two: the connection to exp1.ari must be gone once exp2.ari is open.
  EXPECT_EQ(files.open_handles(), 1);
  EXPECT_EQ(read_one(), 20);
  // A missing file: the old connection is closed, 29, unconnected.
  EXPECT_EQ(open_old("d:\\data\\map\\exp3.ari"), 29);
  EXPECT_FALSE(channel(kAri).connected);
  EXPECT_EQ(files.open_handles(), 0);
}

TEST_F(FileOpenTest, CloseAndEndOfFile) {
  EXPECT_EQ(textio::close_channel(kAri, false), 0) << "closing an unconnected channel";
  files.put("d:\\x.sas", "0123456789");
  ASSERT_EQ(textio::open_channel(80, "d:\\x.sas", 8, 4, false), 0);
  char buffer[4];
  std::size_t got = 0;
  files.read(channel(80).handle, buffer, 4, &got);  // move the position to 4
  // Cuts the file at its current position: the four bytes read above leave "0123" of the ten.
  EXPECT_EQ(textio::mark_end_of_file(80, false), 0);
  EXPECT_EQ(files.contents("d:\\x.sas"), "0123");
  EXPECT_EQ(textio::close_channel(80, false), 0);
  EXPECT_FALSE(channel(80).connected);
  EXPECT_EQ(files.open_handles(), 0);
}

TEST_F(FileOpenTest, RefusedEndOfFileAndCloseEndTheRun) {
  const std::pair<bool, const char*> cases[] = {
      {true, "valtor: severe (33): ENDFILE error, unit 80, file d:\\x.sas"},
      {false, "valtor: severe (28): CLOSE error, unit 80, file d:\\x.sas"},
  };
  for (const auto& [end_of_file, report] : cases) {
    // gtest calls SetUp once per test, so the loop calls it again to begin each case afresh after
    // a run that has ended.
    SetUp();
    ASSERT_EQ(textio::open_channel(80, "d:\\x.sas", 8, 4, false), 0);
    // Just one of the two operations is made to fail in a case, so the report shows which of them
    // ended the run. With end_of_file set, mark_end_of_file ends it and close_channel is not
    // reached.
    files.fail_set_end = end_of_file ? 112 : 0;
    files.fail_close = end_of_file ? 0 : 6;
    int code = exit_code_of([&] {
      if (end_of_file) textio::mark_end_of_file(80, false);
      textio::close_channel(80, false);
    });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(report_line(), report);
    EXPECT_EQ(host.boxes.size(), 2u) << "the platform's text comes first";
  }
}

// Nothing has been put on the file set here. The name is 25 characters long with its three blanks,
// and the report must show it without them.
TEST_F(FileOpenTest, MissingFolderOfTheSasFileEndsTheRun) {
  int code = exit_code_of(
      [&] { textio::open_channel(80, "d:\\data\\map\\expsas.sas   ", 25, 1, false); });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(report_line(),
            "valtor: severe (29): file not found, unit 80, file d:\\data\\map\\expsas.sas");
}

}  // namespace
