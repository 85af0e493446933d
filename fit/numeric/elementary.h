// The elementary functions of the fit, its t quantiles and its page, built only from IEEE double
// +, -, *, / and sqrt (correctly rounded on every platform) and exact operations (comparisons,
// scaling by powers of two, floor), so that every platform gives the same bits; the platform's
// maths library rounds its own way. The code must be compiled without contraction into fused
// multiply-adds (-ffp-contract=off).
//
// Each error bound is in units in the last place of the exact result (ulp) over the whole
// domain, derived step by step at the function's code (the ledger above each definition: the
// range reduction, the series' truncation, each rounding, the reconstruction), and held against
// MPFR on every binade of the domain by the tests; NaN, the infinities and the limits of the
// range follow the usual conventions. u is 2^-53 throughout.
#pragma once

namespace fit::elementary {

// v 2^k, rounded once (exact unless the result is subnormal or beyond the range).
double ldexp(double v, int k) noexcept;

// e^x; error below 0.6 ulp, below 0.8 ulp where the result is subnormal (x < -708.39).
// Overflows to +inf above 709.78, underflows (gradually) to 0 below -745.13.
inline double exp(double x) noexcept;

// e^x - 1, without the cancellation near 0; error below 2.6 ulp where ln(2)/64 <= |x| <=
// 3 ln(2)/64 (0.0108 to 0.0325: there the result barely exceeds the reduced argument, whose
// roundings all count), below 1.3 ulp elsewhere; relatively, below 3.7 u everywhere. -1 below
// -38.
inline double expm1(double x) noexcept;

// The natural logarithm; error below 1.65 ulp, below 1.15 ulp for x in [sqrt(1/2), sqrt(2)).
// NaN for x < 0, -inf at 0.
double log(double x) noexcept;

// ln(1 + x), without the cancellation near 0; error below 1.15 ulp for x in
// [sqrt(1/2) - 1, sqrt(2) - 1), below 2.2 ulp elsewhere. NaN below -1, -inf at -1.
double log1p(double x) noexcept;

// log10(x) = ln(x) / ln(10); error below 1.6 ulp, and whole at the powers of ten 10^-22 to
// 10^22. NaN for x < 0, -inf at 0.
double log10(double x) noexcept;

// 10^k for an integer k: correctly rounded for -22 <= k <= 44; beyond, each further rounding
// (one for each factor 10^22 after the first, and the division for k < -22) adds at most one
// ulp to the half (0 or inf beyond the range).
double pow10(int k) noexcept;

// ln(Gamma(x)) for x > 0 (NaN otherwise; +inf at +inf): error below 4 ulp for x >= 12; for
// x < 12 (from Gamma(x + n) / (x (x+1) ... (x+n-1))) below 4e-14 plus 2.2 ulp of the result,
// absolutely: relative bounds cannot hold near the zeros at 1 and 2, and towards 0 the result
// grows as -ln(x).
double lgamma(double x) noexcept;

// Hyperbolic sine and cosine, error below 1.5 ulp and 1.3 ulp; the inverse hyperbolic sine,
// error below 3.5 ulp.
double sinh(double x) noexcept;
double cosh(double x) noexcept;
double asinh(double x) noexcept;

// The arc sine on [-1, 1] (NaN outside); error below 2.8 ulp (0.7 ulp for |x| <= 1/2).
double asin(double x) noexcept;

// The sine for |x| <= 2^20 pi/2 (NaN beyond: the fit takes the sine of angles in [0, pi/2]);
// error below 1 ulp.
double sin(double x) noexcept;

}  // namespace fit::elementary

#include "fit/numeric/elementary_exp.h"  // IWYU pragma: export
