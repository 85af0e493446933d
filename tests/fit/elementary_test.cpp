#include "fit/numeric/elementary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fit/numeric/double_double.h"
#include "tests/support/test_data.h"

#ifdef ARI_HAVE_MPFR
#include <mpfr.h>
#endif

namespace {

namespace el = fit::elementary;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

#ifdef ARI_HAVE_MPFR

// A number of MPFR at 160 bits: far beyond the 2^-53 of the functions under test.
class Big {
 public:
  Big() { mpfr_init2(v_, 160); }
  explicit Big(double x) : Big() { mpfr_set_d(v_, x, MPFR_RNDN); }
  ~Big() { mpfr_clear(v_); }
  Big(const Big&) = delete;
  Big& operator=(const Big&) = delete;
  mpfr_ptr get() { return v_; }
  double to_double() const { return mpfr_get_d(v_, MPFR_RNDN); }

 private:
  mpfr_t v_;
};

using Reference = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);

int lgamma_reference(mpfr_ptr y, mpfr_srcptr x, mpfr_rnd_t rounding) {
  int sign = 0;
  return mpfr_lgamma(y, &sign, x, rounding);
}

// The largest error a function may have: `ulps` units in the last place of the exact result
// plus `absolute`; where `relative` is not 0, also at most `relative` 2^-53 of the result.
struct Bound {
  double ulps = 0;
  double absolute = 0;
  double relative = 0;
};

// One function on one stretch of its domain, as its declaration in elementary.h bounds it there.
struct Domain {
  const char* name;
  double (*ours)(double);
  Reference reference;
  double lo, hi;  // the arguments, both ends included
  Bound bound;
  int dense_lo, dense_hi;  // binades 2^e <= |x| < 2^(e+1) taken densely: e in [dense_lo, dense_hi]
};

// ln(2)/64 (1 + 2^-40): e^x - 1 takes its largest errors (in ulps) between it and three times it.
constexpr double kBand = 0.010830424696249145 * (1 + 0x1p-40);
constexpr double kInside = kBand / (1 + 0x1p-39);
// The ends of the logarithm's kernel, both included: sqrt(1/2) and the double below sqrt(2), and
// for log1p the same less 1.
constexpr double kSqrtHalf = 0.7071067811865476, kBelowSqrtTwo = 1.4142135623730949;
constexpr double kKernelLo = -0.2928932188134524, kKernelHi = 0.41421356237309503;
constexpr double kSinEnd = 0x1p20 * 1.5707963267948966;

std::vector<Domain> domains() {
  return {
      {"exp", el::exp, mpfr_exp, -708.39641853226408, 709.79, {0.6}, -12, 9},
      {"exp, subnormal results", el::exp, mpfr_exp, -746, -708.39641853226414, {0.8}, 9, 9},
      {"expm1 near ln(2)/32", el::expm1, mpfr_expm1, -3 * kBand, 3 * kBand, {2.6, 0, 3.7}, -60, -5},
      {"expm1 below", el::expm1, mpfr_expm1, -800, -3 * kBand, {1.3, 0, 3.7}, -5, 9},
      {"expm1 above", el::expm1, mpfr_expm1, 3 * kBand, 709.79, {1.3, 0, 3.7}, -5, 9},
      {"expm1 within ln(2)/64", el::expm1, mpfr_expm1, -kInside, kInside, {1.3, 0, 3.7}, -40, -7},
      {"log", el::log, mpfr_log, 0, kMax, {1.65}, -3, 3},
      {"log on its kernel", el::log, mpfr_log, kSqrtHalf, kBelowSqrtTwo, {1.15}, -1, 0},
      {"log1p", el::log1p, mpfr_log1p, -1, kMax, {2.2}, -3, 3},
      {"log1p on its kernel", el::log1p, mpfr_log1p, kKernelLo, kKernelHi, {1.15}, -40, -1},
      {"log10", el::log10, mpfr_log10, 0, kMax, {1.6}, -3, 3},
      {"lgamma", el::lgamma, lgamma_reference, 12, kMax, {4}, 3, 12},
      {"lgamma below 12", el::lgamma, lgamma_reference, 0x1p-1074, 12, {2.2, 4e-14}, -4, 3},
      {"sinh", el::sinh, mpfr_sinh, -711, 711, {1.5}, -12, 9},
      {"cosh", el::cosh, mpfr_cosh, -711, 711, {1.3}, -12, 9},
      {"asinh", el::asinh, mpfr_asinh, -kMax, kMax, {3.5}, -12, 3},
      {"asin", el::asin, mpfr_asin, -1, 1, {2.8}, -12, -1},
      {"sin", el::sin, mpfr_sin, -kSinEnd, kSinEnd, {1}, -3, 20},
  };
}

// How many arguments each binade gets: ARI_ELEMENTARY_SWEEP=N takes N times as many (a long run).
int sweep_factor() {
  const char* v = std::getenv("ARI_ELEMENTARY_SWEEP");
  const int n = v == nullptr ? 1 : std::atoi(v);
  return n < 1 ? 1 : n;
}

// The doubles from a to b (same sign, a <= b in magnitude) lie in the order of their bits.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Every binade of the domain: its two ends and `count` arguments spread uniformly over its
// doubles, the same ones on every run.
std::vector<double> binade_arguments(const Domain& d, int dense, int sparse) {
  std::vector<double> xs;
  std::mt19937_64 rng(20270102);
  for (double sign : {1.0, -1.0}) {
    const double from = sign > 0 ? std::max(0.0, d.lo) : std::max(0.0, -d.hi);
    const double to = sign > 0 ? d.hi : -d.lo;
    if (!(to > 0)) continue;
    for (int e = -1074; e <= 1023; ++e) {
      const double start = std::ldexp(1.0, e);
      const double end = e == 1023 ? kMax : std::nextafter(std::ldexp(1.0, e + 1), 0.0);
      const double a = std::max(start, from), b = std::min(end, to);
      if (!(a <= b)) continue;
      const bool in_dense = e >= d.dense_lo && e <= d.dense_hi;
      const std::uint64_t count = in_dense ? dense : sparse;
      const std::uint64_t span = bits(b) - bits(a) + 1;
      xs.push_back(sign * a);
      xs.push_back(sign * b);
      for (std::uint64_t i = 0; i < count && i < span; ++i) {
        xs.push_back(sign * std::bit_cast<double>(bits(a) + rng() % span));
      }
    }
  }
  return xs;
}

// x and its neighbours, `n` doubles on each side.
void add_around(std::vector<double>& xs, double x, int n) {
  double below = x, above = x;
  xs.push_back(x);
  for (int i = 0; i < n; ++i) {
    below = std::nextafter(below, -kInf);
    above = std::nextafter(above, kInf);
    xs.push_back(below);
    xs.push_back(above);
  }
}

// The double nearest to m c, c = ln 2 or pi (by `constant`), over d.
double nearest_multiple(int (*constant)(mpfr_ptr, mpfr_rnd_t), double m, double d) {
  Big c, t;
  constant(c.get(), MPFR_RNDN);
  mpfr_mul_d(t.get(), c.get(), m, MPFR_RNDN);
  mpfr_div_d(t.get(), t.get(), d, MPFR_RNDN);
  return t.to_double();
}

// Whether f(x) as a double is finite and not 0 (its magnitude between 2^-1075 and
// 2^1024 - 2^970).
bool reference_in_range(Reference f, double x) {
  Big in(x), y;
  f(y.get(), in.get(), MPFR_RNDN);
  if (!mpfr_number_p(y.get()) || mpfr_zero_p(y.get())) return false;
  Big top, bottom;
  mpfr_set_ui_2exp(top.get(), 1, 1024, MPFR_RNDN);
  mpfr_sub_d(top.get(), top.get(), 0x1p970, MPFR_RNDN);
  mpfr_set_ui_2exp(bottom.get(), 1, -1075, MPFR_RNDN);
  return mpfr_cmpabs(y.get(), top.get()) < 0 && mpfr_cmpabs(y.get(), bottom.get()) > 0;
}

// Between a (where f(a) is in range) and b (where it is not), the last double in range.
double threshold(Reference f, double a, double b) {
  std::uint64_t in = bits(a), out = bits(b);
  while ((in > out ? in - out : out - in) > 1) {
    const std::uint64_t mid = in / 2 + out / 2 + (in & out & 1);
    (reference_in_range(f, std::bit_cast<double>(mid)) ? in : out) = mid;
  }
  return std::bit_cast<double>(in);
}

// The arguments where the functions are hardest: the ends of each range reduction's intervals,
// the thresholds of overflow and underflow, the zeros, subnormals, and the doubles nearest to
// the multiples of pi/2 up to the sine's domain's end.
std::vector<double> hard_arguments(const std::string& name, int factor) {
  std::vector<double> xs = {0x1p-1074, 0x1p-1060, 0x1.fffffffffffffp-1023,
                            0x1p-1022, 1e-300,    1e-20,
                            0x1p-28,   0x1p-27,   1e-8,
                            0.5,       1,         2,
                            3,         10,        100,
                            1e15,      1e300,     kMax};
  const int n = 4;
  if (name.starts_with("exp")) {
    // The ends of the reduction's intervals (2j + 1) ln(2)/64, both signs.
    for (int j = -40; j <= 40; ++j)
      add_around(xs, nearest_multiple(mpfr_const_log2, 2 * j + 1, 64), n);
    add_around(xs, threshold(mpfr_exp, 709, 710), n);
    add_around(xs, threshold(mpfr_exp, -745, -746), n);
    add_around(xs, -708.39641853226408, n);  // results below 2^-1022 from here
    add_around(xs, 53 * 0.6931471805599453, n);
    add_around(xs, -38, n);
    add_around(xs, threshold(mpfr_expm1, 709, 710), n);
  } else if (name.starts_with("log")) {
    for (int e = -1074; e <= 1023; e += 7) {
      const double m = 0.7071067811865476;  // the kernel's ends, in every seventh binade
      if (e >= -1022) add_around(xs, std::ldexp(m, e), 2);
      add_around(xs, std::ldexp(1.0, e), 2);
    }
    add_around(xs, 0.7071067811865476 - 1, n);
    add_around(xs, 1.4142135623730951 - 1, n);
    add_around(xs, -1 + 0x1p-53, n);
    add_around(xs, 0x1p-1074, n);
    // log1p(x) where ln(1 + x) is near a power of two and ln(fl(1 + x)) may lie beyond it.
    for (int e = -1; e <= 9; ++e) {
      for (double s : {1.0, -1.0}) {
        Big p, y;
        mpfr_set_d(p.get(), s * std::ldexp(1.0, e), MPFR_RNDN);
        mpfr_expm1(y.get(), p.get(), MPFR_RNDN);
        if (std::isfinite(y.to_double())) add_around(xs, y.to_double(), 8);
      }
    }
    double p = 1;
    for (int k = 0; k <= 22; ++k, p *= 10) add_around(xs, p, 1);
  } else if (name.starts_with("lgamma")) {
    for (int k = 1; k <= 52; ++k) {
      for (double z : {1.0, 2.0}) {
        xs.push_back(z + std::ldexp(1.0, -k));
        xs.push_back(z - std::ldexp(1.0, -k));
      }
    }
    add_around(xs, 1, n);
    add_around(xs, 2, n);
    add_around(xs, 12, n);
    for (double h = 0.5; h < 12; h += 0.5) xs.push_back(h);  // the t quantiles' arguments
    add_around(xs, threshold(lgamma_reference, 1e305, kMax), n);
  } else if (name == "sinh" || name == "cosh") {
    for (double x : {1.0, 22.0, 709.0}) add_around(xs, x, n);
    add_around(xs, threshold(mpfr_sinh, 710, 711), n);
    add_around(xs, threshold(mpfr_cosh, 710, 711), n);
  } else if (name == "asinh") {
    for (double x : {0x1p-28, 2.0, 0x1p28}) add_around(xs, x, n);
  } else if (name == "asin") {
    for (double x : {0.5, 1.0, 0x1p-27}) add_around(xs, x, n);
  } else if (name == "sin") {
    add_around(xs, 0.7853981633974483, n);
    add_around(xs, kSinEnd, n);
    // The doubles nearest to k pi/2, where the reduced argument is smallest, and to
    // (2k + 1) pi/4, where the reduction's multiple changes: the first thousands of k, the
    // last ones before 2^20, and a spread between.
    std::mt19937_64 rng(7);
    std::vector<double> ks;
    for (int k = 1; k <= 500 * factor; ++k) ks.push_back(k);
    for (int k = 0; k < 500 * factor; ++k) ks.push_back((1 << 20) - k);
    for (int i = 0; i < 2000 * factor; ++i) ks.push_back(static_cast<double>(rng() % (1 << 20)));
    for (double k : ks) {
      add_around(xs, nearest_multiple(mpfr_const_pi, k, 2), 2);
      xs.push_back(nearest_multiple(mpfr_const_pi, 2 * k + 1, 4));
    }
  }
  return xs;
}

struct Worst {
  double ulps = 0, ulps_at = 0;
  double absolute = 0, absolute_at = 0;
  double relative = 0;
  long checked = 0;
};

// Checks d.ours(x) against MPFR, adding its error to `worst`; false where it breaks the bound.
bool check_one(const Domain& d, double x, Worst& worst, std::string& failure) {
  if (!(x >= d.lo && x <= d.hi)) return true;
  ++worst.checked;
  Big in(x), exact;
  d.reference(exact.get(), in.get(), MPFR_RNDN);
  const double got = d.ours(x);
  char line[200];
  if (mpfr_nan_p(exact.get())) {
    if (std::isnan(got)) return true;
    std::snprintf(line, sizeof line, "%s(%a) = %a, not NaN", d.name, x, got);
    failure = line;
    return false;
  }
  // Beyond 2^1024 - 2^970 the correctly rounded result is infinite, and so must ours be.
  Big top;
  mpfr_set_ui_2exp(top.get(), 1, 1024, MPFR_RNDN);
  mpfr_sub_d(top.get(), top.get(), 0x1p970, MPFR_RNDN);
  if (mpfr_cmpabs(exact.get(), top.get()) >= 0) {
    if (std::isinf(got) && (got > 0) == (mpfr_sgn(exact.get()) > 0)) return true;
    std::snprintf(line, sizeof line, "%s(%a) = %a, not infinite", d.name, x, got);
    failure = line;
    return false;
  }
  Big error;
  if (std::isinf(got)) {
    mpfr_set_inf(error.get(), 1);
  } else {
    mpfr_sub_d(error.get(), exact.get(), got, MPFR_RNDN);
    mpfr_abs(error.get(), error.get(), MPFR_RNDN);
  }
  const long exponent = mpfr_zero_p(exact.get()) ? -2000 : mpfr_get_exp(exact.get());
  const long ulp_exponent = std::max<long>(exponent - 53, -1074);  // |exact| < 2^exponent
  Big scaled;
  mpfr_mul_2si(scaled.get(), error.get(), -ulp_exponent, MPFR_RNDN);
  const double ulps = scaled.to_double();
  const double absolute = error.to_double();
  const double ulp = std::ldexp(1.0, static_cast<int>(ulp_exponent));
  double relative = 0;
  if (!mpfr_zero_p(exact.get())) {
    Big r;
    mpfr_div(r.get(), error.get(), exact.get(), MPFR_RNDN);
    mpfr_abs(r.get(), r.get(), MPFR_RNDN);
    mpfr_mul_2si(r.get(), r.get(), 53, MPFR_RNDN);
    relative = r.to_double();
  }
  if (ulps > worst.ulps) {
    worst.ulps = ulps;
    worst.ulps_at = x;
  }
  if (absolute > worst.absolute) {
    worst.absolute = absolute;
    worst.absolute_at = x;
  }
  worst.relative = std::max(worst.relative, relative);
  const bool within = absolute <= d.bound.ulps * ulp + d.bound.absolute &&
                      (d.bound.relative == 0 || relative <= d.bound.relative);
  if (!within) {
    std::snprintf(line, sizeof line, "%s(%a): %.3f ulp, %.3g absolute, %.3f 2^-53 relative", d.name,
                  x, ulps, absolute, relative);
    failure = line;
  }
  return within;
}

class ElementaryAgainstMpfr : public testing::TestWithParam<Domain> {};

// Each function within the bound its declaration states, on every binade of its domain and on
// its hard arguments.
TEST_P(ElementaryAgainstMpfr, WithinTheStatedBound) {
  const Domain& d = GetParam();
  const int factor = sweep_factor();
  std::vector<double> xs = binade_arguments(d, 2048 * factor, 24 * factor);
  const std::vector<double> hard = hard_arguments(d.name, factor);
  xs.insert(xs.end(), hard.begin(), hard.end());
  Worst worst;
  int failures = 0;
  for (double x : xs) {
    std::string failure;
    if (!check_one(d, x, worst, failure) && ++failures <= 10) ADD_FAILURE() << failure;
  }
  EXPECT_EQ(failures, 0) << d.name;
  EXPECT_GT(worst.checked, 1000) << d.name;
  char line[240];
  int length = std::snprintf(line, sizeof line, "%s: %ld arguments, at most %.3f ulp (at %a)",
                             d.name, worst.checked, worst.ulps, worst.ulps_at);
  if (d.bound.absolute > 0) {
    length += std::snprintf(line + length, sizeof line - length, ", %.3g absolute (at %a)",
                            worst.absolute, worst.absolute_at);
  }
  if (d.bound.relative > 0) {
    std::snprintf(line + length, sizeof line - length, ", %.3f 2^-53 relative", worst.relative);
  }
  RecordProperty("worst", line);
  std::printf("%s\n", line);
}

std::string domain_name(const testing::TestParamInfo<Domain>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Functions, ElementaryAgainstMpfr, testing::ValuesIn(domains()),
                         domain_name);

// 10^k: correctly rounded for -22 <= k <= 44, each further rounding (a factor 10^22 more, and
// the division for k < -22) within one more ulp; 0 and inf beyond the range.
TEST(Elementary, PowersOfTenAgainstMpfr) {
  for (int k = -340; k <= 320; ++k) {
    Big ten, exact;
    mpfr_set_ui(ten.get(), 10, MPFR_RNDN);
    mpfr_pow_si(exact.get(), ten.get(), k, MPFR_RNDN);
    const double got = el::pow10(k);
    const double nearest = exact.to_double();
    if (std::isinf(nearest) || nearest == 0) {
      EXPECT_EQ(got, nearest) << k;
      continue;
    }
    const int magnitude = k < 0 ? -k : k;
    const int extra = std::max(0, (magnitude - 1) / 22 - (k > 0 ? 1 : 0));
    Big error;
    mpfr_sub_d(error.get(), exact.get(), got, MPFR_RNDN);
    mpfr_abs(error.get(), error.get(), MPFR_RNDN);
    const long ulp_exponent = std::max<long>(mpfr_get_exp(exact.get()) - 53, -1074);
    mpfr_mul_2si(error.get(), error.get(), -ulp_exponent, MPFR_RNDN);
    EXPECT_LE(error.to_double(), 0.5 + extra) << "10^" << k;
    if (extra == 0) {
      EXPECT_EQ(got, nearest) << "10^" << k;
    }
  }
}

#else

TEST(ElementaryAgainstMpfr, WithinTheStatedBound) {
  MISSING_TEST_DATA("MPFR (libmpfr-dev, the reference of these tests)");
}

#endif  // ARI_HAVE_MPFR

TEST(Elementary, SpecialValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (auto f : {el::exp, el::expm1, el::log, el::log1p, el::log10, el::lgamma, el::sinh, el::cosh,
                 el::asinh, el::asin, el::sin}) {
    EXPECT_TRUE(std::isnan(f(nan)));
  }
  EXPECT_EQ(el::exp(kInf), kInf);
  EXPECT_EQ(el::exp(-kInf), 0);
  EXPECT_EQ(el::exp(710), kInf);
  EXPECT_EQ(el::exp(-746), 0);
  EXPECT_EQ(el::expm1(-kInf), -1);
  EXPECT_EQ(el::expm1(kInf), kInf);
  EXPECT_EQ(el::log(0), -kInf);
  EXPECT_EQ(el::log(kInf), kInf);
  EXPECT_TRUE(std::isnan(el::log(-1e-300)));
  EXPECT_EQ(el::log(1), 0);
  EXPECT_EQ(el::log10(0), -kInf);
  EXPECT_EQ(el::log10(kInf), kInf);
  EXPECT_TRUE(std::isnan(el::log10(-1)));
  EXPECT_EQ(el::log1p(-1), -kInf);
  EXPECT_TRUE(std::isnan(el::log1p(-1.5)));
  EXPECT_EQ(el::log1p(kInf), kInf);
  EXPECT_TRUE(std::isnan(el::lgamma(0)));
  EXPECT_TRUE(std::isnan(el::lgamma(-2.5)));
  EXPECT_EQ(el::lgamma(1), 0);
  EXPECT_EQ(el::lgamma(2), 0);
  EXPECT_EQ(el::lgamma(kInf), kInf);
  EXPECT_TRUE(std::isnan(el::asin(1.0000000000000002)));
  EXPECT_TRUE(std::isnan(el::sin(kInf)));
  EXPECT_TRUE(std::isnan(el::sin(std::nextafter(0x1p20 * 1.5707963267948966, kInf))));
  EXPECT_EQ(el::sinh(kInf), kInf);
  EXPECT_EQ(el::sinh(-kInf), -kInf);
  EXPECT_EQ(el::cosh(-kInf), kInf);
  EXPECT_EQ(el::asinh(-kInf), -kInf);
  EXPECT_EQ(std::signbit(el::expm1(-0.0)), true);
  EXPECT_EQ(std::signbit(el::sinh(-0.0)), true);
  EXPECT_EQ(std::signbit(el::asinh(-0.0)), true);
  EXPECT_EQ(std::signbit(el::asin(-0.0)), true);
  // Powers of ten: exact up to 10^22, their logarithms whole.
  double p = 1;
  for (int k = 0; k <= 22; ++k, p *= 10) {
    EXPECT_EQ(el::pow10(k), p) << k;
    EXPECT_EQ(el::log10(p), k) << k;
    EXPECT_EQ(el::pow10(-k), 1 / p) << k;
  }
  EXPECT_EQ(el::pow10(400), kInf);
  EXPECT_EQ(el::pow10(-400), 0);
}

// TwoSum and TwoProduct are exact: the error terms recover the rounding, checked against the
// long double sum and product (exact for doubles whose exponents lie within 11 bits).
TEST(DoubleDouble, ErrorFreeTransformationsAreExact) {
  using Real = long double;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < 10000; ++i) {
    const double a = u(rng), b = u(rng) * 1e-3;
    const fit::DoubleDouble s = fit::two_sum(a, b);
    EXPECT_EQ(static_cast<Real>(s.hi) + s.lo, static_cast<Real>(a) + b);
    EXPECT_EQ(s.hi, a + b);
    const fit::DoubleDouble p = fit::two_product(a, b);
    const Real exact = static_cast<Real>(a) * b;  // 106 bits do not fit 64: compare the rest
    EXPECT_EQ(p.hi, a * b);
    EXPECT_LE(std::fabs(static_cast<Real>(p.hi) + p.lo - exact),
              std::fabs(exact) * std::ldexp(Real(1), -63));
  }
  // Division and square root to about 2^-104.
  const fit::DoubleDouble third = fit::DoubleDouble(1) / fit::DoubleDouble(3);
  EXPECT_LE(std::fabs((static_cast<Real>(third.hi) + third.lo) * 3 - 1), std::ldexp(Real(1), -62));
  const fit::DoubleDouble root = fit::sqrt(fit::DoubleDouble(2));
  EXPECT_LE(std::fabs((static_cast<Real>(root.hi) + root.lo) *
                          (static_cast<Real>(root.hi) + root.lo) -
                      2),
            std::ldexp(Real(1), -61));
}

}  // namespace
