/*
 * Checks Student t quantiles, upper tails and the regularized incomplete beta function against
 * values computed independently in the tests. Quantiles are compared with closed forms at small df
 * and with a series at large df. A round trip from quantile to tail covers the df between them,
 * where no reference formula is used. Arguments outside the domain must come back as NaN rather
 * than as a plausible number.
 */
#include "fit/numeric/student_t.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Quantiles that have closed forms: df = 1 (Cauchy), 2 and 4.
double closed_form_quantile(double p, int df) {
  switch (df) {
    case 1:
      return std::tan(kPi * (p - 0.5));
    case 2:
      return (2 * p - 1) / std::sqrt(2 * p * (1 - p));
    case 4: {
      // At p = 0.975, alpha is 0.0975 and q about 2.927, so the result is 2 * sqrt(1.927), about
      // 2.776.
      double alpha = 4 * p * (1 - p);
      double q = std::cos(std::acos(std::sqrt(alpha)) / 3) / std::sqrt(alpha);
      // alpha is the same for p and 1 - p, so the sign has to come from p itself: 0.025 gives
      // about -2.776.
      return (p < 0.5 ? -2 : 2) * std::sqrt(q - 1);
    }
  }
  // A df without a closed form yields NaN, which fails the EXPECT_NEAR of the caller instead of
  // passing unnoticed.
  return NAN;
}

struct ClosedFormCase {
  double p;
  int df;
};

class StudentTClosedForm : public testing::TestWithParam<ClosedFormCase> {};

TEST_P(StudentTClosedForm, QuantileMatchesTheClosedForm) {
  auto [p, df] = GetParam();
  double expected = closed_form_quantile(p, df);
  // The tolerance is relative; fabs keeps it positive for p below 0.5, where the quantile is
  // negative.
  EXPECT_NEAR(fit::student_t_quantile(p, df), expected, 1e-12 * std::fabs(expected))
      << "p = " << p << ", df = " << df;
}

INSTANTIATE_TEST_SUITE_P(Cases, StudentTClosedForm,
                         testing::Values(ClosedFormCase{0.975, 1}, ClosedFormCase{0.975, 2},
                                         ClosedFormCase{0.975, 4}, ClosedFormCase{0.9, 1},
                                         ClosedFormCase{0.995, 2}, ClosedFormCase{0.9995, 4},
                                         ClosedFormCase{0.6, 4}, ClosedFormCase{0.025, 4},
                                         ClosedFormCase{0.1, 2}));

// For many degrees of freedom the quantile follows the asymptotic expansion in 1/df around the
// normal quantile z; with four terms its error is far below 1e-12 for df >= 1000.
TEST(StudentT, QuantileForLargeDfMatchesTheAsymptoticExpansion) {
  const double z = 1.959963984540054;  // standard normal 0.975 quantile
  for (double df : {1000.0, 10000.0}) {
    double g1 = (std::pow(z, 3) + z) / 4;
    double g2 = (5 * std::pow(z, 5) + 16 * std::pow(z, 3) + 3 * z) / 96;
    double g3 = (3 * std::pow(z, 7) + 19 * std::pow(z, 5) + 17 * std::pow(z, 3) - 15 * z) / 384;
    double g4 = (79 * std::pow(z, 9) + 776 * std::pow(z, 7) + 1482 * std::pow(z, 5) -
                 1920 * std::pow(z, 3) - 945 * z) /
                92160;
    // At df = 1000 the first correction adds about 0.00237 to z and the second about 0.0000028,
    // giving about 1.962339.
    double expected = z + g1 / df + g2 / (df * df) + g3 / std::pow(df, 3) + g4 / std::pow(df, 4);
    EXPECT_NEAR(fit::student_t_quantile(0.975, df), expected, 1e-10 * expected) << "df " << df;
  }
}

TEST(StudentT, TailOfTheQuantileGivesBackTheProbability) {
  for (double df : {1.0, 3.0, 7.0, 12.0, 30.0, 58.0, 250.0}) {
    for (double p : {0.6, 0.9, 0.975, 0.999}) {
      double t = fit::student_t_quantile(p, df);
      EXPECT_NEAR(fit::student_t_upper_tail(t, df), 1 - p, 1e-13) << "df " << df << " p " << p;
      // By symmetry the tail above -t is the whole probability below t: for p = 0.975 the two
      // tails are 0.025 and 0.975.
      EXPECT_NEAR(fit::student_t_upper_tail(-t, df), p, 1e-13) << "df " << df << " p " << p;
    }
  }
}

TEST(StudentT, ArgumentsOutsideTheDomainGiveNaN) {
  EXPECT_TRUE(std::isnan(fit::student_t_quantile(0.975, 0)));
  EXPECT_TRUE(std::isnan(fit::student_t_quantile(0.975, -3)));
  EXPECT_TRUE(std::isnan(fit::student_t_quantile(0, 5)));
  EXPECT_TRUE(std::isnan(fit::student_t_quantile(1, 5)));
  EXPECT_TRUE(std::isnan(fit::student_t_quantile(NAN, 5)));
  // The median is inside the domain and must be exactly 0, with no rounding left over.
  EXPECT_EQ(fit::student_t_quantile(0.5, 5), 0);
  EXPECT_TRUE(std::isnan(fit::regularized_incomplete_beta(0, 1, 0.5, 0.5)));
  // Here x and y still add up to 1, so it is the range of x that must be rejected, not the sum.
  EXPECT_TRUE(std::isnan(fit::regularized_incomplete_beta(1, 1, 1.5, -0.5)));
}

// Special cases of I_x(a, b) with elementary forms, on both sides of the point where the
// evaluation switches to the symmetric continued fraction.
TEST(IncompleteBeta, MatchesElementaryForms) {
  for (double x : {1e-6, 0.05, 0.3, 0.5, 0.7, 0.95, 0.999999}) {
    double y = 1 - x;
    for (double a : {0.5, 2.0, 7.5}) {
      EXPECT_NEAR(fit::regularized_incomplete_beta(a, 1, x, y), std::pow(x, a), 1e-14)
          << "I_x(a,1), x " << x << " a " << a;
      EXPECT_NEAR(fit::regularized_incomplete_beta(1, a, x, y), 1 - std::pow(y, a), 1e-14)
          << "I_x(1,b), x " << x << " b " << a;
      // Swapping a with b and x with y gives the complement, so the two calls must add up to 1
      // even though 3.25 has no elementary form here.
      double sum = fit::regularized_incomplete_beta(a, 3.25, x, y) +
                   fit::regularized_incomplete_beta(3.25, a, y, x);
      EXPECT_NEAR(sum, 1, 1e-14) << "symmetry, x " << x << " a " << a;
    }
    // 2/pi asin(sqrt(x)), written with the smaller of x and y for an accurate reference.
    double arcsine = x <= 0.5 ? 2 / kPi * std::asin(std::sqrt(x))
                              : 1 - 2 / kPi * std::asin(std::sqrt(y));
    EXPECT_NEAR(fit::regularized_incomplete_beta(0.5, 0.5, x, y), arcsine, 1e-14)
        << "I_x(1/2,1/2), x " << x;
  }
}

}  // namespace
