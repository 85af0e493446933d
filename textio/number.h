// Numbers of the free-form reader: the shape rules of a number value and its conversions.
//
// A number value is the bytes from its first byte up to a blank, tab, comma, slash, closing
// parenthesis, asterisk or the end of the line. Besides the usual forms the reader takes the
// exponent letters D and Q as well as E (either case), an exponent letter without digits
// ("1.5E" is 1.5), and a sign directly after the digits as the start of an exponent ("1.5+3" is
// 1500, "2-1" is 0.2).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace textio::number {

// Where the parts of a well-formed number lie, as offsets into its bytes.
struct Shape {
  bool valid = false;
  bool point = false;  // a period stands in the mantissa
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
// end at a value boundary, or is out of range; the caller then takes the general path. The byte
// at `end` must be readable and no part of a number (a line end byte, or a string's NUL).
const char* parse_plain_real32(const char* begin, const char* end, float* out);

// The usual real values.
//
// Most values of a file are short plain decimals ("-123.4567", "12.09", "1.5E3"): [-] digits
// [. digits] [e|E [sign] digits]. When the digits make an integer of at most 2^24 and the decimal
// exponent lies within 10 of zero, the integer and the power of ten are both exact in single
// precision, so one division or multiplication rounds the exact value once, to nearest with ties
// to even: the correctly rounded result. read_usual_real32 reads such a value starting at `p`
// (p < end) in one pass and returns the end of its bytes, or nullptr for anything else. It makes
// no end checks: the byte at `end` must be readable and no part of a number.
namespace usual_real {

// For a decimal exponent e in -10..10 (index e + 10): the value is divided by the first and
// multiplied by the second; one of them is 1, so the result is rounded once.
inline constexpr float kDivisors[] = {1e10f, 1e9f, 1e8f, 1e7f, 1e6f, 1e5f, 1e4f,
                                      1e3f,  1e2f, 1e1f, 1,    1,    1,    1,
                                      1,     1,    1,    1,    1,    1,    1};
inline constexpr float kFactors[] = {1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,
                                     1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
inline constexpr long kExactScale = 10;
inline constexpr std::uint64_t kExactSignificandLimit = std::uint64_t{1} << 24;
inline constexpr std::ptrdiff_t kMostDigits = 18;  // always fits in 64 bits
inline constexpr std::ptrdiff_t kMostExponentDigits = 4;

// The bytes that end a value: blank, tab, comma, slash, closing parenthesis.
inline constexpr auto kEndsValue = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {' ', '\t', ',', '/', ')'}) table[c] = true;
  return table;
}();

// 0 to 9 for a digit, 10 or more for any other byte.
inline unsigned digit(char c) { return static_cast<unsigned char>(c) - unsigned{'0'}; }

}  // namespace usual_real

inline const char* read_usual_real32(const char* p, const char* end, float* out) {
  using namespace usual_real;
  const bool negative = *p == '-';
  p += negative;
  std::uint64_t significand = 0;
  const char* const first = p;
  for (unsigned d; (d = digit(*p)) < 10; ++p) significand = significand * 10 + d;
  std::ptrdiff_t digits = p - first;
  long scale = 0;
  if (*p == '.') {
    const char* const fraction = ++p;
    for (unsigned d; (d = digit(*p)) < 10; ++p) significand = significand * 10 + d;
    scale = -static_cast<long>(p - fraction);
    digits += p - fraction;
  }
  if (digits == 0 || digits > kMostDigits) return nullptr;
  if ((*p | 0x20) == 'e') {
    const char* q = p + 1;
    const bool exponent_negative = *q == '-';
    q += (*q == '-') | (*q == '+');
    const char* const exponent_first = q;
    long exponent = 0;
    for (unsigned d; q - exponent_first < kMostExponentDigits && (d = digit(*q)) < 10; ++q) {
      exponent = exponent * 10 + d;
    }
    if (q == exponent_first || digit(*q) < 10) return nullptr;  // no digits, or a long exponent
    scale += exponent_negative ? -exponent : exponent;
    p = q;
  }
  if (p != end && !kEndsValue[static_cast<unsigned char>(*p)]) return nullptr;
  if (significand > kExactSignificandLimit || scale < -kExactScale || scale > kExactScale) {
    return nullptr;
  }
  const float value = static_cast<float>(significand) / kDivisors[scale + kExactScale] *
                      kFactors[scale + kExactScale];
  // The sign goes into the sign bit, so that "-0" is a negative zero.
  *out = std::bit_cast<float>(std::bit_cast<std::uint32_t>(value) |
                              static_cast<std::uint32_t>(negative) << 31);
  return p;
}

}  // namespace textio::number
