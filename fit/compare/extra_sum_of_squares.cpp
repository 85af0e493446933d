/*
 * Turns three residual sums of squares and two point counts into an F test, or nullopt where no
 * usable ratio exists.
 */
#include "fit/compare/extra_sum_of_squares.h"

#include <cmath>
#include <limits>

#include "fit/numeric/f_distribution.h"

namespace fit {

std::optional<FTest> extra_sum_of_squares_test(double sse_pooled, double sse_base, double sse_other,
                                               int n_base, int n_other) noexcept {
  FTest test;
  test.df_den = n_base + n_other - 4;
  const double within = sse_base + sse_other;
  // Written as a negated >= so that a NaN sum is refused too; 2 points in each series give df_den
  // = 0 and also stop here.
  if (test.df_den < 1 || !(within >= std::numeric_limits<double>::min())) return std::nullopt;
  const double extra = sse_pooled - sse_base - sse_other;
  test.f = extra > 0 ? (extra / test.df_num) / (within / test.df_den) : 0;
  if (!std::isfinite(test.f)) return std::nullopt;
  test.p = f_upper_tail(test.f, test.df_num, test.df_den);
  return test;
}

}  // namespace fit
