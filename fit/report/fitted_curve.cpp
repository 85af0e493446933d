#include "fit/report/fitted_curve.h"

#include <cmath>

#include "fit/numeric/double_double.h"
#include "fit/numeric/elementary.h"

namespace fit {

namespace {

// exp(-b1 x) and 1 - exp(-b1 x) as the fit computes them: the product b1 x rounded once, and
// 1 - e without its cancellation near 0.
struct Rise {
  double e = 0;  // exp(-b1 x)
  double g = 0;  // 1 - exp(-b1 x)
};

Rise rise_at(double b1, double x) {
  const double bx = b1 * x;
  const double e = elementary::exp(-bx);
  return {e, (bx > -0.5 && bx < 0.5) ? -elementary::expm1(-bx) : 1 - e};
}

}  // namespace

CurveValue curve_at(const Estimates& e, double x) {
  const Rise r = rise_at(e.b1, x);
  CurveValue value;
  value.yhat = e.a * r.g;
  if (!e.errors) return value;
  const Uncertainty& u = *e.errors;
  // p = g1 se_a and q = g2 se_b1, the gradient in units of the standard errors.
  const DoubleDouble p = two_product(r.g, u.se_a);
  const DoubleDouble q = DoubleDouble(e.a * x * r.e) * DoubleDouble(u.se_b1);
  const double corr = e.corr_a_b1;
  const DoubleDouble along = p + DoubleDouble(corr) * q;
  // 1 - corr and 1 + corr exactly, as double-double sums.
  const DoubleDouble across = (DoubleDouble(1) - DoubleDouble(corr)) *
                              (DoubleDouble(1) + DoubleDouble(corr)) * q * q;
  const DoubleDouble variance = along * along + max(DoubleDouble(0), across);
  const double half = e.t_quantile * static_cast<double>(sqrt(variance));
  const Band band{value.yhat - half, value.yhat + half};
  if (std::isfinite(band.lo) && std::isfinite(band.hi)) value.band = band;
  return value;
}

double residual_at(const Estimates& e, const Point& p) {
  const Rise r = rise_at(e.b1, p.x);
  return static_cast<double>(DoubleDouble(p.y) - two_product(e.a, r.g));
}

}  // namespace fit
