#include "fit/model/scaling.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fit {

namespace {

// The power of two that brings `largest` (> 0) into [0.5, 1), kept within the normal range.
double unit_scale(double largest) {
  int exponent = 0;
  std::frexp(largest, &exponent);
  constexpr int kLimit = std::numeric_limits<double>::max_exponent - 3;
  return std::ldexp(1.0, -std::clamp(exponent, -kLimit, kLimit));
}

}  // namespace

ScaledData scaled_data(std::span<const Point> points) {
  double max_x = 0, max_y = 0;
  for (const Point& p : points) {
    max_x = std::max(max_x, std::fabs(p.x));
    max_y = std::max(max_y, std::fabs(p.y));
  }
  return {points, unit_scale(max_x), unit_scale(max_y)};
}

}  // namespace fit
