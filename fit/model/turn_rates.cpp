#include "fit/model/turn_rates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/numeric/elementary.h"
#include "fit/numeric/rounding.h"

namespace fit {

double RateSpread::rate_of_exponent(double x, double t) noexcept {
  return x / elementary::expm1(t);
}

void RateSpread::finish(double b, bool series, double rounding) noexcept {
  if (b == 0) return;
  if (series) {
    // Each v_i within 8 units of |x_i| (the series' rounding and its left-out term). The k_i,
    // all near 1/b, are not gathered: their spread bounds nothing here.
    const double dv = 8 * kUnit * k_size;
    v_min -= dv;
    v_max += dv;
    k_min = -std::numeric_limits<double>::infinity();
    k_max = std::numeric_limits<double>::infinity();
    return;
  }
  // k = x e / g: the rounding of e, g and the two operations.
  const double dk = (2 * rounding + 2 * kUnit) * std::max(std::fabs(k_min), std::fabs(k_max)) +
                    kTinyWeight;
  k_min -= dk;
  k_max += dk;
  const double inverse = 1 / b;
  const double dv = dk + 4 * kUnit * (std::fabs(inverse) + std::fabs(k_min) + std::fabs(k_max));
  v_min = k_min - inverse - dv;
  v_max = k_max - inverse + dv;
}

}  // namespace fit
