// The figures of fits where double sums would lose their digits, against the independent fit of
// reference_fit.h: fits nearly exact, and the stated tolerance (a relative 1e-10) of every
// figure there.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fit/fitter.h"
#include "fit/report/report.h"
#include "tests/fit/block_figures.h"
#include "tests/fit/reference_fit.h"

namespace {

using fit::FitStatus;
using fit::Point;
using fit_test::reference_fit;
using fit_test::relative_error;
using fit_test::ReferenceFit;
using fit_test::sum_of_y_squares;
using fit_test::Wide;

constexpr double kTolerance = 1e-10;

// ln 2 in two parts: with b1 = ln 2 and integer x, 1 - exp(-b1 x) = 1 - 2^-x exactly.
const Wide kLn2(0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56);

// y = a (1 - 2^-x) at x = 1 ... 12, exactly on the curve with b1 = ln 2 (a a small integer
// times a power of two keeps them exact), each y then moved by a relative `relative` times a
// pattern of signs and sizes; and the point (0, 0).
std::vector<Point> on_the_curve(double a, double relative) {
  std::vector<Point> points;
  for (int x = 1; x <= 12; ++x) {
    const double y = a * (1 - std::ldexp(1.0, -x));
    const double pattern = ((x * 7) % 11 - 5) / 5.0;
    points.push_back({static_cast<double>(x), y + y * relative * pattern});
  }
  points.push_back({0, 0});
  return points;
}

// Every figure of the fit against the reference, each to the tolerance.
void expect_figures_match(const std::vector<Point>& points, const ReferenceFit& ref,
                          const std::string& name) {
  ASSERT_TRUE(ref.converged) << name;
  const fit::FitResult r = fit::fit_exponential_rise(points);
  ASSERT_EQ(r.status, FitStatus::kOk) << name << ": " << fit::status_text(r.status);
  const fit::Estimates& e = *r.estimates;
  const fit::Uncertainty& u = *e.errors;
  const double n2 = static_cast<double>(points.size()) - 2;
  EXPECT_LE(relative_error(e.a, ref.a.value()), kTolerance) << name << " a " << e.a;
  EXPECT_LE(relative_error(e.b1, ref.b1.value()), kTolerance) << name << " b1 " << e.b1;
  EXPECT_LE(relative_error(e.sse, ref.sse.value()), kTolerance)
      << name << " sse " << e.sse << " reference " << ref.sse.value();
  EXPECT_LE(relative_error(u.se_a, ref.se_a), kTolerance) << name << " se_a " << u.se_a;
  EXPECT_LE(relative_error(u.se_b1, ref.se_b1), kTolerance) << name << " se_b1 " << u.se_b1;
  EXPECT_LE(relative_error(u.residual_se, std::sqrt(ref.sse.value() / n2)), kTolerance) << name;
  EXPECT_LE(relative_error(u.a_hi, ref.a.value() + e.t_quantile * ref.se_a), kTolerance) << name;
  EXPECT_LE(relative_error(u.b1_lo, ref.b1.value() - e.t_quantile * ref.se_b1), kTolerance) << name;
  EXPECT_LE(std::fabs(e.corr_a_b1 - ref.corr), kTolerance) << name;
}

// Points a hair off the curve: the sum of squares from 1e-22 to 1e-16 of sum(y^2), where the
// residuals y - a g are what is left once the digits of y cancel.
TEST(NearlyExactFit, EveryFigureMatchesTheReference) {
  for (double a : {1.0, 45.0, 0.375}) {
    for (double relative : {1e-11, 1e-10, 1e-9, 1e-8}) {
      const std::vector<Point> points = on_the_curve(a, relative);
      const ReferenceFit ref = reference_fit(points, a, kLn2);
      std::ostringstream name_stream;
      name_stream << "a " << a << " moved " << relative;
      const std::string name = name_stream.str();
      ASSERT_LT(ref.sse.value(), 1e-15 * sum_of_y_squares(points)) << name;
      expect_figures_match(points, ref, name);
    }
  }
}

// Exactly on the curve: no error estimate, whatever the scale.
TEST(NearlyExactFit, PointsOnTheCurveStayAnExactFit) {
  for (double a : {1.0, 45.0, 0x1p-600, 0x1p600}) {
    const fit::FitResult r = fit::fit_exponential_rise(on_the_curve(a, 0));
    ASSERT_EQ(r.status, FitStatus::kOkExactFit) << a << ": " << fit::status_text(r.status);
    EXPECT_LE(relative_error(r.estimates->a, a), 1e-15);
    EXPECT_LE(relative_error(r.estimates->b1, kLn2.value()), 1e-15);
    EXPECT_FALSE(r.estimates->errors.has_value());
  }
}

// Nearly straight lines: b1 x from 1e-5 to 1e-3, so that a and b1 move together (corr within
// 1e-9 to 1e-6 of -1) and the optimum and the inverse of J'J cancel many digits. The points
// lie a relative `noise` off the curve.
std::vector<Point> nearly_straight(double a, double b1, double noise) {
  std::vector<Point> points;
  for (int i = 1; i <= 10; ++i) {
    const double x = 97.0 * i + 13.0 * (i % 3);
    const double y = -a * std::expm1(-b1 * x);
    points.push_back({x, y * (1 + noise * (((i * 5) % 7) - 3) / 3.0)});
  }
  points.push_back({0, 0});
  return points;
}

TEST(NearlySingularFit, EveryFigureMatchesTheReference) {
  struct Case {
    double a, b1, noise;
  };
  for (Case c :
       {Case{2e5, 1e-8, 1e-3}, Case{5e4, 4e-8, 1e-4}, Case{1e4, 2e-7, 1e-3}, Case{3e3, 1e-6, 1e-4},
        Case{1e3, 3e-6, 1e-3}, Case{2e6, 1e-9, 1e-4}, Case{1e7, 2e-10, 1e-3}}) {
    const std::vector<Point> points = nearly_straight(c.a, c.b1, c.noise);
    // Newton's method from where the fit ends: only the basin is taken from it, the optimum is
    // the reference's own.
    const fit::FitResult r = fit::fit_exponential_rise(points);
    ASSERT_TRUE(r.estimates.has_value()) << fit::status_text(r.status);
    const ReferenceFit ref = reference_fit(points, r.estimates->a, r.estimates->b1);
    std::ostringstream name;
    name.precision(12);
    name << "a " << c.a << " b1 " << c.b1 << " noise " << c.noise << " corr " << ref.corr;
    expect_figures_match(points, ref, name.str());
  }
}

// A fit whose sum of squares, in the data's units, lies below the smallest double of full
// precision: never shown as the 0 or the few digits it rounds to, while every other figure is
// that of the same shape at ordinary scale (y times a power of two, which is exact).
TEST(SumOfSquaresBelowRange, IsSaidSoAndTheOtherFiguresStay) {
  const std::vector<Point> ordinary = on_the_curve(45, 1e-3);
  const fit::FitResult o = fit::fit_exponential_rise(ordinary);
  ASSERT_EQ(o.status, FitStatus::kOk) << fit::status_text(o.status);
  for (int k : {-500, -520, -540, -560}) {
    std::vector<Point> points;
    for (const Point& p : ordinary) points.push_back({p.x, std::ldexp(p.y, k)});
    const fit::FitResult r = fit::fit_exponential_rise(points);
    const bool below = std::ldexp(o.estimates->sse, 2 * k) < 0x1p-1022;
    ASSERT_EQ(r.status, below ? FitStatus::kOkSumOfSquaresBelowRange : FitStatus::kOk)
        << k << ": " << fit::status_text(r.status);
    const fit::Estimates& e = *r.estimates;
    EXPECT_EQ(e.a, std::ldexp(o.estimates->a, k)) << k;
    EXPECT_EQ(e.b1, o.estimates->b1) << k;
    EXPECT_EQ(e.errors->se_a, std::ldexp(o.estimates->errors->se_a, k)) << k;
    EXPECT_EQ(e.errors->residual_se, std::ldexp(o.estimates->errors->residual_se, k)) << k;
    fit::Block block;
    block.number = block.lead = block.ordinal = 1;
    block.points = points;
    const std::vector<fit::Block> blocks{block};
    const std::vector<fit::FitResult> fits{r};
    const std::optional<std::string> csv = fit::format_csv(blocks, fits);
    ASSERT_TRUE(csv.has_value());
    // The row's 12th field, the sum of squares: empty below the range, never 0.
    std::string row = csv->substr(csv->find('\n') + 1);
    for (int field = 1; field < 12; ++field) row = row.substr(row.find(',') + 1);
    const std::string sse = row.substr(0, row.find(','));
    if (below) {
      EXPECT_EQ(sse, "") << k;
    } else {
      EXPECT_NE(std::strtod(sse.c_str(), nullptr), 0) << k;
    }
  }
}

}  // namespace
