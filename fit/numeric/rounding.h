// The unit roundoff of double and steps outwards by whole units of it, in which the rounding
// bounds of the proof are written.
#pragma once

#include <cmath>

namespace fit {

inline constexpr double kUnit = 0x1p-53;  // unit roundoff of double

// Below the normal range a rounding errs by up to half of the smallest subnormal whatever the
// magnitude, and |v| ulps kUnit rounds to nothing there: from 2^-1022 down (0 included) the
// step is `ulps` subnormals instead.
namespace rounding_detail {

inline double outward_step(double v, double ulps) {
  const double size = std::fabs(v);
  return size <= 0x1p-1022 ? ulps * 0x1p-1074 : size * ulps * kUnit;
}

}  // namespace rounding_detail

// v moved down or up by `ulps` units of its own magnitude (from 2^-1022 down, `ulps` subnormals).
inline double down(double v, double ulps) { return v - rounding_detail::outward_step(v, ulps); }
inline double up(double v, double ulps) { return v + rounding_detail::outward_step(v, ulps); }

}  // namespace fit
