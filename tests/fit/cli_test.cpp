// Runs the ari-fit program itself on SAS program files written by the test.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fit/input/leads.h"
#include "sas_fixture.h"
#include "tests/support/private_devices.h"
#include "tests/support/xml_check.h"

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

// The points drawn in `svg`: the dots of its paths of points, each a move and a segment of no
// length ("M12.3 45.6h0").
std::size_t dots(const std::string& svg) {
  const std::string open = "<path class=\"points\" d=\"";
  std::size_t n = 0;
  for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
    std::size_t from = at + open.size();
    n += count(svg.substr(from, svg.find('"', from) - from), "h0");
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
  int signal = 0;            // the signal that ended the program, if one did
  bool unconfined = false;   // the run needed a private /dev and could not have one: not run
  std::string out;
  std::string err;
};

enum class Stdout { kFile, kDevFull, kClosed };

struct RunSettings {
  Stdout stdout_kind = Stdout::kFile;
  std::string folder;         // the current folder of the run, when not empty
  long file_size_limit = -1;  // bytes any one file may reach (a disk that fills), when >= 0
  std::string input = "/dev/null";  // the file standard input reads
  bool ordinary_user = false;  // run as the user nobody when the tests run as root
};

RunSettings in_folder(const std::string& folder) {
  RunSettings settings;
  settings.folder = folder;
  return settings;
}
RunSettings with_stdout(Stdout kind) {
  RunSettings settings;
  settings.stdout_kind = kind;
  return settings;
}
RunSettings with_file_size_limit(long bytes) {
  RunSettings settings;
  settings.file_size_limit = bytes;
  return settings;
}

// The user and group that runs get as ordinary users when the tests run as root.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
// The child's exit code when it needed a private /dev and could not have one.
constexpr int kCannotConfine = 125;

// A run of the program (or of a shell script naming it as "$F") in progress: its standard
// output and error go to files of the test's folder.
struct Started {
  pid_t pid = -1;
  std::string out_path;
  std::string err_path;
};

// Starts `argv` with the settings. Every run gets a private /dev when run as root
// (tests/support/private_devices.h); one that names a device or is a shell script does not run
// without it.
Started start_program(std::vector<std::string> argv_strings, const TempDir& dir,
                      const RunSettings& settings) {
  static int calls = 0;
  ++calls;
  Started started;
  started.out_path = dir.file("stdout-" + std::to_string(calls));
  started.err_path = dir.file("stderr-" + std::to_string(calls));
  bool touches_devices = settings.stdout_kind == Stdout::kDevFull ||
                         argv_strings[0] != ARI_FIT_EXECUTABLE;
  for (const std::string& a : argv_strings) touches_devices |= a.find("/dev/") != std::string::npos;
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  started.pid = fork();
  if (started.pid == 0) {
    if (!testing_support::confine_to_private_devices() && touches_devices) _exit(kCannotConfine);
    int out = open(started.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int err = open(started.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int in = open(settings.input.c_str(), O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(126);
    fchmod(out, 0666);
    fchmod(err, 0666);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (settings.stdout_kind == Stdout::kDevFull) {
      int full = open("/dev/full", O_WRONLY);
      if (full < 0) _exit(126);
      dup2(full, 1);
    }
    if (settings.stdout_kind == Stdout::kClosed) close(1);
    if (settings.ordinary_user && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0)) {
      _exit(126);
    }
    if (!settings.folder.empty() && chdir(settings.folder.c_str()) != 0) _exit(126);
    if (settings.file_size_limit >= 0) {
      // Writing past the limit raises SIGXFSZ, whose default action ends the process unless
      // the program sees to it.
      signal(SIGXFSZ, SIG_DFL);
      rlimit limit{static_cast<rlim_t>(settings.file_size_limit),
                   static_cast<rlim_t>(settings.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return started;
}

Outcome finish_program(const Started& started) {
  Outcome run;
  if (started.pid < 0) return run;
  int status = 0;
  if (waitpid(started.pid, &status, 0) == started.pid) {
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  run.unconfined = run.exit_code == kCannotConfine;
  run.out = read_all(started.out_path);
  run.err = read_all(started.err_path);
  return run;
}

// Runs the program with `args`, its standard output and error caught in files of `dir`.
Outcome run_ari_fit(const std::vector<std::string>& args, const TempDir& dir,
                    const RunSettings& settings = {}) {
  std::vector<std::string> argv = {ARI_FIT_EXECUTABLE};
  argv.insert(argv.end(), args.begin(), args.end());
  return finish_program(start_program(argv, dir, settings));
}

// The mount namespace of this process, as /proc names it.
std::string mount_namespace() {
  char link[256] = {};
  ssize_t length = readlink("/proc/self/ns/mnt", link, sizeof link - 1);
  return length > 0 ? std::string(link, static_cast<std::size_t>(length)) : "unknown";
}

// Runs a shell script in `dir` as a user would type it, the program being "$F". A script that
// mounts something does it only after `private_mounts` says that its mounts are its own, so that
// not even a broken confinement lets a test mount over the machine's folders.
Outcome run_shell(const std::string& script, const TempDir& dir, RunSettings settings = {}) {
  settings.folder = dir.path();
  const std::string preamble =
      "F='" ARI_FIT_EXECUTABLE "'\n"
      "private_mounts() { [ \"$(readlink /proc/self/ns/mnt)\" != '" + mount_namespace() +
      "' ]; }\n";
  return finish_program(start_program({"/bin/sh", "-c", preamble + script}, dir, settings));
}

using testing_support::well_formed_xml;

TEST(XmlChecker, TellsBrokenFromWellFormed) {
  std::string why;
  EXPECT_TRUE(well_formed_xml("<?xml version=\"1.0\"?>\n<a x=\"1\" y='2'><b/>t &amp; u</a>\n", why))
      << why;
  EXPECT_TRUE(well_formed_xml("<a>\xE5\xAE\x9F\xE9\xA8\x93</a>", why)) << why;
  for (const char* broken :
       {"<a><b></a></b>", "<a x=1/>", "<a x=\"1\" x=\"2\"/>", "<a>", "<a/><b/>", "<a>x & y</a>",
        "<a x=\"<\"/>", "<a/>text", "<a x=\"1\"y=\"2\"/>", "<a>\x8E\xC0\x8C\xB1</a>", "<a>\x01</a>",
        "<a>\xC0\xAF</a>", "<a>\xED\xA0\x80</a>", "<a>\xE5\xAE</a>"}) {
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

// The x and y of a lead's map cell.
std::pair<double, double> cell_position(const std::string& svg, int lead) {
  std::size_t at = svg.find("id=\"lead-" + std::to_string(lead) + "\"");
  if (at == std::string::npos) return {-1, -1};
  auto attribute = [&](const std::string& name) {
    std::size_t from = svg.find(" " + name + "=\"", at) + name.size() + 3;
    return std::stod(svg.substr(from, svg.find('"', from) - from));
  };
  return {attribute("x"), attribute("y")};
}

// The tooltip of a lead's map cell.
std::string cell_title(const std::string& svg, int lead) {
  std::size_t at = svg.find("id=\"lead-" + std::to_string(lead) + "\"");
  if (at == std::string::npos) return "";
  std::size_t from = svg.find("<title>", at) + 7;
  return svg.substr(from, svg.find("</title>", from) - from);
}

TEST(AriFitProgram, WritesTableCsvAndSvg) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_all(dir.file("expsas.sas"), sixty_block_file());

  Outcome run = run_ari_fit(
      {dir.file("expsas.sas"), "--csv", dir.file("out.csv"), "--svg", dir.file("out.svg")}, dir);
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
  EXPECT_EQ(
      csv.rfind("lead,block,n,a,se_a,a_lo95,a_hi95,b1,se_b1,b1_lo95,b1_hi95,sse,"
                "iterations,max_slope,x_at_slope_1,status,b1_profile_lo95,b1_profile_hi95,"
                "se_max_slope,max_slope_lo95,max_slope_hi95,residual_se,corr_a_b1,b1_profile_gaps,"
                "warning\r\n",
                0),
      0u);
  EXPECT_EQ(count(csv, "\r\n"), 61u);
  EXPECT_NE(csv.find("\r\n26,25,15,"), std::string::npos);
  EXPECT_NE(csv.find("\r\n7,7,2,,,,,,,,,,,,,no fit: fewer than 3 points,,,,,,,,,\r\n"),
            std::string::npos);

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
  EXPECT_NE(svg.find("expsas.sas: y = a*(1-exp(-b1*x)) per block (57 of 60 blocks fitted)</text>"),
            std::string::npos);
  EXPECT_EQ(svg.find("partial"), std::string::npos);

  // The map: lead 1 top left, the leads run along the rows (lead 2 to its right, lead 9 below),
  // and only the four excluded leads are labelled as excluded.
  std::map<int, std::pair<double, double>> at;
  for (int lead : {1, 2, 8, 9, 64}) at[lead] = cell_position(svg, lead);
  EXPECT_GT(at[2].first, at[1].first);
  EXPECT_EQ(at[2].second, at[1].second);
  EXPECT_EQ(at[9].first, at[1].first);
  EXPECT_GT(at[9].second, at[1].second);
  EXPECT_EQ(at[8].second, at[1].second);
  EXPECT_GT(at[64].first, at[1].first);
  EXPECT_GT(at[64].second, at[9].second);
  for (int lead = 1; lead <= fit::kLeadCount; ++lead) {
    bool labelled = cell_title(svg, lead).find("excluded lead") != std::string::npos;
    EXPECT_EQ(labelled, fit::is_excluded_lead(lead))
        << "lead " << lead << ": " << cell_title(svg, lead);
  }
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

// The column names that --help lists, in its order: each entry of its list of columns starts
// after two blanks with the names, separated by ", ", and ends at the next two blanks.
std::vector<std::string> help_columns(const std::string& help) {
  const std::string heading = "Columns of the table and the CSV, in this order:\n";
  std::size_t at = help.find(heading);
  if (at == std::string::npos) return {};
  std::istringstream list(help.substr(at + heading.size()));
  std::vector<std::string> names;
  for (std::string line; std::getline(list, line) && line.rfind("  ", 0) == 0;) {
    if (line[2] == ' ') continue;  // the explanation of the entry above
    std::string entry = line.substr(2, line.find("  ", 2) - 2);
    for (std::size_t from = 0; from <= entry.size();) {
      std::size_t comma = entry.find(", ", from);
      names.push_back(entry.substr(from, comma - from));
      from = comma == std::string::npos ? entry.size() + 1 : comma + 2;
    }
  }
  return names;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// --help lists the columns as the program writes them: every one, in the order of the table's
// and the CSV's header; and it reads in a terminal of 80 columns.
TEST(AriFitProgram, HelpListsEveryColumnInOrder) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_all(dir.file("expsas.sas"), sixty_block_file());
  Outcome run = run_ari_fit({dir.file("expsas.sas"), "--csv", dir.file("out.csv")}, dir);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> table_header = split(run.out.substr(0, run.out.find('\n')), ' ');
  const std::string csv = read_all(dir.file("out.csv"));
  const std::vector<std::string> csv_header = split(csv.substr(0, csv.find("\r\n")), ',');
  ASSERT_EQ(table_header, csv_header);

  Outcome help = run_ari_fit({"--help"}, dir);
  ASSERT_EQ(help.exit_code, 0) << help.err;
  EXPECT_EQ(help_columns(help.out), table_header) << help.out;
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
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
  const std::string whole = sixty_block_file();
  write_all(dir.file("good.sas"), whole);
  // Cut inside block 26, and without block 11.
  write_all(dir.file("cut.sas"), whole.substr(0, whole.find("No.     26")));
  std::size_t block_11 = whole.find(" data d;", whole.find("No.     10"));
  write_all(dir.file("gap.sas"),
            whole.substr(0, block_11) + whole.substr(whole.find(" data d;", block_11 + 1)));
  write_all(dir.file("bad.sas"),
            sas_block(1, {data_line(1, 1), data_line(2, 2), data_line(0, 0)}) +
                sas_block(2, {data_line(10, 1), "   187   abc", data_line(0, 0)}));
  write_all(dir.file("results.txt"), "Restitution results\r\n  1  187  12\r\n");
  write_all(dir.file("head.sas"), whole.substr(0, whole.find("No.      1")));
  std::string unfitted;
  for (int block = 1; block <= fit::kBlockCount; ++block) {
    unfitted += sas_block(block, {data_line(200, 30), data_line(0, 0)});
  }
  write_all(dir.file("nofit.sas"), unfitted);
  std::vector<std::string> args;
  for (std::string a : c.args) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{good}", "good.sas"},
                                     {"{bad}", "bad.sas"},
                                     {"{text}", "results.txt"},
                                     {"{cut}", "cut.sas"},
                                     {"{gap}", "gap.sas"},
                                     {"{head}", "head.sas"},
                                     {"{nofit}", "nofit.sas"},
                                     {"{dir}", ""}}) {
      std::size_t at = a.find(key);
      if (at != std::string::npos) a.replace(at, key.size(), dir.file(value));
    }
    args.push_back(a);
  }
  Outcome run = run_ari_fit(args, dir);
  if (run.unconfined) GTEST_SKIP() << "no private /dev for a run as root that names a device";
  EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
  const std::string& text = c.on_stdout ? run.out : run.err;
  EXPECT_NE(text.find(c.says), std::string::npos)
      << "stdout: " << run.out << "\nstderr: " << run.err;
  if (!c.prints_table) {
    EXPECT_EQ(run.out.find("lead block"), std::string::npos) << "no table expected";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AriFitCommandLine,
    testing::Values(
        CommandCase{"table", {"{good}"}, 0, true, "\n   1     1   15 ", true},
        CommandCase{"help", {"--help"}, 0, true, "Usage: ari-fit FILE.sas [--csv OUT.csv]"},
        CommandCase{"version", {"--version"}, 0, true, "ari-fit " ARI_FIT_EXPECTED_VERSION "\n"},
        CommandCase{"no_input", {}, 2, false, "no input file"},
        CommandCase{"unknown_option", {"--plot", "{good}"}, 2, false, "unknown option '--plot'"},
        CommandCase{"csv_without_name", {"{good}", "--csv"}, 2, false, "--csv needs a file name"},
        CommandCase{"csv_name_left_out",
                    {"{good}", "--csv", "--svg", "{dir}out.svg"},
                    2,
                    false,
                    "--csv needs a file name, found the option '--svg'"},
        CommandCase{"svg_name_left_out",
                    {"--svg", "--partial", "{good}"},
                    2,
                    false,
                    "--svg needs a file name, found the option '--partial'"},
        // Several inputs: one table each, and only --long of the outputs.
        CommandCase{"two_inputs_with_csv",
                    {"{good}", "{gap}", "--csv", "{dir}out.csv"},
                    2,
                    false,
                    "option --csv writes the results of one input file, and 2 are given"},
        CommandCase{"two_inputs_with_summary",
                    {"{good}", "{gap}", "--partial", "--summary", "{dir}out.csv"},
                    2,
                    false,
                    "option --summary writes the results of one input file"},
        CommandCase{"input_twice", {"{good}", "{good}"}, 2, false, "good.sas' is given twice"},
        CommandCase{"standard_input_twice",
                    {"-", "{good}", "-"},
                    2,
                    false,
                    "the input '-' (standard input) is given twice"},
        CommandCase{"long_over_the_second_input",
                    {"{good}", "{gap}", "--partial", "--long", "{gap}"},
                    2,
                    false,
                    "gap.sas' would overwrite the input '"},
        CommandCase{"two_inputs_one_damaged",
                    {"{good}", "{gap}", "--long", "{dir}study.csv"},
                    1,
                    false,
                    "gap.sas: damaged file: blocks 1 to 10, 12 to 60 of 60 (missing 11);"},
        CommandCase{"two_inputs_one_malformed",
                    {"{bad}", "{good}", "--long", "{dir}study.csv"},
                    1,
                    false,
                    "bad.sas: line 23, block 2: data line 2: expected two numbers"},
        CommandCase{
            "two_inputs_partial",
            {"{good}", "{gap}", "--partial"},
            0,
            true,
            "gap.sas: partial file: blocks 1 to 10, 12 to 60 of 60 (missing 11)\nlead block",
            true},
        CommandCase{
            "long_without_name", {"{good}", "--long"}, 2, false, "--long needs a file name"},
        CommandCase{"points_name_left_out",
                    {"{good}", "--points", "--summary", "{dir}s.csv"},
                    2,
                    false,
                    "--points needs a file name, found the option '--summary'"},
        CommandCase{"points_twice",
                    {"{good}", "--points", "{dir}a.csv", "--points={dir}b.csv"},
                    2,
                    false,
                    "option --points given twice"},
        CommandCase{"summary_and_long_naming_one_file",
                    {"{good}", "--summary", "{dir}s.csv", "--long", "{dir}s.csv"},
                    2,
                    false,
                    "s.csv' and --long '"},
        CommandCase{"summary_over_input",
                    {"{good}", "--summary", "{good}"},
                    2,
                    false,
                    "would overwrite the input"},
        // A summary of no fitted lead is not done; the other outputs of such a file are.
        CommandCase{"summary_of_no_fitted_block",
                    {"{nofit}", "--summary", "{dir}s.csv"},
                    1,
                    false,
                    "nofit.sas: no block has a fit: --summary has nothing to summarize"},
        CommandCase{"points_of_no_fitted_block",
                    {"{nofit}", "--points", "{dir}p.csv", "--long", "{dir}l.csv"},
                    0,
                    true,
                    "\n   1     1    2 ",
                    true},
        CommandCase{"output_over_input",
                    {"{good}", "--svg", "{good}"},
                    2,
                    false,
                    "would overwrite the input"},
        CommandCase{"missing_file", {"{dir}missing.sas"}, 1, false, "missing.sas': "},
        CommandCase{"malformed_data",
                    {"{bad}"},
                    1,
                    false,
                    "line 23, block 2: data line 2: expected two numbers"},
        CommandCase{"not_sas", {"{text}"}, 1, false, "not a SAS program"},
        // An output that cannot be written: nothing is written, not even the table.
        CommandCase{"unwritable_csv",
                    {"{good}", "--csv", "{dir}no/such/folder/out.csv"},
                    1,
                    false,
                    "cannot write '"},
        CommandCase{"unwritable_svg",
                    {"{good}", "--svg", "{dir}no/such/folder/out.svg"},
                    1,
                    false,
                    "/no/such/folder/out.svg': No such file or directory"},
        CommandCase{"full_device_as_csv",
                    {"{good}", "--csv", "/dev/full"},
                    1,
                    false,
                    "cannot write '/dev/full': No space left on device"},
        // A device is not replaced: both outputs may name it.
        CommandCase{"null_device_twice",
                    {"{good}", "--csv", "/dev/null", "--svg", "/dev/null"},
                    0,
                    true,
                    "\n   1     1   15 ",
                    true},
        CommandCase{"csv_twice",
                    {"{good}", "--csv", "{dir}a.csv", "--csv", "{dir}b.csv"},
                    2,
                    false,
                    "option --csv given twice"},
        CommandCase{"svg_twice_one_spelt_with_equals",
                    {"{good}", "--svg={dir}a.svg", "--svg", "{dir}b.svg"},
                    2,
                    false,
                    "option --svg given twice"},
        CommandCase{"cut_file",
                    {"{cut}"},
                    1,
                    false,
                    "damaged file: blocks 1 to 25 of 60 (missing 26 to 60); --partial"},
        CommandCase{"cut_file_names_the_cut",
                    {"{cut}"},
                    1,
                    false,
                    "cut short: line 750, block 26: statement \"title '\" is not ended by ';'"},
        CommandCase{"block_missing",
                    {"{gap}"},
                    1,
                    false,
                    "damaged file: blocks 1 to 10, 12 to 60 of 60 (missing 11);"},
        CommandCase{"cut_file_partial",
                    {"{cut}", "--partial"},
                    0,
                    true,
                    "# partial file: blocks 1 to 25 of 60 (missing 26 to 60)\nlead block",
                    true},
        // Nothing fitted is not done: exit 1, and the message says why.
        CommandCase{"nothing_complete_partial",
                    {"{head}", "--partial"},
                    1,
                    false,
                    "damaged file: no block of 60 (missing 1 to 60); no complete block to fit"},
        CommandCase{"block_missing_partial",
                    {"--partial", "{gap}"},
                    0,
                    false,
                    "partial file: fitting blocks 1 to 10, 12 to 60 of 60 (missing 11)",
                    true}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A folder with the 60-block file `expsas.sas`, a subfolder, a symbolic and a hard link to the
// file.
struct SpellingFolder {
  TempDir dir;
  std::string input_bytes = sixty_block_file();
  SpellingFolder() {
    write_all(dir.file("expsas.sas"), input_bytes);
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::create_symlink("expsas.sas", dir.file("link.sas"));
    std::filesystem::create_hard_link(dir.file("expsas.sas"), dir.file("hard.sas"));
  }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
      std::string name = e.path().lexically_relative(dir.path()).string();
      if (name.rfind("stdout-", 0) != 0 && name.rfind("stderr-", 0) != 0) names.insert(name);
    }
    return names;
  }
};

TEST(AriFitFiles, OutputThatIsTheInputUnderAnotherNameIsRefused) {
  SpellingFolder f;
  const std::set<std::string> before = f.entries();
  struct Spelling {
    const char* name;
    std::string input;
    std::string output;
  };
  const std::string abs = f.dir.file("expsas.sas");
  const Spelling spellings[] = {
      {"same string", "expsas.sas", "expsas.sas"},
      {"./ in front", "expsas.sas", "./expsas.sas"},
      {"absolute path", "expsas.sas", abs},
      {"through a subfolder and ..", abs, "sub/../expsas.sas"},
      {"doubled slash", "./expsas.sas", f.dir.path() + "//expsas.sas"},
      {"symbolic link", "expsas.sas", "link.sas"},
      {"input through the symbolic link", "link.sas", "expsas.sas"},
      {"hard link", "expsas.sas", "hard.sas"},
  };
  for (const Spelling& s : spellings) {
    for (const char* option : {"--csv", "--svg", "--points", "--summary", "--long"}) {
      Outcome run = run_ari_fit({s.input, option, s.output}, f.dir, in_folder(f.dir.path()));
      EXPECT_EQ(run.exit_code, 2) << s.name << " " << option << ": " << run.err;
      EXPECT_NE(run.err.find("would overwrite the input"), std::string::npos) << s.name;
      EXPECT_EQ(run.out, "") << s.name;
    }
  }
  EXPECT_EQ(read_all(abs), f.input_bytes);
  EXPECT_EQ(f.entries(), before);
  EXPECT_TRUE(std::filesystem::is_symlink(f.dir.file("link.sas")));
}

TEST(AriFitFiles, CsvAndSvgNamingOneFileAreRefused) {
  SpellingFolder f;
  write_all(f.dir.file("old.csv"), "old");
  std::filesystem::create_symlink("old.csv", f.dir.file("old-link.csv"));
  std::filesystem::create_hard_link(f.dir.file("old.csv"), f.dir.file("old-hard.csv"));
  const std::set<std::string> before = f.entries();
  const std::pair<std::string, std::string> pairs[] = {
      {"new.csv", "new.csv"},         {"new.csv", "./new.csv"},
      {"new.csv", "sub/../new.csv"},  {"new.csv", f.dir.file("new.csv")},
      {"old.csv", "old-link.csv"},    {"old-hard.csv", "old.csv"},
      {"sub/x", f.dir.file("sub/x")},
  };
  for (const auto& [csv, svg] : pairs) {
    Outcome run = run_ari_fit({"expsas.sas", "--csv", csv, "--svg", svg}, f.dir,
                              in_folder(f.dir.path()));
    EXPECT_EQ(run.exit_code, 2) << csv << " " << svg << ": " << run.err;
    EXPECT_NE(run.err.find("name the same file"), std::string::npos) << run.err;
  }
  EXPECT_EQ(f.entries(), before);
  EXPECT_EQ(read_all(f.dir.file("old.csv")), "old");
  // Different files in one folder, and one name in different folders, are fine.
  Outcome run = run_ari_fit({"expsas.sas", "--csv", "sub/out", "--svg", "out"}, f.dir,
                            in_folder(f.dir.path()));
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

TEST(AriFitFiles, OutputReplacedOnlyWhenComplete) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_all(dir.file("expsas.sas"), sixty_block_file());
  write_all(dir.file("out.csv"), "previous csv");
  write_all(dir.file("out.svg"), "previous svg");
  chmod(dir.file("out.svg").c_str(), 0640);
  auto others = [&] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      if (name.rfind("std", 0) != 0) names.insert(name);
    }
    return names;
  };
  const std::set<std::string> before = others();

  // A file size limit of 40000 bytes: the CSV (about 21 kB) fits, the page (over 100 kB) does
  // not. The outputs are replaced all together or not at all, and the table comes after them.
  Outcome full = run_ari_fit({dir.file("expsas.sas"), "--csv", dir.file("out.csv"), "--svg",
                              dir.file("out.svg")},
                             dir, with_file_size_limit(40000));
  EXPECT_EQ(full.signal, 0) << "ended by a signal";
  EXPECT_EQ(full.exit_code, 1) << full.err;
  EXPECT_EQ(full.err, "ari-fit: cannot write '" + dir.file("out.svg") + "': File too large\n");
  EXPECT_EQ(read_all(dir.file("out.svg")), "previous svg");
  EXPECT_EQ(read_all(dir.file("out.csv")), "previous csv");
  EXPECT_EQ(full.out, "") << "the table comes after the outputs";
  EXPECT_EQ(others(), before) << "nothing left beside the outputs";

  Outcome done = run_ari_fit({dir.file("expsas.sas"), "--svg", dir.file("out.svg")}, dir);
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_EQ(read_all(dir.file("out.svg")).rfind("<?xml", 0), 0u);
  struct stat st {};
  ASSERT_EQ(stat(dir.file("out.svg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its permissions";
  EXPECT_EQ(others(), before);

  // Through a symbolic link, the file it leads to is replaced and the link stays.
  std::filesystem::create_symlink("out.csv", dir.file("link.csv"));
  Outcome linked = run_ari_fit({dir.file("expsas.sas"), "--csv", dir.file("link.csv")}, dir);
  EXPECT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.csv")));
  EXPECT_EQ(read_all(dir.file("link.csv")), read_all(dir.file("out.csv")));
}

// The outputs that came with the points, the summary and the long table keep the same rules: all
// replaced together when complete, or none.
TEST(AriFitFiles, PointsSummaryAndLongReplacedOnlyWhenComplete) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_all(dir.file("expsas.sas"), sixty_block_file());
  const std::vector<std::string> names = {"points.csv", "summary.csv", "long.csv"};
  for (const std::string& name : names) write_all(dir.file(name), "previous");
  const std::vector<std::string> args = {dir.file("expsas.sas"),  "--points",
                                         dir.file("points.csv"),  "--summary",
                                         dir.file("summary.csv"), "--long",
                                         dir.file("long.csv")};
  // The summary (under 2 kB) and the long table (about 30 kB) fit under the limit, the points
  // (about 60 kB) do not.
  Outcome full = run_ari_fit(args, dir, with_file_size_limit(40000));
  EXPECT_EQ(full.exit_code, 1) << full.err;
  EXPECT_EQ(full.err, "ari-fit: cannot write '" + dir.file("points.csv") + "': File too large\n");
  EXPECT_EQ(full.out, "");
  for (const std::string& name : names) EXPECT_EQ(read_all(dir.file(name)), "previous") << name;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
  }

  Outcome done = run_ari_fit(args, dir);
  ASSERT_EQ(done.exit_code, 0) << done.err;
  EXPECT_EQ(count(read_all(dir.file("points.csv")), "\r\n"), 1u + 58u * 15u + 2u);
  EXPECT_EQ(count(read_all(dir.file("summary.csv")), "\r\n"), 6u);
  EXPECT_EQ(count(read_all(dir.file("long.csv")), "\r\n"), 1u + 4u * 60u);
}

// Several files in one run: one table each after its name, and one long table that holds each
// file's long table in turn.
TEST(AriFitProgram, SeveralFilesInOneLongTable) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string whole = sixty_block_file();
  write_all(dir.file("heart1.sas"), whole);
  write_all(dir.file("heart2.sas"), whole.substr(0, whole.find("No.     31") + 4));
  const RunSettings here = in_folder(dir.path());
  Outcome one = run_ari_fit({"heart1.sas", "--long", "one.csv"}, dir, here);
  Outcome two = run_ari_fit({"heart2.sas", "--partial", "--long", "two.csv"}, dir, here);
  Outcome both = run_ari_fit({"heart1.sas", "--partial", "./heart2.sas", "--long", "study.csv"},
                             dir, here);
  ASSERT_EQ(one.exit_code, 0) << one.err;
  ASSERT_EQ(two.exit_code, 0) << two.err;
  ASSERT_EQ(both.exit_code, 0) << both.err;
  EXPECT_EQ(both.err,
            "ari-fit: ./heart2.sas: cut short: line 900, block 31: statement \"title 'No.\" "
            "is not ended by ';'\nari-fit: ./heart2.sas: partial file: fitting blocks 1 "
            "to 30 of 60 (missing 31 to 60)\n");
  const std::string mark = "# partial file: blocks 1 to 30 of 60 (missing 31 to 60)\n";
  ASSERT_EQ(two.out.rfind(mark, 0), 0u) << two.out;
  EXPECT_EQ(both.out, "# heart1.sas\n" + one.out + "\n# ./heart2.sas: " + two.out.substr(2));

  const std::string study = read_all(dir.file("study.csv"));
  const std::string first = read_all(dir.file("one.csv"));
  std::string second = read_all(dir.file("two.csv"));
  const std::string header = "file,lead,block,figure,estimate,se,lo95,hi95,status\r\n";
  ASSERT_EQ(first.rfind(header, 0), 0u);
  ASSERT_EQ(second.rfind(header, 0), 0u);
  // Each file as the command line names it.
  second = second.substr(header.size());
  for (std::size_t at = 0; (at = second.find("heart2.sas,", at)) != std::string::npos;) {
    second.replace(at, 0, "./");
    at += 13;
  }
  EXPECT_EQ(study, first + second);
  EXPECT_EQ(count(study, "\r\n"), 1u + 4u * 90u);
}

TEST(AriFitFiles, StandardOutputThatCannotBeWrittenFails) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_all(dir.file("expsas.sas"), sixty_block_file());
  struct Case {
    const char* name;
    Stdout kind;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"table to /dev/full", Stdout::kDevFull, {dir.file("expsas.sas")}},
      {"help to /dev/full", Stdout::kDevFull, {"--help"}},
      {"version to /dev/full", Stdout::kDevFull, {"--version"}},
      {"table to a closed stdout", Stdout::kClosed, {dir.file("expsas.sas")}},
      {"table to a closed stdout, CSV beside",
       Stdout::kClosed,
       {dir.file("expsas.sas"), "--csv", dir.file("out.csv")}},
  };
  for (const Case& c : cases) {
    Outcome run = run_ari_fit(c.args, dir, with_stdout(c.kind));
    EXPECT_EQ(run.exit_code, 1) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find("ari-fit: cannot write to standard output: "), std::string::npos)
        << c.name << ": " << run.err;
  }
  // The CSV written while standard output was closed holds the CSV alone.
  std::string csv = read_all(dir.file("out.csv"));
  EXPECT_EQ(csv.rfind("lead,block,n,", 0), 0u);
  EXPECT_EQ(csv.find("lead block"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Outputs as a user gives them in a shell: redirections, rights, links, limits and signals.

// A folder holding the 60-block file X.sas that every user may write.
struct ShellFolder {
  TempDir dir;
  ShellFolder() {
    write_all(dir.file("X.sas"), sixty_block_file());
    chmod(dir.path().c_str(), 0777);
  }
  // The names in the folder besides the caught standard streams.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      if (name.rfind("stdout-", 0) != 0 && name.rfind("stderr-", 0) != 0) names.insert(name);
    }
    return names;
  }
};

// True when `pieces` appear in `text` in this order, without overlapping.
bool in_order(const std::string& text, const std::vector<std::string>& pieces) {
  std::size_t at = 0;
  for (const std::string& piece : pieces) {
    at = text.find(piece, at);
    if (at == std::string::npos) return false;
    at += piece.size();
  }
  return true;
}

const std::string kCsvHeader = "lead,block,n,a,";
const std::string kTableHeader = "lead block    n ";

// The names of the private /dev of a run as root (tests/support/private_devices.h), as `ls -A`
// lists them.
const char kPrivateDevList[] = "fd\nfull\nnull\nstderr\nstdin\nstdout\nzero\n";

TEST(AriFitShell, OutputOnAStandardStreamGoesThroughItsDescriptor) {
  struct Case {
    const char* name;
    const char* script;
    const char* file;                 // what the case leaves, checked for...
    std::vector<std::string> pieces;  // ...these, in this order
    bool needs_root = false;
  };
  const Case cases[] = {
      {">> appends",
       "echo earlier > keep.txt; \"$F\" X.sas --csv /dev/stdout >> keep.txt",
       "keep.txt",
       {"earlier\n" + kCsvHeader, "\n" + kTableHeader}},
      {"> keeps the table",
       "\"$F\" X.sas --csv /dev/stdout > both.txt",
       "both.txt",
       {kCsvHeader, "\n" + kTableHeader}},
      {"/dev/fd/1",
       "\"$F\" X.sas --csv /dev/fd/1 > both.txt",
       "both.txt",
       {kCsvHeader, "\n" + kTableHeader}},
      {"/proc/self/fd/1",
       "\"$F\" X.sas --csv /proc/self/fd/1 >> both.txt",
       "both.txt",
       {kCsvHeader, "\n" + kTableHeader}},
      {"the file behind standard output",
       "\"$F\" X.sas --csv both.txt > both.txt",
       "both.txt",
       {kCsvHeader, "\n" + kTableHeader}},
      {"a link to standard output",
       "ln -s /dev/stdout link.csv; \"$F\" X.sas --csv link.csv > both.txt; "
       "test -L link.csv && echo link kept >> both.txt",
       "both.txt",
       {kCsvHeader, "\n" + kTableHeader, "\nlink kept\n"}},
      {"2>> appends",
       "echo log > run.log; \"$F\" X.sas --svg /dev/stderr 2>> run.log > table.txt",
       "run.log",
       {"log\n<?xml", "</svg>"}},
      {"both outputs on standard output",
       "\"$F\" X.sas --csv /dev/stdout --svg /dev/stdout > all.txt",
       "all.txt",
       {kCsvHeader, "<?xml", "</svg>", kTableHeader}},
      {"every output on standard output, in the order of the options' list",
       "\"$F\" X.sas --long /dev/stdout --summary /dev/fd/1 --points /dev/stdout "
       "--svg /dev/stdout --csv /dev/stdout > all.txt",
       "all.txt",
       {kCsvHeader, "</svg>", "lead,block,x,y,", "figure,leads,", "file,lead,block,",
        kTableHeader}},
      {"a pipe",
       "\"$F\" X.sas --csv /dev/stdout | cat > piped.txt",
       "piped.txt",
       {kCsvHeader, "\n" + kTableHeader}},
      // Standard output on a file that has been deleted: the CSV still goes through the
      // descriptor, and no file of the deleted file's name is made.
      {"a deleted file behind standard output",
       "exec 3> gone.txt 4< gone.txt; rm gone.txt\n"
       "\"$F\" X.sas --csv /dev/stdout >&3; echo \"status $?\" >> got.txt; cat <&4 >> got.txt",
       "got.txt",
       {"status 0\n" + kCsvHeader, "\n" + kTableHeader}},
      // /dev/stdout a link that leads nowhere (as where /proc is missing): nothing is made in
      // /dev, and the link stays.
      {"a /dev/stdout that leads nowhere",
       "private_mounts && ln -sf /nowhere/fd/1 /dev/stdout || exit 9\n"
       "\"$F\" X.sas --csv /dev/stdout > both.txt; readlink /dev/stdout >> both.txt",
       "both.txt",
       {kCsvHeader, "\n" + kTableHeader, "\n/nowhere/fd/1\n"},
       true},
  };
  for (const Case& c : cases) {
    if (c.needs_root && geteuid() != 0) {
      std::cerr << "[   NOTE   ] " << c.name << ": needs root (a /dev of its own); not run\n";
      continue;
    }
    ShellFolder f;
    Outcome run = run_shell(std::string(c.script) + "; echo \"status $?\"; ls -A /dev > dev.txt",
                            f.dir);
    if (run.unconfined) GTEST_SKIP() << "no private /dev for a run as root";
    EXPECT_NE(run.out.find("status 0"), std::string::npos) << c.name << ": " << run.err;
    std::string text = read_all(f.dir.file(c.file));
    EXPECT_TRUE(in_order(text, c.pieces)) << c.name << ":\n" << text.substr(0, 300);
    EXPECT_LE(count(text, kCsvHeader), 1u) << c.name;
    for (const std::string& name : f.entries()) {
      EXPECT_EQ(name.find(".part"), std::string::npos) << c.name << ": left " << name;
    }
    if (geteuid() == 0) {
      EXPECT_EQ(read_all(f.dir.file("dev.txt")), kPrivateDevList) << c.name << ": /dev changed";
    }
  }
}

TEST(AriFitShell, RightsAreThoseOfARedirection) {
  ShellFolder f;
  // As an ordinary user, as a shell's redirection would be: a write-protected file is refused and
  // stays as it was; a folder that takes no new file is named.
  Outcome run = run_shell(
      "echo old > ro.csv; chmod 444 ro.csv\n"
      "\"$F\" X.sas --csv ro.csv; echo \"status $?\"\n"
      "(echo new > ro.csv) 2> shell.txt\n"
      "mkdir lockdir; echo old > lockdir/out.csv; chmod 666 lockdir/out.csv; chmod 555 lockdir\n"
      "\"$F\" X.sas --svg lockdir/out.csv; echo \"status $?\"\n"
      "chmod 755 lockdir\n",
      f.dir, [] {
        RunSettings settings;
        settings.ordinary_user = true;
        return settings;
      }());
  if (run.unconfined) GTEST_SKIP() << "no private /dev for a run as root";
  EXPECT_EQ(run.out, "status 1\nstatus 1\n") << run.err;
  EXPECT_EQ(run.err,
            "ari-fit: cannot write 'ro.csv': Permission denied\n"
            "ari-fit: cannot write 'lockdir/out.csv': cannot create a file in the folder "
            "'lockdir': Permission denied\n");
  EXPECT_NE(read_all(f.dir.file("shell.txt")).find("Permission denied"), std::string::npos)
      << "the shell refuses it too";
  EXPECT_EQ(read_all(f.dir.file("ro.csv")), "old\n");
  EXPECT_EQ(read_all(f.dir.file("lockdir/out.csv")), "old\n");
  struct stat st {};
  ASSERT_EQ(stat(f.dir.file("ro.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(f.entries(), (std::set<std::string>{"X.sas", "lockdir", "ro.csv", "shell.txt"}));
}

TEST(AriFitShell, ReplacedFileKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  ShellFolder f;
  write_all(f.dir.file("theirs.csv"), "old");
  write_all(f.dir.file("roots.csv"), "old");
  ASSERT_EQ(chown(f.dir.file("theirs.csv").c_str(), kNobody, kNoGroup), 0);
  ASSERT_EQ(chmod(f.dir.file("theirs.csv").c_str(), 0640), 0);
  ASSERT_EQ(chmod(f.dir.file("roots.csv").c_str(), 0666), 0);
  // Root replaces another user's file: the file stays theirs, with its permissions.
  Outcome root = run_ari_fit({"X.sas", "--csv", "theirs.csv"}, f.dir, in_folder(f.dir.path()));
  EXPECT_EQ(root.exit_code, 0) << root.err;
  struct stat st {};
  ASSERT_EQ(stat(f.dir.file("theirs.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNoGroup);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_all(f.dir.file("theirs.csv")).rfind(kCsvHeader, 0), 0u);
  // An ordinary user may write root's file but cannot give a new one to root: refused.
  RunSettings nobody = in_folder(f.dir.path());
  nobody.ordinary_user = true;
  Outcome user = run_ari_fit({"X.sas", "--csv", "roots.csv"}, f.dir, nobody);
  EXPECT_EQ(user.exit_code, 1);
  EXPECT_EQ(user.err,
            "ari-fit: cannot write 'roots.csv': cannot keep its owner and group: Operation not "
            "permitted\n");
  ASSERT_EQ(stat(f.dir.file("roots.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(read_all(f.dir.file("roots.csv")), "old");
  EXPECT_EQ(f.entries(), (std::set<std::string>{"X.sas", "roots.csv", "theirs.csv"}));
}

TEST(AriFitShell, DanglingLinkGetsItsFile) {
  ShellFolder f;
  std::filesystem::create_directory(f.dir.file("made"));
  std::filesystem::create_symlink("made/new.csv", f.dir.file("link.csv"));
  std::filesystem::create_symlink("link.svg", f.dir.file("chain.svg"));
  std::filesystem::create_symlink(f.dir.file("made/new.svg"), f.dir.file("link.svg"));
  std::filesystem::create_symlink("nowhere/x.csv", f.dir.file("lost.csv"));
  Outcome run = run_ari_fit({"X.sas", "--csv", "link.csv", "--svg", "chain.svg"}, f.dir,
                            in_folder(f.dir.path()));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  for (const char* link : {"link.csv", "chain.svg", "link.svg"}) {
    EXPECT_TRUE(std::filesystem::is_symlink(f.dir.file(link))) << link;
  }
  EXPECT_EQ(read_all(f.dir.file("made/new.csv")).rfind(kCsvHeader, 0), 0u);
  EXPECT_EQ(read_all(f.dir.file("made/new.svg")).rfind("<?xml", 0), 0u);
  // A link into a folder that does not exist: refused as by a redirection.
  Outcome lost = run_ari_fit({"X.sas", "--csv", "lost.csv"}, f.dir, in_folder(f.dir.path()));
  EXPECT_EQ(lost.exit_code, 1);
  EXPECT_EQ(lost.err, "ari-fit: cannot write 'lost.csv': No such file or directory\n");
  EXPECT_TRUE(std::filesystem::is_symlink(f.dir.file("lost.csv")));
  EXPECT_EQ(f.entries(), (std::set<std::string>{"X.sas", "chain.svg", "link.csv", "link.svg",
                                                "lost.csv", "made"}));
}

TEST(AriFitShell, FullDiskReplacesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "a small disk of its own needs root";
  ShellFolder f;
  // A 64 kB disk of the run's own: the CSV fits, the page does not.
  Outcome run = run_shell(
      "mkdir small && private_mounts && mount -t tmpfs -o size=64k none small || exit 9\n"
      "echo old csv > small/k.csv; echo old svg > small/k.svg\n"
      "\"$F\" X.sas --csv small/k.csv --svg small/k.svg > table.txt; echo \"status $?\"\n"
      "cat small/k.csv small/k.svg; ls -A small\n",
      f.dir);
  if (run.unconfined) GTEST_SKIP() << "no private /dev for a run as root";
  EXPECT_EQ(run.out, "status 1\nold csv\nold svg\nk.csv\nk.svg\n");
  EXPECT_EQ(run.err, "ari-fit: cannot write 'small/k.svg': No space left on device\n");
  EXPECT_EQ(read_all(f.dir.file("table.txt")), "");
}

// A signal while the outputs are written: the new files are removed, and the program ends by
// the signal. The page goes to a pipe that nobody reads yet, so the program waits in opening it
// with the CSV's new file made.
TEST(AriFitShell, SignalWhileWritingLeavesNothing) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    ShellFolder f;
    write_all(f.dir.file("k.csv"), "old");
    ASSERT_EQ(mkfifo(f.dir.file("page").c_str(), 0666), 0);
    Started started = start_program({ARI_FIT_EXECUTABLE, "X.sas", "--csv", "k.csv", "--svg", "page"},
                                    f.dir, in_folder(f.dir.path()));
    ASSERT_GT(started.pid, 0);
    auto new_file_made = [&] {
      for (const std::string& name : f.entries()) {
        if (name.rfind(".k.csv.", 0) == 0) return true;
      }
      return false;
    };
    for (int waited = 0; waited < 2000 && !new_file_made(); ++waited) usleep(10000);
    EXPECT_TRUE(new_file_made()) << strsignal(sig);
    if (sig == SIGPIPE) {
      // A reader that goes away at once: the page (over 64 kB, more than a pipe holds) breaks it.
      int reader = open(f.dir.file("page").c_str(), O_RDONLY);
      ASSERT_GE(reader, 0);
      close(reader);
    } else {
      kill(started.pid, sig);
    }
    Outcome run = finish_program(started);
    EXPECT_EQ(run.signal, sig) << strsignal(sig) << ": exit " << run.exit_code << " " << run.err;
    EXPECT_EQ(f.entries(), (std::set<std::string>{"X.sas", "k.csv", "page"})) << strsignal(sig);
    EXPECT_EQ(read_all(f.dir.file("k.csv")), "old") << strsignal(sig);
  }
}

TEST(AriFitFiles, PageOfAPartialFileSaysSo) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string whole = sixty_block_file();
  write_all(dir.file("cut.sas"), whole.substr(0, whole.find("No.     26")));
  Outcome run = run_ari_fit({dir.file("cut.sas"), "--partial", "--svg", dir.file("cut.svg")}, dir);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::string svg = read_all(dir.file("cut.svg"));
  std::string why;
  EXPECT_TRUE(well_formed_xml(svg, why)) << why;
  EXPECT_NE(svg.find("cut.sas: y = a*(1-exp(-b1*x)) per block (22 of 25 blocks fitted) - partial "
                     "file: blocks 1 to 25 of 60 (missing 26 to 60)</text>"),
            std::string::npos);
  EXPECT_EQ(count(svg, "no block in the file"), 35u);
}

// The page names the input file; names that ari makes from a Japanese common part are code page
// 932 bytes.
TEST(AriFitFiles, FileNameOnThePageIsUtf8) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  struct Case {
    const char* name;
    std::string file;
    std::string shown;
  };
  const Case cases[] = {
      // 実験sas.sas
      {"code page 932", "\x8E\xC0\x8C\xB1sas.sas", "\xE5\xAE\x9F\xE9\xA8\x93sas.sas"},
      // 表sas.sas: the second byte of 表 is 0x5C, a backslash when alone
      {"trail byte 0x5C", "\x95\x5Csas.sas", "\xE8\xA1\xA8sas.sas"},
      {"already UTF-8", "\xE5\xAE\x9F.sas", "\xE5\xAE\x9F.sas"},
      {"neither", "x\x82\xFF<&.sas", "x\\x82\\xFF&lt;&amp;.sas"},
      {"control byte",
       "a\x01"
       "b.sas",
       "a?b.sas"},
      {"last control byte",
       "x\x1F"
       ".sas",
       "x?.sas"},
      // U+D800 encoded as if it were a character: not UTF-8, nor code page 932.
      {"encoded surrogate", "x\xED\xA0\x80.sas", "x\\xED\\xA0\\x80.sas"},
  };
  for (const Case& c : cases) {
    write_all(dir.file(c.file), sixty_block_file());
    Outcome run = run_ari_fit({dir.file(c.file), "--svg", dir.file("page.svg")}, dir);
    ASSERT_EQ(run.exit_code, 0) << c.name << ": " << run.err;
    std::string svg = read_all(dir.file("page.svg"));
    std::string why;
    EXPECT_TRUE(well_formed_xml(svg, why)) << c.name << ": " << why;
    EXPECT_NE(svg.find(">" + c.shown + ": y = a*(1-exp(-b1*x))"), std::string::npos) << c.name;
  }
}

// "-" reads the program from standard input; messages and the page call it "standard input", and
// the file behind it is the input that no output may overwrite.
TEST(AriFitFiles, DashReadsStandardInput) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string whole = sixty_block_file();
  write_all(dir.file("good.sas"), whole);
  write_all(dir.file("bad.sas"), sas_block(1, {data_line(10, 1), "   187   abc"}));
  RunSettings from_good;
  from_good.input = dir.file("good.sas");
  Outcome named = run_ari_fit({dir.file("good.sas")}, dir);
  Outcome run = run_ari_fit({"-", "--svg", dir.file("page.svg")}, dir, from_good);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, named.out);
  EXPECT_NE(read_all(dir.file("page.svg")).find(">standard input: y = a*(1-exp(-b1*x))"),
            std::string::npos);

  Outcome over = run_ari_fit({"-", "--csv", dir.file("good.sas")}, dir, from_good);
  EXPECT_EQ(over.exit_code, 2);
  EXPECT_NE(over.err.find("the output '" + dir.file("good.sas") +
                          "' would overwrite the input (standard input)"),
            std::string::npos)
      << over.err;
  EXPECT_EQ(read_all(dir.file("good.sas")), whole);

  RunSettings from_bad;
  from_bad.input = dir.file("bad.sas");
  Outcome bad = run_ari_fit({"-"}, dir, from_bad);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("ari-fit: standard input: line 5, block 1: data line 2: "),
            std::string::npos)
      << bad.err;
}

// A block of many points: the fit uses all of them, the panel draws a thinned set.
TEST(AriFitFiles, PanelOfManyPointsIsThinned) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string text;
  for (int block = 1; block <= fit::kBlockCount; ++block) {
    std::vector<std::string> lines;
    int points = block == 5 ? 50000 : 15;
    for (int i = 0; i < points; ++i) {
      int x = (i * 7919) % 400;
      lines.push_back(data_line(x, std::lround(60 * -std::expm1(-0.01 * x)) + i % 5 - 2));
    }
    text += sas_block(block, lines);
  }
  write_all(dir.file("many.sas"), text);
  Outcome run = run_ari_fit({dir.file("many.sas"), "--svg", dir.file("many.svg")}, dir);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("\n   5     5 50000 "), std::string::npos) << run.out.substr(0, 600);
  std::string svg = read_all(dir.file("many.svg"));
  std::string why;
  EXPECT_TRUE(well_formed_xml(svg, why)) << why;
  std::size_t panel = svg.find("id=\"panel-5\"");
  std::size_t end = svg.find("</g>", panel);
  std::string five = svg.substr(panel, end - panel);
  std::size_t drawn = dots(five);
  EXPECT_GT(drawn, 50u);  // a band along the curve, one dot for each square of 3.2 units
  EXPECT_LT(drawn, 5000u);
  EXPECT_NE(five.find("50000 points, " + std::to_string(drawn) + " drawn"), std::string::npos);
  EXPECT_LT(svg.size(), 1000000u);
  EXPECT_EQ(dots(svg.substr(svg.find("id=\"panel-6\""))), 55u * 15u);
}

}  // namespace
