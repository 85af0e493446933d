// The difference of one estimate between two series, with 95 % limits from the two standard
// errors and the Welch-Satterthwaite degrees of freedom.
#pragma once

#include <optional>

namespace fit {

// An estimate of one series: its value, its standard error where its fit has one, and the points
// of the fit.
struct SeriesEstimate {
  double value = 0;
  std::optional<double> se;
  int n = 0;
};

struct DifferenceLimits {
  double lo = 0;
  double hi = 0;
  double df = 0;  // the Welch-Satterthwaite degrees of freedom of the limits
};

struct Difference {
  double value = 0;  // other - base
  std::optional<DifferenceLimits> limits;
};

// other.value - base.value, d, with the 95 % limits d -/+ t(0.975, df) se, se =
// sqrt(se_base^2 + se_other^2) and df = se^4 / (se_base^4 / (n_base - 2) + se_other^4 /
// (n_other - 2)), each standard error's degrees of freedom those of its fit. The limits only
// where both estimates have a standard error, not both 0, with n above 2, and every figure
// finite (the squares are formed on the standard errors scaled by the larger, so that errors near
// 1e-200 or 1e200 neither underflow nor overflow). nullopt where d is not a finite number.
std::optional<Difference> welch_difference(const SeriesEstimate& base,
                                           const SeriesEstimate& other) noexcept;

}  // namespace fit
