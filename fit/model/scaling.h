// The points as the fit sees them, scaled by powers of two to the unit range.
#pragma once

#include <span>

#include "fit/block.h"

namespace fit {

// The points as the fit sees them: x and y multiplied by powers of two, which is exact, so that
// the largest |x| and the largest |y| lie in [0.5, 1). Data at any scale then fit as the same
// shape at scale 1, and no sum of squares can overflow or underflow.
struct ScaledData {
  std::span<const Point> points;
  double sx = 1;
  double sy = 1;
  Point scaled(const Point& p) const { return {p.x * sx, p.y * sy}; }
};

// The powers of two that bring the largest |x| and the largest |y| of the points into
// [0.5, 1), each kept within the normal range.
ScaledData scaled_data(std::span<const Point> points);

}  // namespace fit
