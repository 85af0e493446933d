/*
 * Turns bytes of unknown encoding into valid UTF-8 by trying three readings in turn: as UTF-8, as
 * code page 932, and last by escaping each byte that does not decode. All three rely on one
 * decoder, which measures the character at the front of the bytes and returns 0 where there is
 * none; the loops advance by its result.
 */
#include "fit/report/page_text.h"

#include "platform/text_encoding.h"

namespace fit {

namespace {

bool all_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t length = utf8_character_length(bytes);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

std::string with_bytes_escaped(std::string_view bytes) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  while (!bytes.empty()) {
    std::size_t length = utf8_character_length(bytes);
    if (length > 0) {
      out.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
      continue;
    }
    // Skips a single byte, so that decoding resumes at the very next one. A byte 0xFF becomes the
    // four characters \xFF.
    unsigned char byte = static_cast<unsigned char>(bytes.front());
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
    bytes.remove_prefix(1);
  }
  return out;
}

}  // namespace

std::size_t utf8_character_length(std::string_view bytes) noexcept {
  if (bytes.empty()) return 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  char32_t code = 0;
  char32_t smallest = 0;  // below it the form is overlong
  // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could begin only overlong forms, and leads
  // above 0xF4 would pass 0x10FFFF; all of these fall through to 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  // A character cut off at the end of the input counts as invalid, and this test also keeps the
  // reads below in range.
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E3 81 82 goes from 0x3 to 0xC1 to 0x3042.
    code = (code << 6) | (byte(i) & 0x3F);
  }
  bool allowed = code >= smallest && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) &&
                 code != 0xFFFE && code != 0xFFFF;
  return allowed ? length : 0;
}

std::string page_text(std::string_view bytes) {
  if (all_utf8(bytes)) return std::string(bytes);
  std::string converted;
  // The converted text must pass the same decoder. If it does not, the original bytes are escaped,
  // not the converted ones.
  if (platform::cp932_to_utf8(bytes, converted) && all_utf8(converted)) return converted;
  return with_bytes_escaped(bytes);
}

}  // namespace fit
