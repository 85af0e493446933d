// A conversion from one character set to another with iconv, opened once and used for many
// texts: code page 932 to the locale's character set and back, for the terminal and for file
// names.
//
// Not for use by two threads at once; the holder keeps it to one thread or guards it.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace platform {

// What one '?' stands for where a byte sequence cannot be converted.
enum class PassedOver {
  kOneByte,               // one byte: the next byte starts afresh
  kCodePage932Character,  // a code page 932 character, both of its bytes when it has two
};

// What the source set is, where iconv needs help with it.
enum class Source { kUtf8, kOther };

class Converter {
 public:
  // `to` and `from` as iconv_open names them. Without such a conversion the object is not
  // valid() and converts nothing.
  Converter(const char* to, const char* from);
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool valid() const { return converter_ != reinterpret_cast<iconv_t>(-1); }

  // Converts the whole of `in` into `out` (replacing what it held). False when any byte sequence
  // is no character of the source set or any character is missing from the target set, and when
  // the object is not valid; `out` then holds nothing usable.
  bool convert_whole(std::string_view in, std::string& out);

  // Converts `in` into `out` (replacing what it held), showing each byte sequence that is no
  // character of the source set, and each character that the target set lacks, as one '?'; the
  // conversion goes on after what `passed_over` says the '?' stands for. Nothing happens when the
  // object is not valid.
  void convert_shown(std::string_view in, std::string& out, PassedOver passed_over);

 private:
  iconv_t converter_;
  Source source_;
};

}  // namespace platform
