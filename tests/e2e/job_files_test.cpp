// Whole jobs: ARI files read from d:\data\map\, the SAS program written there.
#include <sys/stat.h>

#include <set>

#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/private_locale.h"

namespace e2e {
namespace {

using ari::text::kFileMissing;

// Series whose ARI value for lead L in experiment k is L * k (lead 1: `lead1`), read from zero.
std::string scaled_ari(int k, float lead1) {
  std::vector<float> first(64, 0.0f), second(64);
  for (int lead = 1; lead <= 64; ++lead) second[lead - 1] = static_cast<float>(lead * k);
  second[0] = lead1;
  return ari_file(first, second);
}

TEST_F(AriRun, ThreeExperimentsGiveTheWholeSasProgram) {
  // Lead 1: ARI values 112, 105, 100 with CL 499, 399, 300 give the points (187, 12), (94, 5),
  // (0, 0). Every other lead L: ARI value L * k, so x = CL_k - 300 - L*k + 3L and y = L*k - 3L.
  write_file(in_map("exp1.ari"), scaled_ari(1, 112));
  write_file(in_map("exp2.ari"), scaled_ari(2, 105));
  write_file(in_map("exp3.ari"), scaled_ari(3, 100));
  Result r = run({"exp", "3", "1", "499", "2", "399", "3", "300", "n"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, banner() + job_start("exp", "3") + experiment("1", "1", "499") +
                       experiment("2", "2", "399") + experiment("3", "3", "300") +
                       done("d:\\data\\map\\expsas.sas   ") + continue_prompt("n"));
  const int cl[] = {499, 399, 300};
  std::string expected;
  int block = 0;
  for (int lead = 1; lead <= 64; ++lead) {
    if (excluded_lead(lead)) continue;
    std::string lines;
    for (int k = 1; k <= 3; ++k) {
      if (lead == 1) {
        const int points[3][2] = {{187, 12}, {94, 5}, {0, 0}};
        lines += data_line(points[k - 1][0], points[k - 1][1]);
      } else {
        lines += data_line(cl[k - 1] - 300 - lead * k + 3 * lead, lead * k - 3 * lead);
      }
    }
    expected += sas_block(++block, lines);
  }
  const std::string sas = read_file(in_map("expsas.sas"));
  EXPECT_EQ(sas, expected);
  // The worked first block, line by line.
  const std::string first_block =
      " data d;\r\n input x y;\r\n cards;\r\n   187    12\r\n"
      "    94     5\r\n     0     0\r\n ;\r\n";
  EXPECT_EQ(sas.substr(0, first_block.size()), first_block);
  EXPECT_NE(sas.find(" title 'No.     25 ';"), std::string::npos);
  EXPECT_NE(sas.find("   251   -52\r\n"), std::string::npos) << "block 25 holds lead 26";
}

TEST_F(AriRun, OneExperimentGivesThePointZeroZeroInEveryBlock) {
  std::vector<float> first(64, 1.5f), second(64, 250.25f);
  write_file(in_map("one7.ari"), ari_file(first, second));
  Result r = run({"one", "1", "7", "321", "n"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string expected;
  for (int block = 1; block <= 60; ++block) expected += sas_block(block, data_line(0, 0));
  EXPECT_EQ(read_file(in_map("onesas.sas")), expected);
}

TEST_F(AriRun, SixAsterisksForWideAndInfiniteDifferences) {
  std::vector<float> zero(64, 0.0f), first(64, 0.0f), second(64, 0.0f);
  second[0] = 12;
  first[1] = -3e38f;
  second[1] = 3e38f;
  write_file(in_map("w1.ari"), ari_file(first, second));
  write_file(in_map("w2.ari"), ari_file(zero, zero));
  Result r = run({"w", "2", "1", "1234679", "2", "100", "n"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string sas = read_file(in_map("wsas.sas"));
  EXPECT_NE(sas.find(" cards;\r\n******    12\r\n     0     0\r\n ;"), std::string::npos);
  // Lead 2: ARI value infinite, rest value -infinite: neither difference is a number to show.
  const std::string block2 = sas.substr(sas.find(" cards;", sas.find(" run;")));
  EXPECT_EQ(block2.substr(0, 37), " cards;\r\n************\r\n     0     0\r\n");
}

TEST_F(AriRun, NameCutsReachTheFileSystem) {
  std::vector<float> zero(64, 0.0f);
  write_file(in_map("abcdefgh12.ar"), ari_file(zero, zero));
  Result r = run({"abcdefgh", "1", "12", "5", "y", "abcdefg", "0", "n"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(done("d:\\data\\map\\abcdefghsas.s")), std::string::npos);
  EXPECT_TRUE(file_exists(in_map("abcdefghsas.s")));
  EXPECT_TRUE(file_exists(in_map("abcdefgsas.sa")));
}

TEST_F(AriRun, AnExistingLongerSasFileIsReplacedExactly) {
  write_file(in_map("expsas.sas"), std::string(100000, 'x'));
  Result r = run({"exp", "0", "n"});
  ASSERT_EQ(r.exit_code, 0);
  std::string expected;
  for (int block = 1; block <= 60; ++block) expected += sas_block(block, "");
  EXPECT_EQ(read_file(in_map("expsas.sas")), expected);
}

TEST_F(AriRun, AReadOnlySasFileEndsTheRunAndStaysUnchanged) {
  write_file(in_map("expsas.sas"), "old program\r\n");
  chmod(in_map("expsas.sas").c_str(), 0444);
  Result r = run({"exp", "0", "n"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("valtor: severe (47): write to READONLY file, unit 80, file "
                       "d:\\data\\map\\expsas.sas\r\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(in_map("expsas.sas")), "old program\r\n");
  EXPECT_EQ(r.out, banner() + job_start("exp", "0"));
}

// A umask that leaves the owner no write permission makes a new SAS file without write bits;
// the file is new, not read-only, and the program writes it all.
TEST_F(AriRun, ANewSasFileIsWrittenUnderAUmaskWithoutWritePermission) {
  if (!native_build()) GTEST_SKIP() << "the umask is this system's";
  std::vector<float> first(64, 1.5f), second(64, 250.25f);
  write_file(in_map("one7.ari"), ari_file(first, second));
  const mode_t previous = ::umask(0277);
  Result r = run({"one", "1", "7", "321", "n"});
  ::umask(previous);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string expected;
  for (int block = 1; block <= 60; ++block) expected += sas_block(block, data_line(0, 0));
  EXPECT_EQ(read_file(in_map("onesas.sas")), expected);
  struct stat st;
  ASSERT_EQ(::stat(in_map("onesas.sas").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
}

// The note on standard error after "the file does not exist": where the file was looked for and
// the folder the program was started in.
std::string looked_for_note(const std::string& path, const std::string& folder) {
  using namespace ari::text;
  return std::string(kLookedFor.bytes, kLookedFor.length) + path +
         std::string(kStartedIn.bytes, kStartedIn.length) + folder + ")";
}

TEST_F(AriRun, FilesThatCannotBeOpenedEndTheJobAtTheContinuePrompt) {
  std::filesystem::create_directories(in_map("dir1.ari"));
  write_file(in_map("expsas.sas"), "kept\r\n");
  const std::pair<std::string, std::string> cases[] = {
      {"exp", "1"},  // missing file
      {"dir", "1"},  // a folder named like the ARI file
      {"*", "1"},    // a name the file system refuses
  };
  for (const auto& [common, variable] : cases) {
    SCOPED_TRACE(common);
    Result r = run({common, "2", variable, "n"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner() + job_start(common, "2") + rec(ari::text::kVariablePartPrompt) +
                         typed(variable) + rec(kFileMissing) + continue_prompt("n"));
    if (native_build()) {
      const std::string note = looked_for_note(map_ + "/" + common + variable + ".ari", folder_);
      EXPECT_EQ(r.err, "Running\n" + note + "\n" + normal_end(0));
    } else if (common != std::string("*")) {
      // Windows names the path as it knows it (a name it refuses has none): the drive D: and the
      // folder wine maps it to.
      using namespace ari::text;
      const std::string head = std::string(kLookedFor.bytes, kLookedFor.length);
      const std::size_t at = r.err.find(head);
      ASSERT_NE(at, std::string::npos) << r.err;
      const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
      EXPECT_NE(line.find(std::string("\\data\\map\\") + common + variable + ".ari"),
                std::string::npos) << line;
      EXPECT_NE(line.find(std::string(kStartedIn.bytes, kStartedIn.length)), std::string::npos)
          << line;
    }
  }
  EXPECT_EQ(read_file(in_map("expsas.sas")), "kept\r\n") << "no SAS program for an abandoned job";
}

TEST_F(AriRun, ADamagedFileStaysConnectedAndIsReadOnFromWhereItStopped) {
  std::vector<float> zero(64, 0.0f);
  // The first line holds "abc"; the next list on the same connection starts on the second line.
  write_file(in_map("bad1.ari"), "9 9 abc 9\n" + ari_file(zero, zero));
  Result r = run({"bad", "1", "1", "y", "BAD", "1", "1", "7", "n"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, banner() + job_start("bad", "1") + rec(ari::text::kVariablePartPrompt) +
                       typed("1") + rec("error") + continue_prompt("y") + job_start("BAD", "1") +
                       experiment("1", "1", "7") + done("d:\\data\\map\\BADsas.sas   ") +
                       continue_prompt("n"));
  // Another name closes the old connection; the damaged file is then read from its start.
  write_file(in_map("ok1.ari"), ari_file(zero, zero));
  Result again = run({"bad", "1", "1", "y", "ok", "1", "1", "7", "y", "bad", "1", "1", "n"});
  EXPECT_EQ(again.exit_code, 0);
  std::size_t errors = 0;
  for (std::size_t at = again.out.find(rec("error")); at != std::string::npos;
       at = again.out.find(rec("error"), at + 1)) {
    ++errors;
  }
  EXPECT_EQ(errors, 2u);
}

TEST_F(AriRun, AShortFileIsDamagedButASlashEndsTheListEarly) {
  // 100 values: the header and 96 reals.
  std::string values = "1 2 3 4\n";
  for (int i = 0; i < 96; ++i) values += "5 ";
  write_file(in_map("s1.ari"), values + "\n");
  write_file(in_map("t1.ari"), values + "/\n");
  Result r = run({"s", "1", "1", "y", "t", "1", "1", "20", "n"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, banner() + job_start("s", "1") + rec(ari::text::kVariablePartPrompt) +
                       typed("1") + rec("error") + continue_prompt("y") + job_start("t", "1") +
                       experiment("1", "1", "20") + done("d:\\data\\map\\tsas.sas     ") +
                       continue_prompt("n"));
  EXPECT_FALSE(file_exists(in_map("ssas.sas")));
}

// Started in the wrong folder, the program says where it looked.
TEST_F(AriRun, AMissingFileIsNamedWithTheFolderTheProgramStartedIn) {
  if (!native_build()) GTEST_SKIP() << "the terminal host's notes";
  std::vector<float> zero(64, 0.0f);
  write_file(in_map("exp1.ari"), ari_file(zero, zero));
  const std::string elsewhere = folder_ + "/elsewhere";
  std::filesystem::create_directories(elsewhere);
  const Result r = run_program(binary(), runner(), elsewhere, "exp\n1\n1\nn\n", {"LC_ALL=C"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, banner() + job_start("exp", "1") + rec(ari::text::kVariablePartPrompt) +
                       typed("1") + rec(kFileMissing) + continue_prompt("n"));
  EXPECT_EQ(r.err, "Running\n" + looked_for_note(elsewhere + "/d/data/map/exp1.ari", elsewhere) +
                       "\n" + normal_end(0));
}

// In a locale of UTF-8 or EUC-JP, a Japanese common part names files in that set: the files a
// user of this system makes are found, one copied from Windows under its Shift-JIS name too, and
// the SAS program gets a name of that set. Letter case is still not significant; the dialogue
// and the SAS program are what they always were.
TEST_F(AriRun, JapaneseNamesAreFileNamesOfTheLocalesCharacterSet) {
  if (!native_build()) GTEST_SKIP() << "names of this system";
  std::vector<float> zero(64, 0.0f), first(64, 0.0f), second(64, 0.0f);
  second[0] = 12;
  const std::string sjis = "\x8E\xC0\x8C\xB1";  // 実験 in code page 932
  const struct {
    const LocaleSource* locale;
    std::string common;  // 実験 in the locale's set
  } cases[] = {{&kUtf8Locale, "\xE5\xAE\x9F\xE9\xA8\x93"}, {&kEucJpLocale, "\xBC\xC2\xB8\xB3"}};
  const std::string locales = folder_ + "/locales";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale->name);
    if (!make_private_locale(locales, *c.locale)) return;
    std::filesystem::remove_all(map_);
    std::filesystem::create_directories(map_);
    write_file(in_map(c.common + "1.ARI"), ari_file(first, second));  // made on this system
    write_file(in_map(sjis + "2.ari"), ari_file(zero, zero));         // copied from Windows
    const Result r = run({c.common, "2", "1", "500", "2", "300", "n"},
                         private_locale_environment(locales, *c.locale));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string program;
    for (int block = 1; block <= 60; ++block) {
      program += sas_block(block, data_line(block == 1 ? 188 : 200, block == 1 ? 12 : 0) +
                                      data_line(0, 0));
    }
    EXPECT_EQ(read_file(in_map(c.common + "sas.sas")), program);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(map_)) {
      names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names,
              (std::set<std::string>{c.common + "1.ARI", sjis + "2.ari", c.common + "sas.sas"}));
    EXPECT_EQ(r.out.find(rec(ari::text::kFileMissing)), std::string::npos);
    // The completion message names the program as always (25 bytes in code page 932).
    EXPECT_NE(r.out.find("d:\\data\\map\\" + c.common + "sas.sas  "), std::string::npos);

    // A program that an earlier run wrote under the Shift-JIS name is that file: written again
    // in place, with no second file beside it.
    std::filesystem::remove(in_map(c.common + "sas.sas"));
    write_file(in_map(sjis + "sas.sas"), "old program\r\n");
    const Result again = run({c.common, "2", "1", "500", "2", "300", "n"},
                             private_locale_environment(locales, *c.locale));
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(read_file(in_map(sjis + "sas.sas")), program);
    EXPECT_FALSE(file_exists(in_map(c.common + "sas.sas")));
  }
}

}  // namespace
}  // namespace e2e
