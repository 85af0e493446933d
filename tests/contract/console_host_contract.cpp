// The cases of the console host's contract (platform/console_host.h) that need no person at the
// keyboard, each run on every implementation.
#include "tests/contract/console_host_contract.h"

#include <string>
#include <vector>

namespace contract {

std::string host_target_name(const ::testing::TestParamInfo<ConsoleHostMaker>& info) {
  return info.param.name;
}

TEST_P(ConsoleHostContract, TypedLinesComeOneByOneWithoutLineEndsThenTheEndOfInput) {
  // The empty string is there because an empty line must count as a line and not as the end of
  // input. The last entry has bytes above 0x7F, which must arrive unchanged.
  const std::vector<std::string> typed = {"first", "", "  blanks kept  ", "\x82\xA0\x82\xA2"};
  // The fixture owns the host and replaces it at the next host_typing(), so this reference is good
  // only until then.
  platform::ConsoleHost& host = host_typing(typed);
  for (const std::string& expected : typed) {
    // Starting from old content shows that read_line replaces the string rather than appending,
    // which matters most for the empty line.
    std::string line = "stale";
    ASSERT_EQ(host.read_line(line), 0u) << expected;
    EXPECT_EQ(line, expected);
  }
  std::string line;
  EXPECT_EQ(host.read_line(line), platform::error::kHandleEof);
  EXPECT_EQ(host.read_line(line), platform::error::kHandleEof);  // and stays ended
}

TEST_P(ConsoleHostContract, NoInputIsTheEndAtOnce) {
  platform::ConsoleHost& host = host_typing({});
  std::string line;
  EXPECT_EQ(host.read_line(line), platform::error::kHandleEof);
}

TEST_P(ConsoleHostContract, ARecordIsTakenWhole) {
  platform::ConsoleHost& host = host_typing({});
  const std::string record = " \x8E\xC0\x8C\xB1\x96\xBC prompt\r\n";  // 実験名
  // The count returned includes the closing \r\n.
  EXPECT_EQ(host.write_record(record.data(), record.size()), record.size());
}

TEST_P(ConsoleHostContract, ProgramNameIsTheBareFileName) {
  EXPECT_STREQ(host_typing({}).program_name(), "ari");
}

TEST_P(ConsoleHostContract, TracebackFillsNoMoreFramesThanAsked) {
  platform::ConsoleHost& host = host_typing({});
  platform::Frame frames[2];
  // With room for no frames the answer must be 0, even though the next call finds at least one.
  EXPECT_EQ(host.traceback(frames, 0), 0);
  const int filled = host.traceback(frames, 2);
  EXPECT_GE(filled, 1);
  EXPECT_LE(filled, 2);
  EXPECT_NE(frames[0].image[0], '\0');
}

TEST_P(ConsoleHostContract, TheExitQuestionHasItsTexts) {
  platform::ConsoleHost& host = host_typing({});
  // Only the presence of both texts is required here; the wording is left to the implementation.
  for (platform::HostText which :
       {platform::HostText::kExitQuestionBefore, platform::HostText::kExitQuestionAfter}) {
    const char* text = host.text(which);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text[0], '\0');
  }
}

}  // namespace contract
