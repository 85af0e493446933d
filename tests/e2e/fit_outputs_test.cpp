// ari-fit's outputs as a user meets them on this system: "-" for standard output, links into other
// folders, the owner and the group of a replaced file, an output that is standard input through a
// link, another program holding the outputs' folder, and the new files on the disk before any
// rename.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kCsvHeader = "lead,block,n,a,";
const std::string kTableHeader = "lead block    n ";

// 60 blocks of six points each, rising as the series do; `top` sets where they level off.
std::string sas_program(int top) {
  std::string program;
  for (int block = 1; block <= 60; ++block) {
    program += sas_block(block, data_line(606, top) + data_line(413, top - 7) +
                                    data_line(226, top - 20) + data_line(145, top - 39) +
                                    data_line(68, top - 62) + data_line(0, 0));
  }
  return program;
}

class FitOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!native_build())
      GTEST_SKIP() << "ari-fit's outputs on this system, not the Windows build's";
    folder_ = make_temp_folder();
    write_file(path("X.sas"), sas_program(93));
  }
  void TearDown() override {
    if (!folder_.empty()) remove_tree(folder_);
  }
  std::string path(const std::string& name) const { return folder_ + "/" + name; }
  Result fit(const std::vector<std::string>& arguments) const {
    return run_program(ARI_FIT_PATH, "", folder_, "", {"LC_ALL=C"}, arguments);
  }
  // A shell script run in the folder, the program being "$F".
  Result shell(const std::string& script) const {
    return run_program("/bin/sh", "", folder_, "", {"LC_ALL=C", "F=" ARI_FIT_PATH}, {"-c", script});
  }
  // Every name below the folder, subfolders' as "sub/name".
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder_)) {
      names.insert(e.path().lexically_relative(folder_).string());
    }
    return names;
  }

  std::string folder_;
};

TEST_F(FitOutputs, DashIsStandardOutput) {
  const Result alone = fit({"X.sas"});
  ASSERT_EQ(alone.exit_code, 0) << alone.err;
  const Result csv_alone = fit({"X.sas", "--csv", "out.csv"});
  ASSERT_EQ(csv_alone.exit_code, 0) << csv_alone.err;
  const std::string csv = read_file(path("out.csv"));
  fs::remove(path("out.csv"));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool page;  // the page comes between the CSV and the table
  };
  const Case cases[] = {
      {"--csv -", {"X.sas", "--csv", "-"}, false},
      {"--csv=-", {"X.sas", "--csv=-"}, false},
      {"both on -", {"X.sas", "--csv", "-", "--svg", "-"}, true},
      {"- and /dev/stdout", {"X.sas", "--csv", "-", "--svg", "/dev/stdout"}, true},
  };
  for (const Case& c : cases) {
    const Result run = fit(c.arguments);
    EXPECT_EQ(run.exit_code, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.err, "") << c.name;
    ASSERT_EQ(run.out.rfind(csv, 0), 0u) << c.name << ": " << run.out.substr(0, 200);
    std::string rest = run.out.substr(csv.size());
    if (c.page) {
      EXPECT_EQ(rest.rfind("<?xml", 0), 0u) << c.name;
      rest = rest.substr(rest.find("</svg>\n") + 7);
    }
    EXPECT_EQ(rest, alone.out) << c.name;
    EXPECT_EQ(entries(), (std::set<std::string>{"X.sas"})) << c.name << ": a file was made";
  }
  // "./-" is the file of that name.
  const Result file = fit({"X.sas", "--csv", "./-"});
  EXPECT_EQ(file.exit_code, 0) << file.err;
  EXPECT_EQ(file.out, alone.out);
  EXPECT_EQ(read_file(path("-")), csv);
}

// A link's target is a name in the link's own folder: "sub/link.csv -> target.csv" replaces
// "sub/target.csv", whatever the current folder holds of that name.
TEST_F(FitOutputs, LinkInAnotherFolderReplacesTheFileItNames) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> links;  // link -> what it names
    std::string output;                        // the name given
    std::string replaced;                      // the file that gets the output
  };
  const Case cases[] = {
      {"a link in a subfolder", {{"sub/link.csv", "target.csv"}}, "sub/link.csv", "sub/target.csv"},
      {"a chain of links through two folders",
       {{"chain.csv", "sub/next.csv"}, {"sub/next.csv", "deeper/target.csv"}},
       "chain.csv",
       "sub/deeper/target.csv"},
      {"a link up and into another folder",
       {{"sub/up.csv", "../other/target.csv"}},
       "sub/up.csv",
       "other/target.csv"},
  };
  for (const Case& c : cases) {
    // The same names in every folder, so that a link resolved from the wrong one shows.
    for (const char* place : {"", "sub/", "sub/deeper/", "deeper/", "other/", "sub/other/"}) {
      write_file(path(std::string(place) + "target.csv"), "old");
    }
    for (const auto& [link, target] : c.links) fs::create_symlink(target, path(link));
    const std::set<std::string> before = entries();
    const Result run = fit({"X.sas", "--csv", c.output});
    EXPECT_EQ(run.exit_code, 0) << c.name << ": " << run.err;
    for (const std::string& name : before) {
      if (fs::is_directory(path(name))) continue;
      if (c.links.count(name) != 0) {
        EXPECT_TRUE(fs::is_symlink(path(name))) << c.name << ": " << name << " is no longer a link";
      } else if (name == c.replaced) {
        EXPECT_EQ(read_file(path(name)).rfind(kCsvHeader, 0), 0u) << c.name << ": " << name;
      } else if (name != "X.sas") {
        EXPECT_EQ(read_file(path(name)), "old") << c.name << ": " << name << " was written";
      }
    }
    EXPECT_EQ(entries(), before) << c.name;
    for (const auto& [link, target] : c.links) fs::remove(path(link));
  }
}

// Root replaces a file of another owner or group: the new file keeps each of them, on its own.
TEST_F(FitOutputs, ReplacedFileKeepsItsOwnerAndItsGroupEachOnItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user or group needs root";
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNoGroup = 65534;
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
  };
  const Case cases[] = {
      {"another owner, root's group", kNobody, 0},
      {"root as owner, another group", 0, kNoGroup},
      {"another owner and group", kNobody, kNoGroup},
  };
  for (const Case& c : cases) {
    write_file(path("theirs.csv"), "old");
    ASSERT_EQ(chown(path("theirs.csv").c_str(), c.owner, c.group), 0) << c.name;
    ASSERT_EQ(chmod(path("theirs.csv").c_str(), 0604), 0) << c.name;
    const Result run = fit({"X.sas", "--csv", "theirs.csv"});
    EXPECT_EQ(run.exit_code, 0) << c.name << ": " << run.err;
    struct stat st {};
    ASSERT_EQ(stat(path("theirs.csv").c_str(), &st), 0) << c.name;
    EXPECT_EQ(read_file(path("theirs.csv")).rfind(kCsvHeader, 0), 0u) << c.name;
    EXPECT_EQ(st.st_uid, c.owner) << c.name;
    EXPECT_EQ(st.st_gid, c.group) << c.name;
    EXPECT_EQ(st.st_mode & 07777, 0604u) << c.name;
  }
}

// "-" reads standard input; an output that leads to the file behind it, through a link, is the
// input too.
TEST_F(FitOutputs, OutputThatIsStandardInputThroughALinkIsRefused) {
  write_file(path("data.sas"), sas_program(93));
  fs::create_symlink("data.sas", path("link.sas"));
  fs::create_directory(path("sub"));
  fs::create_symlink("../data.sas", path("sub/up.sas"));
  for (const char* output : {"link.sas", "sub/up.sas"}) {
    for (const char* option : {"--csv", "--svg"}) {
      const Result run = shell("\"$F\" - " + std::string(option) + " " + output + " < data.sas");
      EXPECT_EQ(run.exit_code, 2) << output << " " << option << ": " << run.err;
      EXPECT_NE(run.err.find("would overwrite the input (standard input)"), std::string::npos)
          << output << ": " << run.err;
      EXPECT_EQ(run.out, "") << output;
    }
  }
  EXPECT_EQ(read_file(path("data.sas")), sas_program(93));
  EXPECT_TRUE(fs::is_symlink(path("link.sas")));
  EXPECT_EQ(entries(),
            (std::set<std::string>{"X.sas", "data.sas", "link.sas", "sub", "sub/up.sas"}));
}

// Another run that renames outputs in the folder holds its lock (an advisory lock on the folder):
// ari-fit waits for it before it renames anything, so that two runs at once never leave the CSV of
// one beside the page of the other.
TEST_F(FitOutputs, WaitsForTheFolderOfItsOutputsWhileAnotherRunRenames) {
  write_file(path("out.csv"), "old csv");
  write_file(path("out.svg"), "old svg");
  const int folder = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(flock(folder, LOCK_EX), 0);
  Result run;
  std::thread fitting([&] { run = fit({"X.sas", "--csv", "out.csv", "--svg", "out.svg"}); });
  // Time enough for the run to finish, were it not waiting: it makes its new files, and stops.
  auto new_files = [&] {
    int n = 0;
    for (const std::string& name : entries()) n += name.ends_with(".part");
    return n;
  };
  for (int waited = 0; waited < 500 && new_files() < 2; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(new_files(), 2);
  EXPECT_EQ(read_file(path("out.csv")), "old csv") << "renamed while the folder was held";
  EXPECT_EQ(read_file(path("out.svg")), "old svg") << "renamed while the folder was held";
  close(folder);  // lets go of the lock
  fitting.join();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file(path("out.csv")).rfind(kCsvHeader, 0), 0u);
  EXPECT_EQ(read_file(path("out.svg")).rfind("<?xml", 0), 0u);
  EXPECT_EQ(entries(), (std::set<std::string>{"X.sas", "out.csv", "out.svg"})) << "a lock file";
}

// A power cut leaves the old outputs or the new ones, never an empty file: each new file, and the
// folder that names it, reach the disk before anything is renamed. Seen in the system calls.
TEST_F(FitOutputs, NewFilesAndTheirFolderReachTheDiskBeforeAnyRename) {
  if (!file_exists("/usr/bin/strace")) GTEST_SKIP() << "no strace to see the system calls";
  fs::create_directory(path("sub"));
  write_file(path("out.csv"), "old csv");
  // A build with AddressSanitizer leaves out its leak check, which cannot run under strace.
  const Result run =
      run_program("/usr/bin/strace", "", folder_, "", {"LC_ALL=C", "ASAN_OPTIONS=detect_leaks=0"},
                  {"-qq", "-o", path("calls.txt"), "-e", "trace=%file,fsync,fdatasync,close",
                   ARI_FIT_PATH, "X.sas", "--csv", "out.csv", "--svg", "sub/out.svg"});
  if (run.exit_code != 0 && (run.err.find("ptrace") != std::string::npos ||
                             run.err.find("PTRACE") != std::string::npos)) {
    GTEST_SKIP() << "strace may not trace here: " << run.err;
  }
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::map<std::string, std::string> open_files;  // descriptor -> the name it was opened with
  std::set<std::string> synced;                   // the names synced, each since it was opened
  std::set<std::string> synced_before_renames;
  int renames = 0;
  int new_files = 0;
  std::istringstream calls(read_file(path("calls.txt")));
  for (std::string line; std::getline(calls, line);) {
    // call(arguments) = value
    const std::size_t open = line.find('(');
    const std::size_t equals = line.rfind(" = ");
    const std::size_t close = line.rfind(')', equals);
    if (open == std::string::npos || equals == std::string::npos || close < open) continue;
    const std::string call = line.substr(0, open);
    const std::string arguments = line.substr(open + 1, close - open - 1);
    const std::string value = line.substr(equals + 3);
    const std::string first = arguments.substr(0, arguments.find(','));
    if (call == "openat" && value[0] != '-') {
      const std::size_t quote = arguments.find('"');
      const std::string name = arguments.substr(quote + 1,
                                                arguments.find('"', quote + 1) - quote - 1);
      open_files[value] = name;
      synced.erase(name);
      new_files += name.ends_with(".part");
    } else if ((call == "fsync" || call == "fdatasync") && value == "0") {
      synced.insert(open_files[first]);
    } else if (call == "close") {
      const std::string name = open_files[first];
      EXPECT_TRUE(!name.ends_with(".part") || synced.count(name) != 0)
          << name << " closed before it was synced";
      open_files.erase(first);
    } else if ((call == "renameat" || call == "renameat2") && value == "0") {
      if (renames++ == 0) synced_before_renames = synced;
      EXPECT_EQ(synced_before_renames.count(open_files[first]), 1u)
          << "renamed in the folder '" << open_files[first] << "' before it was synced: " << line;
    }
  }
  EXPECT_EQ(new_files, 2);
  EXPECT_EQ(renames, 2);
}

}  // namespace
}  // namespace e2e
