// Whether two series of one lead cover the same x: where they barely do, comparing their curves
// judges each where the other has no data.
#pragma once

#include <span>

#include "fit/block.h"

namespace fit {

// Two blocks' x ranges barely overlap when the range they have in common is less than this share
// of the range they span together (each block's every point counted, its (0,0) point included).
// Blocks of one heart's series before and after an intervention span much the same CLs; a quarter
// is a series whose CLs stop far short of the other's, or lie where the other's do not reach.
inline constexpr double kLeastSharedXRange = 0.25;

// True when the x ranges of `a` and `b` (both holding points, every x finite) barely overlap, as
// above.
bool x_ranges_barely_overlap(std::span<const Point> a, std::span<const Point> b) noexcept;

}  // namespace fit
