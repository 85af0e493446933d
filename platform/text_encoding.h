// Conversion of text in the system's code page 932 (the Japanese texts and file names that ari
// writes) to UTF-8, for output that must be UTF-8, such as an XML page.
//
// Contract, the same on every system:
// - The whole input is converted or nothing is: on success `utf8` holds exactly the UTF-8 form of
//   every character and the result is true; when any byte sequence is not a character of code
//   page 932 (a lead byte at the end, a lead byte followed by a byte that cannot follow it, a
//   byte that stands for nothing) the result is false and `utf8` is empty.
// - ASCII bytes 0x00..0x7F convert to themselves; an empty input gives an empty output and true.
// - Half-width katakana (0xA1..0xDF) are single bytes; two-byte characters start with a lead byte
//   in 0x81..0x9F or 0xE0..0xFC.
// - Thread-safe and without lasting state; allocates only for `utf8`. False also when memory runs
//   out or the system has no converter for code page 932.
#pragma once

#include <string>
#include <string_view>

namespace platform {

bool cp932_to_utf8(std::string_view cp932, std::string& utf8) noexcept;

}  // namespace platform
