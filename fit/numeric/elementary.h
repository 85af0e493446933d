// The elementary functions of the fit, its t quantiles and its page, built only from IEEE double
// +, -, *, / and sqrt (correctly rounded on every platform) and exact operations (comparisons,
// scaling by powers of two, floor), so that every platform gives the same bits; the platform's
// maths library rounds its own way. The code must be compiled without contraction into fused
// multiply-adds (-ffp-contract=off).
//
// Each error bound is in units in the last place of the exact result (ulp) over the whole
// domain, as measured against a reference of far higher precision by the tests; special values
// (NaN, infinities, the limits of the range) follow the usual conventions.
#pragma once

namespace fit::elementary {

// v 2^k, rounded once (exact unless the result is subnormal or beyond the range).
double ldexp(double v, int k) noexcept;

// e^x; error below 1 ulp. Overflows to +inf above 709.78, underflows (gradually) to 0 below
// -745.13.
inline double exp(double x) noexcept;

// e^x - 1, without the cancellation near 0; error below 1.5 ulp. -1 below -38.
inline double expm1(double x) noexcept;

// The natural logarithm; error below 1.5 ulp. NaN for x < 0, -inf at 0.
double log(double x) noexcept;

// ln(1 + x), without the cancellation near 0; error below 1.5 ulp. NaN below -1, -inf at -1.
double log1p(double x) noexcept;

// log10(x) = ln(x) / ln(10); error below 2 ulp, and whole at the powers of ten 10^-22 to
// 10^22. NaN for x < 0, -inf at 0.
double log10(double x) noexcept;

// 10^k for an integer k: correctly rounded for |k| <= 22; beyond, one more rounding for each
// further factor 10^22 (0 or inf beyond the range).
double pow10(int k) noexcept;

// ln(Gamma(x)) for x > 0 (NaN otherwise; +inf at +inf): error below 4 ulp for x >= 12, below
// 1e-14 absolute for x < 12 (from Gamma(x + n) / (x (x+1) ... (x+n-1)); relative bounds cannot
// hold near the zeros at 1 and 2).
double lgamma(double x) noexcept;

// Hyperbolic sine and cosine, error below 2 ulp; the inverse hyperbolic sine, error below 2 ulp.
double sinh(double x) noexcept;
double cosh(double x) noexcept;
double asinh(double x) noexcept;

// The arc sine on [-1, 1] (NaN outside); error below 2.5 ulp.
double asin(double x) noexcept;

// The sine for |x| <= 2^20 pi/2 (NaN beyond: the fit takes the sine of angles in [0, pi/2]);
// error below 1.5 ulp.
double sin(double x) noexcept;

}  // namespace fit::elementary

#include "fit/numeric/elementary_exp.h"  // IWYU pragma: export
