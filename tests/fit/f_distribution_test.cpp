#include "fit/numeric/f_distribution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// P(F(df_num, d) > f) in long double where the beta function I_x(d/2, df_num/2),
// x = d / (d + df_num f), has a closed form: for df_num = 2, I_x(a, 1) = x^a, so that
// P = (1 + 2f/d)^(-d/2); for df_num = 4, I_x(a, 2) = x^a (1 + a (1 - x)); for df_num = 1, F is the
// square of Student's t with d degrees of freedom: P = (2/pi) atan(1/sqrt(f)) for d = 1 (Cauchy),
// 1 - sqrt(f / (2 + f)) for d = 2.
long double closed_form_tail(int df_num, long double f, long double d) {
  const long double pi = 3.141592653589793238462643383279503L;
  if (df_num == 1) {
    return d == 1 ? 2 / pi * std::atan(1 / std::sqrt(f)) : 1 - std::sqrt(f / (2 + f));
  }
  const long double x_a = std::pow(1 + df_num * f / d, -d / 2);
  if (df_num == 2) return x_a;
  return x_a * (1 + d / 2 * (df_num * f / (d + df_num * f)));
}

struct TailCase {
  int df_num;
  std::vector<double> df_den;
};

class FTail : public testing::TestWithParam<TailCase> {};

TEST_P(FTail, MatchesTheClosedForm) {
  const TailCase& c = GetParam();
  for (double d : c.df_den) {
    for (double f : {1e-6, 0.01, 0.5, 1.0, 3.0, 10.0, 50.0, 1e3, 1e6}) {
      const long double expected = closed_form_tail(c.df_num, f, d);
      const double p = fit::f_upper_tail(f, c.df_num, d);
      // Relative, down to where the tail leaves the range of doubles.
      EXPECT_LE(std::fabs(p - expected), 1e-13L * expected + 1e-300L)
          << "F(" << c.df_num << ", " << d << ") > " << f << ": " << p << " against "
          << static_cast<double>(expected);
    }
  }
}

// df_num = 2 is the test of two series: the denominator's degrees of freedom n_base + n_other - 4
// from 2 points over the parameters to the hundreds of thousands of a large file.
INSTANTIATE_TEST_SUITE_P(Cases, FTail,
                         testing::Values(TailCase{2, {1, 2, 3.5, 7, 40, 1000, 2.5e5}},
                                         TailCase{4, {1, 2.5, 9, 120, 2.5e5}},
                                         TailCase{1, {1, 2}}));

TEST(FDistribution, EndsAndArgumentsOutsideTheDomain) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(fit::f_upper_tail(0, 2, 5), 1);
  EXPECT_EQ(fit::f_upper_tail(-3, 2, 5), 1);
  EXPECT_EQ(fit::f_upper_tail(kInf, 2, 5), 0);
  EXPECT_EQ(fit::f_upper_tail(1e308, 2, 5), 0);
  EXPECT_TRUE(std::isnan(fit::f_upper_tail(kNaN, 2, 5)));
  EXPECT_TRUE(std::isnan(fit::f_upper_tail(1, 0, 5)));
  EXPECT_TRUE(std::isnan(fit::f_upper_tail(1, 2, 0)));
  EXPECT_TRUE(std::isnan(fit::f_upper_tail(1, 2, -1)));
}

}  // namespace
