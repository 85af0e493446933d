#include "fit/numeric/elementary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fit/numeric/double_double.h"

namespace {

namespace el = fit::elementary;
using Real = long double;  // the reference: 64 bits of significand, 2^-11 ulp of a double

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMinNormal = std::numeric_limits<double>::min();
constexpr double kMinSubnormal = std::numeric_limits<double>::denorm_min();

// The error of `got` in ulps of the double nearest the reference (the smallest subnormal's ulp
// below the normal range).
double ulp_error(double got, Real reference) {
  const Real magnitude = std::fabs(reference);
  int exponent = 0;
  std::frexp(static_cast<double>(magnitude), &exponent);
  const Real ulp = std::max<Real>(std::ldexp(Real(1), exponent - 53), Real(kMinSubnormal));
  return static_cast<double>(std::fabs(static_cast<Real>(got) - reference) / ulp);
}

struct Function {
  const char* name;
  std::function<double(double)> ours;
  std::function<Real(Real)> reference;
  double bound;  // ulp, as stated at the declaration
  std::vector<double> edges;
  double lo, hi;  // random arguments, uniform in this range ...
  bool log_uniform;  // ... or uniform in log|x| between lo and hi (> 0), both signs
};

std::vector<Function> functions() {
  const double kOverflow = 709.782712893384;
  const double kUnderflow = -745.1332191019411;
  return {
      {"exp", el::exp, [](Real x) { return std::exp(x); }, 1,
       {0, -0.0, 1, -1, 1e-300, -1e-300, 0x1p-1074, 0.34657359027997264, -0.34657359027997264,
        kOverflow, kOverflow - 1e-12, -708.39641853226408, kUnderflow + 1e-9, -744, -740, 700,
        1e-8, -1e-8, 0.5, 2.5, 25, -25},
       -745, 709.78, false},
      {"expm1", el::expm1, [](Real x) { return std::expm1(x); }, 1.5,
       {0, 1e-300, -1e-300, 0x1p-1074, 0x1p-1022, 1e-17, -1e-17, 1e-8, -1e-8, 0.34657359027997264,
        -0.34657359027997264, 0.35, -0.35, -0.7, -1, -5, -36, -37.9, -38, -40, -700, 1, 30, 36.8,
        37.5, 52 * 0.6931471805599453, 700, kOverflow - 1e-12},
       -40, 40, false},
      {"log", el::log, [](Real x) { return std::log(x); }, 1.5,
       {1, 1 + 0x1p-52, 1 - 0x1p-53, 0.9999, 1.0001, 0.7071067811865476, 1.414213562373095, 2, 0.5,
        10, 1e-300, kMinNormal, kMinNormal * 0.75, 0x1p-1074, 0x1p-1060, 1e300,
        std::numeric_limits<double>::max()},
       1e-310, 1e308, true},
      {"log1p", el::log1p, [](Real x) { return std::log1p(x); }, 1.5,
       {0, 1e-300, -1e-300, 0x1p-1074, 1e-17, -1e-17, 1e-8, -1e-8, -0.2928932188134524,
        -0.29289321881345243, 0.4142135623730951, 0.41421356237309503, -0.5, -0.9, -0.999999,
        -1 + 0x1p-53, 1, 3, 1e15, 1e300, std::numeric_limits<double>::max()},
       -0.99, 100, false},
      {"log10", el::log10, [](Real x) { return std::log10(x); }, 2,
       {1, 10, 100, 1000, 1e22, 1e-3, 0.1, 1e-300, 0x1p-1074, 1e300, 2, 5, 0.3},
       1e-300, 1e300, true},
      {"lgamma", el::lgamma, [](Real x) { return std::lgamma(x); }, 4,
       {0x1p-1074, 1e-300, 1e-20, 12, 12.5, 100, 1e5, 1e15, 1e300}, 12, 1e300, true},
      {"sinh", el::sinh, [](Real x) { return std::sinh(x); }, 2,
       {0, 1e-300, -1e-300, 0x1p-1074, 0x1p-27, 1e-8, -1e-8, 0.3, -0.3, 1, 21.99, 22, -22, 100,
        708.9, 709.5, -710, 710.4},
       -50, 50, false},
      {"cosh", el::cosh, [](Real x) { return std::cosh(x); }, 2,
       {0, 1e-300, 1e-8, 0.3, -0.3, 1, 21.99, 22, -22, 100, 708.9, 709.5, -710, 710.4}, -50, 50,
       false},
      {"asinh", el::asinh, [](Real x) { return std::asinh(x); }, 2,
       {0, 1e-300, -1e-300, 0x1p-1074, 0x1p-28, 1e-8, 0.5, -0.5, 1, 2, 2.0000000000000004, 10,
        0x1p28, 0x1p29, 1e300, -1e300, std::numeric_limits<double>::max()},
       1e-20, 1e300, true},
      {"asin", el::asin, [](Real x) { return std::asin(x); }, 2.5,
       {0, 1e-300, -1e-300, 0x1p-1074, 1e-8, 0.5, 0.5000000000000001, 0.4999999999999999, 0.9,
        0.99999999, 1, -1, 1 - 0x1p-53},
       -1, 1, false},
      {"sin", el::sin, [](Real x) { return std::sin(x); }, 1.5,
       {0, 1e-300, -1e-300, 0x1p-1074, 1e-8, 0.7853981633974483, 0.7853981633974484, 1,
        1.5707963267948966, 3, 3.141592653589793, -2, 10, 100, 1000, 1e5},
       -10, 10, false},
  };
}

std::vector<double> arguments(const Function& f) {
  std::vector<double> xs = f.edges;
  std::mt19937_64 rng(20261215);
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 0; i < 20000; ++i) {
    if (f.log_uniform) {
      const double l = std::log(f.lo) + u(rng) * (std::log(f.hi) - std::log(f.lo));
      xs.push_back(std::exp(l));
    } else {
      xs.push_back(f.lo + u(rng) * (f.hi - f.lo));
    }
  }
  return xs;
}

// Every function within its stated bound over its edges and 20,000 random arguments.
TEST(Elementary, WithinTheStatedErrorBound) {
  for (const Function& f : functions()) {
    double worst = 0, worst_at = 0;
    for (double x : arguments(f)) {
      const Real reference = f.reference(static_cast<Real>(x));
      const double got = f.ours(x);
      if (std::isinf(reference) || std::fabs(reference) > std::numeric_limits<double>::max()) {
        EXPECT_EQ(got, reference > 0 ? kInf : -kInf) << f.name << "(" << x << ")";
        continue;
      }
      const double err = ulp_error(got, reference);
      if (!(err <= worst)) {
        worst = err;
        worst_at = x;
      }
    }
    char line[160];
    std::snprintf(line, sizeof line, "%s: %.3f ulp at %.17g", f.name, worst, worst_at);
    RecordProperty(f.name, line);
    std::printf("%s\n", line);
    EXPECT_LE(worst, f.bound) << line;
  }
}

// lgamma below 12, where only an absolute bound holds (its zeros at 1 and 2), on a fine grid
// that holds the arguments the t quantiles take (halves and wholes).
TEST(Elementary, LgammaAbsoluteErrorBelowTwelve) {
  double worst = 0;
  std::vector<double> xs;
  for (int i = 1; i <= 2400; ++i) xs.push_back(i / 200.0);
  for (double x : {1 - 1e-9, 1 + 1e-9, 2 - 1e-9, 2 + 1e-9, 1e-5, 0.25}) xs.push_back(x);
  for (double x : xs) {
    const Real reference = std::lgamma(static_cast<Real>(x));
    const double err = static_cast<double>(std::fabs(el::lgamma(x) - reference));
    EXPECT_LE(err, 1e-14) << "lgamma(" << x << ")";
    worst = std::max(worst, err);
  }
  std::printf("lgamma below 12: largest absolute error %.3g\n", worst);
}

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
  EXPECT_EQ(el::log1p(-1), -kInf);
  EXPECT_TRUE(std::isnan(el::log1p(-1.5)));
  EXPECT_EQ(el::log1p(kInf), kInf);
  EXPECT_TRUE(std::isnan(el::lgamma(0)));
  EXPECT_TRUE(std::isnan(el::lgamma(-2.5)));
  EXPECT_EQ(el::lgamma(1), 0);
  EXPECT_EQ(el::lgamma(2), 0);
  EXPECT_TRUE(std::isnan(el::asin(1.0000000000000002)));
  EXPECT_TRUE(std::isnan(el::sin(kInf)));
  EXPECT_EQ(el::sinh(kInf), kInf);
  EXPECT_EQ(el::sinh(-kInf), -kInf);
  EXPECT_EQ(el::asinh(-kInf), -kInf);
  EXPECT_EQ(std::signbit(el::expm1(-0.0)), true);
  EXPECT_EQ(std::signbit(el::sinh(-0.0)), true);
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
  EXPECT_LE(std::fabs((static_cast<Real>(root.hi) + root.lo) * (static_cast<Real>(root.hi) + root.lo) - 2),
            std::ldexp(Real(1), -61));
}

}  // namespace
