// The console host's contract on the console window host, whose typed input is a file and whose
// window is another (the host is then not interactive).
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/console_window_host.h"
#include "tests/contract/console_host_contract.h"

namespace contract {
namespace {

// Runs the console host contract on a ConsoleWindowHost that reads its typed lines from one file
// and writes to another. The constructor prepares the input completely before the host is made on
// the open handles, and the destructor takes everything down in the reverse order.
class WindowHostTarget : public ConsoleHostTarget {
 public:
  explicit WindowHostTarget(const std::vector<std::string>& typed) {
    // The counter runs on across targets, so each gets its own pair of files in this process:
    // host_1234_1_in.txt, then host_1234_2_in.txt.
    static unsigned made = 0;
    char name[64];
    std::snprintf(name, sizeof name, "host_%lu_%u", GetCurrentProcessId(), ++made);
    input_name_ = std::string(name) + "_in.txt";
    output_name_ = std::string(name) + "_out.txt";
    std::string input;
    // The last line gets its line end too: "a" and "b" become "a\r\nb\r\n". With no lines the file
    // stays empty, and the host meets the end of input at its first read.
    for (const std::string& line : typed) input += line + "\r\n";
    HANDLE writer = CreateFileA(input_name_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD put = 0;
    if (!input.empty()) {
      WriteFile(writer, input.data(), static_cast<DWORD>(input.size()), &put, nullptr);
    }
    // The writer shares nothing, so the input cannot be opened for reading until this handle is
    // closed.
    CloseHandle(writer);
    input_ = CreateFileA(input_name_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    output_ = CreateFileA(output_name_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(input_, INVALID_HANDLE_VALUE);
    EXPECT_NE(output_, INVALID_HANDLE_VALUE);
    // The output handle is passed twice, so what the host writes as errors lands in the same file
    // as its normal output.
    host_ = std::make_unique<platform::ConsoleWindowHost>("C:\\Program Files\\tools\\ari.exe",
                                                          input_, output_, output_);
  }
  ~WindowHostTarget() override {
    // The host goes first because it was given these handles; as a member it would otherwise
    // outlive them. The files come last, since handles opened without FILE_SHARE_DELETE block
    // deletion.
    host_.reset();
    CloseHandle(input_);
    CloseHandle(output_);
    DeleteFileA(input_name_.c_str());
    DeleteFileA(output_name_.c_str());
  }
  platform::ConsoleHost& host() override { return *host_; }

 private:
  std::string input_name_;
  std::string output_name_;
  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE output_ = INVALID_HANDLE_VALUE;
  std::unique_ptr<platform::ConsoleWindowHost> host_;
};

std::unique_ptr<ConsoleHostTarget> make_window(const std::vector<std::string>& typed) {
  return std::make_unique<WindowHostTarget>(typed);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Implementations, ConsoleHostContract,
                         ::testing::Values(ConsoleHostMaker{"Win32", make_window}),
                         host_target_name);

}  // namespace contract
