// Small figures the fit's tests take of blocks and results.
#pragma once

#include <cmath>
#include <vector>

#include "fit/block.h"

namespace fit_test {

// How far a figure lies from its reference, relative to the reference.
inline double relative_error(double value, double reference) {
  return std::fabs(value - reference) / std::fabs(reference);
}

// sum(y^2) of the points, in double.
inline double sum_of_y_squares(const std::vector<fit::Point>& points) {
  double sum = 0;
  for (const fit::Point& p : points) sum += p.y * p.y;
  return sum;
}

}  // namespace fit_test
