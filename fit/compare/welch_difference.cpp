/*
 * Gives the difference of two estimates and, where the standard errors allow, its limits; missing
 * limits do not cost the caller the difference itself.
 */
#include "fit/compare/welch_difference.h"

#include <algorithm>
#include <cmath>

#include "fit/numeric/student_t.h"

namespace fit {

namespace {

std::optional<DifferenceLimits> limits_of(double d, const SeriesEstimate& base,
                                          const SeriesEstimate& other) {
  if (!base.se || !other.se || base.n <= 2 || other.n <= 2) return std::nullopt;
  const double largest = std::max(std::fabs(*base.se), std::fabs(*other.se));
  if (!(largest > 0) || !std::isfinite(largest)) return std::nullopt;
  // The variances in units of the larger one's.
  const double vb = (*base.se / largest) * (*base.se / largest);
  const double vo = (*other.se / largest) * (*other.se / largest);
  const double v = vb + vo;
  DifferenceLimits limits;
  // The scale cancels here, as both sides of the division are fourth powers, but it must be
  // multiplied back into the half width: for errors 3 and 4, v = 0.5625 + 1 and sqrt(v) * 4 = 5.
  limits.df = v * v / (vb * vb / (base.n - 2) + vo * vo / (other.n - 2));
  const double half_width = student_t_quantile(0.975, limits.df) * (std::sqrt(v) * largest);
  limits.lo = d - half_width;
  limits.hi = d + half_width;
  // Also stops a NaN in other.se, which std::max can pass over above but which carries through v
  // into both limits.
  if (!std::isfinite(limits.lo) || !std::isfinite(limits.hi)) return std::nullopt;
  return limits;
}

}  // namespace

std::optional<Difference> welch_difference(const SeriesEstimate& base,
                                           const SeriesEstimate& other) noexcept {
  Difference difference;
  difference.value = other.value - base.value;
  if (!std::isfinite(difference.value)) return std::nullopt;
  difference.limits = limits_of(difference.value, base, other);
  return difference;
}

}  // namespace fit
