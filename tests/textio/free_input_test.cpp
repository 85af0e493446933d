/*
 * Checks how value lists in free format are read: which spellings integer, real and text items
 * accept, which status ends a list, and where the next list on the same channel goes on. The file
 * tests put text into the in-memory file system, connect it to a channel and run one list of items
 * over it, stopping at the first nonzero status. In these tables 59 marks a malformed value, 64 a
 * value the item or repeat count cannot take, and -1 the end of the file. The typed-input tests
 * take lines from the fake console instead and ask for no status, so an error there ends the run
 * with a report box and a thrown RunEnded.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/textio_fixture.h"
#include "textio/file_open.h"
#include "textio/free_input.h"

namespace {

using testing_support::TextioTest;
using textio::Item;

constexpr int kFile = 100;

// Needs a fresh SetUp() before each open(): SetUp() empties the channel table and replaces the
// file system, which also clears injected failures and the read chunk size.
class FreeInputTest : public TextioTest {
 protected:
  void open(const std::string& content) {
    files.put("d:\\in.txt", content);
    // The numbers after the two strings are their lengths: "d:\in.txt" has 9 characters, "old" has
    // 3. A failed ASSERT marks the test as failed but returns only from open(), not from the test
    // that called it.
    ASSERT_EQ(textio::open_channel(kFile, "d:\\in.txt", 9, "old", 3, true), 0);
  }
  // One value list of `items` on the file channel, status wanted; the status that ended it.
  int read(std::initializer_list<Item> items) {
    // With true, an error comes back as a status; the typed-input tests pass false, and there the
    // same errors end the run.
    textio::begin_value_list(kFile, true);
    std::size_t n = 0;
    for (const Item& item : items) {
      // The second argument is true for the last item only. After an error the loop returns at
      // once, so the last item may never be announced, and the next begin_value_list() has to cope
      // with that. A slash gives status 0, so the items after it are still passed and keep their
      // contents.
      int status = textio::read_value_item(item, ++n == items.size());
      if (status != 0) return status;
    }
    return 0;
  }
};

// Shared by the 32-bit and 16-bit tables, which is why the value is held in the wider type.
struct IntCase {
  const char* input;
  int status;
  std::int32_t value;  // when status is 0
};

TEST_F(FreeInputTest, Int32Values) {
  const IntCase cases[] = {
      {"12", 0, 12},
      {"+7", 0, 7},
      {"-2147483648", 0, INT32_MIN},
      {"12.9", 0, 12},
      {"-12.9", 0, -12},
      {"1e3", 0, 1000},
      {"1.5D1", 0, 15},
      {"t", 0, -1},
      {"true", 0, -1},
      {".t.", 0, -1},
      {"f", 0, 0},
      {"F,", 0, 0},
      {"1+2", 64, 0},
      {"2147483648", 64, 0},
      {"1e10", 64, 0},
      {"-3e9", 64, 0},
      {"'5'", 64, 0},
      {"12abc", 59, 0},
      {"abc", 59, 0},
      {"\x82\x50\x82\x51", 59, 0},  // full-width digits
      {")", 59, 0},
      {"1.2.3", 59, 0},
      {"--1", 59, 0},
      {"1e+", 59, 0},
      {"5-", 59, 0},
      {"NaN", 59, 0},
      {"5\r6", 59, 0},  // a carriage return that does not end a line is data
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.input);
    // Starts the case afresh; otherwise the channel would still be connected to the file of the
    // case before.
    SetUp();
    open(std::string(c.input) + "\n");
    // 777 is the result of no case, so finding it afterwards shows that nothing was stored.
    std::int32_t value = 777;
    EXPECT_EQ(read({textio::int32_item(&value)}), c.status);
    if (c.status == 0) {
      EXPECT_EQ(value, c.value);
    }
    if (c.status == 59) {
      EXPECT_EQ(value, 777) << "a malformed value leaves the item unchanged";
    }
  }
}

// The limits are those of the item, not of the number's spelling: 4e4 is 40000, above 32767, and
// gives 64 just as the plain digits do.
TEST_F(FreeInputTest, Int16Range) {
  const IntCase cases[] = {
      {"12", 0, 12},    {"-32768", 0, -32768}, {"32767", 0, 32767}, {"32768", 64, 0},
      {"40000", 64, 0}, {"-32769", 64, 0},     {"4e4", 64, 0},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.input);
    SetUp();
    open(std::string(c.input) + "\n");
    std::int16_t value = 5;
    EXPECT_EQ(read({textio::int16_item(&value)}), c.status);
    if (c.status == 0) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// The expected value is kept as its bit pattern, so that a negative zero differs from a positive
// one.
struct RealCase {
  const char* input;
  int status;
  std::uint32_t bits;
};

// Values are rounded to the nearest float: 16777217 is 2^24 + 1, halfway between two floats, and
// goes to the even one, 16777216. Too small a value becomes zero and keeps its sign, so -1e-50
// gives 0x80000000, while 1e-40 survives as a subnormal. Too large a value, such as 1e39, gives
// 64. An exponent letter without digits is accepted (1.5E), but names such as NaN and inf are
// malformed.
TEST_F(FreeInputTest, Real32Values) {
  const RealCase cases[] = {
      {"5", 0, std::bit_cast<std::uint32_t>(5.0f)},
      {"1.5E", 0, std::bit_cast<std::uint32_t>(1.5f)},
      {"1.5D2", 0, std::bit_cast<std::uint32_t>(150.0f)},
      {"1.5q2", 0, std::bit_cast<std::uint32_t>(150.0f)},
      {"1.5+3", 0, std::bit_cast<std::uint32_t>(1500.0f)},
      {"2-1", 0, std::bit_cast<std::uint32_t>(0.2f)},
      {"+.5", 0, std::bit_cast<std::uint32_t>(0.5f)},
      {"1.e2", 0, std::bit_cast<std::uint32_t>(100.0f)},
      {"T", 0, std::bit_cast<std::uint32_t>(-1.0f)},
      {"false", 0, 0},
      {"0.1", 0, 0x3DCCCCCD},
      {"16777217", 0, std::bit_cast<std::uint32_t>(16777216.0f)},
      {"1e-50", 0, 0},
      {"-1e-50", 0, 0x80000000},
      {"1e-40", 0, std::bit_cast<std::uint32_t>(1e-40f)},
      {"1e39", 64, 0},
      {"-3.5e38", 64, 0},
      {"1e99999999999999999999", 64, 0},
      {"NaN", 59, 0},
      {"Infinity", 59, 0},
      {"inf", 59, 0},
      {"-inf", 59, 0},
      {".", 59, 0},
      {"-", 59, 0},
      {"e5", 59, 0},
      {"1e5.5", 59, 0},
      {"1e5e5", 59, 0},
      {"(1,2)", 59, 0},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.input);
    SetUp();
    open(std::string(c.input) + "\n");
    float value = 9.0f;
    EXPECT_EQ(read({textio::real32_item(&value, 1)}), c.status);
    if (c.status == 0) {
      // A comparison of the floats themselves would take -0.0 and 0.0 as equal and miss a lost
      // sign.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(value), c.bits);
    }
  }
}

struct TextCase {
  const char* lines;
  int status;
  const char* field;  // 8 bytes
};

// A short text is padded with blanks and a long one cut to the 8 bytes of the field. Outside
// quotes a blank or slash ends the text; inside them a doubled quote stands for one, and a line
// end adds nothing, so 'ab and cd' on two lines give "abcd". A quote that is never closed runs
// into the end of the file and gives -1.
TEST_F(FreeInputTest, TextValues) {
  const std::string long_2049(2049, 'x');
  const std::string long_2050(2050, 'x');
  const TextCase cases[] = {
      {"abc\n", 0, "abc     "},
      {"'ab cd'\n", 0, "ab cd   "},
      {"ab cd\n", 0, "ab      "},
      {"123456789\n", 0, "12345678"},
      {"'it''s'\n", 0, "it's    "},
      {"\"say \"\"hi\"\"\"\n", 0, "say \"hi\""},
      {"''\n", 0, "        "},
      {"'ab\ncd'\n", 0, "abcd    "},
      {"'ab\n\ncd'\n", 0, "abcd    "},
      {"\n   \n\t\nxyz\n", 0, "xyz     "},
      {"a'b(c*\n", 0, "a'b(c*  "},
      {"ab/cd\n", 0, "ab      "},
      {"T\n", 0, "T       "},
      {"2*ab\n", 59, "????????"},
      {"'open\n", -1, "????????"},
      {"\x1A\nabc\n", -1, "????????"},
      {"", -1, "????????"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.lines);
    SetUp();
    open(c.lines);
    // The field has no terminating NUL, so it is compared by its length. The question marks show
    // whether a failed read has touched it.
    char field[8];
    std::memset(field, '?', 8);
    EXPECT_EQ(read({textio::text_item(field, 8)}), c.status);
    EXPECT_EQ(std::string(field, 8), c.field);
  }
  // The longest text accepted is 2049 bytes, far more than the field holds; one byte more gives
  // 59. The limit is the same with and without quotes, so the quotes do not count toward it.
  for (const auto& [value, status] : {std::pair{long_2049, 0}, std::pair{long_2050, 59}}) {
    for (bool quoted : {false, true}) {
      SetUp();
      open(quoted ? "'" + value + "'\n" : value + "\n");
      char field[8] = {};
      EXPECT_EQ(read({textio::text_item(field, 8)}), status) << value.size() << quoted;
    }
  }
}

// A null value leaves its item as it was. Whether a comma at the start of a line makes one depends
// on the line before: in "5\n,6" it only separates 5 from 6, but in "5,\n,6" the first comma has
// already done so, and the second item stays null. A count with nothing after the star stands for
// that many nulls, so "2*,5" skips two items and stores 5 in the third.
TEST_F(FreeInputTest, NullValuesAndCommas) {
  struct Case {
    const char* lines;
    std::vector<std::int32_t> expected;  // three items, each starting at 0
  };
  const Case cases[] = {
      {"1,,3\n", {1, 0, 3}},       {",5,6\n", {0, 5, 6}},
      {"5\n,6\n7\n", {5, 6, 7}},  // a comma opening a line after a value separates
      {"5,\n,6\n", {5, 0, 6}},    // after a line that ended with a comma it is null
      {"1 , 2 ,\t3\n", {1, 2, 3}}, {",,,\n", {0, 0, 0}},
      {"1 2 /\n9\n", {1, 2, 0}},                         // a slash ends the list
      {"/\n", {0, 0, 0}},          {"3*\n", {0, 0, 0}},  // three null values
      {"2*,5\n", {0, 0, 5}},       {"2* 5\n", {0, 0, 5}},
      {"3*7\n", {7, 7, 7}},        {"0*5 6 7\n", {5, 6, 7}},  // a count of 0 or less gives one copy
      {"-2*5 6 7\n", {5, 6, 7}},   {"2*t 4\n", {-1, -1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    SetUp();
    open(c.lines);
    // The starting zeros are what the expected lists show for null values and for items after a
    // slash.
    std::int32_t v[3] = {0, 0, 0};
    EXPECT_EQ(
        read({textio::int32_item(&v[0]), textio::int32_item(&v[1]), textio::int32_item(&v[2])}), 0);
    EXPECT_EQ(std::vector<std::int32_t>(v, v + 3), c.expected);
  }
}

// A run of reals for one array item: the null values among them keep their elements.
TEST_F(FreeInputTest, NullValuesInARunOfReals) {
  struct Case {
    const char* lines;
    std::vector<float> expected;  // three elements, each starting at -7
  };
  const Case cases[] = {
      {"1,,3\n", {1, -7, 3}},   {",2,3\n", {-7, 2, 3}}, {"1 , ,3\n", {1, -7, 3}},
      {"1,\n,3\n", {1, -7, 3}},  // a comma opening a line after one that ended with a comma
      {"1,,,\n", {1, -7, -7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    SetUp();
    open(c.lines);
    float v[3] = {-7, -7, -7};
    // One item of three elements, not three items: the null values have to be stepped over within
    // the item.
    EXPECT_EQ(read({textio::real32_item(v, 3)}), 0);
    EXPECT_EQ(std::vector<float>(v, v + 3), c.expected);
  }
}

// A slash ends its own list only: the next list on the channel reads its values.
TEST_F(FreeInputTest, ASlashEndsOnlyItsOwnList) {
  // The first list takes 1 and ends at the slash, the second must find 5 and 6 on the next line.
  // If the slash were remembered beyond its list, the second would leave both items unchanged.
  open("1 /\n5 6\n7.5 /\n8.5 9.5\n");
  std::int32_t a = 0, b = 0;
  ASSERT_EQ(read({textio::int32_item(&a), textio::int32_item(&b)}), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  ASSERT_EQ(read({textio::int32_item(&a), textio::int32_item(&b)}), 0);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 6);
  // The same for a run of reals.
  float v[2] = {-7, -7};
  ASSERT_EQ(read({textio::real32_item(v, 2)}), 0);
  EXPECT_EQ(std::vector<float>(v, v + 2), (std::vector<float>{7.5f, -7}));
  ASSERT_EQ(read({textio::real32_item(v, 2)}), 0);
  EXPECT_EQ(std::vector<float>(v, v + 2), (std::vector<float>{8.5f, 9.5f}));
}

// A count must be a whole number that fits: 1.5 and 99999999999 give 64. In "2*'x'" the count is
// good, but a quoted text cannot fill an integer item, which is also 64. A second star or a
// parenthesis is malformed and gives 59.
TEST_F(FreeInputTest, RepeatCountErrors) {
  const std::pair<const char*, int> cases[] = {
      {"1.5*2\n", 64}, {"99999999999*2\n", 64}, {"2*3*4\n", 59}, {"2*'x'\n", 64}, {"2*)\n", 59},
  };
  for (const auto& [lines, status] : cases) {
    SCOPED_TRACE(lines);
    SetUp();
    open(lines);
    std::int32_t a = 0, b = 0;
    EXPECT_EQ(read({textio::int32_item(&a), textio::int32_item(&b)}), status);
  }
}

// The first item uses one copy and the second takes the one left over, without reading further
// input.
TEST_F(FreeInputTest, RepeatedTextForTwoItems) {
  open("2*'ab'\n");
  char first[3], second[3];
  EXPECT_EQ(read({textio::text_item(first, 3), textio::text_item(second, 3)}), 0);
  EXPECT_EQ(std::string(first, 3), "ab ");
  EXPECT_EQ(std::string(second, 3), "ab ");
}

// The ARI file's list: four int32 items, then two real32 arrays of 64 elements.
class AriListTest : public FreeInputTest {
 protected:
  // The list wants 4 + 64 + 64 = 132 values in all.
  int read_ari() {
    return read({textio::int32_item(&header[0]), textio::int32_item(&header[1]),
                 textio::int32_item(&header[2]), textio::int32_item(&header[3]),
                 textio::real32_item(first, 64), textio::real32_item(second, 64)});
  }
  // SetUp() does not touch the arrays, so they are filled again for each case before the list is
  // read; -7 occurs in none of the inputs.
  void fill(float value) {
    for (float& f : first) f = value;
    for (float& f : second) f = value;
  }
  std::int32_t header[4] = {};
  float first[64];
  float second[64];
};

// The separator also follows the last value: values(1, 3, " ") gives "1.5 2.5 3.5 ". Halves of
// this size are exact as floats, so the tests can compare with ==.
std::string values(int from, int to, const char* separator) {
  std::string text;
  for (int i = from; i <= to; ++i) text += std::to_string(i) + ".5" + separator;
  return text;
}

// Blanks, line ends and commas separate alike, and blank lines after a closing comma add no null
// value. The last layout has two values too many, which the list leaves unread.
TEST_F(AriListTest, LayoutDoesNotMatter) {
  const std::string layouts[] = {
      "1 2 3 4 " + values(1, 128, " ") + "\n",
      "1\n2\n3\n4\n" + values(1, 128, "\r\n"),
      "1,2,3,4,\n\n   \n" + values(1, 64, ",") + "\n\n" + values(65, 128, " , "),
      "1 2 3 4 " + values(1, 128, " "),  // no line feed at the end
      "1 2 3 4 " + values(1, 128, " ") + "\n999 999\n",
  };
  for (const std::string& layout : layouts) {
    SCOPED_TRACE(layout.substr(0, 40));
    SetUp();
    open(layout);
    fill(-7.0f);
    ASSERT_EQ(read_ari(), 0);
    EXPECT_EQ(header[3], 4);
    // Element k of the series holds k + 1.5, so the ends of both arrays (1.5, 64.5, 65.5, 128.5)
    // show that no value was lost or read twice.
    EXPECT_EQ(first[0], 1.5f);
    EXPECT_EQ(first[63], 64.5f);
    EXPECT_EQ(second[0], 65.5f);
    EXPECT_EQ(second[63], 128.5f);
  }
}

TEST_F(AriListTest, EndOfFileKeepsWhatTheListDidNotReach) {
  // 100 values: the four header values and 96 reals.
  open("1 2 3 4\n" + values(1, 96, " ") + "\n");
  fill(-7.0f);
  EXPECT_EQ(read_ari(), -1);
  EXPECT_EQ(first[63], 64.5f);
  // 96 reals fill the first array and 32 elements of the second, so index 31 is the last one
  // stored and index 32 the first one kept.
  EXPECT_EQ(second[31], 96.5f);
  EXPECT_EQ(second[32], -7.0f);
  EXPECT_EQ(second[63], -7.0f);
  EXPECT_EQ(header[3], 4);

  SetUp();
  open("1 2 3 4\n" + values(1, 96, " ") + "/ 5 5 5\n");
  fill(-7.0f);
  EXPECT_EQ(read_ari(), 0) << "a slash ends the list with status 0";
  EXPECT_EQ(second[31], 96.5f);
  EXPECT_EQ(second[32], -7.0f);

  SetUp();
  open("1 2 3 4\n\x1A\n" + values(1, 128, " ") + "\n");
  fill(-7.0f);
  EXPECT_EQ(read_ari(), -1) << "a line of 0x1A is the end of the file";
  EXPECT_EQ(first[0], -7.0f);
}

TEST_F(AriListTest, RepeatCountsAcrossItemsAndArrays) {
  open("1 2 3 4 128*0\n");
  fill(-7.0f);
  ASSERT_EQ(read_ari(), 0);
  EXPECT_EQ(first[0], 0.0f);
  EXPECT_EQ(second[63], 0.0f);

  SetUp();
  // 2 + 3 + 3 + 1 + 123 = 132 values; the copies of 0.5 run from the header into the series.
  open("1 2 3*0.5 3* 0.5 " + values(1, 123, " ") + "\n");
  fill(-7.0f);
  // "3*0.5" fills header[2], header[3] and first[0]; "3*" followed by a blank skips first[1] to
  // first[3]; the single 0.5 goes to first[4]. The 123 values then take first[5] to first[63] (1.5
  // to 59.5) and the whole second array (60.5 to 123.5).
  ASSERT_EQ(read_ari(), 0);
  EXPECT_EQ(header[1], 2);
  EXPECT_EQ(header[2], 0) << "0.5 truncated for an integer item";
  EXPECT_EQ(header[3], 0);
  EXPECT_EQ(first[0], 0.5f);
  EXPECT_EQ(first[1], -7.0f) << "null values keep the contents";
  EXPECT_EQ(first[3], -7.0f);
  EXPECT_EQ(first[4], 0.5f);
  EXPECT_EQ(first[5], 1.5f);
  EXPECT_EQ(second[63], 123.5f);
}

// The ten values before "abc" stay stored. The rest of the bad line is dropped, so the next list
// reads 11 and not 7.5.
TEST_F(AriListTest, BadValueEndsTheListAndTheNextListStartsOnTheNextLine) {
  open("1 2 3 4\n" + values(1, 10, " ") + "abc 7.5 7.5\n" + "11 12 13 14\n");
  fill(-7.0f);
  EXPECT_EQ(read_ari(), 59);
  EXPECT_EQ(first[9], 10.5f);
  EXPECT_EQ(first[10], -7.0f);
  std::int32_t next = 0;
  EXPECT_EQ(read({textio::int32_item(&next)}), 0);
  EXPECT_EQ(next, 11);
}

// Each list takes one value and drops the rest of its line: 1 from "1 2 3", 4 from "4 5", then 6.
// The lines already read ahead must survive from list to list; the fourth list finds the end of
// the file.
TEST_F(FreeInputTest, ListsKeepReadAheadAndDropTheRestOfTheLine) {
  open("1 2 3\n4 5\n6\n");
  std::int32_t a = 0;
  for (int expected : {1, 4, 6}) {
    ASSERT_EQ(read({textio::int32_item(&a)}), 0);
    EXPECT_EQ(a, expected);
  }
  EXPECT_EQ(read({textio::int32_item(&a)}), -1);
}

// Each long line has 40000 values of 5 bytes, 200000 bytes in all. The second list asks for one
// value more, the 7 at the end of its line; a value lost or split on the way would move the 7 to
// another element.
TEST_F(FreeInputTest, LinesLongerThanTheBuffer) {
  std::string line;
  for (int i = 0; i < 40000; ++i) line += "1.25 ";
  std::vector<float> big(40001, 0.0f);
  open(line + "\n" + line + "7\n8\n");
  ASSERT_EQ(read({textio::real32_item(big.data(), 40000)}), 0);
  EXPECT_EQ(big[39999], 1.25f);
  ASSERT_EQ(read({textio::real32_item(big.data(), 40001)}), 0);
  EXPECT_EQ(big[40000], 7.0f);
  std::int32_t last = 0;
  ASSERT_EQ(read({textio::int32_item(&last)}), 0);
  EXPECT_EQ(last, 8);
}

// A line longer than the record limit is read in parts, each up to its last blank within the
// limit: the values on either side of a part's end are read whole, a quoted text keeps its blank
// there, and the next line follows. A value longer than the limit, and a list that begins inside
// such a line, give 22; a channel connected anew reads its file afresh.
TEST_F(FreeInputTest, ALineBeyondTheRecordLimitIsReadInPartsWithoutCuttingAValue) {
  // "1 ", then values of 8 bytes each: the limit falls inside the value after the first 131071.
  std::string line = "1 ";
  while (line.size() < 2 * textio::kRecordLimit + 1000) line += "12345.5 ";
  // Leaves out the leading "1 " and divides by the 8 bytes of "12345.5 ". The line is longer than
  // two record limits, so the list crosses at least two ends of parts.
  const std::size_t count = (line.size() - 2) / 8;
  std::vector<float> reals(count, -7.0f);
  std::int32_t first = 0;
  std::int32_t next = 0;
  open(line + "\n9\n");
  ASSERT_EQ(read({textio::int32_item(&first), textio::real32_item(reals.data(), count)}), 0);
  EXPECT_EQ(first, 1);
  // A value cut at the end of a part would be read as two other numbers, and fewer than count
  // elements would hold 12345.5.
  EXPECT_EQ(std::count(reals.begin(), reals.end(), 12345.5f), static_cast<long>(count));
  ASSERT_EQ(read({textio::int32_item(&next)}), 0);
  EXPECT_EQ(next, 9);

  // The last blank within the limit inside a quoted text of 102 bytes.
  SetUp();
  // The blanks, the quote, the x and its blank end 50 bytes short of the limit, which therefore
  // falls among the y's. The last blank before it is the one inside the quotes, so the text is
  // split just there and has to be joined again with that blank.
  std::string text_line(textio::kRecordLimit - 53, ' ');
  text_line += "'x " + std::string(100, 'y') + "' 5\n";
  char field[102];
  open(text_line);
  ASSERT_EQ(read({textio::text_item(field, sizeof field), textio::int32_item(&next)}), 0);
  EXPECT_EQ(std::string(field, sizeof field), "x " + std::string(100, 'y'));
  EXPECT_EQ(next, 5);

  SetUp();
  // One digit more than the limit and no blank before it: there is no place to end a part.
  open(std::string(textio::kRecordLimit + 1, '7') + " 8\n");
  EXPECT_EQ(read({textio::int32_item(&next)}), 22);

  // The first list stops inside the line: none gets past it.
  SetUp();
  open(line + "\n9\n");
  ASSERT_EQ(read({textio::int32_item(&first)}), 0);
  EXPECT_EQ(read({textio::int32_item(&next)}), 22);
  // Closing and connecting the same channel number again must drop what is left of the long line;
  // otherwise the next list would give 22 once more.
  ASSERT_EQ(textio::close_channel(kFile, true), 0);
  files.put("d:\\next.txt", "5\n");
  ASSERT_EQ(textio::open_channel(kFile, "d:\\next.txt", 11, "old", 3, true), 0);
  ASSERT_EQ(read({textio::int32_item(&next)}), 0);
  EXPECT_EQ(next, 5);
}

TEST_F(FreeInputTest, AShortReadWithoutLineFeedEndsTheLine) {
  files.read_chunk = 4;  // "12 3" comes alone: its end counts as a line end
  // The reads deliver "12 3" and then "4\n5\n", so the digits of 34 end up in two lines and in two
  // lists.
  open("12 34\n5\n");
  std::int32_t v[3] = {};
  ASSERT_EQ(read({textio::int32_item(&v[0]), textio::int32_item(&v[1])}), 0);
  EXPECT_EQ(v[0], 12);
  EXPECT_EQ(v[1], 3);
  ASSERT_EQ(read({textio::int32_item(&v[2])}), 0);
  EXPECT_EQ(v[2], 4) << "the next list starts on the next line: the rest of \"34\"";
}

TEST_F(FreeInputTest, ReadFailureIs39WithThePlatformCode) {
  open("1\n");
  // Set once the channel is connected, so that the failure meets the list's own read. The fake
  // returns this code for every read until it is cleared.
  files.fail_read = 1117;
  std::int32_t a = 0;
  EXPECT_EQ(read({textio::int32_item(&a)}), 39);
}

// The read channel: typed lines from the console window host.
class TypedInputTest : public TextioTest {
 protected:
  // The lines are queued without line ends. Once the queue is empty, the fake console reports the
  // end of the input.
  void type(std::initializer_list<const char*> lines) {
    for (const char* line : lines) host.typed.emplace_back(line);
  }
  // No status is wanted, so none is looked at: an unreadable line leaves this function as a thrown
  // RunEnded.
  void read_text(char* field, std::size_t length) {
    textio::begin_value_list(textio::kReadChannel, false);
    textio::read_value_item(textio::text_item(field, length), true);
  }
};

// The first list passes over two blank lines and takes "exp"; "more" is dropped with its line, so
// the second list waits for "y".
TEST_F(TypedInputTest, EmptyLinesAreSkippedAndEachLineIsEchoedWithCrLf) {
  type({"", "   ", "exp  more", "y"});
  char common[8], answer[1];
  read_text(common, 8);
  read_text(answer, 1);
  EXPECT_EQ(std::string(common, 8), "exp     ");
  EXPECT_EQ(answer[0], 'y');
  // The fake records a typed line without a line end, so each CR LF here was written by the code
  // under test, also after the lines that were skipped.
  EXPECT_EQ(host.transcript, "\r\n   \r\nexp  more\r\ny\r\n");
}

TEST_F(TypedInputTest, ContinueAnswers) {
  const std::pair<const char*, char> cases[] = {
      {"y", 'y'}, {"yes", 'y'}, {" y", 'y'}, {"'y'", 'y'}, {"Y", 'Y'},
      {"n", 'n'}, {",", '\0'},  {"/", '\0'},  // a null value or a slash keeps the field: zero at first
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    SetUp();
    type({line});
    char answer[1] = {'\0'};
    read_text(answer, 1);
    EXPECT_EQ(answer[0], expected);
  }
}

// 40000 is a proper number but too large for the 16-bit item, hence 64. Blank lines are skipped
// until the queue is empty, which counts as the end of the input, as does a line of 0x1A.
TEST_F(TypedInputTest, UnreadableAnswersEndTheRunWithTheReport) {
  const std::pair<std::vector<const char*>, const char*> cases[] = {
      {{"abc"}, "valtor: severe (59): list-directed I/O syntax error, unit -4, file CONIN$"},
      {{"40000"}, "valtor: severe (64): input conversion error, unit -4, file CONIN$"},
      {{"", "  "}, "valtor: severe (24): end-of-file during read, unit -4, file CONIN$"},
      {{"\x1A"}, "valtor: severe (24): end-of-file during read, unit -4, file CONIN$"},
  };
  for (const auto& [lines, report] : cases) {
    SCOPED_TRACE(report);
    SetUp();
    // type() takes only a braced list, and the lines of a case are held in a vector.
    for (const char* line : lines) host.typed.emplace_back(line);
    std::int16_t count = 0;
    // The console's exit question never returns; the fake throws RunEnded there, and
    // exit_code_of() turns it into the exit code.
    int code = exit_code_of([&] {
      textio::begin_value_list(textio::kReadChannel, false);
      textio::read_value_item(textio::int16_item(&count), true);
    });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(report_line(), report);
    ASSERT_EQ(host.boxes.size(), 1u) << "no platform error: one box";
    EXPECT_EQ(host.exit_text, "Program Terminated with exit code 1\nExit Window?");
  }
}

// The quote is still open at the end of the first line, so the same list asks for a second one and
// joins the two without a blank.
TEST_F(TypedInputTest, QuotedTextWaitsForTheNextTypedLine) {
  type({"'ab", "cd'"});
  char field[8];
  read_text(field, 8);
  EXPECT_EQ(std::string(field, 8), "abcd    ");
}

}  // namespace
