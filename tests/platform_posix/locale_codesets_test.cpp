// The character sets a run takes from its locale: the dialogue's, and the file names'.
#include "platform/posix/locale_codesets.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::OutputDevice;

std::string or_none(const char* codeset) { return codeset != nullptr ? codeset : "<none>"; }

TEST(DialogueCodeset, UnderTheCLocaleATerminalShowsUtf8) {
  const struct {
    const char* ctype_locale;
    const char* lc_all;
    const char* codeset;
    OutputDevice output;
    const char* expected;
  } cases[] = {
      // No locale at all (LANG unset), or one the system lacks: the C locale.
      {"C", nullptr, "ANSI_X3.4-1968", OutputDevice::kTerminal, "UTF-8"},
      {"POSIX", nullptr, "ANSI_X3.4-1968", OutputDevice::kTerminal, "UTF-8"},
      {"C", "ja_JP.UTF-8", "ANSI_X3.4-1968", OutputDevice::kTerminal, "UTF-8"},
      {"C", "", "ANSI_X3.4-1968", OutputDevice::kTerminal, "UTF-8"},
      {nullptr, nullptr, "ANSI_X3.4-1968", OutputDevice::kTerminal, "UTF-8"},
      // Through pipes and files the bytes stay.
      {"C", nullptr, "ANSI_X3.4-1968", OutputDevice::kOther, "ANSI_X3.4-1968"},
      // The C locale asked for by name keeps its bytes on a terminal too.
      {"C", "C", "ANSI_X3.4-1968", OutputDevice::kTerminal, "ANSI_X3.4-1968"},
      {"POSIX", "POSIX", "ANSI_X3.4-1968", OutputDevice::kTerminal, "ANSI_X3.4-1968"},
      // Any other locale has its own set.
      {"C.UTF-8", nullptr, "UTF-8", OutputDevice::kTerminal, "UTF-8"},
      {"ja_JP.eucJP", nullptr, "EUC-JP", OutputDevice::kTerminal, "EUC-JP"},
      {"ja_JP.SJIS", "ja_JP.SJIS", "SHIFT_JIS", OutputDevice::kTerminal, "SHIFT_JIS"},
      {"de_DE", nullptr, "ISO-8859-1", OutputDevice::kOther, "ISO-8859-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(or_none(platform::dialogue_codeset(c.ctype_locale, c.lc_all, c.codeset, c.output)),
              c.expected)
        << or_none(c.ctype_locale) << ", LC_ALL " << or_none(c.lc_all) << ", "
        << (c.output == OutputDevice::kTerminal ? "terminal" : "pipe");
  }
}

TEST(FileNameCodeset, Utf8AndEucSetsSpellNamesOthersKeepTheBytes) {
  const struct {
    const char* codeset;
    const char* expected;
  } cases[] = {
      {"UTF-8", "UTF-8"},      {"utf8", "utf8"},       {"EUC-JP", "EUC-JP"},
      {"EUC-KR", "EUC-KR"},    {"SHIFT_JIS", nullptr}, {"ANSI_X3.4-1968", nullptr},
      {"ISO-8859-1", nullptr}, {"GBK", nullptr},       {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(or_none(platform::file_name_codeset(c.codeset, platform::FileNames::kAnyBytes)),
              or_none(c.expected))
        << or_none(c.codeset);
    // Where file systems hold UTF-8 names only, names are UTF-8 whatever the locale.
    EXPECT_EQ(or_none(platform::file_name_codeset(c.codeset, platform::FileNames::kUtf8Only)),
              "UTF-8")
        << or_none(c.codeset);
  }
}

}  // namespace
