// The code page 932 to UTF-8 conversion (platform/text_encoding.h) on arbitrary bytes, and the way
// back through the terminal host's typed lines under UTF-8.
//
// The whole input is the text. Checks: the conversion succeeds exactly when every character of the
// text (cp932_characters) converts alone, and then gives their conversions one after another,
// each a single well-formed UTF-8 character, ASCII as it was, half-width katakana (0xA1 to 0xDF)
// U+FF61 onwards; when it fails the result is empty. Typed back line by line to a terminal host
// under UTF-8, the converted text comes back as code page 932 text that converts to it again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/characters.h"
#include "fuzz/fuzz_check.h"
#include "platform/posix/terminal_host.h"
#include "platform/text_encoding.h"
#include "tests/support/file_holding.h"

namespace {

constexpr char kFuzzTarget[] = "text encoding fuzzer";

// The UTF-8 form U+FF61 + (byte - 0xA1) of a half-width katakana byte.
std::string katakana_utf8(std::uint8_t byte) {
  const unsigned code = 0xFF61 + (byte - 0xA1u);
  return {static_cast<char>(0xE0 | code >> 12), static_cast<char>(0x80 | (code >> 6 & 0x3F)),
          static_cast<char>(0x80 | (code & 0x3F))};
}

void check_character(std::string_view cp932, const std::string& utf8) {
  const std::vector<fuzz_support::Utf8Piece> pieces = fuzz_support::utf8_pieces(utf8);
  FUZZ_CHECK(pieces.size() == 1 && pieces[0].character, pieces.size());
  const auto first = static_cast<std::uint8_t>(cp932[0]);
  if (first < 0x80) FUZZ_CHECK(utf8 == cp932, first);
  if (cp932.size() == 1 && first >= 0xA1 && first <= 0xDF) {
    FUZZ_CHECK(utf8 == katakana_utf8(first), first);
  }
}

// `utf8`, cut into lines and typed to a terminal host under UTF-8, gives back code page 932
// lines that convert to those lines again.
void check_way_back(const std::string& utf8) {
  std::vector<std::string> lines;
  for (std::size_t begin = 0; begin < utf8.size();) {
    std::size_t end = utf8.find('\n', begin);
    if (end == std::string::npos) end = utf8.size();
    lines.push_back(utf8.substr(begin, end - begin));
    begin = end + 1;
  }
  // The host drops the CR before a line feed: such lines end in "\r\n" only in the input.
  const int in = testing_support::file_holding(utf8);
  const int out = testing_support::file_holding("");
  FUZZ_CHECK(in >= 0 && out >= 0, 0);
  {
    platform::TerminalHost host("ari", in, out, out, /*interactive=*/false, "C", "UTF-8");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string expected = lines[i];
      const bool line_feed_follows = i + 1 < lines.size() || utf8.back() == '\n';
      if (line_feed_follows && !expected.empty() && expected.back() == '\r') expected.pop_back();
      std::string line, again;
      FUZZ_CHECK(host.read_line(line) == 0, i);
      FUZZ_CHECK(platform::cp932_to_utf8(line, again), i);
      FUZZ_CHECK(again == expected, i);
    }
    std::string after;
    FUZZ_CHECK(host.read_line(after) == platform::error::kHandleEof, 0);
  }
  ::close(in);
  ::close(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string utf8 = "left over";
  const bool converted = platform::cp932_to_utf8(text, utf8);

  bool every_character = true;
  std::string joined;
  for (std::string_view character : fuzz_support::cp932_characters(text)) {
    const std::optional<std::string>& one = fuzz_support::utf8_of_character(character);
    if (!one) {
      every_character = false;
      continue;
    }
    check_character(character, *one);
    joined += *one;
  }
  FUZZ_CHECK(converted == every_character, converted);
  if (!converted) {
    FUZZ_CHECK(utf8.empty(), utf8.size());
    return 0;
  }
  FUZZ_CHECK(utf8 == joined, utf8.size());
  check_way_back(utf8);
  return 0;
}
