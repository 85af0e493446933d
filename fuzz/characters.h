// Text taken apart into characters, for the targets of the character set conversions: code page
// 932 by its byte classes (platform/double_byte.h), UTF-8 by its well-formed sequences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/double_byte.h"
#include "platform/text_encoding.h"

namespace fuzz_support {

// The code page 932 characters of `text`: two bytes where a lead byte comes before a byte that
// can follow it, one byte otherwise.
inline std::vector<std::string_view> cp932_characters(std::string_view text) {
  std::vector<std::string_view> characters;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length =
        at + 1 < text.size() && platform::starts_double_byte(text.data() + at) ? 2 : 1;
    characters.push_back(text.substr(at, length));
    at += length;
  }
  return characters;
}

// The UTF-8 form of one code page 932 character by the text conversion, or nullopt where it has
// none; kept once found (there are at most 256 + 256 * 256 characters).
inline const std::optional<std::string>& utf8_of_character(std::string_view character) {
  static std::map<std::string, std::optional<std::string>, std::less<>> found;
  auto it = found.find(character);
  if (it == found.end()) {
    std::string utf8;
    const bool converted = platform::cp932_to_utf8(character, utf8);
    it =
        found.emplace(std::string(character), converted ? std::optional(utf8) : std::nullopt).first;
  }
  return it->second;
}

// One piece of a UTF-8 text: a well-formed character, or one byte that starts none.
struct Utf8Piece {
  std::string_view bytes;
  bool character = false;
};

// The length of the well-formed UTF-8 character at the start of `text` (no overlong form, no
// surrogate, at most U+10FFFF), or 0 where none starts there.
inline std::size_t utf8_character_length(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t first = byte(0);
  if (first < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

inline std::vector<Utf8Piece> utf8_pieces(std::string_view text) {
  std::vector<Utf8Piece> pieces;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_character_length(text.substr(at));
    pieces.push_back({text.substr(at, length == 0 ? 1 : length), length != 0});
    at += length == 0 ? 1 : length;
  }
  return pieces;
}

}  // namespace fuzz_support
