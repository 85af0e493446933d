// The unit roundoff of double and steps outwards by whole units of it, in which the rounding
// bounds of the proof are written.
#pragma once

#include <cmath>

namespace fit {

inline constexpr double kUnit = 0x1p-53;  // unit roundoff of double

// A step of one unit, a hair longer. A power of two moved away from 0 by exactly one unit lies
// half an ulp from itself, a tie that rounds back to it (it is the even one); the longer step is
// no tie and moves it by one ulp. Every other v it moves to the same double as one unit exactly
// does: the excess lies below the distance from v + one unit to the nearest tie.
inline constexpr double kOneUnitStep = 0x1.0000000000001p-53;

namespace rounding_detail {

// The step of `ulps` units of |v|. Below the normal range a rounding errs by up to half of the
// smallest subnormal whatever the magnitude, and |v| ulps kUnit rounds to nothing there: from
// 2^-1022 down (0 included) the step is `ulps` subnormals instead. Between 2^-1022 and 2^-969
// the hair of the one-unit step is itself lost to the subnormal grid, and with it the power of
// two's ulp: one subnormal more keeps the step off the tie there.
inline double outward_step(double v, double ulps) {
  const double size = std::fabs(v);
  if (size <= 0x1p-1022) return ulps * 0x1p-1074;
  const double step = ulps == 1 ? size * kOneUnitStep : size * ulps * kUnit;
  return size < 0x1p-969 ? step + 0x1p-1074 : step;
}

}  // namespace rounding_detail

// v moved down or up by `ulps` (1 or more) units of its own magnitude, as rounded to nearest: by
// ulps - 1 units at least, and by one ulp at least, so that one unit holds a value rounded once
// (from 2^-1022 down, by `ulps` subnormals).
inline double down(double v, double ulps) { return v - rounding_detail::outward_step(v, ulps); }
inline double up(double v, double ulps) { return v + rounding_detail::outward_step(v, ulps); }

}  // namespace fit
