// The range of numbers: a shape fits at every scale and every span of x the manual admits, as
// the same shape at an ordinary scale, and beyond the stated limits is refused with one reason
// whichever step of the fit meets the limit first.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "fit/fitter.h"
#include "tests/fit/block_figures.h"
#include "tests/fit/reference_fit.h"

namespace {

using fit::FitStatus;
using fit::Point;
using fit_test::reference_fit;
using fit_test::relative_error;
using fit_test::ReferenceFit;
using fit_test::Wide;

// A rise of a = 10, b1 = 1 in u = 0.25 ... 4, each y off the curve by a fixed small amount, and
// two points where the curve has long saturated.
constexpr double kRiseU[] = {0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4};
constexpr double kRiseOff[] = {0.01, -0.012, 0.02, -0.008, 0, 0.011, -0.02, 0.007};
constexpr double kFarOff[] = {0.013, -0.009};

// The rise moved to x = u 2^-shift, the saturated points at x = 0.75 and 1, the origin; all
// times `sign`. For shift >= 12 the far points' exp(-b1 x) is below 1e-1300: the block's
// least-squares optimum is that of shift 12 with b1 times 2^(shift - 12), to far below any
// rounding, a, the sum of squares and the standard error of a the same.
std::vector<Point> rise_below(int shift, double sign = 1) {
  std::vector<Point> points;
  for (int i = 0; i < 8; ++i) {
    points.push_back(
        {sign * std::ldexp(kRiseU[i], -shift), 10 * -std::expm1(-kRiseU[i]) + kRiseOff[i]});
  }
  points.push_back({sign * 0.75, 10 + kFarOff[0]});
  points.push_back({sign * 1.0, 10 + kFarOff[1]});
  points.push_back({0, 0});
  return points;
}

constexpr int kReferenceShift = 12;

// The independent fit of the shape, at shift 12 (b1 about 4096).
const ReferenceFit& reference() {
  static const ReferenceFit ref = reference_fit(rise_below(kReferenceShift), Wide(10),
                                                Wide(std::ldexp(1.0, kReferenceShift)));
  return ref;
}

// The figures the fit must give for a block, from the reference scaled by exact powers of two.
struct Expected {
  double a, b1, sse, se_a, se_b1, corr;
};

Expected scaled_reference(int x_exponent, int y_exponent, double sign) {
  const ReferenceFit& r = reference();
  return {std::ldexp(r.a.value(), y_exponent),       sign * std::ldexp(r.b1.value(), -x_exponent),
          std::ldexp(r.sse.value(), 2 * y_exponent), std::ldexp(r.se_a, y_exponent),
          std::ldexp(r.se_b1, -x_exponent),          sign * r.corr};
}

void expect_figures(const fit::FitResult& r, const Expected& x, const char* what) {
  ASSERT_TRUE(r.estimates.has_value()) << what;
  const fit::Estimates& e = *r.estimates;
  EXPECT_LE(relative_error(e.a, x.a), 1e-10) << what << ": a " << e.a << " " << x.a;
  EXPECT_LE(relative_error(e.b1, x.b1), 1e-10) << what << ": b1 " << e.b1 << " " << x.b1;
  EXPECT_LE(relative_error(e.corr_a_b1, x.corr), 1e-10) << what;
  ASSERT_TRUE(e.errors.has_value()) << what;
  EXPECT_LE(relative_error(e.errors->se_a, x.se_a), 1e-10) << what;
  EXPECT_LE(relative_error(e.errors->se_b1, x.se_b1), 1e-10)
      << what << ": se_b1 " << e.errors->se_b1 << " " << x.se_b1;
  if (r.status != FitStatus::kOkSumOfSquaresBelowRange) {
    EXPECT_LE(relative_error(e.sse, x.sse), 1e-10) << what;
  }
}

TEST(RangeOfNumbers, TheReferenceConverged) {
  ASSERT_TRUE(reference().converged);
  // the optimum lies near the curve the points were made from
  EXPECT_NEAR(reference().a.value(), 10, 0.05);
  EXPECT_NEAR(std::ldexp(reference().b1.value(), -kReferenceShift), 1, 0.05);
}

// The rise k decades below the largest x, on either side of 0. Up to the stated limit (the
// smallest |x| at least about 4.5e-307 of the largest, where b1 = 40 / smallest |x|, the end
// of the search, is still a double) every block fits as the same shape; beyond it, one reason.
struct DecadesCase {
  int decades;
  bool admitted;
};

class DecadesBelow : public testing::TestWithParam<DecadesCase> {};

TEST_P(DecadesBelow, FitAsTheSameShapeOrAreRefusedWithOneReason) {
  const DecadesCase c = GetParam();
  const int shift = static_cast<int>(std::lround(c.decades / std::log10(2.0)));
  for (double sign : {1.0, -1.0}) {
    const fit::FitResult r = fit::fit_exponential_rise(rise_below(shift, sign));
    const char* what = sign > 0 ? "rise at positive x" : "rise at negative x";
    if (!c.admitted) {
      EXPECT_EQ(r.status, FitStatus::kOutOfRange) << what << ": " << fit::status_text(r.status);
      EXPECT_FALSE(r.estimates.has_value()) << what;
      continue;
    }
    const FitStatus ok = sign > 0 ? FitStatus::kOk : FitStatus::kOkCurvesUpward;
    ASSERT_EQ(r.status, ok) << what << ": " << fit::status_text(r.status);
    expect_figures(r, scaled_reference(-(shift - kReferenceShift), 0, sign), what);
  }
}

INSTANTIATE_TEST_SUITE_P(Sweep, DecadesBelow,
                         testing::Values(DecadesCase{4, true}, DecadesCase{100, true},
                                         DecadesCase{150, true}, DecadesCase{153, true},
                                         DecadesCase{154, true}, DecadesCase{160, true},
                                         DecadesCase{200, true}, DecadesCase{250, true},
                                         DecadesCase{290, true}, DecadesCase{300, true},
                                         DecadesCase{305, true}, DecadesCase{306, false},
                                         DecadesCase{307, false}, DecadesCase{308, false}),
                         [](const testing::TestParamInfo<DecadesCase>& info) {
                           return std::to_string(info.param.decades);
                         });

// The shape (the rise 12 powers of two below the largest x) with x times 2^kx and y times
// 2^ky as a whole: every value stays exact. It fits as the same shape wherever its figures in
// the data's units are doubles; where one is not, one reason.
struct WholeScaleCase {
  int kx, ky;
  FitStatus status;
  const char* why;
};

class WholeScale : public testing::TestWithParam<WholeScaleCase> {};

TEST_P(WholeScale, FitAsTheSameShapeOrAreRefusedWithOneReason) {
  const WholeScaleCase c = GetParam();
  std::vector<Point> points;
  for (const Point& p : rise_below(kReferenceShift)) {
    points.push_back({std::ldexp(p.x, c.kx), std::ldexp(p.y, c.ky)});
  }
  const fit::FitResult r = fit::fit_exponential_rise(points);
  ASSERT_EQ(r.status, c.status) << c.why << ": " << fit::status_text(r.status);
  if (!fit::has_estimates(c.status)) {
    EXPECT_FALSE(r.estimates.has_value());
    return;
  }
  expect_figures(r, scaled_reference(c.kx, c.ky, 1), c.why);
}

INSTANTIATE_TEST_SUITE_P(
    Sweep, WholeScale,
    testing::Values(
        WholeScaleCase{0, 0, FitStatus::kOk, "as made"},
        WholeScaleCase{600, 300, FitStatus::kOk, "x near 2^600, y near 2^300"},
        WholeScaleCase{-600, -300, FitStatus::kOk, "x near 2^-600, y near 2^-300"},
        WholeScaleCase{1023, 0, FitStatus::kOk, "the largest x a power of two below the top"},
        WholeScaleCase{0, 1019, FitStatus::kOutOfRange, "y near 2^1022: sse beyond the top"},
        WholeScaleCase{0, 500, FitStatus::kOk, "y near 2^503: sse some 2^990"},
        WholeScaleCase{0, -520, FitStatus::kOkSumOfSquaresBelowRange,
                       "y near 2^-517: sse some 2^-1050"},
        WholeScaleCase{-1000, -10, FitStatus::kOk, "the smallest x 2^-1014: b1 near 2^1012"},
        WholeScaleCase{-1008, -10, FitStatus::kOk, "the smallest x 2^-1022: b1 near 2^1020"},
        WholeScaleCase{-1008, 10, FitStatus::kOutOfRange,
                       "b1 near 2^1020 and a near 2^13: max_slope beyond the top"},
        WholeScaleCase{-1013, -10, FitStatus::kOutOfRange,
                       "b1 near 2^1025: beyond the top in the data's units"}),
    [](const testing::TestParamInfo<WholeScaleCase>& info) {
      auto name = [](int k) { return (k < 0 ? "m" : "") + std::to_string(std::abs(k)); };
      return "x" + name(info.param.kx) + "_y" + name(info.param.ky);
    });

}  // namespace
