// `ari-fit compare` run in process on SAS program files written by the test: its command line,
// its reading of both files, its outputs and what they hold.
#include "fit/app/compare_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fit/app/cli.h"
#include "fit/fitter.h"
#include "fit/input/leads.h"
#include "fit/numeric/multiple_testing.h"
#include "fit/report/compare_page.h"
#include "fit/report/compare_table.h"
#include "fit/report/svg_page.h"
#include "tests/fit/sas_fixture.h"
#include "tests/support/xml_check.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR LF pairs as they are, which the CSV checks depend on. A file that cannot be
// opened reads as an empty string, so its absence shows up in the checks that follow rather than
// here.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed at the end
// of the statement and a run started next reads the whole text.
void put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A series of 60 blocks as ari writes them: per lead a curve a (1 - exp(-b1 x)) at six CLs, the
// values rounded, (0,0) last. In `lowered` leads the curve's a is three quarters of the others'.
// `short_x` leads stop at a fifth of the others' x.
std::string series_text(const std::vector<int>& lowered = {}, const std::vector<int>& short_x = {},
                        int wobble_seed = 0) {
  auto among = [](const std::vector<int>& leads, int lead) {
    for (int l : leads) {
      if (l == lead) return true;
    }
    return false;
  };
  std::string text;
  for (int number = 1; number <= fit::kBlockCount; ++number) {
    const int lead = fit::lead_of_block(number);
    // Runs from 60 to 68 over the leads. Lead 37 gives 60 + 1 = 61, or 45.75 when lowered, a drop
    // far larger than the wobble added below.
    const double a = (60 + lead % 9) * (among(lowered, lead) ? 0.75 : 1.0);
    const double b1 = 0.006 + 0.0001 * (lead % 7);
    // With 0.2 the six CLs become 121, 82, 46, 29, 14 and 6 after rounding, against a longest CL
    // of 606 in the other leads.
    const double reach = among(short_x, lead) ? 0.2 : 1.0;
    std::vector<std::pair<long long, long long>> xy;
    int k = 0;
    for (double x : {606.0, 410.0, 228.0, 146.0, 68.0, 30.0}) {
      const double wobble = ((number * 13 + ++k * 7 + wobble_seed) % 5 - 2) * 0.7;
      const double at = std::round(x * reach);
      // -expm1(-t) is 1 - exp(-t) without the loss of digits at small t. The curve is taken at the
      // rounded x, the one written to the file, so rounding x adds no error of its own to y.
      xy.push_back({static_cast<long long>(at), std::lround(-a * std::expm1(-b1 * at) + wobble)});
    }
    xy.push_back({0, 0});
    text += fit_test::sas_block(number, fit_test::data_lines(xy));
  }
  return text;
}

// The status -1 stands until the command has run; no test expects it, so a run that never started
// fails its status check.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Takes over the file: it is closed here and must not be used afterwards. The rewind is needed
// because the command has just written to the stream, leaving its position at the end, and because
// a stream open for both needs repositioning between writing and reading.
std::string rest_of(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    text.append(buffer, got);
  std::fclose(f);
  return text;
}

// `ari-fit ARGS...` in this process, its standard output and error caught.
Outcome ari_fit(const std::vector<std::string>& args) {
  // The pointers refer to the strings in args, which outlive the call. The array has no null
  // pointer at its end, so its length is known only from the count passed with it.
  std::vector<const char*> argv = {"ari-fit"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome run;
  if (out == nullptr || err == nullptr) return run;
  run.status = fit::run_cli(static_cast<int>(argv.size()), argv.data(), out, err);
  run.out = rest_of(out);
  run.err = rest_of(err);
  return run;
}

// A folder of its own for each test, with the two series (the other lowered in the lower right
// quarter of the array), a link to the base, a copy of the other cut inside block 26, and a
// malformed file.
class CompareFiles : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests running at the same time apart. The name of a
    // parameterised test holds a slash, as in StatusAndMessage/compared, so the folder can lie two
    // levels deep and create_directories is needed to make both.
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() /
              ("ari-fit-compare-" + std::to_string(::getpid()) + "-" + test->name());
    // Clears what an earlier run with the same process id may have left; a folder that does not
    // exist is no error. OutputsCompleteOrNone counts the entries, so leftovers would break it.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    put(at("base.sas"), series_text());
    // Seed 3 gives this series its own wobble, so leads that are not lowered still differ a little
    // and the test has to tell that from a real change.
    const std::string other = series_text(kLowered, {}, 3);
    put(at("other.sas"), other);
    // The cut falls at the block's number, after the start of its text, so blocks 1 to 25 stay
    // whole. It relies on the exact spacing written by sas_block: were the text not found, the
    // copy would be the complete file.
    put(at("cut.sas"), other.substr(0, other.find("No.     26")));
    // The target is relative and so is resolved from the folder of the link, not from the working
    // directory.
    fs::create_symlink("base.sas", folder_ / "link.sas");
    // Block 1 is well formed, so the reader must get past it and then name block 2 and its second
    // data line, where a word stands in place of y.
    put(at("bad.sas"), fit_test::sas_block(1, fit_test::data_lines({{10, 1}, {20, 3}, {0, 0}})) +
                           fit_test::sas_block(2, {fit_test::data_line(10, 1), "   187   abc"}));
  }
  void TearDown() override {
    // With an error code a failed removal is ignored instead of throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  std::string at(const std::string& name) const { return (folder_ / name).string(); }

  // The lower right quarter of the array: leads 37 to 40, 45 to 48 (46 is excluded), 53 to 56,
  // 61 to 64.
  const std::vector<int> kLowered = {37, 38, 39, 40, 45, 47, 48, 53, 54, 55, 56, 61, 62, 63, 64};
  fs::path folder_;
};

enum class Stream { kOut, kErr };

// One command line and what it must lead to. The text in `says` need only appear somewhere in the
// chosen stream, so a case can pin the telling part of a message and leave out paths that change
// from run to run.
struct LineCase {
  const char* name;
  int status;
  Stream where;  // where `says` appears
  const char* says;
  std::vector<std::string> args;  // "{F}" stands for the folder of the test
};

// The files are made anew for each case, so a case that wrote over an input could not disturb the
// next.
class CompareCommandLine : public CompareFiles, public testing::WithParamInterface<LineCase> {};

TEST_P(CompareCommandLine, StatusAndMessage) {
  const LineCase& c = GetParam();
  std::vector<std::string> args = {"compare"};
  for (std::string a : c.args) {
    // The marker may stand inside an argument: --csv={F}a becomes --csv=, the folder, a slash and
    // a. The search starts again from the front after each replacement, which ends because the
    // folder's path does not itself hold the marker.
    for (std::size_t at_brace = a.find("{F}"); at_brace != std::string::npos;
         at_brace = a.find("{F}")) {
      a.replace(at_brace, 3, folder_.string() + "/");
    }
    args.push_back(a);
  }
  const Outcome run = ari_fit(args);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE((c.where == Stream::kOut ? run.out : run.err).find(c.says), std::string::npos)
      << "out: " << run.out.substr(0, 300) << "\nerr: " << run.err;
  // A run that fails must not print a table, not even its header.
  if (c.status != 0) {
    EXPECT_EQ(run.out.find("lead block_base"), std::string::npos);
  }
}

// Status 2 stands for a command line that cannot be accepted, 1 for a file that cannot be read, is
// malformed or damaged, or cannot be written, and 0 for success, help included. The cases on
// overwriting reach an input by its own name, through a symbolic link and through a path with ./
// in it, so comparing the names as text would not be enough to pass them. Both forms of giving a
// value, --csv=NAME and --csv NAME, appear.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareCommandLine,
    testing::Values(
        LineCase{"compared", 0, Stream::kOut, "lead block_base", {"{F}base.sas", "{F}other.sas"}},
        LineCase{"help", 0, Stream::kOut, "Usage: ari-fit compare BASE.sas OTHER.sas", {"--help"}},
        LineCase{"one_input",
                 2,
                 Stream::kErr,
                 "compare takes two input files, BASE.sas and OTHER.sas; found 1\nTry 'ari-fit "
                 "compare --help'.",
                 {"{F}base.sas"}},
        LineCase{"three_inputs",
                 2,
                 Stream::kErr,
                 "found 3",
                 {"{F}base.sas", "{F}other.sas", "{F}cut.sas"}},
        LineCase{"unknown_option",
                 2,
                 Stream::kErr,
                 "unknown option '--plot'",
                 {"{F}base.sas", "{F}other.sas", "--plot"}},
        LineCase{"csv_without_name",
                 2,
                 Stream::kErr,
                 "option --csv needs a file name",
                 {"{F}base.sas", "{F}other.sas", "--csv"}},
        LineCase{"csv_name_left_out",
                 2,
                 Stream::kErr,
                 "option --csv needs a file name, found the option '--svg'",
                 {"{F}base.sas", "--csv", "--svg", "x.svg", "{F}other.sas"}},
        LineCase{"csv_twice",
                 2,
                 Stream::kErr,
                 "option --csv given twice",
                 {"{F}base.sas", "{F}other.sas", "--csv={F}a", "--csv", "{F}b"}},
        LineCase{"csv_over_base",
                 2,
                 Stream::kErr,
                 "base.sas' would overwrite the input '",
                 {"{F}base.sas", "{F}other.sas", "--csv", "{F}base.sas"}},
        LineCase{"csv_over_base_through_a_link",
                 2,
                 Stream::kErr,
                 "link.sas' would overwrite the input '",
                 {"{F}base.sas", "{F}other.sas", "--csv", "{F}link.sas"}},
        LineCase{"svg_over_other",
                 2,
                 Stream::kErr,
                 "other.sas' would overwrite the input '",
                 {"{F}base.sas", "{F}other.sas", "--svg", "{F}./other.sas"}},
        LineCase{"csv_and_svg_one_file",
                 2,
                 Stream::kErr,
                 "name the same file",
                 {"{F}base.sas", "{F}other.sas", "--csv", "{F}o", "--svg", "{F}o"}},
        LineCase{"standard_input_twice",
                 2,
                 Stream::kErr,
                 "standard input ('-') can be only one of the two inputs",
                 {"-", "-"}},
        LineCase{"missing_base", 1, Stream::kErr, "cannot read '", {"{F}none.sas", "{F}other.sas"}},
        LineCase{"malformed_other",
                 1,
                 Stream::kErr,
                 "bad.sas: line 23, block 2: data line 2: expected two numbers \"x y\"",
                 {"{F}base.sas", "{F}bad.sas"}},
        LineCase{"damaged_other",
                 1,
                 Stream::kErr,
                 "cut.sas: damaged file: blocks 1 to 25 of 60 (missing 26 to 60); --partial fits "
                 "the blocks found",
                 {"{F}base.sas", "{F}cut.sas"}},
        LineCase{"damaged_other_partial",
                 0,
                 Stream::kOut,
                 "# partial file ",
                 {"--partial", "{F}base.sas", "{F}cut.sas"}},
        LineCase{"unwritable_csv",
                 1,
                 Stream::kErr,
                 "cannot write '",
                 {"{F}base.sas", "{F}other.sas", "--csv", "{F}no/such/folder/out.csv"}}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// Gives one part more than there are separators, so a text that ends in the separator has an empty
// last part: "a\nb\n" gives a, b and an empty string. Callers depend on that to check the final
// line end. The separator must not be empty.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at = text.find(separator); at != std::string::npos;
       from = at + separator.size(), at = text.find(separator, from)) {
    parts.push_back(text.substr(from, at - from));
  }
  parts.push_back(text.substr(from));
  return parts;
}

// The CSV as rows of named fields.
std::vector<std::map<std::string, std::string>> csv_rows(const std::string& csv) {
  // Quoting is not handled: a field holding a comma would be split in two and be caught by the
  // comparison of field counts below.
  std::vector<std::string> lines = split(csv, "\r\n");
  EXPECT_TRUE(lines.back().empty()) << "the CSV ends with CR LF";
  lines.pop_back();
  const std::vector<std::string> names = split(lines.at(0), ",");
  std::vector<std::map<std::string, std::string>> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> fields = split(lines[i], ",");
    EXPECT_EQ(fields.size(), names.size()) << lines[i];
    std::map<std::string, std::string> row;
    // Stops at the shorter of the two, so a row of the wrong length is reported without reading
    // past an end. A column left out this way makes a later at() throw.
    for (std::size_t k = 0; k < names.size() && k < fields.size(); ++k) row[names[k]] = fields[k];
    rows.push_back(row);
  }
  return rows;
}

// An empty field reads as 0. Where empty and zero must be told apart, the tests compare the text
// of the field instead.
double number(const std::string& field) { return std::strtod(field.c_str(), nullptr); }

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Moves on by one character, so occurrences that overlap are counted separately.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// The outputs of a comparison hold what the comparison found, in the columns named so: F, p and
// the adjustments follow from the sums of squares printed, the differences from the two fits'
// figures printed; the lowered leads, and only they, stand out.
TEST_F(CompareFiles, OutputsHoldTheComparison) {
  const Outcome run = ari_fit(
      {"compare", at("base.sas"), at("other.sas"), "--csv", at("c.csv"), "--svg", at("c.svg")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string csv = contents(at("c.csv"));
  // rfind with position 0 can match at the start alone, so this tests a prefix; further columns
  // follow status.
  EXPECT_EQ(csv.rfind("lead,block_base,block_other,n_base,n_other,sse_base,sse_other,sse_pooled,f,"
                      "df_num,df_den,p,p_holm,q_bh,d_a,d_a_lo95,d_a_hi95,d_b1,d_b1_lo95,d_b1_hi95,"
                      "d_max_slope,d_max_slope_lo95,d_max_slope_hi95,status,",
                      0),
            0u);
  const std::vector<std::map<std::string, std::string>> rows = csv_rows(csv);
  ASSERT_EQ(rows.size(), 60u);
  // The adjustments are worked out again from the p values as printed and compared for exact
  // equality below. That holds only while the CSV prints enough digits for each number to read
  // back as the same double.
  std::vector<double> p;
  for (const auto& row : rows) p.push_back(number(row.at("p")));
  const std::vector<double> holm = fit::holm_adjusted(p);
  const std::vector<double> bh = fit::benjamini_hochberg_adjusted(p);
  int significant = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const int lead = std::stoi(row.at("lead"));
    ASSERT_EQ(row.at("status"), "ok") << lead;
    // Six CLs and (0,0) make 7 points in each series. Two curves have four parameters and one
    // curve has two, hence 4 - 2 = 2 and 14 - 4 = 10 degrees of freedom.
    EXPECT_EQ(row.at("n_base"), "7");
    EXPECT_EQ(row.at("df_num"), "2");
    EXPECT_EQ(row.at("df_den"), "10");
    const double sb = number(row.at("sse_base"));
    const double so = number(row.at("sse_other"));
    const double sp = number(row.at("sse_pooled"));
    // One curve for both series cannot fit better than a curve for each, so the pooled sum is at
    // least the two together; the factor allows for rounding.
    EXPECT_GE(sp, (sb + so) * (1 - 1e-12)) << lead;
    // The extra sum of squares per parameter saved, over the residual variance of the separate
    // fits. Rounding can make the numerator slightly negative, hence the floor at 0.
    const double f = std::max(0.0, ((sp - sb - so) / 2) / ((sb + so) / 10));
    EXPECT_NEAR(number(row.at("f")), f, 1e-12 * f + 1e-300) << lead;
    // With 2 and 10 degrees of freedom the upper tail of the F distribution has the closed form (1
    // + 2f/10)^-5, which gives a check independent of the program's own routine. For f = 5 it is
    // 2^-5 = 0.03125.
    EXPECT_NEAR(number(row.at("p")), std::pow(1 + 2 * f / 10, -5), 1e-12) << lead;
    EXPECT_EQ(number(row.at("p_holm")), holm[i]) << lead;
    EXPECT_EQ(number(row.at("q_bh")), bh[i]) << lead;
    // Differences are other less base, so a lowered lead has a negative one. Equality is exact,
    // which again needs printed figures that read back unchanged.
    EXPECT_EQ(number(row.at("d_a")), number(row.at("a_other")) - number(row.at("a_base")));
    EXPECT_EQ(number(row.at("d_max_slope")),
              number(row.at("max_slope_other")) - number(row.at("max_slope_base")));
    // The interval must be symmetric: the distance up to the upper limit is measured first and the
    // distance down to the lower one compared with it.
    const double half = number(row.at("d_b1_hi95")) - number(row.at("d_b1"));
    EXPECT_NEAR(number(row.at("d_b1")) - number(row.at("d_b1_lo95")), half, 1e-9 * half);
    const bool lowered = std::find(kLowered.begin(), kLowered.end(), lead) != kLowered.end();
    const bool marked = number(row.at("q_bh")) < 0.05;
    // Checks both directions, a lowered lead that is missed and an unchanged lead that is marked.
    EXPECT_EQ(marked, lowered) << "lead " << lead << ", q " << row.at("q_bh");
    // The whole interval lies below 0, so the sign of the change is settled as well as its
    // presence.
    if (lowered) {
      EXPECT_LT(number(row.at("d_a_hi95")), 0) << lead;
    }
    significant += marked;
  }

  // The table: the same rows, the same statuses.
  const std::vector<std::string> table = split(run.out, "\n");
  ASSERT_EQ(table.size(), 62u);  // the header, 60 rows, and the empty rest after the last LF
  EXPECT_EQ(table[0].rfind("lead block_base block_other n_base n_other", 0), 0u);

  // The page: well-formed, a panel per block, a cell per lead, the marked leads outlined, both
  // series drawn in every panel, the summary.
  const std::string svg = contents(at("c.svg"));
  std::string why;
  EXPECT_TRUE(testing_support::well_formed_xml(svg, why)) << why;
  EXPECT_EQ(count(svg, "<g class=\"panel\""), 60u);
  // The map has 64 cells although 60 blocks are drawn, since the array includes leads without a
  // block, such as 46.
  EXPECT_EQ(count(svg, "<rect class=\"cell\""), 64u);
  EXPECT_EQ(count(svg, "<rect class=\"outline\""), static_cast<std::size_t>(significant) + 1)
      << "an outline for each marked lead and the legend's";
  EXPECT_EQ(count(svg, "<rect class=\"frame marked\""), static_cast<std::size_t>(significant));
  EXPECT_EQ(count(svg, "<path class=\"points base\" d=\"M"), 61u);  // and the key's
  EXPECT_EQ(count(svg, "<path class=\"points other\" d=\"M"), 61u);
  EXPECT_EQ(count(svg, "<polyline class=\"curve other\""), 60u);
  // The sign < appears in its escaped form because the page is XML.
  EXPECT_NE(svg.find("60 leads compared (F test of one curve for both series), " +
                     std::to_string(significant) + " with q &lt; 0.05"),
            std::string::npos);
  // A coordinate that is not finite would be printed as one of these. The search covers the whole
  // page, so a label or file name holding the same letters would fail it too.
  EXPECT_EQ(svg.find("nan"), std::string::npos);
  EXPECT_EQ(svg.find("inf"), std::string::npos);
}

// --help names every column in the order of the CSV's header, and reads in a terminal of 80
// columns.
TEST_F(CompareFiles, HelpNamesEveryColumnInOrder) {
  const Outcome run = ari_fit({"compare", at("base.sas"), at("other.sas"), "--csv", at("c.csv")});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string csv = contents(at("c.csv"));
  const std::vector<std::string> header = split(csv.substr(0, csv.find("\r\n")), ",");
  const Outcome help = ari_fit({"compare", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  std::size_t from = help.out.find("Columns of the table and the CSV, in this order:");
  ASSERT_NE(from, std::string::npos);
  // The list runs up to the first blank line; a blank line within it would cut it short and fail
  // the comparison with the header.
  const std::string list = help.out.substr(from, help.out.find("\n\n", from) - from);
  std::istringstream names(list);
  std::vector<std::string> listed;
  for (std::string line; std::getline(names, line);) {
    // Names stand at an indent of exactly two spaces; a deeper indent is a description carried on
    // from the line above.
    if (line.rfind("  ", 0) != 0 || line[2] == ' ') continue;  // not a line of names
    // The names end at the next pair of spaces, where the description starts. Without such a pair
    // the whole line is taken as names. Several names may share a line, separated by commas that
    // are stripped below.
    std::istringstream words(line.substr(0, line.find("  ", 2)));
    for (std::string word; words >> word;) {
      if (word.back() == ',') word.pop_back();
      listed.push_back(word);
    }
  }
  EXPECT_EQ(listed, header);
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

// A lead of the other series whose CLs stop at a fifth of the base's: told on standard error and
// in the column 'warning'; the blocks of a cut file, told as not matching, are not compared.
TEST_F(CompareFiles, TellsOfXRangesThatBarelyOverlapAndOfBlocksThatDoNotMatch) {
  // Same seed as the base, so apart from leads 5 and 26 the two series are identical.
  put(at("short.sas"), series_text({}, {5, 26}));
  Outcome run = ari_fit({"compare", at("base.sas"), at("short.sas"), "--csv", at("c.csv")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("short.sas: leads 5, 26: the x ranges barely overlap"), std::string::npos)
      << run.err;
  for (const auto& row : csv_rows(contents(at("c.csv")))) {
    const int lead = std::stoi(row.at("lead"));
    EXPECT_EQ(row.at("warning"), lead == 5 || lead == 26 ? "x ranges barely overlap" : "") << lead;
  }

  // The cut file is now the base, so blocks 26 to 60 exist in the other series alone. The CSV of
  // the first run is replaced.
  run = ari_fit({"compare", "--partial", at("cut.sas"), at("base.sas"), "--csv", at("c.csv")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("cut.sas and " + at("base.sas") +
                         ": the blocks do not match one to one: blocks 26 to 60 only in " +
                         at("base.sas") + " (not compared)"),
            std::string::npos)
      << run.err;
  // The note on the partial file comes before the header, so the table can no longer be read
  // without it.
  EXPECT_EQ(run.out.rfind("# partial file " + at("cut.sas") +
                              ": blocks 1 to 25 of 60 (missing 26 to 60)\nlead",
                          0),
            0u)
      << run.out.substr(0, 200);
  const auto rows = csv_rows(contents(at("c.csv")));
  // Blocks without a partner keep their rows. Their figures for the test are empty, not 0, which
  // would read as a result.
  ASSERT_EQ(rows.size(), 60u);
  for (const auto& row : rows) {
    const bool in_both = std::stoi(row.at("block_other")) <= 25;
    EXPECT_EQ(row.at("status"), in_both ? "ok" : "not compared: no block in base");
    EXPECT_EQ(row.at("block_base").empty(), !in_both);
    EXPECT_EQ(row.at("f").empty(), !in_both);
    EXPECT_EQ(row.at("q_bh").empty(), !in_both);
  }
}

// An output that cannot be written leaves every output as it was and prints no table.
TEST_F(CompareFiles, OutputsCompleteOrNone) {
  // The CSV could be written but the SVG cannot, so the old text survives only if no output is put
  // in place before the others are known to succeed.
  put(at("c.csv"), "previous");
  const Outcome run = ari_fit({"compare", at("base.sas"), at("other.sas"), "--csv", at("c.csv"),
                               "--svg", at("no/such/folder/c.svg")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(contents(at("c.csv")), "previous");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder_)) ++entries;
  // The five files made by SetUp and c.csv; a temporary file left behind would be a seventh.
  EXPECT_EQ(entries, 6u) << "nothing left beside the outputs";
}

// The dots of the page's paths of points of one series ("points base" or "points other").
std::vector<std::size_t> dots_per_panel(const std::string& svg, const std::string& kind) {
  // Gives one count for each path, in page order, so the key's comes before those of the panels. A
  // dot is a line of zero length, h0, and they are counted up to the quote that closes the path
  // data.
  const std::string open = "<path class=\"" + kind + "\" d=\"";
  std::vector<std::size_t> dots;
  for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
    const std::size_t from = at + open.size();
    dots.push_back(count(svg.substr(from, svg.find('"', from) - from), "h0"));
  }
  return dots;
}

// Blocks of 3000 points: each series' points thinned as on the page of one file, and said so.
TEST(ComparePage, ThinsEachSeriesOfALargeBlock) {
  auto cloud = [](double a, int seed) {
    fit::Block block;
    block.number = 1;
    block.lead = 1;
    for (int i = 0; i < 3000; ++i) {
      // 7919 and 600 share no factor, so 600 successive points visit each x from 0 to 599 once, in
      // scattered order, and 3000 points put five on each x. For i = 1 and seed 1, x is 7920 % 600
      // = 120. The term added to y is a whole number from -5 to 5.
      const double x = (i * 7919 + seed) % 600;
      block.points.push_back({x, -a * std::expm1(-0.008 * x) + ((i * 31 + seed) % 11 - 5)});
    }
    return block;
  };
  const std::vector<fit::Block> base = {cloud(80, 1)};
  const std::vector<fit::Block> other = {cloud(70, 2)};
  const std::vector<fit::FitResult> base_fits = {fit::fit_exponential_rise(base[0].points)};
  const std::vector<fit::FitResult> other_fits = {fit::fit_exponential_rise(other[0].points)};
  const std::vector<fit::LeadComparison> leads = fit::compare_series({base, base_fits},
                                                                     {other, other_fits});
  const std::optional<std::string> svg = fit::render_compare_svg(leads, "a.sas", "b.sas");
  ASSERT_TRUE(svg.has_value());
  for (const char* kind : {"points base", "points other"}) {
    const std::vector<std::size_t> dots = dots_per_panel(*svg, kind);
    ASSERT_EQ(dots.size(), 2u) << kind;  // the key's (two dots above the panels), the panel's
    // Bounded on both sides: thinning must happen, yet leave enough dots to show the cloud.
    EXPECT_GT(dots[1], 100u) << kind;
    EXPECT_LT(dots[1], fit::kPointsDrawnInFull) << kind;
  }
  // The numbers in the label are compared with the dots counted in the paths, so the page cannot
  // claim a figure it does not draw. The base comes first.
  EXPECT_NE(svg->find(">drawn " + std::to_string(dots_per_panel(*svg, "points base")[1]) +
                      "/3000, " + std::to_string(dots_per_panel(*svg, "points other")[1]) +
                      "/3000</text>"),
            std::string::npos);
}

TEST(ComparisonSummary, MedianAndQuartilesOfTheSlopeDifferences) {
  std::vector<fit::LeadComparison> leads(6);
  // Out of order on purpose of the check: the summary has to sort them. The large 10 would pull a
  // mean up to 4 but leaves the median at 3.
  const double d[] = {4, 1, 10, 3, 2};
  for (int i = 0; i < 5; ++i) leads[i].d_max_slope = fit::Difference{d[i], std::nullopt};
  leads[0].q_bh = 0.01;
  leads[0].test = fit::FTest{};
  leads[1].q_bh = 0.05;  // not below 0.05
  leads[1].test = fit::FTest{};
  leads[5].q_bh = 0.2;  // a test, no slope difference (b1 < 0 in a series)
  leads[5].test = fit::FTest{};
  const fit::ComparisonSummary s = fit::summarize(leads);
  // Leads 0, 1 and 5 have a test and leads 0 to 4 a slope difference, so the two counts are
  // independent of each other.
  EXPECT_EQ(s.compared, 3);
  EXPECT_EQ(s.marked, 1);
  EXPECT_EQ(s.slope_differences, 5);
  EXPECT_EQ(s.median, 3);  // of 1, 2, 3, 4, 10
  // A quarter and three quarters of the way along the ranks 0 to 4 are ranks 1 and 3, so the
  // quartiles are values of the list, 2 and 4, with nothing to interpolate.
  EXPECT_EQ(s.q1, 2);
  EXPECT_EQ(s.q3, 4);
}

}  // namespace

// A fit whose sum of squares lies below the range of numbers (y near 2^-540) has its sse cell
// left empty, as the table of one file leaves it, never the 0 it rounds to; the pooled fit of two
// such blocks too, and then there is no test.
TEST(CompareTable, SumOfSquaresBelowTheRangeIsLeftEmpty) {
  auto block = [](double scale, int seed) {
    fit::Block b;
    b.number = 1;
    b.lead = 1;
    int k = 0;
    for (double x : {606.0, 410.0, 228.0, 146.0, 68.0, 30.0, 0.0}) {
      const double wobble = x > 0 ? ((++k * 7 + seed) % 5 - 2) * 0.7 : 0;
      // Scaling by a power of two keeps the digits of y. With a scale of -540 a residual near 1
      // becomes about 2^-540, still an ordinary double, but its square is near 2^-1080, below the
      // smallest double of 2^-1074, and rounds to 0. The point at x = 0 stays exactly 0, as its
      // wobble is left out.
      b.points.push_back({x, std::ldexp(-80 * std::expm1(-0.007 * x) + wobble, scale)});
    }
    return b;
  };
  const std::vector<fit::Block> ordinary = {block(0, 1)};
  const std::vector<fit::Block> tiny = {block(-540, 2)};
  const std::vector<fit::Block> tiny_too = {block(-540, 3)};
  auto fits_of = [](const std::vector<fit::Block>& blocks) {
    return std::vector<fit::FitResult>{fit::fit_exponential_rise(blocks[0].points)};
  };
  const std::vector<fit::FitResult> ordinary_fits = fits_of(ordinary);
  const std::vector<fit::FitResult> tiny_fits = fits_of(tiny);
  const std::vector<fit::FitResult> tiny_too_fits = fits_of(tiny_too);
  // What follows means something only if the fits reach these states, so the test stops here if
  // they do not.
  ASSERT_EQ(ordinary_fits[0].status, fit::FitStatus::kOk);
  ASSERT_EQ(tiny_fits[0].status, fit::FitStatus::kOkSumOfSquaresBelowRange);
  ASSERT_EQ(tiny_too_fits[0].status, fit::FitStatus::kOkSumOfSquaresBelowRange);
  const std::string below = fit::status_text(fit::FitStatus::kOkSumOfSquaresBelowRange);

  // Beside ordinary values the tiny ones count as 0, so the pooled sum of squares stays within
  // range and is printed while that of the other series is not.
  const std::vector<fit::LeadComparison> one = fit::compare_series({ordinary, ordinary_fits},
                                                                   {tiny, tiny_fits});
  const std::optional<std::string> csv = fit::format_compare_csv(one);
  ASSERT_TRUE(csv.has_value());
  std::vector<std::map<std::string, std::string>> rows = csv_rows(*csv);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(number(rows[0].at("sse_base")), ordinary_fits[0].estimates->sse);
  // Compared as text, because number() would turn both an empty cell and a printed 0 into 0.
  EXPECT_EQ(rows[0].at("sse_other"), "");
  EXPECT_EQ(rows[0].at("status_other"), below);
  EXPECT_NE(rows[0].at("sse_pooled"), "");
  EXPECT_NE(rows[0].at("a_other"), "") << "every figure but the sum of squares";
  const std::optional<std::string> table = fit::format_compare_table(one);
  ASSERT_TRUE(table.has_value());
  const std::vector<std::string> lines = split(*table, "\n");
  ASSERT_GE(lines.size(), 2u);
  std::istringstream cells(lines[1]);
  std::vector<std::string> fields;
  // The first eight columns run from lead to sse_pooled. Splitting at spaces keeps them in place
  // only because the table prints a dash for an empty cell; a blank would shift the later ones to
  // the left.
  for (std::string cell; cells >> cell && fields.size() < 8;) fields.push_back(cell);
  ASSERT_EQ(fields.size(), 8u);
  EXPECT_EQ(fields[6], "-") << lines[1];  // sse_other
  EXPECT_NE(fields[5], "-") << lines[1];

  // Now both series are tiny and so is the pooled sum. F would be 0 over 0, so its cell is empty
  // and the status gives the reason.
  const std::vector<fit::LeadComparison> both = fit::compare_series({tiny, tiny_fits},
                                                                    {tiny_too, tiny_too_fits});
  ASSERT_EQ(both.size(), 1u);
  ASSERT_TRUE(both[0].pooled.has_value());
  ASSERT_EQ(both[0].pooled->status, fit::FitStatus::kOkSumOfSquaresBelowRange);
  rows = csv_rows(*fit::format_compare_csv(both));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("sse_base"), "");
  EXPECT_EQ(rows[0].at("sse_other"), "");
  EXPECT_EQ(rows[0].at("sse_pooled"), "");
  EXPECT_EQ(rows[0].at("f"), "");
  EXPECT_EQ(rows[0].at("status"), "no F test: no residual variance within the range of numbers");
  // The difference in a needs the estimates alone, so it is still given without a test.
  EXPECT_NE(rows[0].at("d_a"), "");
}
