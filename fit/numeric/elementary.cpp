#include "fit/numeric/elementary.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "fit/numeric/double_double.h"

namespace fit::elementary {

using exp_detail::power_of_two;
using exp_detail::scale;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ln 2 = kLn2Hi + kLn2Lo, kLn2Hi with 32 significant bits, so that k * kLn2Hi is exact for
// |k| < 2^21 (Cody and Waite's reduction).
constexpr double kLn2Hi = 0x1.62e42fee00000p-1;
constexpr double kLn2Lo = 0x1.a39ef35793c76p-33;
// 1/ln(10) = kInvLn10Hi + kInvLn10Lo to 2^-110.
constexpr double kInvLn10Hi = 0.4342944819032518;
constexpr double kInvLn10Lo = 1.098319650216765e-17;
// pi/2 = kPiOver2Part1 + kPiOver2Part2 + kPiOver2Part3 + kPiOver2Rest to 2^-170, the first two
// with 33 and 29 significant bits, so that k times each is exact for |k| <= 2^20.
constexpr double kPiOver2Part1 = 0x1.921fb54400000p+0;
constexpr double kPiOver2Part2 = 0x1.0b4611a000000p-34;
constexpr double kPiOver2Part3 = 0x1.898cc51701b84p-64;
constexpr double kPiOver2Rest = -0x1.976b7ed8fbbadp-118;
constexpr double kPiOver2 = 1.5707963267948966;
constexpr double kPiOver2Lo = 6.123233995736766e-17;  // pi/2 - kPiOver2
constexpr double kTwoOverPi = 0.6366197723675814;
constexpr double kHalfLog2Pi = 0.9189385332046728;    // ln(2 pi) / 2

// ln(1 + f) for f in [sqrt(1/2) - 1, sqrt(2) - 1]: with s = f / (2 + f), ln(1 + f) =
// 2 atanh(s) = 2s + s R(s^2), and 2s = f - s f, so ln(1 + f) = f - s (f - R), where the
// rounding of s weighs little against f. R's series to s^26 leaves below 2^-62.
double log1p_correction(double f) {
  constexpr double c[] = {0.6666666666666666,  0.4,
                          0.2857142857142857,  0.2222222222222222,
                          0.18181818181818182, 0.15384615384615385,
                          0.13333333333333333, 0.11764705882352941,
                          0.10526315789473684, 0.09523809523809523,
                          0.08695652173913043, 0.08,
                          0.07407407407407407};
  const double s = f / (2 + f);
  const double z = s * s;
  double p = c[12];
  for (int i = 11; i >= 0; --i) p = c[i] + z * p;
  const double r = z * p;
  return s * (f - r);
}

// Error ledger of the kernel, in ulps of ln(1 + f):
// - the correction C = s (f - R) is at most 0.195 |ln(1 + f)| (at f = sqrt(2) - 1; 0.155 at the
//   other end). Its roundings: 2 + f and the division give s within 2 u, which weighs on C at
//   most 1.13 times (dC/ds = f - 3R); f - R and the product one u each; R within 7.1 u of
//   itself, and |R s| <= 0.063 |C|: below 4.7 u of |C|; the series' remainder below 2^-62.
// - f - C rounds once, by half an ulp (f is exact).
// 4.7 u |C| over an ulp of ln(1 + f), scanned over the interval, is at most 0.64: below 1.15 ulp.
double log1p_kernel(double f) { return f - log1p_correction(f); }

constexpr double kSqrtHalf = 0.7071067811865476;

// The arc sine on [0, 1/2]: its Taylor series to x^57, whose remainder there is below 2^-60.
double asin_series(double x) {
  constexpr double c[] = {
      0.16666666666666666,  0.075,                 0.044642857142857144,  0.030381944444444444,
      0.022372159090909092, 0.017352764423076924,  0.01396484375,         0.011551800896139705,
      0.009761609529194078, 0.008390335809616815,  0.0073125258735988454, 0.006447210311889649,
      0.005740037670841924, 0.005153309682319905,  0.004660143486915096,  0.004240907093679363,
      0.003880964558837669, 0.0035692053938259347, 0.003297059503473485,  0.0030578216492580306,
      0.002846178401108942, 0.00265787063820729,   0.0024894486782468836, 0.002338091892111975,
      0.0022014739737101384, 0.0020776610325181676, 0.0019650336162772837, 0.0018622264064031275,
  };
  constexpr int kTerms = sizeof c / sizeof c[0];
  const double z = x * x;
  // The terms left out after the first K weigh at most c[K] z^(K+1) / (1 - z) of x (the c[i]
  // fall): below 2^-66 of it with 5 terms for z <= 2^-12, 9 for z <= 2^-6, 14 for z <= 2^-4,
  // and all 28 for z <= 1/4. Small arguments, the usual ones, take the short sums.
  const int terms = z <= 0x1p-12 ? 5 : z <= 0x1p-6 ? 9 : z <= 0x1p-4 ? 14 : kTerms;
  double p = c[terms - 1];
  for (int i = terms - 2; i >= 0; --i) p = c[i] + z * p;
  return x + x * z * p;
}

// The hyperbolic sine on [0, 1]: Taylor's series to a^19, whose remainder there is below 2^-65
// of the result.
double sinh_series(double a) {
  constexpr double c[] = {0.16666666666666666,    0.008333333333333333,   0.0001984126984126984,
                          2.7557319223985893e-06, 2.505210838544172e-08,  1.6059043836821613e-10,
                          7.647163731819816e-13,  2.8114572543455206e-15, 8.22063524662433e-18};
  const double z = a * a;
  double p = c[8];
  for (int i = 7; i >= 0; --i) p = c[i] + z * p;
  return a + a * z * p;
}

// Sine and cosine of r + r_lo on [-pi/4, pi/4] (|r_lo| at most an ulp of r): Taylor's series
// to r^21 and r^22, and r_lo by the first term of the series of sin and cos around r.
double sin_kernel(double r, double r_lo) {
  constexpr double c[] = {-0.16666666666666666,    0.008333333333333333,  -0.0001984126984126984,
                          2.7557319223985893e-06,  -2.505210838544172e-08, 1.6059043836821613e-10,
                          -7.647163731819816e-13,  2.8114572543455206e-15, -8.22063524662433e-18,
                          1.9572941063391263e-20};
  const double z = r * r;
  double p = c[9];
  for (int i = 8; i >= 0; --i) p = c[i] + z * p;
  return r + (r * z * p + r_lo * (1 - 0.5 * z));
}

double cos_kernel(double r, double r_lo) {
  constexpr double c[] = {-0.5,
                          0.041666666666666664,
                          -0.001388888888888889,
                          2.48015873015873e-05,
                          -2.755731922398589e-07,
                          2.08767569878681e-09,
                          -1.1470745597729725e-11,
                          4.779477332387385e-14,
                          -1.5619206968586225e-16,
                          4.110317623312165e-19,
                          -8.896791392450574e-22};
  const double z = r * r;
  double p = c[10];
  for (int i = 9; i >= 1; --i) p = c[i] + z * p;
  // 1 - z/2 + z^2 p, the leading sum by TwoSum so that its rounding is kept.
  const DoubleDouble lead = two_sum(1, -0.5 * z);
  return lead.hi + (lead.lo + (z * z * p - r * r_lo));
}

// x = 2^k (1 + f) for a finite x > 0, with 1 + f in [sqrt(1/2), sqrt(2)), exactly.
struct LogSplit {
  double k;
  double f;
};

LogSplit log_split(double x) {
  int e = 0;
  if (x < std::numeric_limits<double>::min()) {
    x *= power_of_two(54);
    e = -54;
  }
  int exponent = 0;
  double m = std::frexp(x, &exponent);  // x = m 2^exponent, m in [0.5, 1): exact
  e += exponent;
  if (m < kSqrtHalf) {
    m *= 2;
    --e;
  }
  return {static_cast<double>(e), m - 1};  // m - 1 exact: m lies in [0.5, 2]
}

// NaN, -inf or inf where the logarithm of x is not a finite number; 0 where it is.
double log_beyond_finite(double x) {
  if (std::isnan(x)) return x;
  if (x < 0) return kNaN;
  if (x == 0) return -kInf;
  if (x == kInf) return x;
  return 0;
}

}  // namespace

double ldexp(double v, int k) noexcept {
  if (v == 0 || !std::isfinite(v)) return v;
  int e = 0;
  const double m = std::frexp(v, &e);  // exact
  constexpr int kFar = 1 << 20;        // beyond any result but 0 and inf
  k = k > kFar ? kFar : (k < -kFar ? -kFar : k);
  return scale(m, k + e);
}

// Error ledger: k = 0 is the kernel's, below 1.15 ulp. Otherwise, with K = ln(1 + f):
// - K within 1.15 ulp of K; k Lo rounds by < 2^-75 and Hi + Lo misses ln 2 by < 2^-86 (times
//   |k| < 1100, below 2^-75); adding k Lo to K rounds by half an ulp of K.
// - k Hi (32 + 11 bits) is exact, and the last sum rounds by half an ulp of the result, or not
//   at all where the result lies in a binade no higher than K's (the sum then keeps K's grid).
// (1.65 ulp(K) + 0.5 ulp(ln x)) over an ulp of ln x, scanned over f and k: below 1.64 ulp (at
// k = -1, f near sqrt(2) - 1, where K and ln x share a binade and the last sum is inexact).
double log(double x) noexcept {
  if (!(x > 0) || x == kInf) return log_beyond_finite(x);
  const auto [k, f] = log_split(x);
  return k * kLn2Hi + (log1p_kernel(f) + k * kLn2Lo);
}

// Error ledger: on the kernel's interval, the kernel's 1.15 ulp. Elsewhere 1 + x rounds to u,
// whose error c is exact (Sterbenz), and ln(1 + x) = ln(u) + c/u - (c/u)^2/2 + ...:
// - ln(u) within 1.64 ulp of itself (k != 0 there); (c/u)^2 < 2^-106 and c/u's rounding below
//   2^-106 of the result.
// - the sum rounds by half an ulp: below 2.15 ulp. (Where ln(u) and ln(1 + x) lie on either side
//   of a power of two, ulp(ln u) is twice the result's: ln(1 + x) within 2^-53 of +-2^e, a few
//   arguments for each e, which the tests take one by one.)
double log1p(double x) noexcept {
  if (std::isnan(x)) return x;
  if (x < -1) return kNaN;
  if (x == -1) return -kInf;
  if (x == kInf) return x;
  if (x >= kSqrtHalf - 1 && x < 2 * kSqrtHalf - 1) return log1p_kernel(x);
  // 1 + x rounded to u; c = 1 + x - u, exact, then ln(1 + x) = ln(u) + c / u to first order.
  const double u = 1 + x;
  const double c = u > 2 ? 1 - (u - x) : x - (u - 1);
  return log(u) + c / u;
}

// Error ledger: k Hi + f exact by TwoSum; k Lo - C and the sum with lead.lo round by u of
// |C| + |k Lo| each, C itself within 4.7 u (as in log1p_kernel): below 6.7 u |C| + 2^-75, where
// |C| <= 0.195 |ln x|; the product by 1/ln(10) in double-double errs by < 2^-100, and the result
// rounds once, by half an ulp. Scanned over f and k: below 1.57 ulp.
double log10(double x) noexcept {
  if (!(x > 0) || x == kInf) return log_beyond_finite(x);
  // ln(x) = (k Hi + f) + (k Lo - correction): the first sum by TwoSum, exact, then the whole in
  // double-double times 1/ln(10) in double-double, rounded once.
  const auto [k, f] = log_split(x);
  const DoubleDouble lead = two_sum(k * kLn2Hi, f);
  const DoubleDouble ln_x = fast_two_sum(lead.hi, lead.lo + (k * kLn2Lo - log1p_correction(f)));
  const double l = static_cast<double>(ln_x * DoubleDouble(kInvLn10Hi, kInvLn10Lo));
  // The powers of ten give their exponent exactly, as the correctly rounded result would.
  if (std::isfinite(l) && std::fabs(l) <= 22.5) {
    const int n = static_cast<int>(std::floor(l + 0.5));
    if (pow10(n) == x) return n;
  }
  return l;
}

// Error ledger: 10^n for n <= 22 is exact (5^22 < 2^53), and so is 10^22 itself. k > 44 takes
// q = (k - 1) / 22 factors 10^22, q - 1 products rounded, and one more for big p; k < -22 one
// more for 1/p and one for the division. Each rounding adds at most u of the value, below one ulp,
// and the last adds half an ulp; below 2^-1022 the last rounding is to a multiple of 2^-1074,
// against which the earlier relative errors weigh half as much.
double pow10(int k) noexcept {
  double p = 1;
  int left = k < 0 ? -k : k;
  // Exact up to 10^22; beyond, one rounding per further factor of 10^22.
  double big = 1;
  while (left > 22) {
    big *= 1e22;
    left -= 22;
  }
  for (int i = 0; i < left; ++i) p *= 10;
  if (k >= 0) return big * p;
  return 1 / p / big;
}

// Error ledger, for y >= 12 (in ulps of the result L):
// - ln(y) within 0.91 ulp of itself (k >= 3: K weighs a quarter of an ulp at most), then times
//   y - 1/2 (exact below 2^52; beyond, its rounding weighs 2^-53 / y): (y - 1/2) 0.91 ulp(ln y);
// - the product, the subtraction of y, the constant plus the series and the last sum rounded,
//   half an ulp of each; the series (below 1/(12 y)) within 3 u, the constant within half an ulp
//   of 0.92, Stirling's remainder below 2^-60 of L.
// Scanned over y from 12 to 1e300 these give at most 3.3 ulp (y near 77, where ln(y) and the
// product (y - 1/2) ln(y) sit high in their binades and L low in its own). From 2^1000 on the
// lead term y (ln y - 1) - ln(y)/2 keeps the same terms.
// Below 12 (absolutely): the sum S(y) at y in [12, 13) within 3.3 ulp of 20, 1.2e-14; the y += 1
// roundings (once in each binade crossed, together below an ulp of 13, 1.8e-15) move S by digamma(y)
// < 2.6 times that and the product by the same relatively, 9e-15; the product's n - 1 roundings
// 1.2e-15 of its logarithm; ln(P) within 1.65 ulp of itself, where |ln P| < max(|L|, 40), so
// within 1.65 ulp(L) + 1.2e-14; the last rounding half an ulp of L: below 3.4e-14 + 2.15 ulp(L).
double lgamma(double x) noexcept {
  if (std::isnan(x)) return x;
  if (!(x > 0)) return kNaN;
  if (x == kInf) return x;
  // Below 12, Gamma(x) = Gamma(x + n) / (x (x + 1) ... (x + n - 1)); the product stays far from
  // overflow (x >= 2^-1074 times 12!).
  constexpr double kStirlingFrom = 12;
  double product = 1;
  double y = x;
  while (y < kStirlingFrom) {
    product *= y;
    y += 1;
  }
  // Stirling's series: (y - 1/2) ln y - y + ln(2 pi)/2 + sum B_2k / (2k (2k - 1) y^(2k-1)),
  // to k = 8, whose remainder at y = 12 is below 2^-60 of the result.
  constexpr double c[] = {0.08333333333333333,   -0.002777777777777778,  0.0007936507936507937,
                          -0.0005952380952380953, 0.0008417508417508417,  -0.0019175269175269176,
                          0.00641025641025641,    -0.029550653594771242};
  const double w = 1 / y;
  const double w2 = w * w;
  double series = c[7];
  for (int i = 6; i >= 0; --i) series = c[i] + w2 * series;
  series *= w;
  const double log_y = log(y);
  // (y - 1/2) ln y - y, as y (ln y - 1) - ln(y)/2 where the first product would overflow before
  // the result does.
  const double lead = y < 0x1p1000 ? (y - 0.5) * log_y - y : y * (log_y - 1) - 0.5 * log_y;
  double result = lead + (kHalfLog2Pi + series);
  if (product != 1) result -= log(product);
  return result;
}

// Error ledger:
// - a < 2^-27: a^3/6 below 2^-55.6 of a, 0.02 ulp.
// - a < 1: the series' tail (at most 0.149 of the result) within 4.2 u of itself, its remainder
//   below 2^-65: below 1.0 ulp with the final rounding (scanned).
// - 1 <= a < 22: em = e^a - 1 within 0.6 ulp (expm1 for k >= 46); q = em / (em + 1) moves by
//   its error over (1 + em)^2 <= 0.135 of it, and em + 1 and the division round by u q and half
//   an ulp of q < 1, against a sum em + q >= 2.35 (an ulp at least 2^-51); the sum rounds by
//   half an ulp and the halving is exact: 0.5 + 0.6 (1.135) + 0.375 < 1.46 ulp.
// - a >= 22: e^a / 2 as exp's, 0.57 ulp; e^-a / 2 is below 2^-63 of it.
double sinh(double x) noexcept {
  const double a = std::fabs(x);
  double s = 0;
  if (!(a >= 0x1p-27)) return x;  // x + x^3/6 rounds to x; NaN passes
  if (a < 1) {
    s = sinh_series(a);
  } else if (a < 22) {
    const double em = expm1(a);
    s = 0.5 * (em + em / (em + 1));
  } else {
    s = exp_detail::exp_scaled(a, -1);  // e^-a falls below 2^-63 of the result
  }
  return x < 0 ? -s : s;
}

// Error ledger: a < 22: e = e^a within 0.57 ulp; 1/e then within 1.14 u plus half an ulp of
// itself (1/e <= 1 <= e); against e + 1/e >= 2, whose ulp is at least 2^-51, and the sum's
// rounding: at most 1.28 ulp (scanned). a >= 22: as sinh, 0.57 ulp.
double cosh(double x) noexcept {
  const double a = std::fabs(x);
  if (std::isnan(a)) return a;
  if (a < 22) {
    const double e = exp(a);
    return 0.5 * (e + 1 / e);
  }
  return exp_detail::exp_scaled(a, -1);
}

// Error ledger (L = asinh(a)):
// - a > 2^28: ln(a) within 1.64 ulp of itself, ln 2 within half an ulp of 0.69, the sum
//   rounded, the left-out 1/(4 a^2) below 2^-58: at most 2.16 ulp of L (scanned).
// - 2 < a <= 2^28: the small term 1/(sqrt(a^2 + 1) + a) within 3.5 u of itself (a^2, + 1, the
//   root, + a, the division) and below 0.056 of the argument w, which rounds by half an ulp; w's
//   relative error is an absolute one of ln(w); ln(w) within 1.64 ulp: at most 2.21 ulp.
// - a <= 2: v = a + a^2/(1 + sqrt(1 + a^2)), the second term within 4.5 u of itself, v rounded
//   by half an ulp; log1p(v) within 1.15 ulp (v < sqrt(2) - 1) or 2.2 ulp, and v's error moves
//   it by that error over 1 + v: at most 3.5 ulp (scanned; near a = 0.52, the first v beyond
//   the kernel's interval).
double asinh(double x) noexcept {
  const double a = std::fabs(x);
  double s = 0;
  if (!(a >= 0x1p-28)) return x;  // x - x^3/6 rounds to x; NaN passes
  if (a > 0x1p28) {
    s = log(a) + (kLn2Hi + kLn2Lo);
  } else if (a > 2) {
    s = log(2 * a + 1 / (std::sqrt(a * a + 1) + a));
  } else {
    const double a2 = a * a;
    s = log1p(a + a2 / (1 + std::sqrt(1 + a2)));
  }
  return x < 0 ? -s : s;
}

// Error ledger (in ulps of asin(a)):
// - a <= 1/2: x + x z p, the tail below 0.047 of the result within 4 u of itself, the series'
//   remainder below 2^-60: at most 0.67 ulp with the final rounding (scanned).
// - a > 1/2: 1 - a and the halving exact; t = sqrt(..) within half an ulp, which moves asin(t)
//   by at most 1.155 times that; asin_series(t) within half an ulp of itself and 4 u of its
//   tail; doubling exact; 2 asin(t) - lo rounded by half an ulp of 2 asin(t); the last
//   subtraction exact (Sterbenz) while 2 asin(t) >= pi/4, else half an ulp more. Near a = 1/2
//   2 asin(t) is twice the result, so its errors count double: at most 2.77 ulp (scanned).
double asin(double x) noexcept {
  const double a = std::fabs(x);
  if (std::isnan(a)) return a;
  if (a > 1) return kNaN;
  double s = 0;
  if (a <= 0.5) {
    s = asin_series(a);
  } else {
    // asin(a) = pi/2 - 2 asin(sqrt((1 - a)/2)); 1 - a and the halving are exact.
    const double t = std::sqrt(0.5 * (1 - a));
    s = kPiOver2 - (2 * asin_series(t) - kPiOver2Lo);
  }
  return std::signbit(x) ? -s : s;
}

// Error ledger:
// - reduction (k != 0, |k| <= 2^20): k P1 and k P2 exact (33 and 29 bits), x - k P1 exact
//   (Sterbenz), the two TwoSums and TwoProduct exact; the four constants miss pi/2 by 2^-170,
//   k Rest rounds by 2^-150 and r_lo's own sums by u of |r_lo| (an ulp of r at most): r + r_lo is
//   within 2^-148 + 2^-105 |r| of x - k pi/2, where |r| >= 2^-60.49 for every double of the
//   domain (the double nearest to 29 pi/2 comes closest of all k up to 2^20): below 2^-87 of r.
// - sin_kernel: the tail (at most 0.11 of the result) within 4.5 u of itself, r_lo taken with
//   cos(r) ~ 1 - z/2 (the rest below u z^2 / 24 of r_lo), the series' remainder below 2^-64:
//   with the final rounding at most 0.86 ulp (scanned over [0, pi/4]).
// - cos_kernel: 1 - z/2 by TwoSum, exact but for z's rounding (a quarter of an ulp of z, below
//   0.25 ulp of the result), z^2 p within 3 u of itself (< 0.016), r r_lo for the sine's slope:
//   with the final rounding at most 0.80 ulp.
double sin(double x) noexcept {
  if (std::isnan(x)) return x;
  const double a = std::fabs(x);
  if (a <= 0.7853981633974483) return sin_kernel(x, 0);
  if (!(a <= 0x1p20 * kPiOver2)) return kNaN;
  const double k = std::floor(x * kTwoOverPi + 0.5);
  // r = x - k pi/2 as r + r_lo: the first subtraction exact, the other two by TwoSum, k times
  // the third constant by TwoProduct, and what pi/2 has beyond the three in r_lo.
  const DoubleDouble first = two_sum(x - k * kPiOver2Part1, -(k * kPiOver2Part2));
  const DoubleDouble third = two_product(k, kPiOver2Part3);
  const DoubleDouble second = two_sum(first.hi, -third.hi);
  const double r = second.hi;
  const double r_lo = (second.lo + first.lo) - (third.lo + k * kPiOver2Rest);
  switch (static_cast<std::int64_t>(k) & 3) {
    case 0:
      return sin_kernel(r, r_lo);
    case 1:
      return cos_kernel(r, r_lo);
    case 2:
      return -sin_kernel(r, r_lo);
    default:
      return -cos_kernel(r, r_lo);
  }
}

}  // namespace fit::elementary
