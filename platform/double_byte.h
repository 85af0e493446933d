// Code page 932 byte classes: the two bytes of a double-byte character.
#pragma once

namespace platform {

// Bytes that start a double-byte character. The byte after one of them is part of the same
// character even when it looks like '\', '|' or an ASCII letter.
inline bool is_lead_byte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Bytes that can follow a lead byte.
inline bool is_trail_byte(unsigned char c) {
  return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

// A double-byte character starts at `p`: a lead byte and a byte that can follow it. A lead byte
// before anything else ('/', ':', a control character, the end) stands alone, and the byte after
// it keeps its own meaning. p[0] must not be the string's end.
inline bool starts_double_byte(const char* p) {
  return is_lead_byte(static_cast<unsigned char>(p[0])) &&
         is_trail_byte(static_cast<unsigned char>(p[1]));
}

}  // namespace platform
