// The unit roundoff of double and steps outwards by whole units of it, in which the rounding
// bounds of the proof are written.
#pragma once

#include <cmath>

namespace fit {

inline constexpr double kUnit = 0x1p-53;  // unit roundoff of double

// v moved down or up by `ulps` units of its own magnitude.
inline double down(double v, double ulps) { return v - std::fabs(v) * ulps * kUnit; }
inline double up(double v, double ulps) { return v + std::fabs(v) * ulps * kUnit; }

}  // namespace fit
