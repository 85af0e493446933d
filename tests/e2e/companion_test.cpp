// The example series through both programs: ari writes the SAS program, ari-fit fits and draws it.
#include <filesystem>
#include <sstream>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/xml_check.h"

namespace e2e {
namespace {

int count_of(const std::string& text, const std::string& piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

TEST_F(AriRun, ExampleSeriesThroughAriAndAriFit) {
  const std::filesystem::path examples = EXAMPLES_DIR;
  for (int k = 1; k <= 6; ++k) {
    const std::string name = "exp" + std::to_string(k) + ".ari";
    write_file(in_map(name), read_file((examples / "d/data/map" / name).string()));
  }
  Result ari = run_program(binary(), runner(), folder_,
                           read_file((examples / "answers.txt").string()), {"LC_ALL=C"});
  ASSERT_EQ(ari.exit_code, 0) << ari.err;
  ASSERT_TRUE(file_exists(in_map("expsas.sas")));

  Result fit = run_program(ARI_FIT_PATH, "", folder_, "", {"LC_ALL=C"});
  EXPECT_EQ(fit.exit_code, 2) << "no file named: bad use";

  const std::string sas = "d/data/map/expsas.sas";
  std::vector<std::string> arguments = {sas, "--csv", "out.csv", "--svg", "out.svg"};
  std::string script = "#!/bin/sh\nexec \"" + std::string(ARI_FIT_PATH) + "\"";
  for (const std::string& a : arguments) script += " \"" + a + "\"";
  write_file(folder_ + "/fit.sh", script + "\n");
  std::filesystem::permissions(folder_ + "/fit.sh", std::filesystem::perms::owner_all);
  fit = run_program(folder_ + "/fit.sh", "", folder_, "", {"LC_ALL=C"});
  ASSERT_EQ(fit.exit_code, 0) << fit.err;
  EXPECT_EQ(fit.err, "") << "the example keeps the conventions of a series: no warning";

  // The table: a header and one row per block, each fitted.
  std::istringstream table(fit.out);
  std::string line;
  std::getline(table, line);
  EXPECT_EQ(line.find("lead"), line.find_first_not_of(' '));
  int rows = 0, fitted = 0;
  while (std::getline(table, line)) {
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    ++rows;
    fitted += line.find(" ok ") != std::string::npos;  // the status, before the later columns
  }
  EXPECT_EQ(rows, 60);
  EXPECT_EQ(fitted, 60);

  const std::string csv = read_file(folder_ + "/out.csv");
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "lead,block,n,a,se_a,a_lo95,a_hi95,b1,se_b1,b1_lo95,b1_hi95,sse,iterations,max_slope,"
            "x_at_slope_1,status,b1_profile_lo95,b1_profile_hi95,se_max_slope,max_slope_lo95,"
            "max_slope_hi95,residual_se,corr_a_b1,b1_profile_gaps,warning");
  EXPECT_EQ(count_of(csv, "\r\n"), 61);
  EXPECT_NE(csv.find("\r\n26,25,6,"), std::string::npos) << "block 25 is lead 26";

  const std::string svg = read_file(folder_ + "/out.svg");
  std::string why;
  EXPECT_TRUE(testing_support::well_formed_xml(svg, why)) << why;
  EXPECT_EQ(count_of(svg, "class=\"panel\""), 60);
  EXPECT_EQ(count_of(svg, "class=\"cell\""), 64);
  EXPECT_EQ(count_of(svg, "class=\"warning\""), 0);

  // What a lab reports from the series: every point with its fitted value, the spread over the
  // array, and the study's long table, in one more run.
  write_file(folder_ + "/fit.sh",
             "#!/bin/sh\nexec \"" + std::string(ARI_FIT_PATH) + "\" " + sas +
                 " --points points.csv --summary summary.csv --long long.csv\n");
  Result report = run_program(folder_ + "/fit.sh", "", folder_, "", {"LC_ALL=C"});
  ASSERT_EQ(report.exit_code, 0) << report.err;
  EXPECT_EQ(report.out, fit.out) << "the same table";
  const std::string points = read_file(folder_ + "/points.csv");
  EXPECT_EQ(count_of(points, "\r\n"), 1 + 60 * 6) << "six points a block, the final (0,0) too";
  EXPECT_EQ(count_of(points, ",0,0,0,0,0,0\r\n"), 60) << "the curve and its band pass through 0";
  const std::string summary = read_file(folder_ + "/summary.csv");
  EXPECT_EQ(count_of(summary, "\r\n"), 6);
  EXPECT_NE(summary.find("\r\nmax_slope,60,"), std::string::npos) << summary;
  const std::string long_table = read_file(folder_ + "/long.csv");
  EXPECT_EQ(count_of(long_table, "\r\n"), 1 + 4 * 60);
  EXPECT_EQ(count_of(long_table, "\r\n" + sas + ",26,25,"), 4) << "block 25 is lead 26";

  // The same file cut short inside block 31, as a disk that filled while ari wrote it leaves it:
  // damaged, and fitted only when asked, up to the last complete block.
  const std::string whole = read_file(in_map("expsas.sas"));
  write_file(folder_ + "/cut.sas", whole.substr(0, whole.find("No.     31") + 4));
  auto run_fit = [&](const std::string& arguments) {
    write_file(folder_ + "/fit.sh",
               "#!/bin/sh\nexec \"" + std::string(ARI_FIT_PATH) + "\" " + arguments + "\n");
    return run_program(folder_ + "/fit.sh", "", folder_, "", {"LC_ALL=C"});
  };
  Result cut = run_fit("cut.sas --csv out.csv");
  EXPECT_EQ(cut.exit_code, 1);
  EXPECT_NE(cut.err.find("damaged file: blocks 1 to 30 of 60 (missing 31 to 60)"),
            std::string::npos)
      << cut.err;
  EXPECT_EQ(read_file(folder_ + "/out.csv"), csv) << "the earlier CSV stays as it was";
  Result partial = run_fit("cut.sas --partial");
  EXPECT_EQ(partial.exit_code, 0) << partial.err;
  EXPECT_EQ(partial.out.rfind("# partial file: blocks 1 to 30 of 60 (missing 31 to 60)\nlead", 0),
            0u)
      << partial.out.substr(0, 200);
  EXPECT_EQ(count_of(partial.out, "\n"), 32);
}

// The example series typed as a hurried user types it: ari writes what it is given, ari-fit fits it
// and says which blocks break the conventions of the series, in every output.
TEST_F(AriRun, SeriesThatBreakTheConventionsAreWarned) {
  const std::filesystem::path examples = EXAMPLES_DIR;
  for (int k = 1; k <= 6; ++k) {
    const std::string name = "exp" + std::to_string(k) + ".ari";
    write_file(in_map(name), read_file((examples / "d/data/map" / name).string()));
  }
  write_file(folder_ + "/fit.sh", "#!/bin/sh\nexec \"" + std::string(ARI_FIT_PATH) +
                                      "\" d/data/map/expsas.sas --csv out.csv --svg out.svg\n");
  std::filesystem::permissions(folder_ + "/fit.sh", std::filesystem::perms::owner_all);
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    const char* first_data_line;  // of block 1 in the SAS program
    const char* warning;          // of every block
  };
  const Case cases[] = {
      // The shortest CL first and the longest last: every point but the last below 0.
      {"reversed series",
       {"exp", "6", "6", "300", "5", "400", "4", "500", "3", "600", "2", "800", "1", "1000", "n"},
       "  -606   -93",
       "5 of 6 points below 0"},
      // "1,000" is read as 1: the comma ends the value.
      {"mistyped CL",
       {"exp", "6", "1", "1,000", "2", "800", "3", "600", "4", "500", "5", "400", "6", "300", "n"},
       "  -392    93",
       "1 of 6 points below 0"},
  };
  for (const Case& c : cases) {
    Result ari = run(c.answers);
    ASSERT_EQ(ari.exit_code, 0) << c.name << ": " << ari.err;
    const std::string sas = read_file(in_map("expsas.sas"));
    EXPECT_NE(sas.find(" cards;\r\n" + std::string(c.first_data_line) + "\r\n"), std::string::npos)
        << c.name << ": " << sas.substr(0, 120);

    Result fit = run_program(folder_ + "/fit.sh", "", folder_, "", {"LC_ALL=C"});
    EXPECT_EQ(fit.exit_code, 0) << c.name << ": " << fit.err;
    EXPECT_EQ(fit.err,
              "ari-fit: d/data/map/expsas.sas: blocks 1 to 60: points far below 0: the experiment "
              "with the shortest CL was not the last, or a CL was mistyped; fitted all the same "
              "(see the column 'warning')\n")
        << c.name;
    const std::string warning = c.warning;
    std::istringstream table(fit.out);
    std::string line;
    std::getline(table, line);
    EXPECT_TRUE(line.ends_with(" warning              ")) << c.name << ": " << line;
    int rows = 0, marked = 0;
    while (std::getline(table, line)) {
      ++rows;
      marked += line.ends_with(" " + warning);
    }
    EXPECT_EQ(rows, 60) << c.name;
    EXPECT_EQ(marked, 60) << c.name;
    const std::string csv = read_file(folder_ + "/out.csv");
    EXPECT_EQ(count_of(csv, "," + warning + "\r\n"), 60) << c.name;
    const std::string svg = read_file(folder_ + "/out.svg");
    EXPECT_EQ(count_of(svg, "<text class=\"warning\""), 60) << c.name;
    EXPECT_EQ(count_of(svg, "<title>" + warning + "</title>"), 60) << c.name;
  }
}

// The example series, and the same series typed with every CL a tenth longer, through ari and
// then ari-fit compare: the first read from standard input; every lead compared, the outputs in
// place; an output that is the file standard input reads is refused.
TEST_F(AriRun, TwoSeriesThroughAriAndAriFitCompare) {
  const std::filesystem::path examples = EXAMPLES_DIR;
  for (int k = 1; k <= 6; ++k) {
    const std::string name = "exp" + std::to_string(k) + ".ari";
    write_file(in_map(name), read_file((examples / "d/data/map" / name).string()));
  }
  Result ari = run({"exp", "6", "1", "1000", "2", "800", "3", "600", "4", "500", "5", "400", "6",
                    "300", "n"});
  ASSERT_EQ(ari.exit_code, 0) << ari.err;
  const std::string before = read_file(in_map("expsas.sas"));
  ari = run({"exp", "6", "1", "1100", "2", "880", "3", "660", "4", "550", "5", "440", "6", "330",
             "n"});
  ASSERT_EQ(ari.exit_code, 0) << ari.err;
  write_file(folder_ + "/after.sas", read_file(in_map("expsas.sas")));
  write_file(folder_ + "/before.sas", before);

  Result fit = run_program(ARI_FIT_PATH, "", folder_, before, {"LC_ALL=C"},
                           {"compare", "-", "after.sas", "--csv", "cmp.csv", "--svg", "cmp.svg"});
  ASSERT_EQ(fit.exit_code, 0) << fit.err;
  EXPECT_EQ(fit.err, "");
  EXPECT_EQ(count_of(fit.out, "\n"), 61);
  const std::string csv = read_file(folder_ + "/cmp.csv");
  EXPECT_EQ(csv.rfind("lead,block_base,block_other,n_base,n_other,sse_base,sse_other,sse_pooled,",
                      0),
            0u);
  EXPECT_EQ(count_of(csv, "\r\n"), 61);
  EXPECT_EQ(count_of(csv, ",ok,"), 3 * 60) << "the comparison's status and each fit's";
  const std::string svg = read_file(folder_ + "/cmp.svg");
  std::string why;
  EXPECT_TRUE(testing_support::well_formed_xml(svg, why)) << why;
  EXPECT_NE(svg.find("after.sas against standard input"), std::string::npos);

  // An output named '-' is standard output, as for one file: the CSV, then the table.
  const Result to_standard_output = run_program(ARI_FIT_PATH, "", folder_, "", {"LC_ALL=C"},
                                                {"compare", "before.sas", "after.sas", "--csv",
                                                 "-"});
  ASSERT_EQ(to_standard_output.exit_code, 0) << to_standard_output.err;
  EXPECT_EQ(to_standard_output.out.substr(0, csv.size()), csv);
  EXPECT_EQ(to_standard_output.out.substr(csv.size()).rfind("lead block_base block_other", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/-"));

  write_file(folder_ + "/fit.sh", "#!/bin/sh\nexec \"" + std::string(ARI_FIT_PATH) +
                                      "\" compare - after.sas --csv before.sas < before.sas\n");
  std::filesystem::permissions(folder_ + "/fit.sh", std::filesystem::perms::owner_all);
  fit = run_program(folder_ + "/fit.sh", "", folder_, "", {"LC_ALL=C"});
  EXPECT_EQ(fit.exit_code, 2);
  EXPECT_NE(fit.err.find("the output 'before.sas' would overwrite the input (standard input)"),
            std::string::npos)
      << fit.err;
  EXPECT_EQ(read_file(folder_ + "/before.sas"), before);
}

}  // namespace
}  // namespace e2e
