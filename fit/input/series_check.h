// Whether a block's points keep the conventions of the series that ari writes: every point is
// measured against the last experiment, the one with the shortest CL, so x (the rest value's
// difference) and y (the ARI value's difference) are 0 or above.
#pragma once

#include <string>

#include "fit/block.h"

namespace fit {

// A point breaks the conventions when its x or its y lies below 0 by more than this share of the
// block's largest absolute value of x and y. Noise of a measurement puts a point of a near CL a
// few milliseconds below 0, a small share of a series' span; an experiment typed out of order or
// a mistyped CL puts its x hundreds of milliseconds below 0, a share of a half or more.
inline constexpr double kFarBelowZeroShare = 0.1;

// Empty when the block's points keep the conventions; otherwise the mark for the outputs, for
// example "5 of 6 points below 0".
std::string convention_warning(const Block& block);

}  // namespace fit
