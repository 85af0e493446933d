/*
 * Checks two arithmetic helpers with exact numbers, then runs the whole ARI dialogue in-process on
 * a fake file system and a fake console. Each dialogue test queues the typed answers, calls
 * ari::ARI() and looks at what is left: the job record, the console records, the open handles or
 * the notes. The job record is global, so both fixtures clear it in SetUp, and tests that loop
 * over cases call SetUp again before each one. Expected console text is spelled out as Shift_JIS
 * bytes.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ari/job.h"
#include "tests/support/textio_fixture.h"

namespace {

using testing_support::TextioTest;

// Both ends of the 32-bit range are tried from each side: 2147483648 - 1 still fits, while
// -2147483648 - 1 does not. With -5 and -1e-30 the exact result lies just above -5, so cutting
// toward zero gives -4.
TEST(TruncatedDifference, TruncatesTheExactDifferenceTowardZero) {
  struct Case {
    float a, b;
    bool ok;
    std::int32_t value;
  };
  const float tiny = 1e-30f;
  const Case cases[] = {
      {999.9f, 0.0f, true, 999},
      {0.0f, 999.9f, true, -999},
      {187.0f, 0.0f, true, 187},
      {5.0f, tiny, true, 4},  // 5 - 1e-30 is just below 5: the double alone would say 5
      {-5.0f, -tiny, true, -4},
      {tiny, 0.0f, true, 0},
      {2147483520.0f, 0.0f, true, 2147483520},
      {2147483648.0f, 0.0f, false, 0},
      {2147483648.0f, 1.0f, true, INT32_MAX},  // exactly 2^31 - 1: the largest that fits
      {2147483648.0f, tiny, true, INT32_MAX},  // just below 2^31: truncated to 2^31 - 1
      {-2147483648.0f, 0.0f, true, INT32_MIN},
      {-2147483648.0f, 1.0f, false, 0},
      {std::numeric_limits<float>::infinity(), 0.0f, false, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0.0f, false, 0},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), false, 0},
  };
  for (const Case& c : cases) {
    // No case expects 12345, so a call that reports success without storing a result fails the
    // comparison below. After a refusal the value is not looked at.
    std::int32_t out = 12345;
    EXPECT_EQ(ari::truncated_difference(c.a, c.b, &out), c.ok) << c.a << " - " << c.b;
    if (c.ok) {
      EXPECT_EQ(out, c.value) << c.a << " - " << c.b;
    }
  }
}

// Above 2^24 = 16777216 neighbouring floats are 2 apart, so each odd integer there is a tie.
// 16777217 goes down to 16777216, whose significand is even.
TEST(RestValue, RoundsTheExactDifferenceOnce) {
  EXPECT_EQ(ari::rest_of(300, 100.0f), 200.0f);
  EXPECT_EQ(ari::rest_of(16777217, 0.0f), 16777216.0f);
  // 16777217 - 2^-30 lies just below a tie between 16777216 and 16777218: nearest is 16777216.
  // 16777219 - 2^-30 lies just below 16777219, a tie between 16777218 and 16777220: 16777218,
  // where rounding the double 16777219 (a tie) would go to the even 16777220.
  const float small = std::ldexp(1.0f, -30);
  EXPECT_EQ(ari::rest_of(16777219, small), 16777218.0f);
  // Subtracting -2^-30 puts the exact result just above the tie at 16777219, so 16777220 is the
  // nearest float.
  EXPECT_EQ(ari::rest_of(16777219, -small), 16777220.0f);
  EXPECT_EQ(ari::rest_of(16777219, 0.0f), 16777220.0f) << "an exact tie goes to even";
}

// The job's names and prompts, run in-process on fake platform objects.
class JobNamesTest : public TextioTest {
 protected:
  void SetUp() override {
    TextioTest::SetUp();
    ari::job_record = ari::JobRecord{};
  }
  std::string field(const char* bytes, std::size_t n) { return std::string(bytes, n); }
  // The answers must cover every prompt the job reaches, in order. ARI() may return normally, so
  // RunEnded{0} is thrown after it to give exit_code_of an ending with code 0.
  int run(std::initializer_list<const char*> lines) {
    for (const char* line : lines) host.typed.emplace_back(line);
    return exit_code_of([] {
      ari::ARI();
      throw testing_support::RunEnded{0};
    });
  }
};

// The names are fixed fields of 25 bytes, padded with blanks. The folder takes 12, leaving 13:
// "abcdefgh12.ari" has 14 and loses its last letter. A variable part keeps at most 3 bytes, and a
// part that starts with a blank counts as empty.
TEST_F(JobNamesTest, FileNamesAreComposedAndCutSilently) {
  struct Case {
    const char* common;
    const char* variable;
    const char* sas_name;
    const char* ari_name;
    const char* cl_prompt_variable;
  };
  const Case cases[] = {
      {"exp", "1", "d:\\data\\map\\expsas.sas   ", "d:\\data\\map\\exp1.ari     ", "1"},
      {"exp", "12345", "d:\\data\\map\\expsas.sas   ", "d:\\data\\map\\exp123.ari   ", "123"},
      {"exp", "' 1'", "d:\\data\\map\\expsas.sas   ", "d:\\data\\map\\exp.ari      ", ""},
      {"abcdef", "1", "d:\\data\\map\\abcdefsas.sas", "d:\\data\\map\\abcdef1.ari  ", "1"},
      {"abcdefg", "1", "d:\\data\\map\\abcdefgsas.sa", "d:\\data\\map\\abcdefg1.ari ", "1"},
      {"abcdefgh", "12", "d:\\data\\map\\abcdefghsas.s", "d:\\data\\map\\abcdefgh12.ar", "12"},
      {"abcdefgh", "1", "d:\\data\\map\\abcdefghsas.s", "d:\\data\\map\\abcdefgh1.ari", "1"},
      {"' x'", "1", "d:\\data\\map\\sas.sas      ", "d:\\data\\map\\1.ari        ", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.common + std::string("/") + c.variable);
    // Clears the job record, so a name left by the previous case cannot satisfy this one.
    SetUp();
    // Every ARI file is missing, so the job ends at the continue prompt.
    EXPECT_EQ(run({c.common, "1", c.variable, "n"}), 0);
    EXPECT_EQ(field(ari::job_record.sas_file_name.bytes, 25), c.sas_name);
    EXPECT_EQ(field(ari::job_record.ari_file_name.bytes, 25), c.ari_name);
    EXPECT_EQ(static_cast<std::size_t>(ari::job_record.variable_length),
              std::strlen(c.cl_prompt_variable));
  }
}

// The answers hold no variable part: right after "21" the next one read must be the "n" for the
// continue prompt.
TEST_F(JobNamesTest, MoreThanTwentyExperimentsAreRefusedBeforeAnythingIsAsked) {
  EXPECT_EQ(run({"exp", "21", "n"}), 0);
  // " 実験の回数は20以下にして下さい。" then the continue prompt; no experiment prompt.
  const std::string refusal =
      " \x8E\xC0\x8C\xB1\x82\xCC\x89\xF1\x90\x94\x82\xCD\x32\x30\x88\xC8"
      "\x89\xBA\x82\xC9\x82\xB5\x82\xC4\x89\xBA\x82\xB3\x82\xA2\x81\x42\r\n";
  // Stops the test here when there are too few records; otherwise size() - 2 below could wrap
  // around.
  ASSERT_GE(host.records.size(), 3u);
  EXPECT_EQ(host.records[host.records.size() - 2], refusal);
  EXPECT_EQ(host.records.back(), " \x91\xB1\x82\xAF\x82\xDC\x82\xB7\x82\xA9\x81H(y/n)\r\n");
  EXPECT_EQ(files.write_calls, 0);
}

TEST_F(JobNamesTest, ACommaAtTheContinuePromptKeepsThePreviousAnswer) {
  // First run: "y" then ","; the comma keeps "y", so a third job runs; "n" ends.
  EXPECT_EQ(run({"exp", "21", "y", "exp", "21", ",", "exp", "21", "n"}), 0);
  const std::string refusal =
      " \x8E\xC0\x8C\xB1\x82\xCC\x89\xF1\x90\x94\x82\xCD\x32\x30\x88\xC8"
      "\x89\xBA\x82\xC9\x82\xB5\x82\xC4\x89\xBA\x82\xB3\x82\xA2\x81\x42\r\n";
  // One refusal is counted per job, so three show that the comma led to a third job. Had it ended
  // the run, there would be two.
  int refusals = 0;
  for (const std::string& record : host.records) refusals += record == refusal;
  EXPECT_EQ(refusals, 3);
}

TEST_F(JobNamesTest, AShortFileIsClosedButADamagedOneStaysConnected) {
  // 4 values and 96 more make 100, all readable, so the read fails by running out of data and not
  // on a bad value.
  std::string hundred = "1 2 3 4";
  for (int i = 0; i < 96; ++i) hundred += " 5";
  const std::pair<std::string, bool> cases[] = {{hundred + "\n", false}, {"1 2 abc\n", true}};
  for (const auto& [content, stays_connected] : cases) {
    SetUp();
    files.put("d:\\data\\map\\exp1.ari", content);
    EXPECT_EQ(run({"exp", "1", "1", "n"}), 0);
    EXPECT_NE(host.transcript.find(" error\r\n"), std::string::npos);
    EXPECT_EQ(textio::find_channel(100)->connected, stays_connected);
    // The handle count must agree with the channel: a connected channel 100 still holds its file
    // open.
    EXPECT_EQ(files.open_handles(), stays_connected ? 1 : 0);
  }
}

// A console host that keeps, in order, the failure boxes and the notes it is given.
class NotingHost : public testing_support::FakeConsoleHost {
 public:
  std::vector<std::string> shown;  // "box: " and the box's first line, or the note
  // Only the first line is kept, since the tests compare just that; a text without a line break is
  // kept whole.
  void error_box(const char* caption, const char* text) override {
    FakeConsoleHost::error_box(caption, text);
    const std::string box = text;
    shown.push_back("box: " + box.substr(0, box.find("\r\n")));
  }
  void show_note(const char* text, std::size_t size) override { shown.emplace_back(text, size); }
};

class JobNotesTest : public TextioTest {
 protected:
  void SetUp() override {
    TextioTest::SetUp();
    noting = NotingHost{};
    // Attached after the base set-up, so the job talks to noting while the files stay the
    // fixture's own. Answers therefore go into noting.typed, not host.typed.
    textio::attach_platform(&files, &noting);
    ari::job_record = ari::JobRecord{};
  }
  int run(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) noting.typed.push_back(line);
    return exit_code_of([] {
      ari::ARI();
      throw testing_support::RunEnded{0};
    });
  }
  NotingHost noting;
};

// 入力「 and 」は数として読めません。半角の数字で入力して下さい。
const std::string kTyped = "\x93\xFC\x97\xCD\x81u";
// Follows the typed value, and so begins with the closing bracket. The second byte of a Shift_JIS
// character can be an ASCII letter, as in \x81v.
const std::string kNotANumber =
    "\x81v\x82\xCD\x90\x94\x82\xC6\x82\xB5\x82\xC4\x93\xC7\x82\xDF\x82\xDC\x82\xB9\x82\xF1\x81\x42"
    "\x94\xBC\x8Ap\x82\xCC\x90\x94\x8E\x9A\x82\xC5\x93\xFC\x97\xCD\x82\xB5\x82\xC4\x89\xBA\x82\xB3"
    "\x82\xA2\x81\x42";
// 」(N and バイト)は読めません。M and バイト以内で入力して下さい。
std::string too_long(std::size_t typed, std::size_t field) {
  return "\x81v(" + std::to_string(typed) +
         "\x83o\x83\x43\x83g)\x82\xCD\x93\xC7\x82\xDF\x82\xDC\x82\xB9\x82\xF1\x81\x42" +
         std::to_string(field) +
         "\x83o\x83\x43\x83g\x88\xC8\x93\xE0\x82\xC5\x93\xFC\x97\xCD\x82\xB5\x82\xC4\x89\xBA"
         "\x82\xB3\x82\xA2\x81\x42";
}
const std::string kCutShort = "\x81\x63";  // …
// The unit and file name are fixed, so this fits only failures in reading the keyboard.
std::string box(int number, const std::string& failure) {
  return "box: valtor: severe (" + std::to_string(number) + "): " + failure +
         ", unit -4, file CONIN$";
}

// After a syntax error in a typed answer the note follows the report; other failures have none.
TEST_F(JobNotesTest, ASyntaxErrorInATypedAnswerIsExplainedAfterTheReport) {
  const std::string syntax = box(59, "list-directed I/O syntax error");
  const std::string full_width = "\x82\x50\x82\x4F\x82\x4F\x82\x4F";  // １０００
  // With the leading "a" the value has 43 bytes. A cut at 40 would split the 20th two-byte
  // character, so the expected note keeps "a" and 38 bytes, 19 whole characters.
  std::string forty;  // 20 times あ, then one more: cut before the 21st
  for (int i = 0; i < 21; ++i) forty += "\x82\xA0";
  const std::string long_name(2050, 'a');
  // The quotes count toward the reported length: 2100 + 2 = 2102.
  const std::string quoted = "'" + std::string(2100, 'x') + "'";
  const struct {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> shown;
  } cases[] = {
      {"full-width digits for the count",
       {"exp", full_width + " 5"},
       {syntax, kTyped + full_width + kNotANumber}},
      {"letters for the CL",
       {"exp", "1", "1", "12abc,3"},
       {syntax, kTyped + "12abc" + kNotANumber}},
      {"a long value cut between characters",
       {"exp", "a" + forty},
       {syntax, kTyped + "a" + forty.substr(0, 38) + kCutShort + kNotANumber}},
      {"a common part of 2050 bytes",
       {long_name},
       {syntax, kTyped + long_name.substr(0, 40) + kCutShort + too_long(2050, 8)}},
      {"a quoted variable part of 2102 bytes",
       {"exp", "1", quoted},
       {syntax, kTyped + quoted.substr(0, 40) + kCutShort + too_long(2102, 3)}},
      {"a count out of range", {"exp", "40000"}, {box(64, "input conversion error")}},
      {"the end of the input", {"exp"}, {box(24, "end-of-file during read")}},
      // A damaged ARI file says "error" in the dialogue; its values are nothing typed.
      {"a damaged ARI file", {"bad", "1", "1", "n"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // The repeat counts make 4 + 64 + 64 = 132 values, enough for the CL case to get past this
    // file to its fourth answer.
    files.put("d:\\data\\map\\exp1.ari", "1 2 3 4 64*0 64*0\n");
    files.put("d:\\data\\map\\bad1.ari", "1 2 abc\n");
    // A failure in a typed answer ends the run with code 1; the damaged file leads on to the
    // continue prompt, where "n" ends it with 0.
    EXPECT_EQ(run(c.lines), c.shown.empty() ? 0 : 1);
    EXPECT_EQ(noting.shown, c.shown);
  }
}

// "探したファイル: " and " (起動したフォルダ: "
const std::string kLookedFor = "\x92T\x82\xB5\x82\xBD\x83t\x83@\x83\x43\x83\x8B: ";
const std::string kStartedIn = " (\x8BN\x93\xAE\x82\xB5\x82\xBD\x83t\x83H\x83\x8B\x83_: ";

// Two experiments are announced but the first missing file ends the job: the next answer, "n", is
// taken by the continue prompt, and just one note appears.
TEST_F(JobNotesTest, AMissingFileIsNamedWithTheFolderTheProgramStartedIn) {
  EXPECT_EQ(run({"exp", "2", "7", "n"}), 0);
  // The fake file system knows a name by its full path and starts in d:\.
  EXPECT_EQ(noting.shown, std::vector<std::string>{kLookedFor + "d:\\data\\map\\exp7.ari" +
                                                   kStartedIn + "d:\\)"});
}

}  // namespace
