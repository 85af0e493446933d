// The extra-sum-of-squares F test of one curve (a, b1) for two series against a curve of its own
// for each.
#pragma once

#include <optional>

namespace fit {

struct FTest {
  double f = 0;
  int df_num = 2;  // the two parameters the series no longer share
  int df_den = 0;  // n_base + n_other - 4
  double p = 1;    // P(F(df_num, df_den) > f)
};

// The test from the residual sums of squares of the pooled fit (both series' points together) and
// of each series' own fit, `n_base` and `n_other` the points of each (the (0,0) point of each block
// included, as in its fit):
//   F = ((S_pooled - S_base - S_other) / 2) / ((S_base + S_other) / (n_base + n_other - 4)),
//   p = P(F(2, n_base + n_other - 4) > F).
// F is 0 where rounding makes the numerator negative (the pooled optimum lies no lower than the
// two series' optima together). nullopt where the test has no denominator: S_base + S_other below
// the smallest normal double (0, or sums whose digits were lost to underflow, for data near 1e-154
// and below), fewer than 1 degree of freedom left, or an F beyond the range of numbers.
std::optional<FTest> extra_sum_of_squares_test(double sse_pooled, double sse_base, double sse_other,
                                               int n_base, int n_other) noexcept;

}  // namespace fit
