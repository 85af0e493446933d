// The tests' independent reference for the global optimum of a block: the sum of squares at
// given estimates, and the lowest over a dense grid of b1 of both signs (the profile of
// reference_profile.h), in long double.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "fit/block.h"
#include "fit/fit_result.h"
#include "tests/fit/reference_profile.h"

namespace fit_test {

// The sum of squares of the residuals at (a, b1).
inline long double sse_at(const std::vector<fit::Point>& points, long double a, long double b1) {
  long double s = 0;
  for (const fit::Point& p : points) {
    long double r = p.y + a * std::expm1(-b1 * static_cast<long double>(p.x));
    s += r * r;
  }
  return s;
}

// An independent reference for the global optimum: the profile S(b1) (a at its best for each
// b1) in long double over a dense grid of b1 of both signs, from a straight line (b1 = 0) out to
// where the curve is a step or a spike, every local minimum near the lowest polished by golden
// section.

struct Reference {
  long double lowest = 0;    // the global minimum of S over every b1 and the limits
  long double b1 = 0;        // where it lies (0 for a limit)
  long double at_zero = 0;   // S as b1 -> 0 (a straight line)
  long double at_plus = 0;   // S as b1 -> +infinity
  long double at_minus = 0;  // S as b1 -> -infinity
};

inline Reference dense_reference(const std::vector<fit::Point>& points) {
  double scale = 0;
  for (const fit::Point& p : points) scale = std::max(scale, std::fabs(p.x));
  constexpr int kPerDecade = 100;
  // |b1| max|x| from 1e-12 (four points nearly on a line have their optimum at 1e-9) to 1e9.
  constexpr int kDecadesBelow = 12, kDecadesAbove = 9;
  const int last = (kDecadesBelow + kDecadesAbove) * kPerDecade;
  const long double ratio = std::pow(10.0L, 1.0L / kPerDecade);
  std::vector<long double> magnitude(last + 1);
  magnitude[0] = std::pow(10.0L, -kDecadesBelow) / scale;
  for (int k = 1; k <= last; ++k) magnitude[k] = magnitude[k - 1] * ratio;
  // From the residuals in long double throughout where the difference of sums keeps fewer than
  // 13 digits (the fit closer than 1e-6 of sum(y^2)) or a spike's exponentials leave the double
  // range; the limits and the lowest found are taken so in any case.
  long double syy = 0;
  for (const fit::Point& p : points) syy += static_cast<long double>(p.y) * p.y;
  auto precise = [&points](long double b) {
    return fit_test::reference_residual_profile(points, b);
  };
  auto profile = [&points, syy, &precise](long double b) {
    long double shift = 0;
    for (const fit::Point& p : points) shift = std::max(shift, -b * p.x);
    const long double quick = reference_profile(points, b);
    if (quick > 1e-6L * syy && shift < 700) return quick;
    return precise(b);
  };
  Reference ref;
  ref.at_zero = precise(0);
  ref.at_plus = precise(magnitude[last]);
  ref.at_minus = precise(-magnitude[last]);
  ref.lowest = std::min({ref.at_zero, ref.at_plus, ref.at_minus});
  auto take = [&ref](long double sse, long double b) {
    if (sse < ref.lowest) ref.lowest = sse, ref.b1 = b;
  };
  std::vector<long double> s(last + 1);
  for (int sign : {-1, 1}) {
    for (int k = 0; k <= last; ++k) s[k] = profile(sign * magnitude[k]);
    long double lowest_sample = *std::min_element(s.begin(), s.end());
    for (int k = 0; k <= last; ++k) take(s[k], sign * magnitude[k]);
    for (int k = 1; k < last; ++k) {
      if (!(s[k] <= s[k - 1] && s[k] <= s[k + 1])) continue;
      if (s[k] > lowest_sample * 1.01L + 1e-300L) continue;
      // Golden section on log|b1| over the bracket.
      long double lo = std::log(magnitude[k - 1]);
      long double hi = std::log(magnitude[k + 1]);
      auto f = [&](long double u) { return profile(sign * std::exp(u)); };
      const long double r = (std::sqrt(5.0L) - 1) / 2;
      long double x1 = hi - r * (hi - lo), x2 = lo + r * (hi - lo);
      long double f1 = f(x1), f2 = f(x2);
      for (int i = 0; i < 80; ++i) {
        if (f1 < f2) {
          hi = x2, x2 = x1, f2 = f1, x1 = hi - r * (hi - lo), f1 = f(x1);
        } else {
          lo = x1, x1 = x2, f1 = f2, x2 = lo + r * (hi - lo), f2 = f(x2);
        }
      }
      take(f1, sign * std::exp(x1));
      take(f2, sign * std::exp(x2));
    }
  }
  if (ref.b1 != 0) ref.lowest = std::min({precise(ref.b1), ref.at_zero, ref.at_plus, ref.at_minus});
  return ref;
}

// The sum of squares the fit's answer reaches by the reference: at its estimates, or the
// reference's value of the limit it names; infinity for any other status.
inline long double reached_sse(const std::vector<fit::Point>& points, const fit::FitResult& r,
                               const Reference& ref) {
  if (r.estimates) return sse_at(points, r.estimates->a, r.estimates->b1);
  switch (r.status) {
    case fit::FitStatus::kNoOptimumB1ToInfinity:
      return ref.at_plus;
    case fit::FitStatus::kNoOptimumB1ToMinusInfinity:
      return ref.at_minus;
    case fit::FitStatus::kNoOptimumB1ToZero:
      return ref.at_zero;
    default:
      return INFINITY;
  }
}

}  // namespace fit_test
