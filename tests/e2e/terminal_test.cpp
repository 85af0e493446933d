// The program on a terminal (a pseudo-terminal): the status word is the title, and the user's
// title comes back on every way out, the normal end and Ctrl+C alike.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr char kSaveTitle[] = "\x1b[22;0t";
constexpr char kRestoreTitle[] = "\x1b[23;0t";
constexpr int kWaitMilliseconds = 20000;

// The program run in `folder` with a pseudo-terminal as its standard input, output and error,
// and `environment` as its whole environment.
class OnTerminal {
 public:
  explicit OnTerminal(const std::string& folder,
                      std::vector<std::string> environment = {"LC_ALL=C"}) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const std::string secondary = ::ptsname(master_);
    const std::string program = binary();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();  // the terminal becomes the program's controlling terminal
      const int fd = ::open(secondary.c_str(), O_RDWR);
      if (fd < 0) ::_exit(126);
      for (int standard = 0; standard < 3; ++standard) ::dup2(fd, standard);
      if (fd > 2) ::close(fd);
      ::close(master_);
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
      std::vector<char*> envp;
      for (std::string& entry : environment) envp.push_back(entry.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
  }
  ~OnTerminal() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool started() const { return master_ >= 0 && pid_ > 0; }

  void type(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads what the terminal shows until `piece` has come, or the terminal has closed, or time is
  // up; returns whether `piece` came.
  bool read_until(const std::string& piece) {
    const auto give_up = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(kWaitMilliseconds);
    while (shown_.find(piece) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            give_up - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return false;
      pollfd ready = {master_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) return false;  // EIO: every holder of the terminal has closed it
      shown_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }
  // Everything the terminal showed until it closed.
  const std::string& rest() {
    read_until(std::string(1, '\0'));  // a byte that never comes: reads to the close
    return shown_;
  }
  int wait_status() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    return status;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string shown_;
};

const std::string kRunningTitle = "\x1b]0;Running\x07";
const std::string kFinishedTitle = "\x1b]0;Finished\x07";

TEST_F(AriRun, TheTitleComesBackAfterTheNormalEnd) {
  if (!native_build()) GTEST_SKIP() << "a terminal of this system";
  OnTerminal terminal(folder_);
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.read_until(kRunningTitle));
  terminal.type("exp\n0\nn\n\n");  // a job without experiments, then the exit question's Enter
  const std::string shown = terminal.rest();
  const int status = terminal.wait_status();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Saved once before the first title, given back once after the last.
  const std::size_t saved = shown.find(kSaveTitle);
  ASSERT_NE(saved, std::string::npos) << shown;
  EXPECT_EQ(shown.find(kSaveTitle, saved + 1), std::string::npos);
  EXPECT_LT(saved, shown.find(kRunningTitle));
  const std::size_t finished = shown.find(kFinishedTitle);
  ASSERT_NE(finished, std::string::npos) << shown;
  const std::size_t restored = shown.find(kRestoreTitle);
  ASSERT_NE(restored, std::string::npos) << shown;
  EXPECT_LT(finished, restored);
  EXPECT_EQ(shown.find(kRestoreTitle, restored + 1), std::string::npos);
  EXPECT_EQ(shown.find("\x1b]0;", restored), std::string::npos) << "no title after the restore";
  EXPECT_TRUE(file_exists(in_map("expsas.sas")));
}

TEST_F(AriRun, TheTitleComesBackAfterCtrlC) {
  if (!native_build()) GTEST_SKIP() << "a terminal of this system";
  OnTerminal terminal(folder_);
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.read_until(kRunningTitle));
  terminal.type("\x03");  // Ctrl+C at the first prompt: the terminal sends SIGINT
  const std::string shown = terminal.rest();
  const int status = terminal.wait_status();
  ASSERT_TRUE(WIFSIGNALED(status)) << "ended by the signal, as without the title";
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  const std::size_t restored = shown.find(kRestoreTitle);
  ASSERT_NE(restored, std::string::npos) << shown;
  EXPECT_LT(shown.find(kRunningTitle), restored);
  EXPECT_EQ(shown.find(kRestoreTitle, restored + 1), std::string::npos);
}

// Without any locale (LANG unset, as over ssh or in a container) the terminal shows the texts
// as UTF-8 and the typed lines are taken as UTF-8, the note of an unreadable answer included.
// LC_ALL=C asks for the C locale by name and keeps the Shift-JIS bytes.
TEST_F(AriRun, WithoutALocaleATerminalShowsUtf8) {
  if (!native_build()) GTEST_SKIP() << "a terminal of this system";
  const std::string banner_cp932(ari::text::kBanner2.bytes, ari::text::kBanner2.length);
  const std::string banner_utf8 = " このプログラムは一連のARIファイルを読み込み、多誘導点の";
  {
    OnTerminal terminal(folder_, {"TERM=xterm"});
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.read_until(banner_utf8));
    terminal.type("exp\n１\n");  // a full-width 1 for the count
    ASSERT_TRUE(terminal.read_until("[OK: Enter] "));
    terminal.type("\n");
    const std::string note = "入力「１」は数として読めません。半角の数字で入力して下さい。";
    ASSERT_TRUE(terminal.read_until("[y/N] "));
    terminal.type("\n");
    const std::string shown = terminal.rest();
    EXPECT_EQ(terminal.wait_status(), 1 << 8);  // exit code 1
    EXPECT_NE(shown.find(" 実験の回数を入力して下さい。"), std::string::npos) << shown;
    EXPECT_NE(shown.find("valtor: severe (59): list-directed I/O syntax error"), std::string::npos);
    EXPECT_NE(shown.find(note), std::string::npos) << shown;
    EXPECT_EQ(shown.find(banner_cp932), std::string::npos);
  }
  OnTerminal terminal(folder_, {"TERM=xterm", "LC_ALL=C"});
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.read_until(banner_cp932));
  terminal.type("exp\n0\nn\n\n");
  const std::string shown = terminal.rest();
  EXPECT_EQ(terminal.wait_status(), 0);
  EXPECT_EQ(shown.find(banner_utf8), std::string::npos);
}

}  // namespace
}  // namespace e2e
