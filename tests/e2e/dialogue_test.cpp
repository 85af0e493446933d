// The dialogue: banner, prompts, echoes, the continue prompt, and the failure report of a typed
// value that cannot be read.
#include <regex>

#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/private_locale.h"

namespace e2e {
namespace {

TEST_F(AriRun, BannerJobAndEndWithoutExperiments) {
  Result r = run({"exp", "0", "n"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner() + job_start("exp", "0") + done("d:\\data\\map\\expsas.sas   ") +
                       continue_prompt("n"));
  EXPECT_EQ(r.err, "Running\n" + normal_end(0));
  std::string expected_sas;
  for (int block = 1; block <= 60; ++block) expected_sas += sas_block(block, "");
  EXPECT_EQ(read_file(in_map("expsas.sas")), expected_sas);
}

TEST_F(AriRun, EmptyLinesAreSkippedAndYStartsAnotherJobWithoutBanner) {
  Result r = run({"", "  ", "exp", "", "-3", "yes", "abc", "0", "Y"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner() + rec(ari::text::kCommonPartPrompt) + typed("") + typed("  ") +
                       typed("exp") + rec(ari::text::kCountPrompt) + typed("") + typed("-3") +
                       done("d:\\data\\map\\expsas.sas   ") + continue_prompt("yes") +
                       job_start("abc", "0") + done("d:\\data\\map\\abcsas.sas   ") +
                       continue_prompt("Y"));
  EXPECT_TRUE(file_exists(in_map("abcsas.sas")));
}

// The note after a syntax error in a typed value: what was typed, and that a number is wanted.
std::string not_a_number_note(const std::string& typed_bytes) {
  using namespace ari::text;
  return std::string(kTypedHead.bytes, kTypedHead.length) + typed_bytes +
         std::string(kNotANumber.bytes, kNotANumber.length);
}

// Standard error of a run that ended with the failure report: the report line, the traceback's
// header and routine lines, the note where the terminal host shows one, then the end of the run.
void expect_report(const Result& r, const std::string& report, const std::string& note = "") {
  EXPECT_EQ(r.exit_code, 1);
  const std::string head = "Running\nOrvane run-time error \n" + report +
                           "\r\nImage              PC        Routine            Line        "
                           "Source             \n";
  ASSERT_EQ(r.err.substr(0, head.size()), head) << r.err;
  const std::string tail = (!note.empty() ? note + "\n" : std::string()) + normal_end(1);
  ASSERT_GE(r.err.size(), head.size() + tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
  std::string frames = r.err.substr(head.size(), r.err.size() - head.size() - tail.size());
  const std::regex frame_line("[^\n]{17}  [0-9A-F]{8}  [^\n]{17}  [ 0-9A-Za-z]{10}  [^\n]*\n");
  int count = 0;
  for (std::sregex_iterator it(frames.begin(), frames.end(), frame_line), end; it != end; ++it) {
    ++count;
  }
  EXPECT_GE(count, 1);
  EXPECT_LE(count, 20);
  EXPECT_EQ(std::regex_replace(frames, frame_line, ""), "") << frames;
}

TEST_F(AriRun, UnreadableAnswersEndTheRunWithTheReport) {
  struct Case {
    std::vector<std::string> lines;
    std::string report;
    std::string note;  // after a syntax error: what was typed, what was wanted
  };
  const Case cases[] = {
      {{"exp", "abc"},
       "valtor: severe (59): list-directed I/O syntax error, unit -4, file CONIN$",
       not_a_number_note("abc")},
      {{"exp", "40000"}, "valtor: severe (64): input conversion error, unit -4, file CONIN$", ""},
      {{"exp", "\x82\x50\x82\x51"},  // １２
       "valtor: severe (59): list-directed I/O syntax error, unit -4, file CONIN$",
       not_a_number_note("\x82\x50\x82\x51")},
      {{"exp"}, "valtor: severe (24): end-of-file during read, unit -4, file CONIN$", ""},
      {{"exp", "\x1A"}, "valtor: severe (24): end-of-file during read, unit -4, file CONIN$", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    Result r = run(c.lines);
    expect_report(r, c.report, c.note);
    EXPECT_EQ(r.out.substr(0, banner().size()), banner());
  }
}

TEST_F(AriRun, MissingFolderEndsTheRunWithFileNotFoundForTheSasChannel) {
  remove_tree(folder_ + "/d/data");
  Result r = run({"exp", "0", "n"});
  expect_report(r, "valtor: severe (29): file not found, unit 80, file d:\\data\\map\\expsas.sas");
  EXPECT_EQ(r.out, banner() + job_start("exp", "0"));
}

TEST_F(AriRun, Utf8LocaleShowsTheTextsAsUtf8AndTakesUtf8Lines) {
  if (!native_build()) GTEST_SKIP() << "the terminal host's conversion";
  const std::string locales = folder_ + "/locales";
  if (!make_private_locale(locales, kUtf8Locale)) return;
  const std::vector<std::string> utf8 = private_locale_environment(locales, kUtf8Locale);
  Result r = run({"exp", "abc"}, utf8);
  EXPECT_NE(r.out.find(" 実験名の共通部分を入力して下さい。\r\nexp\r\n"), std::string::npos);
  EXPECT_NE(r.out.find("  2)それぞれのCLが手入力できる。\r\n"), std::string::npos);
  // A typed full-width number reaches the reader as code page 932 bytes: no number.
  Result full_width = run({"exp", "１２"}, utf8);
  EXPECT_NE(full_width.err.find("severe (59)"), std::string::npos);
  EXPECT_NE(full_width.out.find("１２\r\n"), std::string::npos);
}

// The conversions work in pieces of 4,096 bytes: a typed line longer than that in either
// encoding is converted and echoed whole.
TEST_F(AriRun, Utf8LinesLongerThanOneConversionPieceAreEchoedWhole) {
  if (!native_build()) GTEST_SKIP() << "the terminal host's conversion";
  const std::string locales = folder_ + "/locales";
  if (!make_private_locale(locales, kUtf8Locale)) return;
  std::string long_line;
  for (int i = 0; i < 2000; ++i) long_line += "１";  // 6,000 bytes here, 4,000 in code page 932
  Result r = run({"exp", long_line}, private_locale_environment(locales, kUtf8Locale));
  EXPECT_NE(r.err.find("severe (59)"), std::string::npos);
  EXPECT_NE(r.out.find(" 実験の回数を入力して下さい。\r\n" + long_line + "\r\n"),
            std::string::npos);
}

// A Japanese locale of another character set (EUC-JP), made for the test in a folder of its own:
// the texts come out in that character set, not as Shift-JIS bytes.
TEST_F(AriRun, EucJpLocaleShowsTheTextsInEucJp) {
  if (!native_build()) GTEST_SKIP() << "the terminal host's conversion";
  const std::string locales = folder_ + "/locales";
  if (!make_private_locale(locales, kEucJpLocale)) return;
  Result r = run({"exp", "0", "n"}, private_locale_environment(locales, kEucJpLocale));
  EXPECT_EQ(r.exit_code, 0);
  // 実行中, 終了 (status words); 実験名 (the first prompt)
  EXPECT_EQ(r.err.substr(0, 12), "\xBC\xC2\xB9\xD4\xC3\xE6\n\xBD\xAA\xCE\xBB\n");
  EXPECT_NE(r.out.find(" \xBC\xC2\xB8\xB3\xCC\xBE"), std::string::npos);
  EXPECT_NE(r.out.find("exp\r\n"), std::string::npos);
  EXPECT_TRUE(file_exists(in_map("expsas.sas")));
}

// A Japanese locale named in LANG, made for the test: a Shift-JIS one, whose bytes the code page
// 932 texts already are, so they pass unchanged.
TEST_F(AriRun, JapaneseLocaleGivesTheHostsJapaneseTexts) {
  if (!native_build()) GTEST_SKIP() << "the terminal host's language";
  const std::string locales = folder_ + "/locales";
  if (!make_private_locale(locales, kShiftJisLocale)) return;
  Result r = run({"exp", "0", "n"}, private_locale_environment(locales, kShiftJisLocale, "LANG"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "\x8E\xC0\x8Ds\x92\x86\n"  // 実行中
            "\x8FI\x97\xB9\nari\n"     // 終了
            "\xCC\xDF\xDB\xB8\xDE\xD7\xD1\x82\xCD\x8FI\x97\xB9\x82\xB5\x82\xDC\x82\xB5\x82\xBD. "
            "\x8FI\x97\xB9\xBA\xB0\xC4\xDE = 0\n"
            "Tessera \x82\xF0\x8FI\x97\xB9\x82\xB5\x82\xDC\x82\xB7\x82\xA9?\n");
}

// Without any locale (LANG unset, as over ssh or in a container) the program is in the C locale:
// through pipes its bytes stay exactly as they are.
TEST_F(AriRun, WithoutALocalePipesTakeTheExactBytes) {
  const std::string dialogue = banner() + job_start("exp", "0") +
                               done("d:\\data\\map\\expsas.sas   ") + continue_prompt("n");
  for (const std::vector<std::string>& environment :
       {std::vector<std::string>{}, std::vector<std::string>{"LANG=C"}}) {
    SCOPED_TRACE(environment.empty() ? "no locale" : environment[0]);
    Result r = run({"exp", "0", "n"}, environment);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, dialogue);
    EXPECT_EQ(r.err, "Running\n" + normal_end(0));
  }
}

// After the report of a typed value that is no number, or a text longer than a value can be,
// one line on standard error says what was typed and what was wanted, in the dialogue's set; the
// dialogue and the report stay as they were.
TEST_F(AriRun, AnUnreadableTypedValueIsExplainedAfterTheReport) {
  if (!native_build()) GTEST_SKIP() << "the terminal host's notes";
  using namespace ari::text;
  const std::string locales = folder_ + "/locales";
  if (!make_private_locale(locales, kUtf8Locale)) return;
  const std::string long_name(2050, 'n');
  const std::string report =
      "valtor: severe (59): list-directed I/O syntax error, unit -4, file CONIN$";
  const struct {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> environment;
    std::string dialogue;
    std::string note;
  } cases[] = {
      {"full-width digits in a UTF-8 locale",
       {"exp", "１０００"},
       private_locale_environment(locales, kUtf8Locale),
       " 実験名の共通部分を入力して下さい。\r\nexp\r\n 実験の回数を入力して下さい。\r\n１０００\r\n",
       "入力「１０００」は数として読めません。半角の数字で入力して下さい。"},
      {"a common part of 2050 bytes",
       {long_name},
       {"LC_ALL=C"},
       rec(kCommonPartPrompt) + typed(long_name),
       std::string(kTypedHead.bytes, kTypedHead.length) + long_name.substr(0, 40) +
           std::string(kCutShort.bytes, kCutShort.length) +
           std::string(kTypedBytes.bytes, kTypedBytes.length) + "2050" +
           std::string(kTextUnreadable.bytes, kTextUnreadable.length) + "8" +
           std::string(kWithinBytes.bytes, kWithinBytes.length)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = run(c.lines, c.environment);
    expect_report(r, report, c.note);
    ASSERT_GE(r.out.size(), c.dialogue.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.dialogue.size()), c.dialogue);
  }
}

}  // namespace
}  // namespace e2e
