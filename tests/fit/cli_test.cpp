// Runs the ari-fit program itself on SAS program files written by the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fit/leads.h"
#include "tests/support/xml_check.h"
#include "sas_fixture.h"

namespace {

using fit_test::data_line;
using fit_test::sas_block;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ari-fit-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the program with `args`, its standard output and error caught in files of `dir`.
Outcome run_ari_fit(const std::vector<std::string>& args, const TempDir& dir) {
  static int calls = 0;
  ++calls;
  std::string out_path = dir.file("stdout-" + std::to_string(calls));
  std::string err_path = dir.file("stderr-" + std::to_string(calls));
  std::vector<std::string> argv_strings = {ARI_FIT_EXECUTABLE};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  Outcome run;
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return run;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.out = read_all(out_path);
  run.err = read_all(err_path);
  return run;
}

using testing_support::well_formed_xml;

TEST(XmlChecker, TellsBrokenFromWellFormed) {
  std::string why;
  EXPECT_TRUE(well_formed_xml("<?xml version=\"1.0\"?>\n<a x=\"1\" y='2'><b/>t &amp; u</a>\n",
                              why))
      << why;
  for (const char* broken : {"<a><b></a></b>", "<a x=1/>", "<a x=\"1\" x=\"2\"/>", "<a>",
                             "<a/><b/>", "<a>x & y</a>", "<a x=\"<\"/>", "<a/>text",
                             "<a x=\"1\"y=\"2\"/>"}) {
    EXPECT_FALSE(well_formed_xml(broken, why)) << broken;
  }
}

// ---------------------------------------------------------------------------------------------

// 60 blocks of 15 points as ari writes them: restitution curves rounded to integers, except
// block 7 (two points), block 13 (no data lines) and block 20 (a straight line).
std::string sixty_block_file() {
  std::string text;
  for (int block = 1; block <= fit::kBlockCount; ++block) {
    int lead = fit::lead_of_block(block);
    std::vector<std::string> lines;
    if (block == 7) {
      lines = {data_line(200, 30), data_line(0, 0)};
    } else if (block == 20) {
      for (int x = 280; x >= 20; x -= 20) lines.push_back(data_line(x, x / 20));
      lines.push_back(data_line(0, 0));
    } else if (block != 13) {
      double a = 20 + lead;
      double b1 = 0.004 + 0.0005 * lead;
      for (int i = 0; i < 14; ++i) {
        int x = 300 - 20 * i;
        double noise = ((block * 31 + i * 17) % 7 - 3) * 0.4;
        lines.push_back(data_line(x, std::lround(-a * std::expm1(-b1 * x) + noise)));
      }
      lines.push_back(data_line(0, 0));
    }
    text += sas_block(block, lines);
  }
  return text;
}

std::string fill_of_lead(const std::string& svg, int lead) {
  std::size_t at = svg.find("id=\"lead-" + std::to_string(lead) + "\"");
  if (at == std::string::npos) return "";
  std::size_t fill = svg.find("fill=\"", at);
  std::size_t end = svg.find('"', fill + 6);
  return svg.substr(fill + 6, end - fill - 6);
}

TEST(AriFitProgram, WritesTableCsvAndSvg) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_all(dir.file("expsas.sas"), sixty_block_file());

  Outcome run = run_ari_fit({dir.file("expsas.sas"), "--csv", dir.file("out.csv"), "--svg",
                         dir.file("out.svg")},
                        dir);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");

  // The table: a header and one row per block.
  std::istringstream table(run.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(table, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 61u) << run.out;
  EXPECT_EQ(rows[0].rfind("lead block    n", 0), 0u) << rows[0];
  std::size_t status_at = rows[0].find("status");
  // The status column, as wide as its longest text, comes before the later columns.
  auto status_of = [&](const std::string& row) {
    std::string s = row.substr(status_at, rows[0].find("b1_profile_lo95") - status_at);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  };
  int ok_rows = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (status_of(rows[i]) == "ok") ++ok_rows;
  }
  EXPECT_EQ(ok_rows, 57);
  EXPECT_EQ(status_of(rows[7]), "no fit: fewer than 3 points");
  EXPECT_EQ(status_of(rows[13]), "no fit: fewer than 3 points");
  EXPECT_EQ(rows[20].substr(status_at).rfind("no fit: no finite optimum (b1 -> 0", 0), 0u)
      << rows[20];
  EXPECT_EQ(rows[60].rfind("  64    60   15 ", 0), 0u) << rows[60];

  // The CSV: the same rows under a header.
  std::string csv = read_all(dir.file("out.csv"));
  EXPECT_EQ(csv.rfind("lead,block,n,a,se_a,a_lo95,a_hi95,b1,se_b1,b1_lo95,b1_hi95,sse,"
                      "iterations,max_slope,x_at_slope_1,status,b1_profile_lo95,b1_profile_hi95,"
                      "se_max_slope,max_slope_lo95,max_slope_hi95,residual_se,corr_a_b1\r\n",
                      0),
            0u);
  EXPECT_EQ(count(csv, "\r\n"), 61u);
  EXPECT_NE(csv.find("\r\n26,25,15,"), std::string::npos);
  EXPECT_NE(csv.find("\r\n7,7,2,,,,,,,,,,,,,no fit: fewer than 3 points,,,,,,,\r\n"), std::string::npos);

  // The SVG: well-formed, 60 panels and 64 map cells, grey where there is no fit.
  std::string svg = read_all(dir.file("out.svg"));
  std::string why;
  EXPECT_TRUE(well_formed_xml(svg, why)) << why;
  EXPECT_EQ(count(svg, "class=\"panel\""), 60u);
  EXPECT_EQ(count(svg, "class=\"cell\""), 64u);
  EXPECT_EQ(count(svg, "<polyline class=\"curve\""), 57u);
  const std::string grey = fill_of_lead(svg, 25);
  EXPECT_EQ(grey.size(), 7u);
  for (int lead : {32, 39, 46, 7, 13, 20}) EXPECT_EQ(fill_of_lead(svg, lead), grey) << lead;
  for (int lead : {1, 26, 64}) {
    EXPECT_NE(fill_of_lead(svg, lead), grey) << lead;
    EXPECT_EQ(fill_of_lead(svg, lead).size(), 7u) << lead;
  }
  EXPECT_NE(fill_of_lead(svg, 1), fill_of_lead(svg, 64));  // the lowest and highest slopes
}

TEST(AriFitProgram, SameFileGivesTheSameBytes) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_all(dir.file("expsas.sas"), sixty_block_file());
  Outcome first = run_ari_fit(
      {dir.file("expsas.sas"), "--csv", dir.file("1.csv"), "--svg", dir.file("1.svg")}, dir);
  Outcome second = run_ari_fit(
      {"--svg=" + dir.file("2.svg"), "--csv=" + dir.file("2.csv"), dir.file("expsas.sas")}, dir);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(first.out, second.out);
  std::string csv = read_all(dir.file("1.csv"));
  std::string svg = read_all(dir.file("1.svg"));
  EXPECT_GT(csv.size(), 1000u);
  EXPECT_GT(svg.size(), 10000u);
  EXPECT_EQ(csv, read_all(dir.file("2.csv")));
  EXPECT_EQ(svg, read_all(dir.file("2.svg")));
}

struct CommandCase {
  const char* name;
  // "{good}", "{bad}", "{text}" and "{dir}" stand for files and the folder of the test
  std::vector<std::string> args;
  int exit_code;
  bool on_stdout;  // where the text below appears
  const char* says;
  bool prints_table = false;
};

class AriFitCommandLine : public testing::TestWithParam<CommandCase> {};

TEST_P(AriFitCommandLine, ExitCodeAndMessage) {
  const CommandCase& c = GetParam();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_all(dir.file("good.sas"), sas_block(1, {data_line(100, 20), data_line(50, 13),
                                                data_line(20, 6), data_line(0, 0)}));
  write_all(dir.file("bad.sas"),
            sas_block(1, {data_line(1, 1), data_line(2, 2), data_line(0, 0)}) +
                sas_block(2, {data_line(10, 1), "   187   abc", data_line(0, 0)}));
  write_all(dir.file("results.txt"), "Restitution results\r\n  1  187  12\r\n");
  std::vector<std::string> args;
  for (std::string a : c.args) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{good}", "good.sas"},
                                     {"{bad}", "bad.sas"}, {"{text}", "results.txt"},
                                     {"{dir}", ""}}) {
      std::size_t at = a.find(key);
      if (at != std::string::npos) a.replace(at, key.size(), dir.file(value));
    }
    args.push_back(a);
  }
  Outcome run = run_ari_fit(args, dir);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
  const std::string& text = c.on_stdout ? run.out : run.err;
  EXPECT_NE(text.find(c.says), std::string::npos) << "stdout: " << run.out << "\nstderr: "
                                                  << run.err;
  if (!c.prints_table) {
    EXPECT_EQ(run.out.find("lead block"), std::string::npos) << "no table expected";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AriFitCommandLine,
    testing::Values(
        CommandCase{"table", {"{good}"}, 0, true, "\n   1     1    4 ", true},
        CommandCase{"help", {"--help"}, 0, true, "Usage: ari-fit FILE.sas [--csv OUT.csv]"},
        CommandCase{"version", {"--version"}, 0, true,
                    "ari-fit " ARI_FIT_EXPECTED_VERSION "\n"},
        CommandCase{"no_input", {}, 2, false, "no input file"},
        CommandCase{"unknown_option", {"--plot", "{good}"}, 2, false, "unknown option '--plot'"},
        CommandCase{"csv_without_name", {"{good}", "--csv"}, 2, false, "--csv needs a file name"},
        CommandCase{"two_inputs", {"{good}", "{bad}"}, 2, false, "more than one input file"},
        CommandCase{"output_over_input", {"{good}", "--svg", "{good}"}, 2, false,
                    "would overwrite the input"},
        CommandCase{"missing_file", {"{dir}missing.sas"}, 1, false, "missing.sas': "},
        CommandCase{"malformed_data", {"{bad}"}, 1, false,
                    "line 23, block 2: data line 2: expected two numbers"},
        CommandCase{"not_sas", {"{text}"}, 1, false, "not a SAS program"},
        // The table has been printed by then; only the CSV is missing.
        CommandCase{"unwritable_csv", {"{good}", "--csv", "{dir}no/such/folder/out.csv"}, 1,
                    false, "cannot write", true}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

}  // namespace
