// An independent profile of the fit, for checking ari-fit's search from outside: the tests'
// dense reference and the fit's fuzz target.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "fit/block.h"
#include "fit/numeric/double_double.h"

namespace fit_test {

// S(b1) with a eliminated. The fitted direction g = 1 - exp(-b1 x) is divided by exp(m), m the
// largest exponent -b1 x, so that nothing overflows; at b1 = 0 its direction is that of x. The
// exponentials in double, the sums in long double.
inline long double reference_profile(std::span<const fit::Point> points, long double b,
                                     long double* best_a = nullptr) {
  double m = 0;
  for (const fit::Point& p : points) m = std::max(m, static_cast<double>(-b * p.x));
  const double shift = std::exp(-m);
  long double sgg = 0, syg = 0, syy = 0;
  for (const fit::Point& p : points) {
    double t = static_cast<double>(b * p.x);
    double g = b == 0 ? p.x : std::fabs(t) < 1 ? -std::expm1(-t) * shift : shift - std::exp(-t - m);
    sgg += static_cast<long double>(g) * g;
    syg += static_cast<long double>(g) * p.y;
    syy += static_cast<long double>(p.y) * p.y;
  }
  if (best_a != nullptr) *best_a = sgg > 0 ? syg / sgg * shift : 0;
  return sgg > 0 ? syy - syg * syg / sgg : syy;
}

// S(b1) from the residuals at the best a: the fitted direction as above, the best a of it and the
// residuals in long double. The difference of sums above loses its digits where the fit is
// close, and its a, scaled back by exp(-m), underflows where a spike's exponential leaves the
// double range; the residuals of the scaled direction do neither.
inline long double reference_residual_profile(std::span<const fit::Point> points, long double b) {
  double m = 0;
  for (const fit::Point& p : points) m = std::max(m, static_cast<double>(-b * p.x));
  const double shift = std::exp(-m);
  std::vector<double> g(points.size());
  long double sgg = 0, syg = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const fit::Point& p = points[i];
    const double t = static_cast<double>(b * p.x);
    g[i] = b == 0 ? p.x : std::fabs(t) < 1 ? -std::expm1(-t) * shift : shift - std::exp(-t - m);
    sgg += static_cast<long double>(g[i]) * g[i];
    syg += static_cast<long double>(g[i]) * p.y;
  }
  const long double c = sgg > 0 ? syg / sgg : 0;
  long double s = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const long double r = points[i].y - c * g[i];
    s += r * r;
  }
  return s;
}

// S(b1) of points nearly on a line, where every |b1 x| is below 1e-6: in double-double throughout
// (the series of g = b1 x phi(b1 x), phi(t) = 1 - t/2 + t^2/6 - t^3/24 + t^4/120, whose first
// term left out is below 1e-33 of it, divided by b1: the direction of g), for fits so close that
// their residuals are a 1e-11 of y, past what a double's exponential or a long double's sums
// resolve.
inline fit::DoubleDouble near_line_profile(std::span<const fit::Point> points, double b) {
  using fit::DoubleDouble;
  std::vector<DoubleDouble> g(points.size());
  DoubleDouble sgg = 0, syg = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const DoubleDouble t = fit::two_product(b, points[i].x);
    DoubleDouble phi = DoubleDouble(1) / DoubleDouble(120);
    for (double k : {24.0, 6.0, 2.0, 1.0}) phi = DoubleDouble(1) / DoubleDouble(k) - t * phi;
    g[i] = phi * DoubleDouble(points[i].x);
    sgg += g[i] * g[i];
    syg += g[i] * DoubleDouble(points[i].y);
  }
  const DoubleDouble c = syg / sgg;
  DoubleDouble s = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const DoubleDouble r = DoubleDouble(points[i].y) - c * g[i];
    s += r * r;
  }
  return s;
}

}  // namespace fit_test
