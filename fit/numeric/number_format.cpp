/*
 * Each function lets std::to_chars write into a stack buffer and copies the characters out; those
 * for doubles first drop the sign of zero and return "?" when the text does not fit.
 */
#include "fit/numeric/number_format.h"

#include <charconv>

namespace fit {

namespace {

// Adding 0.0 turns -0.0 into 0.0, so that no "-0" is ever printed.
double positive_zero(double v) { return v + 0.0; }

}  // namespace

std::string format_general(double value, int significant) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, positive_zero(value),
                                 std::chars_format::general, significant);
  if (ec != std::errc()) return "?";
  return std::string(buf, end);
}

std::string format_shortest(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, positive_zero(value));
  if (ec != std::errc()) return "?";
  return std::string(buf, end);
}

std::string format_fixed(double value, int decimals) {
  // The largest double has 309 digits before the point, so with a sign and the point 89 decimals
  // still fit at that size.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, positive_zero(value),
                                 std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "?";
  std::string out(buf, end);
  // A value that rounds to zero is printed without a sign.
  if (out.front() == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

std::string format_integer(long long value) {
  // A 64-bit value takes at most 20 characters, sign included, so the conversion cannot run out of
  // room.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  return std::string(buf, end);
}

}  // namespace fit
