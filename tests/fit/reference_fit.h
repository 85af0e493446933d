// An independent least-squares fit of y = a (1 - exp(-b1 x)) in about 104 bits, for checking the
// figures of ari-fit where double sums lose them: fits nearly exact (the residuals are what is
// left after y - a g cancels) and nearly singular (the inverse of J'J cancels). Its own
// arithmetic: products by the correctly rounded fused multiply-add, the exponential by halving
// the argument and squaring; nothing of the fit's code.
#pragma once

#include <cmath>
#include <span>

#include "fit/block.h"

namespace fit_test {

// hi + lo, |lo| at most half an ulp of hi.
struct Wide {
  double hi = 0, lo = 0;
  Wide() = default;
  Wide(double v) : hi(v) {}  // NOLINT: exact
  Wide(double h, double l) : hi(h), lo(l) {}
  double value() const { return hi + lo; }
};

inline Wide exact_sum(double a, double b) {
  const double s = a + b, v = s - a;
  return {s, (a - (s - v)) + (b - v)};
}
inline Wide operator+(Wide a, Wide b) {
  const Wide s = exact_sum(a.hi, b.hi);
  const Wide t = exact_sum(s.hi, s.lo + a.lo + b.lo);
  return exact_sum(t.hi, t.lo);
}
inline Wide operator-(Wide a) { return {-a.hi, -a.lo}; }
inline Wide operator-(Wide a, Wide b) { return a + (-b); }
inline Wide operator*(Wide a, Wide b) {
  const double p = a.hi * b.hi;
  const double e = std::fma(a.hi, b.hi, -p) + (a.hi * b.lo + a.lo * b.hi);
  return exact_sum(p, e);
}
inline Wide operator/(Wide a, Wide b) {
  const double q = a.hi / b.hi;
  const Wide r = a - b * Wide(q);
  const double q2 = r.hi / b.hi;
  const Wide r2 = r - b * Wide(q2);
  return Wide(exact_sum(q, q2)) + Wide(r2.hi / b.hi);
}
inline Wide sqrt(Wide a) {
  if (!(a.hi > 0)) return 0;
  const double s = std::sqrt(a.hi);
  const Wide r = a - Wide(s) * Wide(s);
  return exact_sum(s, r.hi / (2 * s));
}
inline Wide ldexp(Wide a, int k) { return {std::ldexp(a.hi, k), std::ldexp(a.lo, k)}; }

// e^x - 1: x = k ln 2 + r, r halved 10 times, Taylor's series to r^12 there (remainder below
// 1e-40), then (1 + u)^2 - 1 = u (2 + u) ten times, which keeps the small values' digits.
inline Wide expm1(Wide x) {
  const Wide ln2(0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56);
  const double k = std::nearbyint(x.hi / ln2.hi);
  const Wide r = x - ln2 * Wide(k);
  Wide u = ldexp(r, -10), term = u, sum = u;
  for (int i = 2; i <= 12; ++i) {
    term = term * u / Wide(i);
    sum = sum + term;
  }
  for (int i = 0; i < 10; ++i) sum = sum * (Wide(2) + sum);
  if (k == 0) return sum;
  return ldexp(sum + Wide(1), static_cast<int>(k)) - Wide(1);
}

struct ReferenceFit {
  Wide a, b1, sse;
  Wide c11, c12, c22;  // (J'J)^-1
  double se_a = 0, se_b1 = 0, corr = 0;
  bool converged = false;
};

// The least-squares optimum by Newton's method with the whole Hessian from (a, b1), which must
// lie in the optimum's basin (the parameters the block was made with); then the sum of squares
// and (J'J)^-1 there.
inline ReferenceFit reference_fit(std::span<const fit::Point> points, Wide a, Wide b1) {
  ReferenceFit f;
  for (int iteration = 0; iteration < 60; ++iteration) {
    Wide sse = 0, ga = 0, gb = 0, haa = 0, hab = 0, hbb = 0, jab = 0, jbb = 0;
    for (const fit::Point& p : points) {
      const Wide e = expm1(-(b1 * Wide(p.x))) + Wide(1);
      const Wide g = Wide(1) - e;
      const Wide r = Wide(p.y) - a * g;
      const Wide da = g, db = a * Wide(p.x) * e;
      sse = sse + r * r;
      ga = ga + r * da;
      gb = gb + r * db;
      haa = haa + da * da;
      jab = jab + da * db;
      jbb = jbb + db * db;
      // the Hessian of sse/2: J'J less the residuals times the model's second derivatives
      hab = hab + da * db - r * Wide(p.x) * e;
      hbb = hbb + db * db + r * a * Wide(p.x) * Wide(p.x) * e;
    }
    const Wide det = haa * hbb - hab * hab;
    const Wide step_a = (ga * hbb - gb * hab) / det, step_b = (gb * haa - ga * hab) / det;
    a = a + step_a;
    b1 = b1 + step_b;
    f.sse = sse;
    const Wide jdet = haa * jbb - jab * jab;
    f.c11 = jbb / jdet;
    f.c12 = -jab / jdet;
    f.c22 = haa / jdet;
    if (std::fabs(step_a.hi) <= 1e-20 * std::fabs(a.hi) &&
        std::fabs(step_b.hi) <= 1e-20 * std::fabs(b1.hi)) {
      f.converged = true;
      break;
    }
  }
  f.a = a;
  f.b1 = b1;
  const Wide variance = f.sse / Wide(static_cast<double>(points.size()) - 2);
  f.se_a = sqrt(variance * f.c11).value();
  f.se_b1 = sqrt(variance * f.c22).value();
  f.corr = (f.c12 / sqrt(f.c11 * f.c22)).value();
  return f;
}

}  // namespace fit_test
