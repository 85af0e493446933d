// Cases of the code page 932 to UTF-8 conversion (platform/text_encoding.h), shared by the tests
// of every system's implementation so that each is held to the same table.
#pragma once

#include <string_view>

namespace testing_support {

using std::string_view_literals::operator""sv;

struct Cp932Case {
  const char* name;
  std::string_view cp932;
  bool converts;
  std::string_view utf8;  // the expected text when `converts`
};

inline constexpr Cp932Case kCp932Cases[] = {
    {"empty", ""sv, true, ""sv},
    {"ascii", "exp123.sas"sv, true, "exp123.sas"sv},
    {"ascii with NUL and controls", "a\0\t\x7f"sv, true, "a\0\t\x7f"sv},
    // 実験 (experiment)
    {"kanji", "\x8E\xC0\x8C\xB1"sv, true, "\xE5\xAE\x9F\xE9\xA8\x93"sv},
    // 表 (table): its second byte is 0x5C, the backslash when alone
    {"trail byte 0x5C", "\x95\x5C"sv, true, "\xE8\xA1\xA8"sv},
    // ｼﾞｯｹﾝ (half-width katakana, one byte each)
    {"half-width katakana", "\xBC\xDE\xAF\xB9\xDD"sv, true,
     "\xEF\xBD\xBC\xEF\xBE\x9E\xEF\xBD\xAF\xEF\xBD\xB9\xEF\xBE\x9D"sv},
    // ① and 髙: characters of code page 932 beyond the JIS standard set
    {"code page 932 additions", "\x87\x40\xFB\xFC"sv, true, "\xE2\x91\xA0\xE9\xAB\x99"sv},
    // あsas.sas
    {"mixed", "\x82\xA0sas.sas"sv, true, "\xE3\x81\x82sas.sas"sv},
    {"lead byte at the end", "exp\x82"sv, false, ""sv},
    {"lead byte before a blank", "\x82 a"sv, false, ""sv},
    {"byte 0xFF", "a\xFF"sv, false, ""sv},
};

}  // namespace testing_support
