// The terminal host's character sets: code page 932 texts shown in the locale's own character set
// and typed lines taken back from it; the bytes unchanged where that would be wrong or impossible.
#include "platform/posix/terminal_host.h"
#include "tests/support/file_holding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

std::string contents(int fd) {
  std::string all;
  char buffer[256];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    all.append(buffer, static_cast<std::size_t>(got));
  }
  return all;
}

// 実行中 in code page 932 and in EUC-JP (JIS X 0208 rows and cells 0x3C42, 0x3954, 0x4366).
const std::string kRunningCp932 = "\x8E\xC0\x8Ds\x92\x86";
const std::string kRunningEucJp = "\xBC\xC2\xB9\xD4\xC3\xE6";
// (1), a code page 932 character that EUC-JP lacks; its second byte alone would be '@'.
const std::string kCircledOneCp932 = "\x87\x40";

struct Shown {
  std::string output;  // the record, then the echo of the typed line
  std::string line;    // the typed line as the program gets it
};

// One record shown and one typed line taken, not interactive, under `codeset`.
Shown through_host(const char* codeset, const std::string& record, const std::string& typed) {
  const int input = testing_support::file_holding(typed + "\n");
  const int output = testing_support::file_holding("");
  EXPECT_NE(input, -1);
  EXPECT_NE(output, -1);
  Shown shown;
  {
    platform::TerminalHost host("ari", input, output, output, /*interactive=*/false, "ja_JP",
                                codeset);
    EXPECT_EQ(host.write_record(record.data(), record.size()), record.size());
    EXPECT_EQ(host.read_line(shown.line), 0u);
  }
  shown.output = contents(output);
  ::close(input);
  ::close(output);
  return shown;
}

TEST(TerminalHostCodesets, EucJpLocaleShowsAndTakesEucJp) {
  const Shown shown = through_host("EUC-JP", kRunningCp932 + "\r\n", "\xBC\xC2 12");
  EXPECT_EQ(shown.output, kRunningEucJp + "\r\n" + "\xBC\xC2 12");
  EXPECT_EQ(shown.line, "\x8E\xC0 12");
}

TEST(TerminalHostCodesets, ACharacterTheLocaleLacksIsOneQuestionMark) {
  const Shown shown = through_host("EUC-JP", "a" + kCircledOneCp932 + "b", "x");
  EXPECT_EQ(shown.output, "a?bx");
}

TEST(TerminalHostCodesets, ShiftJisAsciiAndUnknownCodesetsPassTheBytes) {
  for (const char* codeset :
       {"SHIFT_JIS", "shift_jis", "CP932", "ANSI_X3.4-1968", "US-ASCII", "NO-SUCH-CODESET", ""}) {
    SCOPED_TRACE(codeset);
    const Shown shown = through_host(codeset, kRunningCp932 + kCircledOneCp932, "\x8E\xC0");
    EXPECT_EQ(shown.output, kRunningCp932 + kCircledOneCp932 + "\x8E\xC0");
    EXPECT_EQ(shown.line, "\x8E\xC0");
  }
  const Shown none = through_host(nullptr, kRunningCp932, "\x8E\xC0");
  EXPECT_EQ(none.output, kRunningCp932 + "\x8E\xC0");
}

TEST(TerminalHostCodesets, Utf8LocaleShowsUtf8) {
  const Shown shown = through_host("UTF-8", kRunningCp932, "\xE5\xAE\x9F");  // 実
  EXPECT_EQ(shown.output, "\xE5\xAE\x9F\xE8\xA1\x8C\xE4\xB8\xAD\xE5\xAE\x9F");
  EXPECT_EQ(shown.line, "\x8E\xC0");
}

}  // namespace

// A typed byte that is no UTF-8 is one '?', and the rest of the line follows it whole.
TEST(TerminalHostCodesets, AStrayTypedByteIsOneQuestionMarkBeforeTheRestOfTheLine) {
  const Shown shown = through_host("UTF-8", "", "\x81\x65xp");  // 0x81, then "exp"
  EXPECT_EQ(shown.line, "?exp");
  EXPECT_EQ(shown.output, "?exp");
}

// A note goes to standard error, not into the dialogue, in the dialogue's character set.
TEST(TerminalHostNotes, ANoteIsALineOnStandardErrorInTheDialoguesCodeset) {
  const std::string note = "\x93\xFC\x97\xCD\x81u\x82\x50\x81v";  // 入力「１」
  const struct {
    const char* codeset;
    std::string shown;
  } cases[] = {
      {"UTF-8", "\xE5\x85\xA5\xE5\x8A\x9B\xE3\x80\x8C\xEF\xBC\x91\xE3\x80\x8D\n"},
      {"EUC-JP", "\xC6\xFE\xCE\xCF\xA1\xD6\xA3\xB1\xA1\xD7\n"},
      {"ANSI_X3.4-1968", note + "\n"},
      {nullptr, note + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codeset != nullptr ? c.codeset : "no codeset");
    const int input = testing_support::file_holding("");
    const int output = testing_support::file_holding("");
    const int error = testing_support::file_holding("");
    {
      platform::TerminalHost host("ari", input, output, error, /*interactive=*/true, "ja_JP",
                                  c.codeset);
      host.show_note(note.data(), note.size());
    }
    EXPECT_EQ(contents(error), c.shown);
    EXPECT_EQ(contents(output), "");
    for (int fd : {input, output, error}) ::close(fd);
  }
}
