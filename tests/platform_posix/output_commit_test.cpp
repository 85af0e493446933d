// The commit of platform::OutputFiles as seen from other processes: the renames are one step that
// neither an ending signal nor another commit to the same folders splits. The signal comes, or the
// process waits for the test, at the step the case names, in a double of the system's steps
// (tests/contract/forwarded_output_primitives.h).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// Where a commit meets the test: it says so on `tell` (a byte), then, unless `go` is -1, waits for
// a byte on `go` before it goes on.
enum class MeetAt {
  kFirstLock,   // before it takes the first folder's lock
  kSecondLock,  // with the first folder's lock, before the second's
  kAfterFirstRename,
};

class Meeting : public contract::ForwardedOutputPrimitives {
 public:
  Meeting(MeetAt at, int tell, int go) : at_(at), tell_(tell), go_(go) {}
  void lock_folder(std::size_t slot) noexcept override {
    ++locks_;
    if ((at_ == MeetAt::kFirstLock && locks_ == 1) || (at_ == MeetAt::kSecondLock && locks_ == 2)) {
      meet();
    }
    system_.lock_folder(slot);
  }
  bool rename_over(std::size_t slot, std::string& reason) override {
    const bool renamed = system_.rename_over(slot, reason);
    if (at_ == MeetAt::kAfterFirstRename && ++renames_ == 1) meet();
    return renamed;
  }

 private:
  void meet() noexcept {
    char byte = 'm';
    if (write(tell_, &byte, 1) != 1) _exit(4);
    if (go_ >= 0 && read(go_, &byte, 1) != 1) _exit(5);
  }
  MeetAt at_;
  int tell_;
  int go_;
  int locks_ = 0;
  int renames_ = 0;
};

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
  // A byte from the other end within `seconds`.
  bool byte_within(int seconds) const {
    pollfd ready{read_end, POLLIN, 0};
    char byte = 0;
    return poll(&ready, 1, seconds * 1000) == 1 && read(read_end, &byte, 1) == 1;
  }
};

// A process that commits `texts` to `names` (in this order) through a Meeting.
pid_t start_commit(const std::vector<fs::path>& names, const std::vector<std::string>& texts,
                   MeetAt at, int tell, int go) {
  const pid_t child = fork();
  if (child != 0) return child;
  Meeting system(at, tell, go);
  platform::OutputFiles outputs(system);
  std::string reason;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!outputs.add(names[i].string(), texts[i], reason)) _exit(2);
  }
  std::size_t failed = 0;
  _exit(outputs.commit(failed, reason) ? 0 : 3);
}

// The exit code of `child`, or -1 when it has not ended within `seconds` (it is then killed).
int ended_within(pid_t child, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Two commits to the same outputs at once: the one that comes while the other renames waits for
// it, and then replaces them all; whatever the order of the outputs or their folders, neither
// waits for the other for ever. The first stops where the case says; the second is let go up to
// its first lock, given time to finish if nothing held it, and then the first goes on.
TEST(OutputCommit, CommitsToTheSameOutputsTakeTurns) {
  struct Case {
    const char* name;
    std::vector<std::string> first;   // the outputs of the first commit, in the order added
    std::vector<std::string> second;  // the same, for the second commit
    MeetAt first_stops;
  };
  const Case cases[] = {
      {"one folder, between the first's renames",
       {"out.csv", "out.svg"},
       {"out.csv", "out.svg"},
       MeetAt::kAfterFirstRename},
      {"two folders added in opposite orders, the first holding one lock",
       {"a/out.csv", "b/out.svg"},
       {"b/out.svg", "a/out.csv"},
       MeetAt::kSecondLock},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    fs::create_directory(folder.path() / "a");
    fs::create_directory(folder.path() / "b");
    std::vector<fs::path> first_names;
    std::vector<fs::path> second_names;
    std::vector<std::string> first_texts;
    std::vector<std::string> second_texts;
    for (const std::string& name : c.first) {
      first_names.push_back(folder.path() / name);
      first_texts.push_back("first " + name);
    }
    for (const std::string& name : c.second) {
      second_names.push_back(folder.path() / name);
      second_texts.push_back("second " + name);
    }
    Pipe first_told;
    Pipe first_go;
    Pipe second_told;
    const pid_t first = start_commit(first_names, first_texts, c.first_stops, first_told.write_end,
                                     first_go.read_end);
    ASSERT_TRUE(first_told.byte_within(10)) << c.name << ": the first never got there";
    const pid_t second = start_commit(second_names, second_texts, MeetAt::kFirstLock,
                                      second_told.write_end, -1);
    ASSERT_TRUE(second_told.byte_within(10)) << c.name << ": the second never got there";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char go = 'g';
    ASSERT_EQ(write(first_go.write_end, &go, 1), 1);
    EXPECT_EQ(ended_within(first, 10), 0) << c.name;
    EXPECT_EQ(ended_within(second, 10), 0) << c.name;
    for (const std::string& name : c.second) {
      EXPECT_EQ(read_all(folder.path() / name), "second " + name) << c.name;
    }
  }
}

}  // namespace
