// Intervals [lo, hi] of real numbers whose operations round outwards: the result of each holds
// every value the operation takes on its operands' intervals, its rounding included.
#pragma once

#include <algorithm>
#include <limits>

#include "fit/numeric/rounding.h"

namespace fit {

struct Interval {
  double lo = 0, hi = 0;

  // [lo, hi] as computed to nearest, each end moved outwards by `units` times the unit roundoff
  // of its own magnitude, and by one ulp at least (down, up; from 2^-1022 down by `units`
  // subnormals, which a rounding there never exceeds): it then holds the exact ends of an
  // operation rounded once, at every magnitude, a product that underflows to 0 included.
  static Interval outward(double lo, double hi, double units) {
    return {down(lo, units), up(hi, units)};
  }
};

inline Interval operator+(Interval a, Interval b) {
  return Interval::outward(a.lo + b.lo, a.hi + b.hi, 1);
}

inline Interval operator-(Interval a, Interval b) {
  return Interval::outward(a.lo - b.hi, a.hi - b.lo, 1);
}

// The least and the greatest of the four products of the ends.
inline Interval operator*(Interval a, Interval b) {
  const double p[4] = {a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi};
  return Interval::outward(std::min({p[0], p[1], p[2], p[3]}), std::max({p[0], p[1], p[2], p[3]}),
                           2);
}

inline Interval scaled(double k, Interval a) { return Interval{k, k} * a; }

// a^2, never below 0: where a holds 0 its least value is 0 itself.
inline Interval square(Interval a) {
  if (a.lo <= 0 && a.hi >= 0) return {0, up(std::max(a.lo * a.lo, a.hi * a.hi), 2)};
  Interval s = a * a;
  s.lo = std::max(0.0, s.lo);
  return s;
}

// a / b for b > 0, as a times the reciprocals of b's ends; every number where b may be 0.
inline Interval divide(Interval a, Interval b) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (!(b.lo > 0)) return {-kInf, kInf};
  return a * Interval::outward(1 / b.hi, 1 / b.lo, 2);
}

// The numbers both a and b hold (empty, lo > hi, where they hold none).
inline Interval intersection(Interval a, Interval b) {
  return {std::max(a.lo, b.lo), std::min(a.hi, b.hi)};
}

}  // namespace fit
