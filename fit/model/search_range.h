// The coordinate the search runs on, what it needs to know of the x values, and its ends.
#pragma once

#include <cmath>
#include <limits>

#include "fit/model/scaling.h"
#include "fit/numeric/elementary.h"

namespace fit {

inline constexpr double kInf = std::numeric_limits<double>::infinity();

// The search runs on a coordinate z that covers every b1, both signs and zero:
// b1 = kBeta * sinh(z) (in the scaled units, where the largest |x| lies in [0.5, 1)). Far from
// 0 it is logarithmic in |b1|, near 0 linear, and z = 0 is b1 = 0, the limit where the curve is
// a straight line through the origin.
constexpr double kBeta = 1e-6;

// b1 from sinh(z), for a caller that needs sinh(z) itself too.
inline double b1_of_sinh(double sinh_z) { return kBeta * sinh_z; }

// Beyond |b1| = kBeta times the largest double (some 1.8e302, |z| some 710.5) sinh(z) and
// b1 / kBeta overflow while b1 is still a double: there both are taken 2^64 smaller, which
// moves z by 64 ln 2 (sinh(z) = e^|z| / 2 to far below rounding there); the constant's
// rounding moves b1 by a relative 1e-15.
double b1_of_large(double z);
double z_of_large(double b1);

inline double b1_of(double z) {
  const double s = elementary::sinh(z);
  return std::isfinite(s) ? b1_of_sinh(s) : b1_of_large(z);
}
inline double z_of(double b1) {
  const double u = b1 / kBeta;
  return std::isfinite(u) ? elementary::asinh(u) : z_of_large(b1);
}

// What the search needs to know about the x values (scaled): the extremes, and on each side of
// 0 the smallest |x| and the gap from the extreme to the next distinct value.
struct XLayout {
  double min = 0, max = 0;                          // the most negative and the largest x
  double min_positive = kInf, min_negative = kInf;  // smallest |x| on each side
  double gap_positive = kInf, gap_negative = kInf;  // extreme minus the next distinct value
};

XLayout x_layout(const ScaledData& data);

// The ends of the search in z. For b1 > 0 the points with x < 0 grow like exp(b1 |x|) and the
// one with the most negative x leads; the shape stops changing once every other point is
// exp(-40) behind it (the curve is then a spike there). Without such points every factor
// 1 - exp(-b1 x) saturates at 1 once b1 x >= 40 for the smallest x (a step at 0). b1 < 0 is the
// mirror image. At the ends the sum of squares is that of the limit b1 -> +-infinity.
struct SearchRange {
  double z_lo = 0;  // b1 -> -infinity
  double z_hi = 0;  // b1 -> +infinity
};

SearchRange search_range(const XLayout& l);

// Whether b1 is finite over the whole range. It is not when the x values span some 306 decades
// (the smallest |x| or gap, scaled, below 40 over the largest double, 2.2e-307, where the
// largest scaled lies in [0.5, 1)): the b1 where the shape stops changing lies beyond the
// largest double, and such a block cannot be searched.
bool representable(const SearchRange& range);

}  // namespace fit
