/*
 * Checks the exact bytes that free-form and fixed-format records leave on the console host and in
 * a file on unit 80. A free-form record is begun, given its items one by one and ended, while a
 * fixed one is a single call; unit 80 has to be opened before either. The failure tests make the
 * fixture's fakes refuse a write, then compare the exit code and the report line.
 */
#include <string>
#include <vector>

#include "tests/support/textio_fixture.h"
#include "textio/file_open.h"
#include "textio/record_output.h"

namespace {

using testing_support::TextioTest;

class RecordOutputTest : public TextioTest {
 protected:
  // A failed ASSERT returns from this helper only; the calling test goes on.
  void open_sas() { ASSERT_EQ(textio::open_channel(80, "d:\\out.sas", 10, 4, false), 0); }
  std::string sas() const { return files.contents("d:\\out.sas"); }
};

// The flag selects which of the other two fields is used; T and N fill the unused one with a blank
// value.
struct Item {
  bool number;
  std::string text;
  std::int16_t value;
};
Item T(std::string text) { return {false, std::move(text), 0}; }
Item N(std::int16_t value) { return {true, "", value}; }

TEST_F(RecordOutputTest, FreeFormRecords) {
  struct Case {
    std::vector<Item> items;
    std::string bytes;
  };
  // Too long even for an empty line, so it is cut: 79 characters after the leading blank, then 21
  // after another.
  const std::string hundred(100, 'a');
  // Numbers take seven columns. Text gets one blank before it at the start of a line or after a
  // number, none after other text. A line holds 80 columns, and an item that does not fit moves
  // whole to the next: 1 + 72 + 7 = 80 stays, 1 + 75 + 7 = 83 wraps.
  const Case cases[] = {
      {{T("data d;")}, " data d;\r\n"},
      {{T("")}, " \r\n"},
      {{T(" ")}, "  \r\n"},
      {{T(""), T("")}, " \r\n"},
      {{T("ab"), T("cd")}, " abcd\r\n"},
      {{T("title 'No."), N(7), T("';")}, " title 'No.      7 ';\r\n"},
      {{T("title 'No."), N(60), T("';")}, " title 'No.     60 ';\r\n"},
      {{N(7)}, "      7\r\n"},
      {{N(-32768)}, " -32768\r\n"},
      {{N(-1), N(0), N(32767)}, "     -1      0  32767\r\n"},
      {{N(1), T("")}, "      1 \r\n"},
      {{T(hundred)}, " " + std::string(79, 'a') + "\r\n " + std::string(21, 'a') + "\r\n"},
      {{T(std::string(75, 'b')), N(5)}, " " + std::string(75, 'b') + "\r\n      5\r\n"},
      {{T(std::string(72, 'b')), N(5)}, " " + std::string(72, 'b') + "      5\r\n"},
      {{T(std::string(79, 'c'))}, " " + std::string(79, 'c') + "\r\n"},
      {{T(std::string(70, 'c')), T(std::string(10, 'd'))},
       " " + std::string(70, 'c') + "\r\n " + std::string(10, 'd') + "\r\n"},
      {{T(std::string(70, 'c')), T(std::string(9, 'd'))},
       " " + std::string(70, 'c') + std::string(9, 'd') + "\r\n"},
  };
  for (const Case& c : cases) {
    // Records left from the row before would otherwise be joined into this row's bytes.
    SetUp();
    textio::begin_free_record(textio::kPrintChannel);
    for (const Item& item : c.items) {
      if (item.number) {
        textio::put_int16_item(item.value);
      } else {
        textio::put_text_item(item.text.data(), item.text.size());
      }
    }
    textio::end_free_record();
    std::string all;
    for (const std::string& record : host.records) all += record;
    EXPECT_EQ(all, c.bytes);
    for (const std::string& record : host.records) {
      // 80 columns plus CR LF, so a wrapped line has to arrive as a record of its own.
      EXPECT_LE(record.size(), 82u);
      EXPECT_EQ(record.substr(record.size() - 2), "\r\n");
    }
  }
}

TEST_F(RecordOutputTest, FixedFormatPairs) {
  // Each value is right-aligned in six columns with no separator. One needing more, sign included,
  // becomes six asterisks: -99999 fits, -100000 does not.
  const std::pair<std::pair<std::int32_t, std::int32_t>, const char*> cases[] = {
      {{0, -35}, "     0   -35\r\n"},
      {{1234567, 12}, "******    12\r\n"},
      {{0, 0}, "     0     0\r\n"},
      {{999999, -99999}, "999999-99999\r\n"},
      {{-99999, 999999}, "-99999999999\r\n"},
      {{1000000, -100000}, "************\r\n"},
      {{INT32_MIN, INT32_MAX}, "************\r\n"},
  };
  open_sas();
  std::string expected;
  for (const auto& [pair, bytes] : cases) {
    textio::write_fixed_record(80, pair.first, pair.second);
    expected += bytes;
  }
  EXPECT_EQ(sas(), expected);
  // Must match the number of rows in the table.
  EXPECT_EQ(files.write_calls, 7) << "one write per record";
}

TEST_F(RecordOutputTest, FirstRecordCutsAnOlderLongerFile) {
  files.put("d:\\out.sas", std::string(5000, 'x'));
  open_sas();
  EXPECT_EQ(sas().size(), 5000u) << "the old content stays until the first record";
  textio::begin_free_record(80);
  textio::put_text_item("run;", 4);
  textio::end_free_record();
  EXPECT_EQ(sas(), " run;\r\n");
  // A second record is added after the first, so the cut happens only once.
  textio::write_fixed_record(80, 1, 2);
  EXPECT_EQ(sas(), " run;\r\n     1     2\r\n");
}

TEST_F(RecordOutputTest, ReadOnlyFileFailsAtTheFirstRecordAndStaysUnchanged) {
  files.put("d:\\out.sas", "old content\r\n", true);
  open_sas();
  // Opening succeeded above; the failure comes when the record begins, before any item is put.
  int code = exit_code_of([&] { textio::begin_free_record(80); });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(report_line(),
            "valtor: severe (47): write to READONLY file, unit 80, file d:\\out.sas");
  EXPECT_EQ(sas(), "old content\r\n");
  EXPECT_EQ(files.open_handles(), 0) << "the end of the run releases the file";
}

TEST_F(RecordOutputTest, RefusedWritesAreFailure38AfterThePlatformText) {
  struct Case {
    std::uint32_t write_error, cut_error;
    std::size_t boxes;
  };
  for (const Case& c : {Case{112, 0, 2}, Case{0, 112, 2}, Case{1117, 0, 2}}) {
    SetUp();
    open_sas();
    textio::write_fixed_record(80, 1, 1);  // cuts the file: the cut is spent
    // Only a file without a record yet is still to be cut, so this case opens afresh and skips the
    // record above.
    if (c.cut_error != 0) {
      SetUp();
      open_sas();
    }
    // Set only now, so that the opening and the first record succeed; zero leaves that operation
    // working.
    files.fail_write = c.write_error;
    files.fail_set_end = c.cut_error;
    int code = exit_code_of([&] { textio::write_fixed_record(80, 2, 2); });
    EXPECT_EQ(code, 1);
    ASSERT_EQ(host.boxes.size(), c.boxes);
    const std::string platform_box = host.boxes[0].second;
    if (c.write_error == 1117) {
      EXPECT_EQ(platform_box, "valtor: FormatMessage failed for sysmem message number 1117");
    } else {
      EXPECT_EQ(platform_box, "valtor: There is not enough space on the disk.\r\n");
    }
    EXPECT_EQ(host.boxes[0].first, "Orvane run-time error ");
    EXPECT_EQ(report_line(), "valtor: severe (38): error during write, unit 80, file d:\\out.sas");
  }
}

TEST_F(RecordOutputTest, ConsoleTakingFewerBytesIsFailure38) {
  // The record is 8 bytes, a blank, hello and CR LF, so a count of 3 is a short write.
  host.take_limit = 3;
  int code = exit_code_of([&] {
    textio::begin_free_record(textio::kTypeChannel);
    textio::put_text_item("hello", 5);
    textio::end_free_record();
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(report_line(), "valtor: severe (38): error during write, unit -2, file CONOUT$");
}

}  // namespace
