/*
 * Checks cp932_to_utf8 against the shared case table and on a 9000-byte text.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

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
