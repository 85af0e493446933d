// The unit roundoff of double and steps outwards by whole units of it, in which the rounding
// bounds of the proof are written.
#pragma once

#include <cmath>

namespace fit {

inline constexpr double kUnit = 0x1p-53;  // unit roundoff of double

// A step of one unit, a hair longer. A power of two moved away from 0 by exactly one unit lies
// half an ulp from itself, a tie that rounds back to it (it is the even one); the longer step is
// no tie and moves it by one ulp. Every other v it moves to the same double as one unit exactly
// does: the excess lies below the distance from v + one unit to the nearest tie. Below |v| of
// 2^-969 the excess is lost to the subnormal range, and with it the power of two's ulp.
inline constexpr double kOneUnitStep = 0x1.0000000000001p-53;

// v moved down or up by `ulps` (1 or more) units of its own magnitude, as rounded to nearest: by
// ulps - 1 units at least, and by one ulp at least where |v| is 2^-969 or more, so that one unit
// holds a value rounded once.
inline double down(double v, double ulps) {
  return v - (ulps == 1 ? std::fabs(v) * kOneUnitStep : std::fabs(v) * ulps * kUnit);
}
inline double up(double v, double ulps) {
  return v + (ulps == 1 ? std::fabs(v) * kOneUnitStep : std::fabs(v) * ulps * kUnit);
}

}  // namespace fit
