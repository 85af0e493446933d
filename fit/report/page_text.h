// Bytes of unknown encoding (a file name) as UTF-8 text that an XML page can hold.
#pragma once

#include <string>
#include <string_view>

namespace fit {

// UTF-8 as it is; otherwise text in code page 932 (the names ari makes from a Japanese common
// part) converted; otherwise the UTF-8 characters kept and every other byte written as "\xHH".
// Code points that XML 1.0 does not allow (U+FFFE, U+FFFF, surrogates) count as not UTF-8.
// Control characters pass unchanged: escaping for XML is the caller's.
std::string page_text(std::string_view bytes);

// The length of the well-formed UTF-8 character at the start of `bytes` that XML 1.0 allows,
// or 0 when there is none.
std::size_t utf8_character_length(std::string_view bytes) noexcept;

}  // namespace fit
