#include "textio/number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "textio/failure_catalog.h"

namespace textio::number {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_sign(char c) { return c == '+' || c == '-'; }
bool is_exponent_letter(char c) {
  switch (c) {
    case 'E':
    case 'e':
    case 'D':
    case 'd':
    case 'Q':
    case 'q':
      return true;
    default:
      return false;
  }
}

// Reads [sign] digits and returns the position after them; *any is set when a digit was seen.
std::size_t scan_digits(const char* bytes, std::size_t at, std::size_t size, bool* any) {
  *any = false;
  while (at < size && is_digit(bytes[at])) {
    ++at;
    *any = true;
  }
  return at;
}

// A scratch buffer for rewriting a number into the form that std::from_chars reads. Numbers longer
// than the fixed part are rare (only absurdly long digit strings) and use the string.
class PlainForm {
 public:
  // Rewrites the number as [-] mantissa [e [sign] digits].
  PlainForm(const char* bytes, std::size_t size, const Shape& shape) {
    reserve(size + 2);
    std::size_t at = 0;
    if (bytes[0] == '+') at = 1;
    append(bytes + at, shape.mantissa_end - at);
    if (shape.exponent_letter || shape.exponent_sign_only) {
      std::size_t exp_begin = shape.exponent_begin;
      std::size_t exp_size = size - exp_begin;
      bool has_digits = false;
      for (std::size_t i = exp_begin; i < size; ++i) has_digits |= is_digit(bytes[i]);
      if (has_digits) {
        append("e", 1);
        append(bytes + exp_begin, exp_size);
      }
    }
  }
  const char* begin() const { return data_; }
  const char* end() const { return data_ + size_; }

 private:
  void reserve(std::size_t n) {
    if (n > sizeof fixed_) {
      long_.resize(n);
      data_ = long_.data();
    }
  }
  void append(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) data_[size_++] = text[i];
  }
  char fixed_[96];
  std::string long_;
  char* data_ = fixed_;
  std::size_t size_ = 0;
};

// For a value that std::from_chars found out of range: true when it lies below 1 in magnitude
// (an underflow), false when above (an overflow). The decimal order of the first nonzero digit
// decides; a nonzero value is always somewhere in the plain form's digits.
bool below_one(const char* begin, const char* end) {
  const char* p = begin;
  if (p < end && *p == '-') ++p;
  long long digits_before_point = 0;
  long long first_nonzero = -1;  // index among all mantissa digits
  long long index = 0;
  bool in_fraction = false;
  for (; p < end && (is_digit(*p) || *p == '.'); ++p) {
    if (*p == '.') {
      in_fraction = true;
      continue;
    }
    if (first_nonzero < 0 && *p != '0') first_nonzero = index;
    if (!in_fraction) ++digits_before_point;
    ++index;
  }
  long long exponent = 0;
  if (p < end && *p == 'e') {
    ++p;
    bool negative = false;
    if (p < end && is_sign(*p)) negative = *p++ == '-';
    for (; p < end; ++p) {
      if (exponent < 1000000000LL) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (first_nonzero < 0) return true;
  return digits_before_point - 1 - first_nonzero + exponent < 0;
}

template <typename Real>
int to_real(const char* bytes, std::size_t size, const Shape& shape, Real* out) {
  PlainForm plain(bytes, size, shape);
  Real value{};
  auto result = std::from_chars(plain.begin(), plain.end(), value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    if (!below_one(plain.begin(), plain.end())) return failure::kConversion;
    value = *plain.begin() == '-' ? -Real(0) : Real(0);
  } else if (result.ec != std::errc() || result.ptr != plain.end()) {
    return failure::kSyntax;  // cannot happen for a well-formed shape
  }
  *out = value;
  return 0;
}

}  // namespace

Shape check_shape(const char* bytes, std::size_t size) {
  Shape shape;
  std::size_t at = 0;
  if (at < size && is_sign(bytes[at])) ++at;
  bool integer_digits = false;
  bool fraction_digits = false;
  at = scan_digits(bytes, at, size, &integer_digits);
  if (at < size && bytes[at] == '.') {
    shape.point = true;
    at = scan_digits(bytes, at + 1, size, &fraction_digits);
  }
  if (!integer_digits && !fraction_digits) return shape;  // no digit in the mantissa
  shape.mantissa_end = at;
  if (at < size && is_exponent_letter(bytes[at])) {
    shape.exponent_letter = true;
    shape.exponent_begin = ++at;
    if (at < size && is_sign(bytes[at])) {
      bool any = false;
      at = scan_digits(bytes, at + 1, size, &any);
      if (!any) return shape;  // a sign must be followed by a digit
    } else {
      bool any = false;
      at = scan_digits(bytes, at, size, &any);
    }
  } else if (at < size && is_sign(bytes[at])) {
    shape.exponent_sign_only = true;
    shape.exponent_begin = at;
    bool any = false;
    at = scan_digits(bytes, at + 1, size, &any);
    if (!any) return shape;
  }
  shape.valid = at == size;
  return shape;
}

int to_real32(const char* bytes, std::size_t size, const Shape& shape, float* out) {
  return to_real(bytes, size, shape, out);
}

int to_real64(const char* bytes, std::size_t size, const Shape& shape, double* out) {
  return to_real(bytes, size, shape, out);
}

int to_integer(const char* bytes, std::size_t size, const Shape& shape, std::int64_t low,
               std::int64_t high, std::int64_t* out) {
  if (shape.point || shape.exponent_letter) {
    double value = 0;
    int status = to_real64(bytes, size, shape, &value);
    if (status != 0) return status;
    double truncated = std::trunc(value);
    if (!(truncated >= static_cast<double>(low) && truncated <= static_cast<double>(high))) {
      return failure::kConversion;
    }
    *out = static_cast<std::int64_t>(truncated);
    return 0;
  }
  if (shape.exponent_sign_only) return failure::kConversion;  // "1+2" is no integer
  std::size_t at = 0;
  bool negative = false;
  if (is_sign(bytes[0])) {
    negative = bytes[0] == '-';
    at = 1;
  }
  std::int64_t limit = negative ? -low : high;
  std::int64_t value = 0;
  for (; at < size; ++at) {
    value = value * 10 + (bytes[at] - '0');
    if (value > limit) return failure::kConversion;
  }
  *out = negative ? -value : value;
  return 0;
}

const char* parse_plain_real32(const char* begin, const char* end, float* out) {
  // std::from_chars also takes "inf" and "nan", which are no numbers here: only a digit, a
  // period, or a minus sign before one of them may start the plain form.
  const char* p = begin;
  if (*p == '-') ++p;
  if (p == end || !(is_digit(*p) || *p == '.')) return nullptr;
  if (const char* stop = read_usual_real32(begin, end, out)) return stop;
  float value;
  auto result = std::from_chars(begin, end, value, std::chars_format::general);
  if (result.ec != std::errc()) return nullptr;
  const char* stop = result.ptr;
  if (stop != end && !usual_real::kEndsValue[static_cast<unsigned char>(*stop)]) {
    return nullptr;  // an asterisk, another exponent form, or a malformed number
  }
  *out = value;
  return stop;
}

}  // namespace textio::number
