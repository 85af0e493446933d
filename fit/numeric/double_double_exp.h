// e^x - 1 in double-double, for the residuals of fits so close that the rounding of a double
// exponential would be all that is left of them.
#pragma once

#include <cmath>
#include <limits>

#include "fit/numeric/double_double.h"
#include "fit/numeric/elementary.h"

namespace fit {

// e^x - 1 for a double-double x, to a relative 2^-100 or so (below 1e-30) for x from -745 to
// 709 (+inf beyond, -1 below). The reduction of the exponential in double (elementary_exp.h)
// carried in double-double: x = (32 m + j) ln(2)/32 + r, ln(2)/32 in two parts whose products
// with k = 32 m + j are exact (the remainder of ln(2) beyond them, 6e-34, times |k| < 2^15 moves
// r by 2e-29 of its unit at most); e^r - 1 by Taylor's series to r^14, whose remainder is below
// 2^-110 of r for |r| <= ln(2)/64; 2^(j/32) from the table, each part correctly rounded. At
// k = 0 (|x| below about ln(2)/64) the result is the series itself, without the cancellation of
// e^x - 1.
inline DoubleDouble expm1(const DoubleDouble& x) {
  using namespace elementary::exp_detail;
  if (!isfinite(x)) return std::isnan(x.hi) ? x : DoubleDouble(x.hi > 0 ? x.hi : -1);
  if (x.hi > kExpOverflow) return std::numeric_limits<double>::infinity();
  if (x.hi < kExpUnderflow) return -1;
  constexpr double kLn2Hi = 0x1.62e42fefa39efp-1 / 32, kLn2Lo = 0x1.abc9e3b39803fp-56 / 32;
  const double kd = (x.hi * k32ByLn2 + kRoundingShift) - kRoundingShift;
  const int k = static_cast<int>(kd);
  const DoubleDouble r = x - two_product(kd, kLn2Hi) - two_product(kd, kLn2Lo);
  constexpr int kTerms = 14;
  DoubleDouble q = 1;  // 1 + r/2 + r^2/3! ... as 1 + r/2 (1 + r/3 (1 + ...))
  for (int i = kTerms; i >= 2; --i) q = DoubleDouble(1) + r * q / DoubleDouble(i);
  const DoubleDouble p = r * q;  // e^r - 1
  if (k == 0) return p;
  const DoubleDouble t(kExp2[k & 31][0], kExp2[k & 31][1]);
  const DoubleDouble v = t + t * p;  // 2^(j/32) e^r, in [0.98, 2.03)
  const int m = k >> 5;
  const DoubleDouble e(elementary::ldexp(v.hi, m), elementary::ldexp(v.lo, m));
  return e - DoubleDouble(1);
}

}  // namespace fit
