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
inline double b1_of(double z) { return b1_of_sinh(elementary::sinh(z)); }
inline double z_of(double b1) { return elementary::asinh(b1 / kBeta); }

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

// Whether b1 is finite over the whole range. It is not when the x values span some 300 decades
// (the smallest |x| or gap is below about 1e-301 of the largest): the b1 where the shape stops
// changing lies beyond the largest double, and such a block cannot be searched.
bool representable(const SearchRange& range);

}  // namespace fit
