#include "fit/model/search_range.h"

#include <algorithm>
#include <cmath>

namespace fit {

namespace {

// exp(-40) is below half the double epsilon: once every exponent that still moves is 40 or more
// beyond the leading one, the curve's shape no longer changes.
constexpr double kSaturatedExponent = 40;

// 64 ln 2, rounded, and the power of two it is the logarithm of.
constexpr double kShiftLog = 0x1.62e42fefa39efp+5;
constexpr int kShift = 64;

}  // namespace

double b1_of_large(double z) {
  const double shifted = z > 0 ? z - kShiftLog : z + kShiftLog;
  return elementary::ldexp(b1_of_sinh(elementary::sinh(shifted)), kShift);
}

double z_of_large(double b1) {
  const double z = elementary::asinh(elementary::ldexp(b1, -kShift) / kBeta);
  return b1 > 0 ? z + kShiftLog : z - kShiftLog;
}

XLayout x_layout(const ScaledData& data) {
  XLayout l;
  double second_max = 0, second_min = 0;  // next distinct values; 0 when there is none
  for (const Point& q : data.points) {
    double x = q.x * data.sx;
    if (x > 0) {
      l.min_positive = std::min(l.min_positive, x);
      if (x > l.max) {
        if (l.max > 0) second_max = l.max;
        l.max = x;
      } else if (x < l.max && x > second_max) {
        second_max = x;
      }
    } else if (x < 0) {
      l.min_negative = std::min(l.min_negative, -x);
      if (x < l.min) {
        if (l.min < 0) second_min = l.min;
        l.min = x;
      } else if (x > l.min && x < second_min) {
        second_min = x;
      }
    }
  }
  if (second_max > 0) l.gap_positive = l.max - second_max;
  if (second_min < 0) l.gap_negative = second_min - l.min;
  return l;
}

SearchRange search_range(const XLayout& l) {
  double lead_positive = l.min < 0 ? std::min(-l.min, l.gap_negative) : l.min_positive;
  double lead_negative = l.max > 0 ? std::min(l.max, l.gap_positive) : l.min_negative;
  return {-z_of(kSaturatedExponent / lead_negative), z_of(kSaturatedExponent / lead_positive)};
}

bool representable(const SearchRange& range) {
  return std::isfinite(b1_of(range.z_lo)) && std::isfinite(b1_of(range.z_hi));
}

}  // namespace fit
