// Two series compared lead by lead: the pooled fit against the dense reference, the F test
// against independent evaluations and R's anova(), the adjustments over the leads, the
// differences' limits by hand, and why a lead is not compared.
#include "fit/compare/series_comparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "fit/compare/x_overlap.h"
#include "fit/fitter.h"
#include "fit/input/leads.h"
#include "tests/fit/dense_reference.h"
#include "tests/fit/hard_blocks.h"

namespace {

using fit::ComparisonStatus;
using fit::LeadComparison;
using fit::Point;

// Blocks of one file and their fits, as the command hands them to compare_series.
struct File {
  std::vector<fit::Block> blocks;
  std::vector<fit::FitResult> fits;

  File& add(int number, std::vector<Point> points) {
    fit::Block block;
    block.number = number;
    block.lead = fit::lead_of_block(number);
    block.points = std::move(points);
    fits.push_back(fit::fit_exponential_rise(block.points));
    blocks.push_back(std::move(block));
    return *this;
  }
  fit::Series series() const { return {blocks, fits}; }
};

std::vector<Point> joined(const std::vector<Point>& a, const std::vector<Point>& b) {
  std::vector<Point> both = a;
  both.insert(both.end(), b.begin(), b.end());
  return both;
}

// The one comparison of two single-block files.
LeadComparison compare_pair(const std::vector<Point>& base, const std::vector<Point>& other) {
  File b, o;
  b.add(1, base);
  o.add(1, other);
  std::vector<LeadComparison> all = fit::compare_series(b.series(), o.series());
  EXPECT_EQ(all.size(), 1u);
  return all.empty() ? LeadComparison{} : all[0];
}

// Pairs of the generator's hard blocks (two basins, noise as large as the signal, curving
// upward): the pooled fit must reach the dense reference's lowest sum of squares of both blocks'
// points, or name a limit as low, as a single fit must.
TEST(SeriesComparison, PooledFitReachesTheDenseReference) {
  fit_test::BlockMaker maker(20261216);
  int short_of_optimum = 0;
  int pooled = 0;
  int singular = 0;
  for (int kind = 0; kind < 4; ++kind) {
    for (int i = 0; i < 30; ++i) {
      const std::vector<Point> base = maker.make(kind);
      const std::vector<Point> other = maker.make((kind + i) % 4);
      const LeadComparison c = compare_pair(base, other);
      if (!c.pooled) continue;
      // As for one block: an optimum where a and b1 move together to rounding is singular (the
      // polish says so), with no sum of squares to compare.
      if (c.pooled->status == fit::FitStatus::kSingular) {
        ++singular;
        continue;
      }
      ++pooled;
      const std::vector<Point> both = joined(base, other);
      const fit_test::Reference ref = fit_test::dense_reference(both);
      long double syy = 0;
      for (const Point& p : both) syy += static_cast<long double>(p.y) * p.y;
      const long double reached = fit_test::reached_sse(both, *c.pooled, ref);
      if (reached > ref.lowest * (1 + 1e-9L) + 1e-24L * syy) {
        ++short_of_optimum;
        ADD_FAILURE() << "kind " << kind << " pair " << i << ": "
                      << fit::status_text(c.pooled->status) << ", sse "
                      << static_cast<double>(reached) << " against "
                      << static_cast<double>(ref.lowest);
      }
    }
  }
  EXPECT_EQ(short_of_optimum, 0);
  EXPECT_GT(pooled, 80);  // most pairs have both fits, and so a pooled fit
  EXPECT_LT(singular, 3);
}

// Small blocks as ari writes them (six points, the (0,0) last). For each: the F and p that R's
// anova() gives for the two nested nls models, and the sums of squares of the dense reference
// with F and p from them in long double, p by the closed form of F(2, d):
// P(F > f) = (1 + 2f/d)^(-d/2).
//
// The R figures were made with R 4.2.2, once, by
//   d <- data.frame(x = c(base x, other x), y = c(base y, other y),
//                   g = factor(c(rep(1, n_base), rep(2, n_other))))
//   ctl <- nls.control(maxiter = 1000, tol = 1e-6, minFactor = 1e-12)
//   one <- nls(y ~ a * (1 - exp(-b1 * x)), data = d, start = list(a = 80, b1 = 0.01),
//              control = ctl)
//   two <- nls(y ~ a[g] * (1 - exp(-b1[g] * x)), data = d,
//              start = list(a = c(80, 80), b1 = c(0.01, 0.01)), control = ctl)
//   t <- anova(one, two); sprintf("%.17g", c(t$`F value`[2], t$`Pr(>F)`[2]))
// nls stops at a relative offset of 1e-6, where the sums of squares, quadratic about the
// optimum, agree with the optimum's to some 1e-11: hence the tolerance of 1e-8 on R's figures.
struct AnovaCase {
  const char* name;
  std::vector<Point> base;
  std::vector<Point> other;
  double r_f;
  double r_p;
};

class ExtraSumOfSquares : public testing::TestWithParam<AnovaCase> {};

TEST_P(ExtraSumOfSquares, MatchesTheReferenceAndR) {
  const AnovaCase& c = GetParam();
  const LeadComparison comparison = compare_pair(c.base, c.other);
  ASSERT_EQ(comparison.status, ComparisonStatus::kCompared)
      << fit::comparison_status_text(comparison);
  const fit::FTest& test = *comparison.test;
  const long double d = static_cast<long double>(c.base.size() + c.other.size() - 4);
  EXPECT_EQ(test.df_num, 2);
  EXPECT_EQ(test.df_den, static_cast<int>(d));

  const long double s_base = fit_test::dense_reference(c.base).lowest;
  const long double s_other = fit_test::dense_reference(c.other).lowest;
  const long double s_pooled = fit_test::dense_reference(joined(c.base, c.other)).lowest;
  const long double f = ((s_pooled - s_base - s_other) / 2) / ((s_base + s_other) / d);
  const long double p = std::pow(1 + 2 * f / d, -d / 2);
  EXPECT_LE(std::fabs(test.f - f), 1e-10L * f) << test.f << " against " << static_cast<double>(f);
  EXPECT_LE(std::fabs(test.p - p), 1e-9L * p) << test.p << " against " << static_cast<double>(p);
  // p from the F given, to the last digits: the tail itself, apart from the sums.
  const long double p_of_f = std::pow(1 + 2 * static_cast<long double>(test.f) / d, -d / 2);
  EXPECT_LE(std::fabs(test.p - p_of_f), 1e-14L * p_of_f);

  EXPECT_NEAR(test.f, c.r_f, 1e-8 * c.r_f);
  EXPECT_NEAR(test.p, c.r_p, 1e-8 * c.r_p);
}

INSTANTIATE_TEST_SUITE_P(
    SmallBlocks, ExtraSumOfSquares,
    testing::Values(
        AnovaCase{"a_lower_after",
                  {{606, 93}, {406, 88}, {206, 72}, {106, 50}, {56, 32}, {0, 0}},
                  {{606, 80}, {406, 77}, {206, 66}, {106, 49}, {56, 30}, {0, 0}},
                  166.30194998778308,
                  3.0434171413349616e-07},
        AnovaCase{"alike",
                  {{600, 61}, {420, 58}, {300, 52}, {180, 41}, {90, 26}, {0, 0}},
                  {{600, 63}, {420, 57}, {300, 53}, {180, 40}, {90, 27}, {0, 0}},
                  0.47316575995885324,
                  0.63941084444673413},
        AnovaCase{
            "eight_points_against_five",
            {{700, 101}, {550, 99}, {400, 93}, {300, 84}, {200, 71}, {120, 52}, {60, 30}, {0, 0}},
            {{500, 70}, {350, 68}, {220, 60}, {110, 41}, {0, 0}},
            1434.3156139537,
            5.3509780869529444e-12}),
    [](const testing::TestParamInfo<AnovaCase>& info) { return std::string(info.param.name); });

TEST(ExtraSumOfSquaresTest, EdgeCases) {
  // S_pooled 30, S_base 4, S_other 6, 6 + 8 points: F = (20 / 2) / (10 / 10) = 10, and
  // P(F(2, 10) > 10) = 3^-5.
  std::optional<fit::FTest> t = fit::extra_sum_of_squares_test(30, 4, 6, 6, 8);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->f, 10);
  EXPECT_EQ(t->df_num, 2);
  EXPECT_EQ(t->df_den, 10);
  EXPECT_NEAR(t->p, 1.0 / 243, 1e-15);
  // A pooled optimum below the two by rounding: F is 0, p is 1.
  t = fit::extra_sum_of_squares_test(10 - 1e-14, 4, 6, 6, 8);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->f, 0);
  EXPECT_EQ(t->p, 1);
  // No residual variance: no test.
  EXPECT_FALSE(fit::extra_sum_of_squares_test(5, 0, 0, 6, 8));
  EXPECT_FALSE(fit::extra_sum_of_squares_test(5, 1e-310, 1e-310, 6, 8));
  // An F beyond the range of numbers.
  EXPECT_FALSE(fit::extra_sum_of_squares_test(1e300, 1e-300, 1e-300, 6, 8));
  // Fewer than 1 degree of freedom left.
  EXPECT_FALSE(fit::extra_sum_of_squares_test(30, 4, 6, 2, 2));
}

// The limits of a difference worked out by hand. Base: se 1 with n = 4 (2 degrees of freedom);
// other: se sqrt(0.5) with n = 6 (4): unequal variances whose Welch-Satterthwaite degrees of
// freedom are whole, (1 + 0.5)^2 / (1/2 + 0.25/4) = 4, where t(0.975, 4) has a closed form. The
// same at the ends of the range of numbers, where the squares of the errors would underflow or
// overflow.
TEST(WelchDifference, LimitsByHandWithUnequalVariances) {
  const double alpha = 4 * 0.975 * 0.025;
  const double t4 = 2 * std::sqrt(std::cos(std::acos(std::sqrt(alpha)) / 3) / std::sqrt(alpha) - 1);
  for (double scale : {1.0, 1e-200, 1e200}) {
    const fit::SeriesEstimate base{10 * scale, 1 * scale, 4};
    const fit::SeriesEstimate other{13 * scale, std::sqrt(0.5) * scale, 6};
    std::optional<fit::Difference> d = fit::welch_difference(base, other);
    ASSERT_TRUE(d && d->limits) << scale;
    EXPECT_DOUBLE_EQ(d->value, 3 * scale);
    EXPECT_NEAR(d->limits->df, 4, 1e-13) << scale;
    EXPECT_NEAR(d->limits->lo, (3 - t4 * std::sqrt(1.5)) * scale, 1e-12 * scale) << scale;
    EXPECT_NEAR(d->limits->hi, (3 + t4 * std::sqrt(1.5)) * scale, 1e-12 * scale) << scale;
  }
  // One error 0 (its fit's residuals underflowed): the other's alone, with its own degrees of
  // freedom.
  std::optional<fit::Difference> d = fit::welch_difference({2, 0.0, 9}, {5, 2.0, 6});
  ASSERT_TRUE(d && d->limits);
  EXPECT_NEAR(d->limits->df, 4, 1e-13);
  EXPECT_NEAR(d->limits->hi, 3 + t4 * 2, 1e-12);
}

TEST(WelchDifference, NoLimitsWithoutTwoErrors) {
  struct Case {
    const char* name;
    fit::SeriesEstimate base, other;
  };
  for (const Case& c : {Case{"an exact fit", {1, std::nullopt, 6}, {2, 0.5, 6}},
                        Case{"both errors 0", {1, 0.0, 6}, {2, 0.0, 6}},
                        Case{"no degree of freedom", {1, 0.5, 2}, {2, 0.5, 6}}}) {
    std::optional<fit::Difference> d = fit::welch_difference(c.base, c.other);
    ASSERT_TRUE(d.has_value()) << c.name;
    EXPECT_EQ(d->value, 1) << c.name;
    EXPECT_FALSE(d->limits.has_value()) << c.name;
  }
  EXPECT_FALSE(fit::welch_difference({-1e308, 1.0, 6}, {1e308, 1.0, 6}).has_value());
}

TEST(XOverlap, BarelyWhereLessThanAQuarterIsShared) {
  auto xs = [](std::vector<double> values) {
    std::vector<Point> points;
    for (double x : values) points.push_back({x, 1});
    return points;
  };
  struct Case {
    std::vector<double> a, b;
    bool barely;
  };
  for (const Case& c : {Case{{600, 300, 0}, {606, 250, 0}, false},
                        Case{{600, 300, 0}, {140, 60, 0}, true},     // 140 of 600
                        Case{{600, 300, 0}, {160, 60, 0}, false},    // 160 of 600
                        Case{{600, 400, 0}, {-500, -100, 0}, true},  // 0 of 1100
                        Case{{1e308, 0}, {-1e308, 0}, true}}) {
    EXPECT_EQ(fit::x_ranges_barely_overlap(xs(c.a), xs(c.b)), c.barely) << c.a[0] << " " << c.b[0];
    EXPECT_EQ(fit::x_ranges_barely_overlap(xs(c.b), xs(c.a)), c.barely) << c.a[0] << " " << c.b[0];
  }
}

// A restitution series of six points as ari writes them, with a deterministic disturbance.
std::vector<Point> series(double a, double b1, int seed, double noise = 1.5) {
  std::vector<Point> points;
  int k = 0;
  for (double x : {600.0, 400.0, 300.0, 200.0, 100.0, 50.0}) {
    const double wobble = ((seed * 31 + ++k * 17) % 7 - 3) * noise / 3;
    points.push_back({x, std::round(-a * std::expm1(-b1 * x) + wobble)});
  }
  points.push_back({0, 0});
  return points;
}

std::vector<Point> scaled(std::vector<Point> points, double y_scale) {
  for (Point& p : points) p.y *= y_scale;
  return points;
}

// Points on the curve itself: a fit exact to rounding.
std::vector<Point> exact(double a, double b1) {
  std::vector<Point> points;
  for (double x : {500.0, 300.0, 150.0, 60.0}) points.push_back({x, -a * std::expm1(-b1 * x)});
  points.push_back({0, 0});
  return points;
}

// Why a lead is not compared, or compared without a test, as the status says it.
struct StatusCase {
  const char* name;
  std::optional<std::vector<Point>> base;  // none: the file has no block of the lead
  std::optional<std::vector<Point>> other;
  ComparisonStatus status;
  const char* text;
  bool differences;  // d_a and d_b1 are given
};

class WhyNotCompared : public testing::TestWithParam<StatusCase> {};

TEST_P(WhyNotCompared, StatusSaysWhy) {
  const StatusCase& c = GetParam();
  File b, o;
  if (c.base) b.add(5, *c.base);
  if (c.other) o.add(5, *c.other);
  const std::vector<LeadComparison> all = fit::compare_series(b.series(), o.series());
  ASSERT_EQ(all.size(), 1u);
  const LeadComparison& l = all[0];
  EXPECT_EQ(l.lead, 5);
  EXPECT_EQ(l.status, c.status);
  EXPECT_EQ(fit::comparison_status_text(l), c.text);
  EXPECT_EQ(fit::comparison_status_text(l).find(','), std::string::npos);
  EXPECT_EQ(l.d_a.has_value(), c.differences);
  EXPECT_EQ(l.d_b1.has_value(), c.differences);
  EXPECT_EQ(l.test.has_value(), c.status == ComparisonStatus::kCompared);
  EXPECT_EQ(l.q_bh.has_value(), l.test.has_value());
  EXPECT_EQ(l.p_holm.has_value(), l.test.has_value());
}

const std::vector<Point> kTwoPoints = {{200, 30}, {0, 0}};
const std::vector<Point> kStraight = {{100, 10}, {200, 20}, {300, 30}, {0, 0}};

INSTANTIATE_TEST_SUITE_P(
    Cases, WhyNotCompared,
    testing::Values(
        StatusCase{"compared", series(90, 0.006, 1), series(80, 0.009, 2),
                   ComparisonStatus::kCompared, "ok", true},
        StatusCase{"only_in_other", std::nullopt, series(80, 0.009, 2),
                   ComparisonStatus::kNoBlockInBase, "not compared: no block in base", false},
        StatusCase{"only_in_base", series(90, 0.006, 1), std::nullopt,
                   ComparisonStatus::kNoBlockInOther, "not compared: no block in other", false},
        StatusCase{"no_fit_in_base", kTwoPoints, series(80, 0.009, 2), ComparisonStatus::kNoFit,
                   "not compared: no fit in base: fewer than 3 points", false},
        StatusCase{"no_fit_in_other", series(90, 0.006, 1), kStraight, ComparisonStatus::kNoFit,
                   "not compared: no fit in other: no finite optimum (b1 -> 0; a straight line "
                   "fits best)",
                   false},
        StatusCase{"no_fit_in_either", kTwoPoints, kStraight, ComparisonStatus::kNoFit,
                   "not compared: no fit in base: fewer than 3 points; no fit in other: no finite "
                   "optimum (b1 -> 0; a straight line fits best)",
                   false},
        // Bending down and bending up about one straight line: together, the line fits best.
        StatusCase{"no_pooled_fit", std::vector<Point>{{100, 12}, {200, 20}, {300, 26}, {0, 0}},
                   std::vector<Point>{{100, 8}, {200, 20}, {300, 34}, {0, 0}},
                   ComparisonStatus::kNoPooledFit,
                   "no F test: no pooled fit: no finite optimum (b1 -> 0; a straight line fits "
                   "best)",
                   true},
        StatusCase{"both_exact", exact(60, 0.01), exact(40, 0.02), ComparisonStatus::kBothFitsExact,
                   "no F test: both fits exact (no residual variance)", true},
        // y near 1e-200: the sums of squares underflow to 0, the errors do not.
        StatusCase{"sums_of_squares_underflow", scaled(series(90, 0.006, 1), 1e-200),
                   scaled(series(80, 0.009, 2), 1e-200), ComparisonStatus::kNoResidualVariance,
                   "no F test: no residual variance within the range of numbers", true}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// Three leads of which two are compared: the adjustments count those two only (m = 2), and
// the differences are those of the two fits, with the limits of their standard errors.
TEST(SeriesComparison, AdjustsOverTheLeadsComparedAndTakesTheDifferences) {
  File b, o;
  b.add(1, series(90, 0.006, 1)).add(2, kTwoPoints).add(3, series(70, 0.01, 3));
  o.add(1, series(70, 0.009, 2)).add(2, series(80, 0.009, 2)).add(3, series(71, 0.0098, 4));
  const std::vector<LeadComparison> all = fit::compare_series(b.series(), o.series());
  ASSERT_EQ(all.size(), 3u);
  const LeadComparison& first = all[0];
  const LeadComparison& third = all[2];
  ASSERT_TRUE(first.test && third.test);
  EXPECT_FALSE(all[1].test);
  const double p1 = first.test->p;
  const double p3 = third.test->p;
  ASSERT_LT(p1, p3);
  EXPECT_DOUBLE_EQ(*first.p_holm, std::min(1.0, 2 * p1));
  EXPECT_DOUBLE_EQ(*third.p_holm, std::max(*first.p_holm, p3));
  EXPECT_DOUBLE_EQ(*third.q_bh, p3);
  EXPECT_DOUBLE_EQ(*first.q_bh, std::min(2 * p1, p3));

  const fit::Estimates& eb = *b.fits[0].estimates;
  const fit::Estimates& eo = *o.fits[0].estimates;
  ASSERT_TRUE(first.d_a && first.d_b1 && first.d_max_slope);
  EXPECT_EQ(first.d_a->value, eo.a - eb.a);
  EXPECT_EQ(first.d_b1->value, eo.b1 - eb.b1);
  EXPECT_EQ(first.d_max_slope->value, *eo.max_slope - *eb.max_slope);
  ASSERT_TRUE(first.d_max_slope->limits);
  const double se = std::hypot(*eb.errors->se_max_slope, *eo.errors->se_max_slope);
  const double half = first.d_max_slope->limits->hi - first.d_max_slope->value;
  EXPECT_NEAR(first.d_max_slope->value - first.d_max_slope->limits->lo, half, 1e-12 * half);
  // Seven points each, 5 degrees of freedom each: the Welch-Satterthwaite degrees of freedom lie
  // between 5 and 10, the quantile between t(0.975, 10) = 2.228 and t(0.975, 5) = 2.571.
  EXPECT_GT(half, 2.228 * se);
  EXPECT_LT(half, 2.571 * se);
}

}  // namespace
