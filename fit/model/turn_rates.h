// What one pass of the profile over the points gathers for the bounds between samples: the
// spread of the points' turning rates and sum(g^2).
#pragma once

#include <cmath>
#include <limits>

#include "fit/numeric/elementary.h"

namespace fit {

// A weight or rate below this is an underflow: the true one is smaller still.
inline constexpr double kTinyWeight = 1e-300;

// sum(g_i^2) of g unscaled, held as `sum` exp(2 `shift`) (g scaled by exp(-shift) for the sum):
// its logarithm, which only the weighted turn bound takes, is computed there.
struct SquareSum {
  double sum = 0, shift = 0;
};

// The smallest and largest turning rates over the points at one b1, gathered while the profile
// is computed there: from the scaled g_i = exp(-m) (1 - exp(-t_i)) and e_i = exp(-m - t_i),
// t_i = b1 x_i, k_i = x_i e_i / g_i, each widened by its rounding (`rounding`, the relative
// rounding of e and g).
struct RateSpread {
  double k_min = std::numeric_limits<double>::infinity();
  double k_max = -std::numeric_limits<double>::infinity();
  double v_min = std::numeric_limits<double>::infinity();
  double v_max = -std::numeric_limits<double>::infinity();
  double k_size = 0;  // the largest |k_i|, for the rounding
  // One point: k from e and g where some |t| exceeds kSeriesEnd (`series` false), else v from
  // its series.
  void add(double x, double t, double e, double g, bool series) noexcept {
    if (series) {
      const double v = x * rate_series(t);
      v_min = v < v_min ? v : v_min;
      v_max = v > v_max ? v : v_max;
      k_size = std::fabs(x) > k_size ? std::fabs(x) : k_size;
      return;
    }
    // Where the scale exp(-m) took e below 2^-900 (a point far behind the one that leads; g, at
    // least as small where it underflows, is then 0 or far below 1), x e / g would lose its
    // digits to the subnormal range, or be 0/0: the rate from t itself, x / (exp(t) - 1), within
    // the exponentials' rounding as before (0 where exp(t) overflows: then the rate lies within
    // 1e-308 |x| of 0).
    const double k = e >= 0x1p-900 ? x * e / g : rate_of_exponent(x, t);
    k_min = k < k_min ? k : k_min;
    k_max = k > k_max ? k : k_max;
  }
  // x / (exp(t) - 1), out of line: the profile's pass takes it only far out.
  static double rate_of_exponent(double x, double t) noexcept;
  // Widens the bounds by their rounding (`rounding`, the relative rounding of e and g) and
  // gives the v bounds from the k ones (v_i = k_i - 1/b exactly) where no series was used.
  void finish(double b, bool series, double rounding) noexcept;
  // 1/(e^t - 1) - 1/t for small |t|: sum of B_n t^(n-1) / n! from n = 2. Its first left-out
  // term, 5.3e-10 |t|^11, is below 1.3e-16 for |t| <= kSeriesEnd.
  static constexpr double kSeriesEnd = 0.25;
  static double rate_series(double t) noexcept {
    const double t2 = t * t;
    return -0.5 +
           t * (1.0 / 12 +
                t2 * (-1.0 / 720 +
                      t2 * (1.0 / 30240 + t2 * (-1.0 / 1209600 + t2 * (1.0 / 47900160)))));
  }
};

}  // namespace fit
