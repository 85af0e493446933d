// The regularized incomplete beta function and the quantiles of Student's t distribution, for
// the confidence limits of the fitted parameters.
#pragma once

namespace fit {

// I_x(a, b) for a, b > 0 and 0 <= x <= 1. `y` is 1 - x, passed separately so that a caller who
// knows it more precisely than 1 - x (x close to 1) loses nothing. NaN for arguments outside the
// domain.
double regularized_incomplete_beta(double a, double b, double x, double y) noexcept;

// P(T > t) for Student's t with `df` > 0 degrees of freedom.
double student_t_upper_tail(double t, double df) noexcept;

// The p-quantile of Student's t with `df` > 0 degrees of freedom, 0 < p < 1, to a relative
// accuracy of about 1e-13 for df up to 1e5. NaN for arguments outside the domain.
double student_t_quantile(double p, double df) noexcept;

}  // namespace fit
