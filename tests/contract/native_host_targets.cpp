// The console host's contract on the recording fake of the tests and on the terminal host, whose
// typed input is a file and whose window is another.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/terminal_host.h"
#include "tests/contract/console_host_contract.h"
#include "tests/support/fakes.h"
#include "tests/support/file_holding.h"

namespace contract {
namespace {

// Supplies the console hosts that the shared contract cases run on. Each target takes the typed
// lines in its constructor, builds a host that will read them, and lends it through host() while
// keeping ownership. One keeps the lines in a fake, the other turns them into a file behind a
// descriptor. The two maker functions feed the suite's value list, so the cases run once on each
// host.
class FakeHostTarget : public ConsoleHostTarget {
 public:
  explicit FakeHostTarget(const std::vector<std::string>& typed) {
    host_.typed.assign(typed.begin(), typed.end());
  }
  platform::ConsoleHost& host() override { return host_; }

 private:
  testing_support::FakeConsoleHost host_;
};

class TerminalHostTarget : public ConsoleHostTarget {
 public:
  explicit TerminalHostTarget(const std::vector<std::string>& typed) {
    std::string input;
    // Each line gets its own newline: "exp" and "0" become "exp\n0\n". No lines at all give an
    // empty file, so the first read meets the end of input.
    for (const std::string& line : typed) input += line + "\n";
    input_ = testing_support::file_holding(input);
    output_ = testing_support::file_holding("");
    EXPECT_NE(input_, -1);
    EXPECT_NE(output_, -1);
    host_ = std::make_unique<platform::TerminalHost>("/usr/local/bin/ari", input_, output_, output_,
                                                     /*interactive=*/false, "C",
                                                     /*codeset=*/nullptr);
  }
  ~TerminalHostTarget() override {
    // The host holds these descriptors, so it has to go before they are closed. Left to the
    // member's own destruction it would go after this body, with both numbers already closed.
    host_.reset();
    ::close(input_);
    ::close(output_);
  }
  platform::ConsoleHost& host() override { return *host_; }

 private:
  int input_ = -1;
  int output_ = -1;
  std::unique_ptr<platform::TerminalHost> host_;
};

std::unique_ptr<ConsoleHostTarget> make_fake(const std::vector<std::string>& typed) {
  return std::make_unique<FakeHostTarget>(typed);
}
std::unique_ptr<ConsoleHostTarget> make_terminal(const std::vector<std::string>& typed) {
  return std::make_unique<TerminalHostTarget>(typed);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Implementations, ConsoleHostContract,
                         ::testing::Values(ConsoleHostMaker{"Fake", make_fake},
                                           ConsoleHostMaker{"Terminal", make_terminal}),
                         host_target_name);

}  // namespace contract
