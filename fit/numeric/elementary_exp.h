// The exponential and e^x - 1, inline: the fit calls them for every point of every profile
// sample. Declared, with their error bounds, in elementary.h.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "fit/numeric/double_double.h"

namespace fit::elementary {

namespace exp_detail {

// Beyond these the exponential overflows or underflows whatever the rounding.
inline constexpr double kExpOverflow = 709.79;
inline constexpr double kExpUnderflow = -746;

// 2^k for -1022 <= k <= 1023, exactly.
inline double power_of_two(int k) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52);
}

// v * 2^k (v in [0.5, 2]) rounded once, also where the result is subnormal.
inline double scale(double v, int k) {
  if (k > 1023) return v * power_of_two(1023) * power_of_two(k > 2046 ? 1023 : k - 1023);
  // (below -1022 the first product is exact and normal, the second rounds once)
  if (k >= -1022) return v * power_of_two(k);
  if (k < -1200) k = -1200;
  return (v * power_of_two(k + 200)) * power_of_two(-200);
}

// 2^(j/32) = kExp2[j][0] + kExp2[j][1], each part correctly rounded (Tang's table method).
inline constexpr double kExp2[32][2] = {
    {0x1.0000000000000p+0, 0x0.0p+0},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80d0p-59},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.9c49182a3f090p+0, 0x1.c7c46b071f2bep-56},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.f50765b6e4540p+0, 0x1.9d3e12dd8a18bp-54},
};
// ln(2)/32 = kLn2By32Hi + kLn2By32Lo, the first with 36 significant bits, so that k times it is
// exact for |k| < 2^17 (Cody and Waite's reduction).
inline constexpr double kLn2By32Hi = 0x1.62e42fefa0000p-6;
inline constexpr double kLn2By32Lo = 0x1.cf79abc9e3b3ap-45;
inline constexpr double k32ByLn2 = 46.16624130844683;
// Adding and subtracting 1.5 * 2^52 rounds a double below 2^51 to the nearest integer.
inline constexpr double kRoundingShift = 0x1.8p52;

// x = (32 m + j) ln(2)/32 + r, |r| <= ln(2)/64 + a little; e^x = 2^m 2^(j/32) (1 + p),
// p = e^r - 1.
struct Reduced {
  int m;
  int j;
  double p;
};

inline Reduced reduce(double x) {
  const double kd = (x * k32ByLn2 + kRoundingShift) - kRoundingShift;
  const int k = static_cast<int>(kd);
  const double r = (x - kd * kLn2By32Hi) - kd * kLn2By32Lo;
  // e^r - 1 by Taylor's series to r^7, whose remainder is below 2^-60 of r.
  constexpr double c[] = {0.5,
                          0.16666666666666666,
                          0.041666666666666664,
                          0.008333333333333333,
                          0.001388888888888889,
                          0.0001984126984126984};
  const double tail =
      r * r * (c[0] + r * (c[1] + r * (c[2] + r * (c[3] + r * (c[4] + r * c[5])))));
  return {k >> 5, k & 31, r + tail};
}

// e^x 2^n for n = 0 or -1, rounded once at the end (NaN passes; 0 or inf beyond the range).
//
// Error ledger, with v = 2^(j/32) e^r in [0.98, 2):
// - reduction: |kd| <= 34,400 < 2^16, so kd Hi (36 + 16 bits) is exact and x - kd Hi is exact
//   (Sterbenz: kd Hi lies within a factor 2 of x where kd != 0); kd Lo rounds by < 2^-81,
//   Hi + Lo misses ln(2)/32 by < 2^-98 (kd times that < 2^-82), and the last subtraction
//   rounds by half an ulp of |r| < 2^-6: 2^-60. Each is an absolute error of the exponent, a
//   relative one of v: below 1.01 2^-60 v.
// - p = e^r - 1: the series' remainder below 2^-67 (|r|^8 / 8!), the tail's roundings (3.2 u
//   of |tail| < 2^-14) below 2^-66, the sum r + tail rounded by half an ulp of |p| < 2^-6:
//   2^-60; times t_hi < 2: below 1.05 2^-59.
// - t_hi p rounded (|t_hi p| < 2^-5.5): 2^-59; t_lo (1 + p), the table's own error and their
//   roundings below 2^-104; the sum of the small terms rounded: 2^-59.
// Before the last rounding v errs by below 4.1 2^-59 < 0.065 ulp of v (at least 2^-53), and
// the sum t_hi + small rounds once, by half an ulp: below 0.57 ulp. scale() is exact where the
// result is normal. Where it is subnormal the rounded v is rounded again to a multiple of
// 2^-1074, which is at least twice an ulp of v 2^m there: 0.57 / 2 + 0.5 < 0.79 ulp.
inline double exp_scaled(double x, int n) {
  if (std::isnan(x)) return x;
  // (e^x / 2 overflows ln 2 later than e^x)
  if (x > kExpOverflow + (n < 0 ? 0.7 : 0)) return std::numeric_limits<double>::infinity();
  if (x < kExpUnderflow) return 0;
  const Reduced red = reduce(x);
  const double t_hi = kExp2[red.j][0], t_lo = kExp2[red.j][1];
  // 2^(j/32) (1 + p), rounded once at the end but for the small terms.
  const double v = t_hi + (t_hi * red.p + t_lo * (1 + red.p));
  return scale(v, red.m + n);
}

}  // namespace exp_detail

inline double exp(double x) noexcept { return exp_detail::exp_scaled(x, 0); }

// Error ledger (E = e^x - 1, A = 2^m t_hi |r| the size of the term 2^m small):
// - x < -38: -1 misses by e^x < 3.2e-17, 0.29 ulp of a result in [1/2, 1).
// - k = 0 (|x| < ln(2)/64): r = x exactly, t_hi = 1, t_lo = 0, lead = 0, and the result is p
//   itself: half an ulp for r + tail, the tail (below 0.0055 |x|) within 3.2 u of itself,
//   0.02 ulp, the series' remainder below 2^-61 |x|, 0.004 ulp: below 0.53 ulp.
// - 2^m t_hi - 1 is exact in one double wherever m >= -1 (Sterbenz for m = -1 and m = 0; above,
//   the difference keeps the grid of 2^m t_hi), so lead.lo = 0 and lead.lo + 2^m small is exact
//   there; below, |E| > 0.6 and A < 0.006, and that sum's rounding weighs below 0.01 ulp.
// - The roundings of the small term, each of half an ulp of a quantity of the size of |r| or
//   A: r = r1 - kd Lo (kd Lo and Lo's own error below 2^-80), p = r + tail, t_hi p, and the sum
//   with t_lo (1 + p); the tail's own error weighs 0.02 of them. Together below 4.1 u A, then
//   the final rounding, half an ulp of E.
// - |k| = 1 (ln(2)/64 <= |x| <= 3 ln(2)/64): |r| < ln(2)/64 < 2^-6, so each of the four is at
//   most 2^-60 (times t_hi (1 + p) < 1.03 for the first two, times 2^m = 1/2 for t_hi p in
//   [2^-6, 2^-5) when m = -1); the result |E| >= 0.0108 lies in [2^-7, 2^-6) up to 0.0156, where
//   an ulp is 2^-59: 0.5 + 4.12 / 2 < 2.56 ulp; 1.53 ulp in [2^-6, 2^-5) and 1.02 ulp beyond.
//   Relatively: 5.12 2^-60 / 0.0108 < 3.7 u.
// - |k| >= 2: A <= 2^(k/32) ln(2)/64 against |E| >= |e^((2|k|-1) ln(2)/64) - 1|; over the
//   binades of E this gives 4.1 u A <= 0.75 ulp (k = 3 just below 2^-4), so below 1.27 ulp.
// - m > 52: 2^m v - 1 with v within 0.57 ulp (as e^x), then subtracting 1 from a multiple of 2
//   or more rounds once more: below 1.1 ulp (where 2^m v is a power of two and the result lies
//   below it, v = 1 and its error is below 0.57 of the smaller ulp).
// Relatively, outside the band of |k| = 1, at most 2 u per ulp: below 2.6 u; so 3.7 u in all.
inline double expm1(double x) noexcept {
  using namespace exp_detail;
  if (std::isnan(x)) return x;
  if (x > kExpOverflow) return std::numeric_limits<double>::infinity();
  if (x < -38) return -1;
  if (x == 0) return x;  // keeps the sign of zero
  const Reduced red = reduce(x);
  const double t_hi = kExp2[red.j][0], t_lo = kExp2[red.j][1];
  const double small = t_hi * red.p + t_lo * (1 + red.p);
  if (red.m > 52) return scale(t_hi + small, red.m) - 1;
  // 2^m t_hi - 1 by TwoSum, exact: near 0 (m = 0, j = 0) it is 0 and the result is p itself.
  const double power = power_of_two(red.m);
  const DoubleDouble lead = two_sum(power * t_hi, -1);
  return lead.hi + (lead.lo + power * small);
}

}  // namespace fit::elementary
