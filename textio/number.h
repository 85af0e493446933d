// Numbers of the free-form reader: the shape rules of a number value and its conversions.
//
// A number value is the bytes from its first byte up to a blank, tab, comma, slash, closing
// parenthesis, asterisk or the end of the line. Besides the usual forms the reader takes the
// exponent letters D and Q as well as E (either case), an exponent letter without digits
// ("1.5E" is 1.5), and a sign directly after the digits as the start of an exponent ("1.5+3" is
// 1500, "2-1" is 0.2).
#pragma once

#include <cstddef>
#include <cstdint>

namespace textio::number {

// Where the parts of a well-formed number lie, as offsets into its bytes.
struct Shape {
  bool valid = false;
  bool point = false;         // a period stands in the mantissa
  bool exponent_letter = false;
  bool exponent_sign_only = false;  // exponent started by a sign after the digits (no letter)
  std::size_t mantissa_end = 0;     // end of [sign] digits [. digits]
  std::size_t exponent_begin = 0;   // first byte of the exponent's [sign] digits
  bool integer_form() const { return valid && !point && !exponent_letter; }
};

// Checks the shape rules; an invalid shape is status 59.
Shape check_shape(const char* bytes, std::size_t size);

// The single-precision value nearest to the number (ties to even). Returns 0, or 64 when the value
// is too large in magnitude for single precision. Too small gives a signed zero or a subnormal.
int to_real32(const char* bytes, std::size_t size, const Shape& shape, float* out);

// The same, to double precision.
int to_real64(const char* bytes, std::size_t size, const Shape& shape, double* out);

// A number for an integer item of the range [low, high]: integer form must be an optional sign
// followed by digits (other shapes are 64); a number with a period or an exponent letter is
// converted to double precision and truncated toward zero. Out of range is 64.
int to_integer(const char* bytes, std::size_t size, const Shape& shape, std::int64_t low,
               std::int64_t high, std::int64_t* out);

// The fast path for a real value in plain decimal form: parses a number that starts at `begin`
// and returns the end of its bytes, or nullptr when the number is not of the plain form, does not
// end at a value boundary, or is out of range; the caller then takes the general path.
const char* parse_plain_real32(const char* begin, const char* end, float* out);

}  // namespace textio::number
