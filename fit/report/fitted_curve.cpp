#include "fit/report/fitted_curve.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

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

// v 2^k, each part rounded once (exact unless it becomes subnormal).
DoubleDouble scaled(const DoubleDouble& v, int k) {
  return {elementary::ldexp(v.hi, k), elementary::ldexp(v.lo, k)};
}

// The product of `factors` without an intermediate overflow or underflow: the factors' exponents
// summed apart from their significands.
double product_without_overflow(std::initializer_list<double> factors) {
  double significand = 1;
  int exponent = 0;
  for (double f : factors) {
    int k = 0, j = 0;
    significand = std::frexp(significand * std::frexp(f, &k), &j);
    exponent += k + j;
  }
  return elementary::ldexp(significand, exponent);
}

}  // namespace

CurveValue curve_at(const Estimates& e, double x) {
  const Rise r = rise_at(e.b1, x);
  CurveValue value;
  value.yhat = e.a * r.g;
  if (!e.errors) return value;
  const Uncertainty& u = *e.errors;
  // p = g1 se_a and q = g2 se_b1, the gradient in units of the standard errors; q as a product of
  // four factors that may lie far apart in magnitude (x and y of 1e300 and 1e-300).
  const DoubleDouble p = two_product(r.g, u.se_a);
  const DoubleDouble q = product_without_overflow({e.a, x, r.e, u.se_b1});
  const double corr = e.corr_a_b1;
  const DoubleDouble along = p + DoubleDouble(corr) * q;
  // The sum of squares in units of the larger of |along| and |q|, a power of two, so that the
  // squares neither overflow nor underflow; 1 - corr and 1 + corr exactly, as double-double sums.
  int k = 0;
  std::frexp(std::max(std::fabs(along.hi), std::fabs(q.hi)), &k);
  const DoubleDouble along_k = scaled(along, -k);
  const DoubleDouble q_k = scaled(q, -k);
  const DoubleDouble across = (DoubleDouble(1) - DoubleDouble(corr)) *
                              (DoubleDouble(1) + DoubleDouble(corr)) * q_k * q_k;
  const DoubleDouble variance_k = along_k * along_k + max(DoubleDouble(0), across);
  const double half = e.t_quantile * elementary::ldexp(static_cast<double>(sqrt(variance_k)), k);
  const Band band{value.yhat - half, value.yhat + half};
  if (std::isfinite(band.lo) && std::isfinite(band.hi)) value.band = band;
  return value;
}

double residual_at(const Estimates& e, const Point& p) {
  const Rise r = rise_at(e.b1, p.x);
  return static_cast<double>(DoubleDouble(p.y) - two_product(e.a, r.g));
}

}  // namespace fit
