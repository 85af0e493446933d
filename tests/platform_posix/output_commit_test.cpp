// The commit of platform::OutputFiles as seen from another process: the renames are one step that
// an ending signal does not split, whenever it comes. The signal comes from a double of the
// system's steps (tests/contract/forwarded_output_primitives.h) at the step the case names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/output_files.h"
#include "tests/contract/forwarded_output_primitives.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "ari-commit-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.insert(e.path().filename());
    return names;
  }

 private:
  fs::path path_;
};

// Where in the commit the signal comes.
enum class SignalAt {
  kFolderSync,   // before the renames: the folders' names reach the disk
  kFirstRename,  // as the first rename begins
  kAfterFirst,   // between the first rename and the second
};

class SignalDuringCommit : public contract::ForwardedOutputPrimitives {
 public:
  SignalDuringCommit(SignalAt at, int signal_number) : at_(at), signal_(signal_number) {}
  bool sync_folder(std::size_t slot, std::string& reason) override {
    if (at_ == SignalAt::kFolderSync) raise_once();
    return system_.sync_folder(slot, reason);
  }
  bool rename_over(std::size_t slot, std::string& reason) override {
    if (at_ == SignalAt::kFirstRename) raise_once();
    const bool renamed = system_.rename_over(slot, reason);
    if (at_ == SignalAt::kAfterFirst) raise_once();
    return renamed;
  }

 private:
  void raise_once() {
    if (!sent_) kill(getpid(), signal_);
    sent_ = true;
  }
  SignalAt at_;
  int signal_;
  bool sent_ = false;
};

// The child's exit code when the commit returned: the signal did not end it.
constexpr int kCommitReturned = 3;

TEST(OutputCommit, AnEndingSignalNeverSplitsTheRenames) {
  struct Case {
    const char* name;
    SignalAt at;
    bool replaced;  // the outputs are the new ones (else both as they were)
  };
  const Case cases[] = {
      {"before the renames", SignalAt::kFolderSync, false},
      {"as the first rename begins", SignalAt::kFirstRename, true},
      {"between the renames", SignalAt::kAfterFirst, true},
  };
  for (const Case& c : cases) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
      const std::string what = std::string(c.name) + ", " + strsignal(sig);
      TempFolder folder;
      ASSERT_FALSE(folder.path().empty());
      std::ofstream(folder.path() / "out.csv") << "old csv";
      std::ofstream(folder.path() / "out.svg") << "old svg";
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        for (int s : {SIGTERM, SIGHUP, SIGINT}) signal(s, SIG_DFL);
        SignalDuringCommit system(c.at, sig);
        const std::string csv = "new csv";
        const std::string svg = "new svg";
        std::string reason;
        std::size_t failed = 0;
        platform::OutputFiles outputs(system);
        if (!outputs.add((folder.path() / "out.csv").string(), csv, reason) ||
            !outputs.add((folder.path() / "out.svg").string(), svg, reason)) {
          _exit(2);
        }
        outputs.commit(failed, reason);
        _exit(kCommitReturned);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << what << ": add failed";
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << what << ": status " << status;
      EXPECT_EQ(read_all(folder.path() / "out.csv"), c.replaced ? "new csv" : "old csv") << what;
      EXPECT_EQ(read_all(folder.path() / "out.svg"), c.replaced ? "new svg" : "old svg") << what;
      EXPECT_EQ(folder.entries(), (std::set<std::string>{"out.csv", "out.svg"})) << what;
    }
  }
}

}  // namespace
