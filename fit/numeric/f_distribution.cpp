#include "fit/numeric/f_distribution.h"

#include <cmath>
#include <limits>

#include "fit/numeric/elementary.h"
#include "fit/numeric/student_t.h"

namespace fit {

namespace {

// I_x(a, b) for a whole b, by the finite series; `ratio` = df_num f / df_den, so that
// x = 1 / (1 + ratio) and 1 - x = ratio / (1 + ratio), neither a difference close to 0. NaN where
// the series leaves the range of numbers.
double whole_b_tail(double a, int b, double ratio) {
  const double one_minus_x = ratio / (1 + ratio);
  double term = 1;
  double sum = 1;
  for (int k = 1; k < b; ++k) {
    term *= (a + (k - 1)) / k * one_minus_x;
    sum += term;
  }
  if (!std::isfinite(sum)) return std::numeric_limits<double>::quiet_NaN();
  return elementary::exp(elementary::log(sum) - a * elementary::log1p(ratio));
}

}  // namespace

double f_upper_tail(double f, double df_num, double df_den) noexcept {
  if (!(df_num > 0) || !(df_den > 0) || std::isnan(f)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (f <= 0) return 1;
  const double spread = df_num * f;
  const double total = df_den + spread;
  if (!std::isfinite(total)) return 0;
  const double half_num = df_num / 2;
  if (df_num <= kMostSeriesDf && half_num == std::floor(half_num)) {
    const double tail = whole_b_tail(df_den / 2, static_cast<int>(half_num), spread / df_den);
    if (!std::isnan(tail)) return tail;
  }
  // Both arguments of the beta function formed directly, so that neither is a difference close
  // to 0: x = df_den / total and 1 - x = spread / total.
  return regularized_incomplete_beta(df_den / 2, half_num, df_den / total, spread / total);
}

}  // namespace fit
