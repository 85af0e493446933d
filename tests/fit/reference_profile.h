// An independent profile of the fit, for checking ari-fit's search from outside: the tests'
// dense reference and the fit's fuzz target.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>

#include "fit/block.h"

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

}  // namespace fit_test
