#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/posix/converter.h"
#include "tests/support/cp932_cases.h"

namespace {

TEST(Cp932ToUtf8, ConvertsWholeTextOrNothing) {
  for (const testing_support::Cp932Case& c : testing_support::kCp932Cases) {
    // Stale content shows that the call replaces the output, and empties it on failure.
    std::string out = "left over";
    EXPECT_EQ(platform::cp932_to_utf8(c.cp932, out), c.converts) << c.name;
    EXPECT_EQ(out, c.converts ? c.utf8 : std::string_view()) << c.name;
  }
}

TEST(Cp932ToUtf8, LongTextCrossesTheConversionChunks) {
  std::string cp932;
  std::string utf8;
  for (int i = 0; i < 3000; ++i) {
    cp932 += "\x8E\xC0x";  // 実x
    utf8 += "\xE5\xAE\x9Fx";
  }
  std::string out;
  ASSERT_TRUE(platform::cp932_to_utf8(cp932, out));
  EXPECT_EQ(out, utf8);
  // The lone lead byte comes after 9000 valid bytes, so text already converted must be dropped
  // too.
  EXPECT_FALSE(platform::cp932_to_utf8(cp932 + "\x82", out));
  EXPECT_TRUE(out.empty());
}

}  // namespace

// The converter shows what it cannot convert as '?' and goes on with what follows: after a byte
// of no meaning one byte goes, after a code page 932 character the target lacks the whole
// character, so that nothing after either is lost or taken apart.
TEST(ConverterShown, EachUnconvertibleSequenceIsOneQuestionMarkAndTheRestFollows) {
  struct Case {
    const char* name;
    const char* to;
    const char* from;
    platform::PassedOver passed_over;
    std::string_view in;
    std::string_view shown;
  };
  const Case cases[] = {
      // 0x81 is no UTF-8 byte; as code page 932 it would start a character with the 'e' (0x65).
      {"a stray byte before ASCII", "CP932", "UTF-8", platform::PassedOver::kOneByte, "\x81\x65xp",
       "?exp"},
      {"a stray byte before a character", "CP932", "UTF-8", platform::PassedOver::kOneByte,
       "\xFF\xE5\xAE\x9F", "?\x8E\xC0"},  // 実
      {"a character cut short", "CP932", "UTF-8", platform::PassedOver::kOneByte, "\xE5\xAE", "??"},
      // U+E0011 and U+E007F, tag characters that code page 932 lacks, between others and at the
      // end; a stray F3 before one, and one cut short.
      {"tag characters the target lacks", "CP932", "UTF-8", platform::PassedOver::kOneByte,
       "a\xF3\xA0\x80\x91" "b\xF3\xF3\xA0\x81\xBF", "a?b??"},
      {"a tag character cut short", "CP932", "UTF-8", platform::PassedOver::kOneByte,
       "\xF3\xA0\x80" "c", "???c"},
      // ① (0x87 0x40) is missing from EUC-JP; its second byte alone would be '@'.
      {"a character the target lacks", "EUC-JP", "CP932",
       platform::PassedOver::kCodePage932Character, "a\x87@b", "a?b"},
      {"a lead byte before a blank", "UTF-8", "CP932", platform::PassedOver::kCodePage932Character,
       "\x82 a", "? a"},
      {"a lead byte at the end", "UTF-8", "CP932", platform::PassedOver::kCodePage932Character,
       "ok\x82", "ok?"},
  };
  for (const Case& c : cases) {
    platform::Converter converter(c.to, c.from);
    ASSERT_TRUE(converter.valid()) << c.name;
    std::string out = "left over";
    converter.convert_shown(c.in, out, c.passed_over);
    EXPECT_EQ(out, c.shown) << c.name;
  }
}

TEST(ConverterWhole, ConvertsEverythingOrSaysSo) {
  platform::Converter to_euc("EUC-JP", "CP932");
  ASSERT_TRUE(to_euc.valid());
  std::string out;
  EXPECT_TRUE(to_euc.convert_whole("\x8E\xC0\x8C\xB1", out));  // 実験
  EXPECT_EQ(out, "\xBC\xC2\xB8\xB3");
  EXPECT_FALSE(to_euc.convert_whole("a\x87\x40", out)) << "EUC-JP has no ①";
  EXPECT_TRUE(to_euc.convert_whole("", out));
  EXPECT_EQ(out, "");
  platform::Converter to_cp932("CP932", "UTF-8");
  ASSERT_TRUE(to_cp932.valid());
  EXPECT_FALSE(to_cp932.convert_whole("a\xF3\xA0\x80\x91" "b", out))
      << "code page 932 has no U+E0011";
  EXPECT_TRUE(to_cp932.convert_whole("\xE5\xAE\x9F", out));  // 実
  EXPECT_EQ(out, "\x8E\xC0");
  platform::Converter none("NO-SUCH-CODESET", "CP932");
  EXPECT_FALSE(none.valid());
  EXPECT_FALSE(none.convert_whole("x", out));
}
