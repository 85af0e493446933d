// Blocks and fit results made up for the tests of the outputs, without fitting.
#pragma once

#include <cmath>
#include <utility>
#include <vector>

#include "fit/block.h"
#include "fit/fit_result.h"
#include "fit/input/leads.h"

namespace fit_test {

inline fit::Block block_of(int number, std::vector<fit::Point> points) {
  fit::Block block;
  block.number = number;
  block.lead = fit::lead_of_block(number);
  block.points = std::move(points);
  return block;
}

inline fit::FitResult no_fit() {
  fit::FitResult result;
  result.status = fit::FitStatus::kTooFewPoints;
  return result;
}

// A fit with the given estimates and no error estimate, as the fitter gives them: a maximum slope
// only for b1 > 0, the point where the slope falls to 1 only for a b1 > 1.
inline fit::FitResult fitted(double a, double b1) {
  fit::FitResult result;
  result.status = b1 > 0 ? fit::FitStatus::kOk : fit::FitStatus::kOkCurvesUpward;
  result.n = 3;
  fit::Estimates e;
  e.a = a;
  e.b1 = b1;
  if (b1 > 0) e.max_slope = a * b1;
  if (b1 > 0 && a * b1 > 1) e.x_slope_1 = std::log(a * b1) / b1;
  result.estimates = e;
  return result;
}

}  // namespace fit_test
