#include "fit/fitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fit/block_figures.h"
#include "tests/fit/dense_reference.h"
#include "tests/fit/hard_blocks.h"
#include "tests/fit/reference_profile.h"
#include "tests/support/test_data.h"

namespace {

using fit::FitStatus;
using fit::Point;
using fit_test::BlockMaker;
using fit_test::dense_reference;
using fit_test::reached_sse;
using fit_test::Reference;
using fit_test::reference_profile;
using fit_test::relative_error;
using fit_test::SeededDraws;
using fit_test::sse_at;

// ---------------------------------------------------------------------------------------------
// NIST StRD certified values. The datasets' model is y = b1*(1-exp(-b2*x)): their b1 is our a,
// their b2 our b1.

struct Certified {
  std::vector<Point> points;
  double a = 0, b1 = 0, sd_a = 0, sd_b1 = 0, rss = 0;
};

std::vector<double> numbers_after(const std::string& line, char separator) {
  std::vector<double> values;
  std::istringstream in(line.substr(line.find(separator) + 1));
  std::string token;
  while (in >> token) values.push_back(std::strtod(token.c_str(), nullptr));
  return values;
}

// Reads one StRD file; false when it cannot be opened or lacks a part.
bool read_strd(const std::string& path, Certified& c) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  bool in_data = false;
  bool have_a = false, have_b1 = false, have_rss = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (in_data) {
      std::istringstream fields(line);
      double y = 0, x = 0;
      if (fields >> y >> x) c.points.push_back({x, y});
      continue;
    }
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (first == "Data:" && second == "y") {
      in_data = true;
    } else if ((first == "b1" || first == "b2") && second == "=") {
      std::vector<double> v = numbers_after(line, '=');
      if (v.size() != 4) return false;
      bool is_a = first == "b1";
      (is_a ? c.a : c.b1) = v[2];
      (is_a ? c.sd_a : c.sd_b1) = v[3];
      (is_a ? have_a : have_b1) = true;
    } else if (line.find("Residual Sum of Squares:") != std::string::npos) {
      c.rss = numbers_after(line, ':').at(0);
      have_rss = true;
    }
  }
  return have_a && have_b1 && have_rss && !c.points.empty();
}

// Loads a dataset from the shared test data; when it is not there, skips the test (fails it in CI).
#define LOAD_STRD_OR_SKIP(name, certified)                                     \
  do {                                                                         \
    std::string path_ = std::string(ARI_FIT_NIST_DIR) + "/" + (name) + ".dat"; \
    if (!std::ifstream(path_)) MISSING_TEST_DATA("NIST StRD data " + path_);   \
    ASSERT_TRUE(read_strd(path_, certified)) << "cannot parse " << path_;      \
  } while (false)

// The fit takes no starting values: the datasets' two starting points have no part in it.
class NistStrd : public testing::TestWithParam<const char*> {};

TEST_P(NistStrd, MatchesTheCertifiedValues) {
  const char* name = GetParam();
  Certified c;
  LOAD_STRD_OR_SKIP(name, c);

  fit::FitResult r = fit::fit_exponential_rise(c.points);
  ASSERT_EQ(r.status, FitStatus::kOk) << fit::status_text(r.status);
  ASSERT_TRUE(r.estimates.has_value());
  const fit::Estimates& e = *r.estimates;
  EXPECT_EQ(r.n, static_cast<int>(c.points.size()));
  EXPECT_LE(relative_error(e.a, c.a), 1e-9) << e.a;
  EXPECT_LE(relative_error(e.b1, c.b1), 1e-9) << e.b1;
  ASSERT_TRUE(e.errors.has_value());
  EXPECT_LE(relative_error(e.errors->se_a, c.sd_a), 1e-9) << e.errors->se_a;
  EXPECT_LE(relative_error(e.errors->se_b1, c.sd_b1), 1e-9) << e.errors->se_b1;
  EXPECT_LE(relative_error(e.sse, c.rss), 1e-9) << e.sse;
  auto sci = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2e", v);
    return std::string(buf);
  };
  RecordProperty("relative_errors", "a " + sci(relative_error(e.a, c.a)) + ", b1 " +
                                        sci(relative_error(e.b1, c.b1)) + ", se_a " +
                                        sci(relative_error(e.errors->se_a, c.sd_a)) + ", se_b1 " +
                                        sci(relative_error(e.errors->se_b1, c.sd_b1)) + ", sse " +
                                        sci(relative_error(e.sse, c.rss)));
  EXPECT_GT(r.iterations, 0);
}

INSTANTIATE_TEST_SUITE_P(Datasets, NistStrd, testing::Values("Misra1a", "BoxBOD"),
                         [](const testing::TestParamInfo<NistStrd::ParamType>& info) {
                           return std::string(info.param);
                         });

// BoxBOD has 6 points, so 4 degrees of freedom, where t(0.975, 4) has a closed form: the limits
// and the slope figures follow from the certified values.
TEST(NistStrdDerived, LimitsAndSlopeOfBoxBod) {
  Certified c;
  LOAD_STRD_OR_SKIP("BoxBOD", c);
  fit::FitResult r = fit::fit_exponential_rise(c.points);
  ASSERT_TRUE(r.estimates.has_value()) << fit::status_text(r.status);
  const fit::Estimates& e = *r.estimates;
  const double alpha = 4 * 0.975 * 0.025;
  const double t4 = 2 * std::sqrt(std::cos(std::acos(std::sqrt(alpha)) / 3) / std::sqrt(alpha) - 1);
  EXPECT_LE(relative_error(e.t_quantile, t4), 1e-12);
  ASSERT_TRUE(e.errors.has_value());
  const fit::Uncertainty& u = *e.errors;
  EXPECT_LE(relative_error(u.a_lo, c.a - t4 * c.sd_a), 1e-9);
  EXPECT_LE(relative_error(u.a_hi, c.a + t4 * c.sd_a), 1e-9);
  EXPECT_LE(relative_error(u.b1_lo, c.b1 - t4 * c.sd_b1), 1e-9);
  EXPECT_LE(relative_error(u.b1_hi, c.b1 + t4 * c.sd_b1), 1e-9);
  EXPECT_LE(relative_error(u.residual_se, std::sqrt(c.rss / 4)), 1e-9);
  ASSERT_TRUE(e.max_slope.has_value());
  EXPECT_LE(relative_error(*e.max_slope, c.a * c.b1), 1e-9);
  // The delta method from the certified values: var(a b1) = b1^2 var(a) + 2 a b1 cov + a^2
  // var(b1), with the covariance from the reported correlation.
  const double cov = e.corr_a_b1 * c.sd_a * c.sd_b1;
  const double var = c.b1 * c.b1 * c.sd_a * c.sd_a + 2 * c.a * c.b1 * cov +
                     c.a * c.a * c.sd_b1 * c.sd_b1;
  ASSERT_TRUE(u.se_max_slope.has_value());
  EXPECT_LE(relative_error(*u.se_max_slope, std::sqrt(var)), 1e-8);
  EXPECT_LE(relative_error(u.max_slope_hi, c.a * c.b1 + t4 * std::sqrt(var)), 1e-8);
  ASSERT_TRUE(e.x_slope_1.has_value());
  EXPECT_LE(relative_error(*e.x_slope_1, std::log(c.a * c.b1) / c.b1), 1e-9);
}

// ---------------------------------------------------------------------------------------------
// Nearly straight lines, where a and b1 are so strongly correlated (1 - |corr| below 1e-9) that
// the inverse of J'J cancels some ten of its digits. The reference values were computed outside
// the project at 80 significant digits: the optimum as the root of dS/db1 of the profile, the
// standard errors from J'J there.

struct IllConditionedCase {
  std::string name;
  std::vector<Point> points;
  double a, b1, se_a, se_b1;
};

class IllConditioned : public testing::TestWithParam<IllConditionedCase> {};

TEST_P(IllConditioned, StandardErrorsMatchTheReference) {
  const IllConditionedCase& c = GetParam();
  fit::FitResult r = fit::fit_exponential_rise(c.points);
  ASSERT_TRUE(r.estimates.has_value()) << fit::status_text(r.status);
  const fit::Estimates& e = *r.estimates;
  EXPECT_GT(e.corr_a_b1, -1);
  EXPECT_LT(e.corr_a_b1, -1 + 1e-9) << "the block is not as ill-conditioned as it should be";
  EXPECT_LE(relative_error(e.a, c.a), 1e-10) << e.a;
  EXPECT_LE(relative_error(e.b1, c.b1), 1e-10) << e.b1;
  ASSERT_TRUE(e.errors.has_value());
  EXPECT_LE(relative_error(e.errors->se_a, c.se_a), 1e-9) << e.errors->se_a;
  EXPECT_LE(relative_error(e.errors->se_b1, c.se_b1), 1e-9) << e.errors->se_b1;
}

INSTANTIATE_TEST_SUITE_P(
    NearlyStraight, IllConditioned,
    testing::Values(
        IllConditionedCase{"eight_points",
                           {{453, 22.648}, {545, 27.245}, {724, 36.196}, {861, 43.039},
                            {806, 40.28}, {105, 5.242}, {275, 13.743}, {0, 0}},
                           181835.0297078434291397528,
                           2.749253465823564664386034e-7,
                           596611.6303484065091957036,
                           9.021365793815883375307088e-7},
        IllConditionedCase{"spread_points",
                           {{302, 15.094}, {266, 13.306}, {77, 3.841}, {729, 36.442},
                            {325, 16.241}, {382, 19.099}, {934, 46.685}, {0, 0}},
                           140578.5349148979785889003,
                           3.556256516973691521672546e-7,
                           279526.7357150689509866287,
                           7.072193518879635001179612e-7}),
    [](const testing::TestParamInfo<IllConditionedCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Points on the curve itself, without noise.

struct ExactCase {
  const char* name;
  double a, b1;
  std::vector<double> xs;
};

std::vector<double> range(double from, double to, double step) {
  std::vector<double> xs;
  for (double x = from; x <= to + step / 2; x += step) xs.push_back(x);
  return xs;
}

class ExactData : public testing::TestWithParam<ExactCase> {};

TEST_P(ExactData, RecoversTheParameters) {
  const ExactCase& c = GetParam();
  std::vector<Point> points;
  double syy = 0;
  for (double x : c.xs) {
    points.push_back({x, -c.a * std::expm1(-c.b1 * x)});
    syy += points.back().y * points.back().y;
  }
  points.push_back({0, 0});  // every block ends with the point of the last experiment

  fit::FitResult r = fit::fit_exponential_rise(points);
  // No error estimate from rounding noise: the status says so and the errors stay empty.
  ASSERT_EQ(r.status, c.b1 > 0 ? FitStatus::kOkExactFit : FitStatus::kOkExactFitCurvesUpward)
      << fit::status_text(r.status);
  const fit::Estimates& e = *r.estimates;
  EXPECT_LE(relative_error(e.a, c.a), 1e-12) << e.a;
  EXPECT_LE(relative_error(e.b1, c.b1), 1e-12) << e.b1;
  EXPECT_LE(e.sse, 1e-24 * syy);
  EXPECT_FALSE(e.errors.has_value());
  EXPECT_EQ(e.max_slope.has_value(), c.b1 > 0);
  EXPECT_EQ(e.x_slope_1.has_value(), c.b1 > 0 && c.a * c.b1 > 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactData,
    testing::Values(ExactCase{"restitution", 45, 0.012, range(20, 300, 20)},
                    ExactCase{"negative_x", 30, 0.004, range(-120, 400, 40)},
                    ExactCase{"falling", -12.5, 0.05, range(10, 100, 10)},
                    ExactCase{"nearly_straight", 5000, 1e-4, range(50, 500, 50)},
                    ExactCase{"saturated_early", 80, 0.3, range(1, 60, 3)},
                    ExactCase{"slope_below_one", 2, 0.1, range(2, 40, 2)},
                    ExactCase{"three_points", 10, 0.12, {5, 20}},
                    ExactCase{"curving_upward", 4, -0.01, range(10, 200, 10)},
                    ExactCase{"curving_upward_three_points", -3, -0.2, {2, 9}}),
    [](const testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Noisy data: the result must be the global least-squares optimum.

// A restitution series with negative x and a deterministic disturbance of about 5 % (with the
// default `step`).
std::vector<Point> disturbed_series(double step = 0.35) {
  std::vector<Point> points;
  for (int i = 0; i < 19; ++i) {
    double x = -60 + 25.0 * i;
    double noise = ((i * 7919) % 13 - 6) * step;
    points.push_back({x, -40 * std::expm1(-0.009 * x) + noise});
  }
  points.push_back({0, 0});
  return points;
}

struct NoisyCase {
  const char* name;
  std::vector<Point> points;
};

class NoisyData : public testing::TestWithParam<NoisyCase> {};

TEST_P(NoisyData, ResultIsTheGlobalOptimum) {
  const std::vector<Point>& points = GetParam().points;
  fit::FitResult r = fit::fit_exponential_rise(points);
  ASSERT_EQ(r.status, FitStatus::kOk) << fit::status_text(r.status);
  const fit::Estimates& e = *r.estimates;
  long double best = sse_at(points, e.a, e.b1);
  EXPECT_LE(relative_error(e.sse, static_cast<double>(best)), 1e-12);

  // Stationary: the gradient of the sum of squares vanishes, relative to its scale.
  long double grad_a = 0, grad_b = 0;
  for (const Point& p : points) {
    long double x = p.x;
    long double g = -std::expm1(-static_cast<long double>(e.b1) * x);
    long double r_i = p.y - e.a * g;
    grad_a += -2 * r_i * g;
    grad_b += -2 * r_i * e.a * x * std::exp(-static_cast<long double>(e.b1) * x);
  }
  EXPECT_LE(std::fabs(grad_a * e.a / best), 1e-8L);
  EXPECT_LE(std::fabs(grad_b * e.b1 / best), 1e-8L);

  // No b1 over a wide, dense scan (with a at its best for each b1) does better.
  for (double log_b = -12; log_b <= 2; log_b += 0.01) {
    long double b = std::pow(10.0L, log_b);
    long double sgg = 0, syg = 0;
    for (const Point& p : points) {
      long double g = -std::expm1(-b * static_cast<long double>(p.x));
      sgg += g * g;
      syg += p.y * g;
    }
    if (!std::isfinite(sgg) || !(sgg > 0)) continue;
    ASSERT_GE(sse_at(points, syg / sgg, b), best * (1 - 1e-12L)) << "b1 = " << b;
  }
}

// The last two have residuals as large as the signal, where plain Gauss-Newton steps stop
// shrinking long before the optimum; the sum of squares there is flat to 16 digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoisyData,
    testing::Values(NoisyCase{"disturbed_series", disturbed_series()},
                    NoisyCase{"noise_as_large_as_the_signal",
                              {{1, 4.015},
                               {0, -0.073},
                               {1.386, 5},
                               {1.372, -3},
                               {1, 2.347},
                               {1.408, 1.949},
                               {1, 4},
                               {0.146, 0},
                               {1, 0},
                               {0.681, -1},
                               {1, 5},
                               {0, 5},
                               {1, -0.018},
                               {0.796, -1},
                               {1.329, 0.522},
                               {0.593, -1.177},
                               {1.075, 3},
                               {0, 0}}},
                    // The polish of these starts in a flat valley of the step limit, where
                    // Newton's steps follow the valley: the first no longer leaves it (its
                    // sum of squares stays as flat), the second climbs out of it, to a sum of
                    // squares twice the search's minimum and a Jacobian singular there. It
                    // must fall back to that minimum, 4.4e-8 below the limit.
                    NoisyCase{"polish_leaves_a_flat_valley",
                              {{204, 200}, {54, 14889}, {5.820766091346741e-11, 0}}},
                    NoisyCase{"polish_climbs_out_of_a_flat_valley",
                              {{204, 300}, {23, 14889}, {5.820766091346741e-11, 0}}},
                    NoisyCase{"almost_flat",
                              {{1, 0},          {0.991, 0},     {2.02, 0.0054},   {1, 0.001},
                               {2.09, 0},       {1.579, 0.005}, {2.075, -0.0018}, {2.279, 0},
                               {2, 0},          {1.951, 0},     {1, 0},           {0.673, -0.0079},
                               {0.808, 0},      {0.963, 0},     {0.049, -0.0011}, {2.196, -0.0017},
                               {0.525, 0.0078}, {1, 0.0021},    {0.436, -0.0067}, {2, 0},
                               {0, 0}}}),
    [](const testing::TestParamInfo<NoisyCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Blocks without a fit.

struct DegenerateCase {
  const char* name;
  std::vector<Point> points;
  FitStatus status;
};

class Degenerate : public testing::TestWithParam<DegenerateCase> {};

TEST_P(Degenerate, SaysWhyAndLeavesTheResultsEmpty) {
  const DegenerateCase& c = GetParam();
  fit::FitResult r = fit::fit_exponential_rise(c.points);
  EXPECT_EQ(r.status, c.status) << fit::status_text(r.status);
  EXPECT_FALSE(r.estimates.has_value());
  EXPECT_EQ(r.n, static_cast<int>(c.points.size()));
  EXPECT_EQ(std::string(fit::status_text(r.status)).rfind("no fit: ", 0), 0u)
      << fit::status_text(r.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Degenerate,
    testing::Values(
        DegenerateCase{"no_points", {}, FitStatus::kTooFewPoints},
        DegenerateCase{"two_points", {{10, 5}, {0, 0}}, FitStatus::kTooFewPoints},
        DegenerateCase{"all_x_equal", {{5, 1}, {5, 2}, {5, 4}}, FitStatus::kAllXEqual},
        DegenerateCase{"all_x_zero", {{0, 1}, {0, 2}, {0, 0}}, FitStatus::kAllXEqual},
        DegenerateCase{"one_x_besides_zero",
                       {{120, 14}, {120, 15}, {120, 13}, {0, 0}},
                       FitStatus::kOneXBesideZero},
        DegenerateCase{"all_y_zero", {{10, 0}, {20, 0}, {30, 0}, {0, 0}}, FitStatus::kAllYZero},
        DegenerateCase{"straight_line",
                       {{10, 3}, {20, 6}, {30, 9}, {40, 12}, {0, 0}},
                       FitStatus::kNoOptimumB1ToZero},
        DegenerateCase{"step_at_zero",
                       {{5, 10}, {10, 10}, {20, 10}, {40, 10}, {0, 0}},
                       FitStatus::kNoOptimumB1ToInfinity},
        DegenerateCase{"step_at_small_x",
                       {{1, 10}, {2, 10}, {3, 10}, {0, 0}},
                       FitStatus::kNoOptimumB1ToInfinity},
        DegenerateCase{"step_at_large_x",
                       {{3, 1e6}, {7, 1e6}, {400, 1e6}, {0, 0}, {0, 0}},
                       FitStatus::kNoOptimumB1ToInfinity},
        DegenerateCase{"falling_after_the_step",
                       {{100, 7.1}, {300, 7}, {600, 6.9}, {0, 0}},
                       FitStatus::kNoOptimumB1ToInfinity},
        DegenerateCase{"not_finite", {{5, 1}, {10, NAN}, {0, 0}}, FitStatus::kNonFiniteData}),
    [](const testing::TestParamInfo<DegenerateCase>& info) {
      return std::string(info.param.name);
    });

bool names_a_limit(FitStatus status) {
  return status == FitStatus::kNoOptimumB1ToInfinity ||
         status == FitStatus::kNoOptimumB1ToMinusInfinity ||
         status == FitStatus::kNoOptimumB1ToZero;
}

// The points of a block as a failure message shows them, every digit kept.
std::string block_text(const std::vector<Point>& points) {
  std::ostringstream block;
  block.precision(17);
  for (const Point& p : points) block << " (" << p.x << ", " << p.y << ")";
  return block.str();
}

// The fit must reach the reference's lowest sum of squares to a relative 1e-9; where it names a
// limit instead, that limit must be as low as anything the reference found.
TEST(GlobalOptimum, MultimodalBlocksReachTheDenseReference) {
  constexpr int kBlocksPerKind = 100;
  constexpr long double kRelative = 1e-9L;
  BlockMaker maker(20261214);
  int short_of_optimum = 0;
  int upward = 0, limits = 0;
  for (int kind = 0; kind < 4; ++kind) {
    for (int i = 0; i < kBlocksPerKind; ++i) {
      std::vector<Point> points = maker.make(kind);
      fit::FitResult r = fit::fit_exponential_rise(points);
      if (r.status == FitStatus::kOneXBesideZero || r.status == FitStatus::kAllXEqual) continue;
      Reference ref = dense_reference(points);
      long double syy = 0;
      for (const Point& p : points) syy += static_cast<long double>(p.y) * p.y;
      const long double allowed = ref.lowest * (1 + kRelative) + 1e-24L * syy;
      const long double reached = reached_sse(points, r, ref);
      upward += r.estimates && r.estimates->b1 < 0;
      limits += names_a_limit(r.status);
      if (reached > allowed) {
        ++short_of_optimum;
        ADD_FAILURE() << "kind " << kind << " block " << i << ": " << fit::status_text(r.status)
                      << ", sse " << static_cast<double>(reached) << " against "
                      << static_cast<double>(ref.lowest) << ";" << block_text(points);
      }
    }
  }
  EXPECT_EQ(short_of_optimum, 0);
  // The generator does reach the cases it is meant for.
  EXPECT_GT(upward, 20);
  RecordProperty("upward_fits", upward);
  RecordProperty("limits", limits);
}

// ---------------------------------------------------------------------------------------------
// The search proves what it sets aside: blocks of the classes where a search that judged the
// intervals between samples by the samples alone could miss the optimum.

// Flat data beyond saturation: the limit b1 -> infinity (a constant for x > 0) has SSE 12.8, and
// an interior basin lies below it over a range of b1, between samples of the grid, while the
// profile comes back down to the limit from above.
TEST(ProvenSearch, FindsTheInteriorBasinBelowAFlatLimit) {
  const std::vector<Point> points = {{1261, 116}, {953, 114}, {428, 112},
                                     {376, 112},  {340, 115}, {0, 0}};
  fit::FitResult r = fit::fit_exponential_rise(points);
  ASSERT_EQ(r.status, FitStatus::kOk) << fit::status_text(r.status);
  const fit::Estimates& e = *r.estimates;
  EXPECT_NEAR(e.b1, 0.0144447, 5e-7);
  EXPECT_NEAR(e.sse, 12.68441, 5e-5);
  const Reference ref = dense_reference(points);
  EXPECT_NEAR(static_cast<double>(ref.at_plus), 12.8, 1e-9);
  EXPECT_LE(sse_at(points, e.a, e.b1), ref.lowest * (1 + 1e-9L));
}

// More of the class: generated flat blocks (LimitBlockMaker below, kind 0) where a search that
// judged the intervals between samples by the samples alone named the limit b1 -> infinity,
// 0.07 % to 1.2 % above an interior optimum (5 of 3,000 such blocks).
TEST(ProvenSearch, FlatBlocksWithAShallowBasinFit) {
  const std::vector<Point> blocks[] = {
      {{953, 113}, {767, 113}, {1202, 116}, {808, 114}, {556, 116}, {597, 111}, {780, 113},
       {1255, 116}, {0, 0}},
      {{1026, 115}, {953, 116}, {359, 113}, {327, 116}, {0, 0}},
      {{489, 115}, {367, 116}, {425, 111}, {649, 115}, {606, 117}, {0, 0}},
      {{686, 115}, {943, 116}, {1028, 115}, {363, 115}, {435, 112}, {719, 111}, {409, 111},
       {0, 0}},
      {{1190, 113}, {466, 112}, {440, 114}, {369, 114}, {800, 116}, {0, 0}},
  };
  for (const std::vector<Point>& points : blocks) {
    fit::FitResult r = fit::fit_exponential_rise(points);
    ASSERT_TRUE(r.estimates.has_value()) << fit::status_text(r.status);
    const Reference ref = dense_reference(points);
    EXPECT_LT(ref.lowest, ref.at_plus * (1 - 1e-4L));
    EXPECT_LE(sse_at(points, r.estimates->a, r.estimates->b1), ref.lowest * (1 + 1e-9L));
  }
}

// Generated blocks of the classes the proof is for, against the dense reference: flat data
// beyond saturation with a shallow interior basin (x far beyond 1/b1, y nearly constant), data
// near each limit of the model under noise (a straight line, b1 -> 0; a step, b1 -> infinity; a
// spike at the largest x, b1 -> -infinity).
class LimitBlockMaker : public SeededDraws {
 public:
  using SeededDraws::SeededDraws;

  std::vector<Point> make(int kind) {
    std::vector<Point> points;
    const int n = 3 + static_cast<int>(uniform(0, 6));
    for (int i = 0; i < n; ++i) {
      double x = 0, y = 0;
      switch (kind) {
        case 0:  // saturated long before the first x
          x = std::round(uniform(300, 1300));
          y = std::round(114 + uniform(-3, 3));
          break;
        case 1:  // nearly a straight line
          x = std::round(uniform(10, 400));
          y = 0.1 * x + uniform(-3, 3);
          break;
        case 2:  // nearly a step at 0
          x = std::round(uniform(50, 400));
          y = 50 + uniform(-4, 4);
          break;
        default:  // nearly a spike at the largest x
          x = std::round(uniform(10, 300));
          y = uniform(-2, 2);
      }
      points.push_back({x, std::round(y * 100) / 100});
    }
    if (kind == 3) points.push_back({400, 60});
    points.push_back({0, 0});
    return points;
  }

};

TEST(ProvenSearch, BlocksNearTheLimitsReachTheDenseReference) {
  constexpr int kBlocksPerKind = 100;
  constexpr long double kRelative = 1e-9L;
  LimitBlockMaker maker(20261215);
  int short_of_optimum = 0;
  int fits = 0, limits = 0, singular = 0;
  for (int kind = 0; kind < 4; ++kind) {
    for (int i = 0; i < kBlocksPerKind; ++i) {
      std::vector<Point> points = maker.make(kind);
      fit::FitResult r = fit::fit_exponential_rise(points);
      if (r.status == FitStatus::kOneXBesideZero || r.status == FitStatus::kAllXEqual) continue;
      // A spike's optimum can lie where a and b1 move together to rounding (the polish says so,
      // as it did before the proof): no sum of squares to compare.
      if (r.status == FitStatus::kSingular) {
        ++singular;
        continue;
      }
      Reference ref = dense_reference(points);
      const long double reached = reached_sse(points, r, ref);
      fits += r.estimates.has_value();
      limits += names_a_limit(r.status);
      if (reached > ref.lowest * (1 + kRelative)) {
        ++short_of_optimum;
        ADD_FAILURE() << "kind " << kind << " block " << i << ": " << fit::status_text(r.status)
                      << ", sse " << static_cast<double>(reached) << " against "
                      << static_cast<double>(ref.lowest) << ";" << block_text(points);
      }
    }
  }
  EXPECT_EQ(short_of_optimum, 0);
  // Both outcomes occur: the classes sit at the border between a fit and a limit.
  EXPECT_GT(fits, 40);
  EXPECT_GT(limits, 40);
  EXPECT_LT(singular, 5);
  RecordProperty("fits", fits);
  RecordProperty("limits", limits);
}

// Points nearly on a line through 0 whose optimum lies inside, at b1 max(x) near 1e-6, where J'J
// keeps some 1e-14 of its determinant: the polish's steps along the line where a and b1 move
// together are rounding, and it stops short. The status is the singular Jacobian the optimum
// has, not a failure to converge (a status that says nothing of the data), and not the straight
// line, whose sum of squares is 1.8 to 580 times the optimum's.
TEST(ProvenSearch, NearlyStraightBlocksWithASingularJacobianSaySo) {
  const std::vector<std::vector<Point>> blocks = {
      {{106, 12.6043233858}, {356, 42.3314843778}, {357, 42.4503934948}, {445, 52.9143496316},
       {525, 62.4270338075}, {561, 66.7077415422}, {568, 67.5401013241}, {0, 0}},
      {{95, 9.4540270459}, {162, 16.1216021967}, {196, 19.5051413724}, {202, 20.1022418162},
       {243, 24.1823991606}, {266, 26.4712664365}, {343, 34.1339976003}, {445, 44.2846393268},
       {481, 47.8672061937}, {488, 48.563822723}, {516, 51.3502582229}, {0, 0}},
  };
  for (const std::vector<Point>& points : blocks) {
    SCOPED_TRACE(block_text(points));
    long double syy = 0, sxy = 0, sxx = 0;
    for (const Point& p : points) {
      syy += static_cast<long double>(p.y) * p.y;
      sxy += static_cast<long double>(p.x) * p.y;
      sxx += static_cast<long double>(p.x) * p.x;
    }
    const long double line = syy - sxy * sxy / sxx;
    ASSERT_LT(dense_reference(points).lowest, line * 0.9L) << "the optimum lies inside";
    const fit::FitResult r = fit::fit_exponential_rise(points);
    EXPECT_EQ(r.status, FitStatus::kSingular) << fit::status_text(r.status);
    EXPECT_FALSE(r.estimates.has_value());
  }
}

// ---------------------------------------------------------------------------------------------
// A budget spent is said: the proof or the hull that could not settle every interval within its
// samples gives a status that says so, and no row claims what was not proven.

struct BudgetCase {
  const char* name;
  std::vector<Point> points;
  fit::SearchBudget budget;
  FitStatus status;
};

class SearchBudget : public testing::TestWithParam<BudgetCase> {};

TEST_P(SearchBudget, ASpentBudgetIsSaidInTheStatus) {
  const BudgetCase& c = GetParam();
  const fit::FitResult r = fit::fit_exponential_rise(c.points, c.budget);
  ASSERT_EQ(r.status, c.status) << fit::status_text(r.status);
  EXPECT_EQ(r.estimates.has_value(), fit::has_estimates(c.status));
  const std::string text = fit::status_text(r.status);
  if (c.status == FitStatus::kOptimumNotProven) {
    EXPECT_EQ(text.rfind("no fit: ", 0), 0u) << text;
    return;
  }
  // The optimum and its Wald limits stand whatever the hull's budget; a side of the profile
  // interval that was not settled is not given as proven, and the other is.
  ASSERT_TRUE(r.estimates && r.estimates->errors) << text;
  const fit::FitResult full = fit::fit_exponential_rise(c.points);
  ASSERT_EQ(full.status, FitStatus::kOk) << fit::status_text(full.status);
  EXPECT_EQ(r.estimates->b1, full.estimates->b1);
  EXPECT_EQ(r.estimates->errors->b1_hi, full.estimates->errors->b1_hi);
  const fit::Uncertainty& u = *r.estimates->errors;
  const fit::Uncertainty& f = *full.estimates->errors;
  EXPECT_TRUE(f.b1_profile_lo.proven && f.b1_profile_hi.proven);
  const bool proven = c.status != FitStatus::kOkProfileLimitsNotProven;
  EXPECT_EQ(u.b1_profile_lo.proven && u.b1_profile_hi.proven, proven);
  for (auto side : {&fit::Uncertainty::b1_profile_lo, &fit::Uncertainty::b1_profile_hi}) {
    if ((u.*side).proven) {
      EXPECT_EQ((u.*side).value, (f.*side).value);
    }
  }
}

// The flat block beyond saturation has a basin the grid misses, which the proof finds by some
// ten halvings; the restitution block of the example's 7th lead has a crossing of its upper
// profile limit's level that the hull's walk brackets by three samples.
const std::vector<Point> kBasinTheGridMisses = {{1261, 116}, {953, 114}, {428, 112},
                                                {376, 112},  {340, 115}, {0, 0}};
const std::vector<Point> kHullTakesSamples = {{621, 78}, {424, 75}, {237, 62},
                                              {151, 48}, {68, 31},  {0, 0}};

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchBudget,
    testing::Values(BudgetCase{"proof_without_samples",
                               kBasinTheGridMisses,
                               {{0}, {fit::kMaxHullSamples}},
                               FitStatus::kOptimumNotProven},
                    BudgetCase{"proof_short_of_the_basin",
                               kBasinTheGridMisses,
                               {{4}, {fit::kMaxHullSamples}},
                               FitStatus::kOptimumNotProven},
                    BudgetCase{"proof_in_full", kBasinTheGridMisses, {}, FitStatus::kOk},
                    BudgetCase{"hull_without_samples",
                               kHullTakesSamples,
                               {{fit::kMaxProofSamples}, {0}},
                               FitStatus::kOkProfileLimitsNotProven},
                    BudgetCase{"hull_in_full", kHullTakesSamples, {}, FitStatus::kOk}),
    [](const testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Near the spike b1 -> -infinity: y near 0 and one large y at the largest x, or an outlier there
// on a rising curve. The profile runs along the spike's limit over the first intervals of the
// range, where the first-order bounds lose their grip (the leading point decides the direction,
// the others only turn it), and its basin, where a = y / exp(-b1 x) is tiny and exp(-b1 x)
// large, lies below the limit by 3e-5 to 23 %. Where that exponential leaves the double range,
// a lies below the smallest double.

struct NearSpikeCase {
  const char* name;
  std::vector<Point> points;
  FitStatus status;
};

class NearTheSpike : public testing::TestWithParam<NearSpikeCase> {};

TEST_P(NearTheSpike, TheOptimumBelowTheLimitIsFoundOrSaidOutOfRange) {
  const NearSpikeCase& c = GetParam();
  const fit::FitResult r = fit::fit_exponential_rise(c.points);
  ASSERT_EQ(r.status, c.status) << fit::status_text(r.status) << block_text(c.points);
  const Reference ref = dense_reference(c.points);
  // An interior optimum below the limit, in the reference too.
  EXPECT_LT(ref.lowest, ref.at_minus * (1 - 1e-5L));
  EXPECT_LT(ref.b1, 0);
  if (r.estimates) {
    EXPECT_LE(sse_at(c.points, r.estimates->a, r.estimates->b1), ref.lowest * (1 + 1e-9L));
    return;
  }
  double x_max = 0;
  for (const Point& p : c.points) x_max = std::max(x_max, p.x);
  EXPECT_GT(-ref.b1 * x_max, 709.78) << "exp(-b1 x) within the double range";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NearTheSpike,
    testing::Values(
        // Given the spike's limit b1 -> -infinity: the proof spent its budget in the first
        // interval, where the profile lies within 1e-10 of the limit, and never came to the
        // basin 3e-5 below it a few intervals further in.
        NearSpikeCase{"basin_beyond_a_stretch_along_the_limit",
                      {{260, 0.007},
                       {261, 0.006},
                       {32, 0},
                       {272, -0.003},
                       {215, 0.002},
                       {27, 0.018},
                       {374, 98.88},
                       {0, 0}},
                      FitStatus::kOkCurvesUpward},
        // 'did not converge': J'J's entry for a, sum(g^2), passed the double range.
        NearSpikeCase{"spike_far_below_its_limit",
                      {{14, -0.06},
                       {17, -1.29},
                       {44, -0.73},
                       {63, 1.57},
                       {75, 1.68},
                       {75, 1.72},
                       {115, 0.56},
                       {195, -1.1},
                       {224, -0.75},
                       {230, 0.75},
                       {236, 1.83},
                       {273, 0.85},
                       {311, -0.65},
                       {328, 0.45},
                       {364, 0.91},
                       {381, 0.61},
                       {384, 1.89},
                       {386, 23.37},
                       {0, 0}},
                      FitStatus::kOkCurvesUpward},
        NearSpikeCase{"spike_eight_percent_below_its_limit",
                      {{18, 0.42},
                       {145, -1.16},
                       {163, -1.17},
                       {171, 1.54},
                       {203, -0.92},
                       {204, -1.7},
                       {260, 1.32},
                       {272, 0.09},
                       {272, -0.53},
                       {293, 0.05},
                       {370, 0.95},
                       {372, 40.78},
                       {0, 0}},
                      FitStatus::kOkCurvesUpward},
        NearSpikeCase{"outlier_nine_percent_below_the_limit",
                      {{60, 2.41},
                       {99, 1.94},
                       {145, 4.27},
                       {174, 3.03},
                       {177, 3.4},
                       {188, 2.82},
                       {196, 3.31},
                       {261, 4.55},
                       {300, 3.58},
                       {340, 3.73},
                       {349, 3.64},
                       {362, 3.57},
                       {364, 134.6},
                       {0, 0}},
                      FitStatus::kOkCurvesUpward},
        NearSpikeCase{
            "outlier_on_a_short_series",
            {{83, 5.47}, {115, 6.05}, {151, 4.9}, {187, 5.38}, {340, 5.33}, {343, 153.06}, {0, 0}},
            FitStatus::kOkCurvesUpward},
        NearSpikeCase{"outlier_beside_the_next_x",
                      {{51, 4.7},
                       {84, 5.11},
                       {184, 5.96},
                       {217, 4.98},
                       {288, 6.14},
                       {311, 6.49},
                       {365, 5.88},
                       {382, 5.37},
                       {386, 6.72},
                       {388, 5.49},
                       {390, 105.66},
                       {0, 0}},
                      FitStatus::kOkCurvesUpward},
        // Its optimum at b1 x = -818 and -866: a near 1e-354.
        NearSpikeCase{"spike_beyond_the_range",
                      {{53, 0.54},
                       {57, 0.89},
                       {133, 0.95},
                       {139, 0.91},
                       {143, -1.2},
                       {155, 1.69},
                       {215, 0.4},
                       {222, 0.07},
                       {227, 1.75},
                       {283, 0.85},
                       {288, 1.95},
                       {298, 0.81},
                       {359, -0.2},
                       {388, 0.68},
                       {390, 45.16},
                       {0, 0}},
                      FitStatus::kOutOfRange},
        NearSpikeCase{"outlier_beyond_the_range",
                      {{132, 1.4}, {323, 2.72}, {342, 1.03}, {388, 1.42}, {390, 123.48}, {0, 0}},
                      FitStatus::kOutOfRange}),
    [](const testing::TestParamInfo<NearSpikeCase>& info) { return std::string(info.param.name); });

// Generated spikes: y near 0 (to 0.01, 0.1 or 1) at 2 to 15 x, one y of 1 to 100 at an x beyond
// them by 1 to 30.
class SpikeMaker : public SeededDraws {
 public:
  using SeededDraws::SeededDraws;

  std::vector<Point> make(int i) {
    std::vector<Point> points;
    const double top = std::round(uniform(100, 600));
    const double noise = std::pow(10.0, std::round(uniform(-2, 0)));
    const int n = 2 + static_cast<int>(uniform(0, 14));
    for (int k = 0; k < n; ++k) {
      points.push_back(
          {std::round(uniform(1, top - 1)), std::round(uniform(-1, 1) * noise * 1000) / 1000});
    }
    const double gaps[] = {1, 3, 10, 30};
    points.push_back({top + gaps[i % 4], std::round(uniform(1, 100) * 100) / 100});
    points.push_back({0, 0});
    return points;
  }
};

// Each reaches the reference, or names a limit as low as it, or is out of the range of numbers
// (its optimum's exponential beyond it), or singular; none fails to converge or to be proven.
TEST(NearTheSpike, GeneratedSpikesReachTheDenseReference) {
  SpikeMaker maker(20270102);
  int fits = 0, limits = 0, out_of_range = 0, singular = 0;
  for (int i = 0; i < 150; ++i) {
    const std::vector<Point> points = maker.make(i);
    const fit::FitResult r = fit::fit_exponential_rise(points);
    if (r.status == FitStatus::kOneXBesideZero || r.status == FitStatus::kAllXEqual) continue;
    ASSERT_NE(r.status, FitStatus::kNotConverged) << block_text(points);
    ASSERT_NE(r.status, FitStatus::kOptimumNotProven) << block_text(points);
    const Reference ref = dense_reference(points);
    if (r.status == FitStatus::kSingular) {
      ++singular;
      continue;
    }
    if (r.status == FitStatus::kOutOfRange) {
      ++out_of_range;
      EXPECT_GT(-ref.b1 * points[points.size() - 2].x, 709.78) << block_text(points);
      continue;
    }
    fits += r.estimates.has_value();
    limits += names_a_limit(r.status);
    long double syy = 0;
    for (const Point& p : points) syy += static_cast<long double>(p.y) * p.y;
    EXPECT_LE(reached_sse(points, r, ref), ref.lowest * (1 + 1e-9L) + 1e-24L * syy)
        << fit::status_text(r.status) << block_text(points);
  }
  // The classes the test is for are among them.
  EXPECT_GT(fits, 30);
  EXPECT_GT(limits, 30);
  EXPECT_LT(singular, 8);
  RecordProperty("fits", fits);
  RecordProperty("limits", limits);
  RecordProperty("out_of_range", out_of_range);
}

// ---------------------------------------------------------------------------------------------
// Fits with b1 < 0: the data curve upward. Estimates, errors and limits are given, the slope
// figures are not.

// Points on the curve a = 2^-8, b1 = 2^8, whose a*b1 is 1: the fit's lies within its rounding
// of 1, and the max_slope shown is 1.
std::vector<Point> slope_one_block() {
  std::vector<Point> points;
  for (int i = 1; i <= 5; ++i) {
    const double x = i * 2 * 0.37 / 256;
    points.push_back({x, -std::expm1(-256 * x) / 256});
  }
  points.push_back({0, 0});
  return points;
}

// x_at_slope_1 is given exactly where the max_slope given is above 1. In the first block a*b1
// is 1 to the double's resolution: max_slope is 1, and a point where the slope falls to 1 would
// be rounding noise.
TEST(SlopeOfOne, XAtSlopeOneOnlyWhereTheSlopeShownIsAboveOne) {
  const std::vector<Point> blocks[] = {slope_one_block(), disturbed_series()};
  for (const std::vector<Point>& points : blocks) {
    fit::FitResult r = fit::fit_exponential_rise(points);
    ASSERT_TRUE(r.estimates && r.estimates->max_slope) << fit::status_text(r.status);
    const fit::Estimates& e = *r.estimates;
    EXPECT_EQ(e.x_slope_1.has_value(), *e.max_slope > 1) << *e.max_slope;
    if (e.x_slope_1) {
      EXPECT_LE(relative_error(*e.x_slope_1, std::log(*e.max_slope) / e.b1), 1e-12);
    }
  }
}

TEST(CurvingUpward, ReportsTheFitWithItsErrors) {
  std::vector<Point> points;
  for (int i = 1; i <= 12; ++i) {
    double x = 25.0 * i;
    points.push_back({x, 5 * std::expm1(0.008 * x) + ((i * 37) % 7 - 3) * 0.4});
  }
  points.push_back({0, 0});
  fit::FitResult r = fit::fit_exponential_rise(points);
  ASSERT_EQ(r.status, FitStatus::kOkCurvesUpward) << fit::status_text(r.status);
  EXPECT_EQ(std::string(fit::status_text(r.status)), "ok: curves upward (b1 < 0)");
  const fit::Estimates& e = *r.estimates;
  EXPECT_LT(e.b1, 0);
  EXPECT_NEAR(e.b1, -0.008, 0.001);
  EXPECT_FALSE(e.max_slope.has_value());
  EXPECT_FALSE(e.x_slope_1.has_value());
  ASSERT_TRUE(e.errors.has_value());
  EXPECT_GT(e.errors->se_b1, 0);
  EXPECT_LT(e.errors->b1_lo, e.b1);
  EXPECT_GT(e.errors->b1_hi, e.b1);
  EXPECT_FALSE(e.errors->se_max_slope.has_value());
  ASSERT_TRUE(e.errors->b1_profile_lo.bounded && e.errors->b1_profile_hi.bounded);
  EXPECT_LT(e.errors->b1_profile_lo.value, e.b1);
  EXPECT_GT(e.errors->b1_profile_hi.value, e.b1);
}

// ---------------------------------------------------------------------------------------------
// Data at the ends of the double range fit as the same shape at scale 1.

TEST(ScaledData, FitLikeTheSameShapeAtOrdinaryScale) {
  const std::vector<Point> base = disturbed_series();
  fit::FitResult ordinary = fit::fit_exponential_rise(base);
  ASSERT_EQ(ordinary.status, FitStatus::kOk);
  const fit::Estimates& o = *ordinary.estimates;
  struct Scale {
    double x, y;
  };
  for (Scale k : {Scale{1, 1e150}, Scale{1, 1e-200}, Scale{1e154, 1e150}, Scale{1e-200, 1e-200},
                  Scale{1e150, 1e-150}, Scale{1e-300, 1}, Scale{1e300, 1e-300}}) {
    std::vector<Point> points;
    for (const Point& p : base) points.push_back({p.x * k.x, p.y * k.y});
    fit::FitResult r = fit::fit_exponential_rise(points);
    // With y at 1e-200 the sum of squares lies below the range of numbers: said so, not shown.
    const FitStatus expected = o.sse * k.y * k.y < std::numeric_limits<double>::min()
                                   ? FitStatus::kOkSumOfSquaresBelowRange
                                   : FitStatus::kOk;
    ASSERT_EQ(r.status, expected) << k.x << " " << k.y << ": " << fit::status_text(r.status);
    const fit::Estimates& e = *r.estimates;
    EXPECT_LE(relative_error(e.a, o.a * k.y), 1e-12) << k.x << " " << k.y;
    EXPECT_LE(relative_error(e.b1, o.b1 / k.x), 1e-12) << k.x << " " << k.y;
    EXPECT_LE(relative_error(e.errors->se_a, o.errors->se_a * k.y), 1e-9);
    EXPECT_LE(relative_error(e.errors->b1_profile_hi.value, o.errors->b1_profile_hi.value / k.x),
              1e-9);
    EXPECT_LE(relative_error(e.corr_a_b1, o.corr_a_b1), 1e-9);
    // Every figure is finite, or absent.
    for (double v : {e.a, e.b1, e.sse, e.errors->se_a, e.errors->se_b1, e.errors->a_lo,
                     e.errors->b1_hi, e.errors->residual_se, e.corr_a_b1}) {
      EXPECT_TRUE(std::isfinite(v)) << k.x << " " << k.y;
    }
    if (e.max_slope) {
      EXPECT_TRUE(std::isfinite(*e.max_slope));
    }
    if (e.errors->se_max_slope) {
      EXPECT_TRUE(std::isfinite(*e.errors->se_max_slope));
    }
  }
}

// y so small that they are subnormal (near 2^-1060, a dozen bits each): the powers of two that
// would bring them to the unit range lie beyond the largest double, so the scaling stops short
// of them, and the block still fits as the same y at ordinary scale (exactly 2^1060 times these
// rounded values) would.
TEST(ScaledData, SubnormalYFitLikeTheSameYAtOrdinaryScale) {
  constexpr int kExponent = -1060;
  std::vector<Point> tiny, ordinary;
  for (const Point& p : disturbed_series()) {
    tiny.push_back({p.x, std::ldexp(p.y, kExponent)});
    ordinary.push_back({p.x, std::ldexp(tiny.back().y, -kExponent)});
  }
  ASSERT_LT(std::fabs(tiny.front().y), std::numeric_limits<double>::min());
  fit::FitResult o = fit::fit_exponential_rise(ordinary);
  fit::FitResult r = fit::fit_exponential_rise(tiny);
  ASSERT_EQ(o.status, FitStatus::kOk) << fit::status_text(o.status);
  // The sum of squares, some 2^-2100, is below the range of numbers.
  ASSERT_EQ(r.status, FitStatus::kOkSumOfSquaresBelowRange) << fit::status_text(r.status);
  // a is subnormal too: it keeps about 20 bits.
  EXPECT_LE(relative_error(r.estimates->a, std::ldexp(o.estimates->a, kExponent)), 1e-5);
  EXPECT_LE(relative_error(r.estimates->b1, o.estimates->b1), 1e-12);
  EXPECT_LE(relative_error(r.estimates->errors->b1_profile_hi.value,
                           o.estimates->errors->b1_profile_hi.value),
            1e-9);
}

// A noisy block whose max_slope has a standard error 3.4 times itself, its y taken 2^500 times
// and its x 2^-523 times (exactly: powers of two), so that max_slope lies 2^1023 times above its
// value at the block's own scale, at 6e307.
std::vector<Point> slope_error_beyond_the_range() {
  const Point block[] = {{251, 20.7}, {165, 18.7}, {114, 16.6}, {245, 19.6},
                         {252, 11.8}, {129, 18.8}, {0, 0}};
  std::vector<Point> points;
  for (const Point& p : block) points.push_back({std::ldexp(p.x, -523), std::ldexp(p.y, 500)});
  return points;
}

// Where the sum of squares itself lies beyond the largest double (y near 1e154, residuals of
// that size), where the x values span so many decades that the b1 at which the curve's shape
// stops changing lies beyond it, or where a derived figure such as the slope's standard error
// overflows, the block gets a status that says so, never an infinite or NaN figure nor a row
// with a figure silently left out.
TEST(ScaledData, ResultsBeyondTheRangeOfNumbersAreSaidSo) {
  std::vector<Point> huge_y;
  for (const Point& p : disturbed_series()) huge_y.push_back({p.x, p.y * 1e154});
  struct Case {
    const char* name;
    std::vector<Point> points;
  };
  const Case cases[] = {
      {"sum of squares beyond 1e308", huge_y},
      // 307 decades: beyond the 306 the search can span
      {"x from 5e-8 to -1e300", {{0, -1e300}, {-1e300, 1e300}, {5e-8, 240}}},
      {"x from 1e-10 to 1e300", {{0, 0}, {1e-10, 1}, {1e300, 2}, {2e300, 3}}},
      // a near 1e152 and b1 near 1e156, their errors finite, but the error of the slope a*b1
      // (3.4 times the slope, which is 6e307) beyond 1e308
      {"standard error of max_slope beyond 1e308", slope_error_beyond_the_range()},
  };
  for (const Case& c : cases) {
    fit::FitResult r = fit::fit_exponential_rise(c.points);
    EXPECT_EQ(r.status, FitStatus::kOutOfRange) << c.name << ": " << fit::status_text(r.status);
    EXPECT_FALSE(r.estimates.has_value()) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// The profile limits: the b1 where the profile crosses S_min (1 + t^2 / (n - 2)), against a plain
// bisection of the reference profile in the test.

long double bisect_profile(const std::vector<Point>& points, long double inside,
                           long double outside, long double level) {
  for (int i = 0; i < 200; ++i) {
    long double mid = (inside + outside) / 2;
    (reference_profile(points, mid) > level ? outside : inside) = mid;
  }
  return (inside + outside) / 2;
}

struct ProfileCase {
  const char* name;
  std::vector<Point> points;
  bool lower_bounded, upper_bounded;
};

class ProfileLimits : public testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileLimits, CrossTheLevelWhereABisectionOfTheProfileDoes) {
  const ProfileCase& c = GetParam();
  fit::FitResult r = fit::fit_exponential_rise(c.points);
  ASSERT_TRUE(r.estimates && r.estimates->errors) << fit::status_text(r.status);
  const fit::Estimates& e = *r.estimates;
  const fit::Uncertainty& u = *e.errors;
  const int dof = r.n - 2;
  const long double level = reference_profile(c.points, e.b1) *
                            (1 + static_cast<long double>(e.t_quantile) * e.t_quantile / dof);
  // Walk out from the estimate in small steps of b1 to bracket each crossing.
  auto crossing = [&](int direction) -> std::optional<double> {
    long double step = std::max(std::fabs(e.b1), 1e-12) * 1e-3 * direction;
    long double inside = e.b1;
    for (int i = 0; i < 20000; ++i) {
      long double next = inside + step;
      if (reference_profile(c.points, next) > level) {
        return static_cast<double>(bisect_profile(c.points, inside, next, level));
      }
      inside = next;
      step *= 1.002L;
    }
    return std::nullopt;
  };
  std::optional<double> lo = crossing(-1);
  std::optional<double> hi = crossing(1);
  ASSERT_EQ(lo.has_value(), c.lower_bounded);
  ASSERT_EQ(hi.has_value(), c.upper_bounded);
  EXPECT_EQ(u.b1_profile_lo.bounded, c.lower_bounded);
  EXPECT_EQ(u.b1_profile_hi.bounded, c.upper_bounded);
  if (lo) {
    EXPECT_LE(relative_error(u.b1_profile_lo.value, *lo), 1e-9) << u.b1_profile_lo.value;
    EXPECT_EQ(u.b1_profile_lo.value < 0, std::string(c.name) == "lower_limit_below_zero");
  }
  if (hi) {
    EXPECT_LE(relative_error(u.b1_profile_hi.value, *hi), 1e-9) << u.b1_profile_hi.value;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileLimits,
    testing::Values(
        ProfileCase{"disturbed_series", disturbed_series(), true, true},
        // A disturbance of 5e-6: the minimum is far below the rounding of double sums.
        ProfileCase{"small_disturbance", disturbed_series(3.5e-5), true, true},
        // Almost a step: towards b1 -> infinity the profile stays below its level.
        ProfileCase{"open_above", {{10, 40}, {30, 42}, {60, 41}, {150, 43}, {0, 0}}, true, false},
        // The lower limit lies below 0: the profile crosses b1 = 0 smoothly.
        ProfileCase{"lower_limit_below_zero",
                    {{50, 10}, {100, 21}, {150, 29}, {200, 41}, {250, 49}, {0, 0}},
                    true,
                    true}),
    [](const testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Blocks at the edges of the search: the right limit must be named.

struct EdgeCase {
  const char* name;
  std::vector<Point> points;
  FitStatus status;
};

class SearchEdges : public testing::TestWithParam<EdgeCase> {};

TEST_P(SearchEdges, NameTheLimitThatIsReached) {
  const EdgeCase& c = GetParam();
  fit::FitResult r = fit::fit_exponential_rise(c.points);
  EXPECT_EQ(r.status, c.status) << fit::status_text(r.status);
  // And the dense reference agrees that nothing does better.
  Reference ref = dense_reference(c.points);
  long double reached = r.estimates ? sse_at(c.points, r.estimates->a, r.estimates->b1)
                        : c.status == FitStatus::kNoOptimumB1ToInfinity ? ref.at_plus
                                                                        : ref.at_minus;
  EXPECT_LE(reached, ref.lowest * (1 + 1e-9L) + 1e-20L) << static_cast<double>(ref.lowest);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SearchEdges,
    testing::Values(
        // Flat to 1e-12 of sum(y^2) towards b1 -> infinity: values within rounding of the
        // limit must count as the limit, or a rounding dip passes for a fit.
        EdgeCase{"flat_at_the_top",
                 {{675, 49.685542}, {634, 49.685618976012}, {0, 0}},
                 FitStatus::kNoOptimumB1ToInfinity},
        // Nearly as flat, with a real basin a quarter as deep as the limit: a fit.
        EdgeCase{"nearly_flat_with_a_basin",
                 {{435, 49.68555846389792},
                  {31, 49.685506689659135},
                  {87, 49.685533744815508},
                  {258, 49.685566186555612},
                  {0, 0}},
                 FitStatus::kOk},
        EdgeCase{"flat_at_the_top_five_points",
                 {{665, 49.685523482856205},
                  {624, 49.685528254312644},
                  {40, 49.685666504596107},
                  {631, 49.685551431613753},
                  {503, 49.685651149006951},
                  {0, 0}},
                 FitStatus::kNoOptimumB1ToInfinity},
        // As flat, with a basin 0.2 % below the limit near the top of the range: a fit.
        EdgeCase{"flat_with_a_shallow_basin_near_the_top",
                 {{501, 49.685543612375348},
                  {90, 49.685589169062261},
                  {510, 49.685584981299804},
                  {151, 49.685651234532337},
                  {0, 0}},
                 FitStatus::kOk},
        EdgeCase{"flat_at_the_top_singular_dip",
                 {{416, 49.685528536781689},
                  {307, 49.68568333559557},
                  {554, 49.685501964190557},
                  {642, 49.685596556156838},
                  {0, 0}},
                 FitStatus::kNoOptimumB1ToInfinity},
        // A negative x grows like exp(b1 |x|) and leads at large b1: the search must reach the
        // spike there without overflowing, and must search as far as that spike needs.
        EdgeCase{"negative_x_leads",
                 {{0.74, -0.187}, {-125.66, -5.4}, {0, 3.608}},
                 FitStatus::kNoOptimumB1ToInfinity},
        EdgeCase{"negative_x_leads_far",
                 {{-108.52, 0.061},
                  {-74.64, 0.913},
                  {-86.36, -8.186},
                  {-108.56, -9.294},
                  {-40.88, 3.229},
                  {0, -1.949}},
                 FitStatus::kNoOptimumB1ToInfinity},
        EdgeCase{
            "negative_x_leads_overflow",
            {{-161.91, 6.754}, {-53.05, 2.275}, {-112.65, 8.473}, {-162.26, -8.517}, {0, -4.443}},
            FitStatus::kNoOptimumB1ToInfinity},
        EdgeCase{"negative_x_optimum_beyond_saturation",
                 {{-198.04, 6.702}, {-50.24, -2.498}, {-197.63, 9.521}, {0, -2.266}},
                 FitStatus::kOk},
        EdgeCase{"spike_at_the_largest_x",
                 {{10, 0}, {20, 0}, {30, 0}, {40, 50}, {0, 0}},
                 FitStatus::kNoOptimumB1ToMinusInfinity}),
    [](const testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

}  // namespace

// ---------------------------------------------------------------------------------------------
// The profile limits are the hull of the 95 % set {b1 : S(b1) <= level}: its smallest and largest
// b1, however often the profile crosses the level between them. The reference: the profile in
// the test on the dense grid of dense_reference (both signs), the outermost samples at or below
// the level, each crossing beyond them bisected; a side is unbounded where the grid's end (the
// limit) lies at or below the level. A gap is a run of samples above the level between two below.

struct ReferenceHull {
  std::optional<long double> lo, hi;
  int gaps = 0;
};

ReferenceHull dense_hull(const std::vector<Point>& points, long double level, long double b1) {
  double scale = 0;
  for (const Point& p : points) scale = std::max(scale, std::fabs(p.x));
  constexpr int kPerDecade = 400;
  constexpr int kDecades = 9;
  const int last = 2 * kDecades * kPerDecade;
  const long double ratio = std::pow(10.0L, 1.0L / kPerDecade);
  // b1 in increasing order: -largest ... -smallest, 0, smallest ... largest.
  std::vector<long double> b(2 * last + 3);
  long double m = std::pow(10.0L, -kDecades) / scale;
  b[last + 1] = 0;
  for (int k = 0; k <= last; ++k, m *= ratio) {
    b[last + 2 + k] = m;
    b[last - k] = -m;
  }
  // And densely about the optimum, where a well-determined b1 has its whole set between two of
  // the grid's samples.
  for (long double step = 1e-7L; step < 10; step *= 1.02L) {
    b.push_back(b1 * (1 + step));
    b.push_back(b1 * (1 - step));
  }
  b.push_back(b1);
  std::sort(b.begin(), b.end());
  // Where the reference's own sums overflow (|b1| x far beyond the double range) it says nothing.
  std::vector<long double> kept;
  std::vector<bool> above;
  for (long double v : b) {
    const long double s = reference_profile(points, v);
    if (std::isnan(s)) continue;
    kept.push_back(v);
    above.push_back(s > level);
  }
  b = kept;
  ReferenceHull hull;
  std::size_t first = 0, last_below = b.size() - 1;
  while (first < b.size() && above[first]) ++first;
  while (last_below > first && above[last_below]) --last_below;
  if (first > 0) hull.lo = bisect_profile(points, b[first], b[first - 1], level);
  if (last_below + 1 < b.size()) hull.hi = bisect_profile(points, b[last_below], b[last_below + 1], level);
  for (std::size_t k = first + 1; k <= last_below; ++k) hull.gaps += above[k - 1] && !above[k];
  return hull;
}

// Blocks with two basins of near-equal depth: the sum of a fast and a slow rise at x spread
// over two decades and more, so that both a steep and a gentle curve fit almost as well and the
// bump between them can rise above the level.
std::vector<Point> two_basins(std::mt19937_64& engine) {
  auto uniform = [&engine](double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(engine() >> 11) * 0x1p-53;
  };
  const double fast = std::pow(10.0, uniform(-3, 0)), slow = std::pow(10.0, uniform(-3, 0));
  const double weight = uniform(0, 1), noise = uniform(0.5, 5);
  std::vector<Point> points;
  for (double x : {1.0, 2.0, 4.0, 8.0, 16.0, 32.0, 64.0, 128.0, 256.0}) {
    const double y = -50 * (weight * std::expm1(-fast * x) + (1 - weight) * std::expm1(-slow * x));
    points.push_back({x, std::round((y + noise * uniform(-1, 1)) * 100) / 100});
  }
  points.push_back({0, 0});
  return points;
}

// The fit's hull of a block against the reference's: both ends (or none) and the gaps, each
// side proven. Returns the reference.
ReferenceHull expect_hull_of_reference(const std::vector<Point>& points, const fit::FitResult& r,
                                       const std::string& name) {
  const fit::Estimates& e = *r.estimates;
  const fit::Uncertainty& u = *e.errors;
  const long double level = reference_profile(points, e.b1) *
                            (1 + static_cast<long double>(e.t_quantile) * e.t_quantile / (r.n - 2));
  const ReferenceHull ref = dense_hull(points, level, e.b1);
  // The reference's profile is a difference of long double sums: where sum(y^2) dwarfs the
  // level, its rounding moves the crossing by more than the fit's tolerance.
  long double syy = 0;
  for (const Point& p : points) syy += static_cast<long double>(p.y) * p.y;
  const double tolerance = 1e-9 + static_cast<double>(1e-16L * syy / level);
  const std::string block = block_text(points);
  EXPECT_TRUE(u.b1_profile_lo.proven && u.b1_profile_hi.proven) << name << block;
  EXPECT_EQ(u.b1_profile_lo.bounded, ref.lo.has_value()) << name << block;
  EXPECT_EQ(u.b1_profile_hi.bounded, ref.hi.has_value()) << name << block;
  if (ref.lo && u.b1_profile_lo.bounded) {
    EXPECT_LE(relative_error(u.b1_profile_lo.value, static_cast<double>(*ref.lo)), tolerance)
        << name << " lo " << u.b1_profile_lo.value << block;
  }
  if (ref.hi && u.b1_profile_hi.bounded) {
    EXPECT_LE(relative_error(u.b1_profile_hi.value, static_cast<double>(*ref.hi)), tolerance)
        << name << " hi " << u.b1_profile_hi.value << block;
  }
  EXPECT_EQ(u.b1_profile_gaps, ref.gaps) << name << block;
  return ref;
}

TEST(ProfileHull, TheLimitsAreTheOutermostCrossingsAndTheGapsAreCounted) {
  int with_gaps = 0, unbounded = 0, checked = 0, bounded_gaps = 0;
  auto check = [&](const std::vector<Point>& points, const std::string& name) {
    fit::FitResult r = fit::fit_exponential_rise(points);
    if (!r.estimates || !r.estimates->errors) return;
    const ReferenceHull ref = expect_hull_of_reference(points, r, name);
    ++checked;
    with_gaps += ref.gaps > 0;
    bounded_gaps += ref.gaps > 0 && ref.lo && ref.hi;
    unbounded += !ref.lo || !ref.hi;
  };
  // The flat block beyond saturation of the proven search's test, each point taken k times: the
  // profile has its basin at b1 = 0.0144 (S 12.684 k), a bump to 12.815 k near 0.02 and falls
  // back to the limit 12.8 k as b1 -> infinity. For k from 63 to 70 the level lies between
  // the limit and the bump: the set is the basin, a gap, and everything beyond the bump.
  for (int k = 60; k <= 72; ++k) {
    std::vector<Point> points;
    for (int copy = 0; copy < k; ++copy) {
      for (Point p : {Point{1261, 116}, Point{953, 114}, Point{428, 112}, Point{376, 112},
                      Point{340, 115}, Point{0, 0}}) {
        points.push_back(p);
      }
    }
    check(points, "flat beyond saturation, k " + std::to_string(k));
  }
  // Blocks whose profile has two basins below the level with a bump above it between them and
  // rises above the level towards both limits: a hull with a gap, both ends bounded. Each is
  // taken `copies` times and one more, which brings the level close enough to the minimum.
  struct Basins {
    int copies;
    std::vector<Point> points;
  };
  const std::vector<Basins> two_pieces = {
      {2, {{705, 39.77}, {474, 35.79}, {1, 13.49}, {504, 47.45}, {142, 50}, {61, 30.66}, {0, 0}}},
      {16, {{27, 17.11}, {337, 43.67}, {779, 45.39}, {6, 12.28}, {5, 31.88}, {30, 31.91}, {0, 0}}},
      {21, {{10, 48.5}, {288, 30.43}, {14, 2.04}, {26, 2.74}, {932, 50}, {0, 0}}},
      {3, {{1, 0.16}, {963, 50}, {5, 41.67}, {112, 49.98}, {368, 49.99}, {24, 2.5}, {0, 0}}},
      {12, {{58, 11.27}, {840, 50}, {12, 33.76}, {201, 49.93}, {0, 0}}},
  };
  for (const Basins& b : two_pieces) {
    for (int k = b.copies; k <= b.copies + 1; ++k) {
      std::vector<Point> points;
      for (int copy = 0; copy < k; ++copy) points.insert(points.end(), b.points.begin(), b.points.end());
      check(points, "two pieces, " + std::to_string(k) + " copies of " + std::to_string(b.points[0].x));
    }
  }
  std::mt19937_64 engine(16);
  for (int i = 0; i < 150; ++i) check(two_basins(engine), "two_basins " + std::to_string(i));
  BlockMaker maker(20261215);
  for (int kind = 0; kind < 4; ++kind) {
    for (int i = 0; i < 40; ++i) check(maker.make(kind), "kind " + std::to_string(kind));
  }
  RecordProperty("checked", checked);
  RecordProperty("with_gaps", with_gaps);
  RecordProperty("unbounded", unbounded);
  RecordProperty("bounded_with_gaps", bounded_gaps);
  // The cases the test is for are among them.
  EXPECT_GE(with_gaps, 12);
  EXPECT_GE(bounded_gaps, 5);
  EXPECT_GT(unbounded, 3);
}

// Islands of the 95 % set: 22-point blocks whose profile has a second basin near the level
// further out than the first crossing of its upper side, so that the hull ends beyond that
// basin with a gap before it. However few of its samples the walk takes depth first (the
// whole budget's share, two, one, none), what it leaves, taken least floor first, gives the
// reference's hull.
TEST(ProfileHull, AnIslandOfTheSetIsFoundWhateverTheDepthFirstShare) {
  const std::vector<Point> islands[] = {
      {{347, 17.12}, {70, 6.93},  {36, 3.42},   {2, 3.12},    {104, 10.87}, {295, 18.55},
       {5, 1.68},    {26, 3.78},  {3, -0.61},   {136, 11.06}, {230, 9.29},  {2, 6.95},
       {7, 10.28},   {101, 7.05}, {305, 15.73}, {6, 9.38},    {143, 9.72},  {332, 14.28},
       {128, 9.78},  {118, 9.21}, {9, 5.75},    {0, 0}},
      {{12, 1.28},  {12, -2.29}, {117, 4.14}, {13, -1.83}, {3, 0.51},    {30, -0.82},
       {12, -0.36}, {7, 0.52},   {3, 3.65},   {5, -0.29},  {102, 5.95},  {5, 2.83},
       {5, 2.1},    {155, 2.36}, {2, 1.61},   {624, 2.02}, {259, -0.25}, {55, 3.81},
       {11, -2.68}, {9, -1.67},  {1, -1.52},  {0, 0}},
  };
  for (const std::vector<Point>& points : islands) {
    ASSERT_EQ(points.size(), 22u);
    for (int depth_first : {fit::kDepthFirstSamples, 2, 1, 0}) {
      const std::string name = "depth first " + std::to_string(depth_first);
      const fit::FitResult r = fit::fit_exponential_rise(
          points, {{fit::kMaxProofSamples}, {fit::kMaxHullSamples, depth_first}});
      ASSERT_TRUE(r.estimates && r.estimates->errors) << name << fit::status_text(r.status);
      const ReferenceHull ref = expect_hull_of_reference(points, r, name);
      // The set reaches an island: two pieces with a gap between, both ends bounded, the upper
      // one beyond ten times the estimate.
      EXPECT_EQ(ref.gaps, 1);
      ASSERT_TRUE(ref.lo && ref.hi);
      EXPECT_GT(*ref.hi, 10 * r.estimates->b1);
    }
  }
}
