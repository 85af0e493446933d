// The sum of two doubles, exactly: the nearest double and the rounding error it carries.
#pragma once

namespace ari {

// sum + error == a + b exactly, with sum the nearest double to a + b, whatever the magnitudes of
// a and b (two-sum). The error is 0 when the sum is exact.
struct ExactSum {
  double sum;
  double error;
};

inline ExactSum two_sum(double a, double b) {
  const double sum = a + b;
  const double b_part = sum - a;
  const double error = (a - (sum - b_part)) + (b - b_part);
  return {sum, error};
}

}  // namespace ari
