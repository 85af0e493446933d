#include "fit/fitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/test_data.h"

namespace {

using fit::FitStatus;
using fit::Point;

double relative_error(double value, double reference) {
  return std::fabs(value - reference) / std::fabs(reference);
}

// ---------------------------------------------------------------------------------------------
// NIST StRD certified values. The datasets' model is y = b1*(1-exp(-b2*x)): their b1 is our a,
// their b2 our b1.

struct Certified {
  std::vector<Point> points;
  double start_a[2] = {0, 0};  // Start 1, Start 2
  double start_b1[2] = {0, 0};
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
      (is_a ? c.start_a : c.start_b1)[0] = v[0];
      (is_a ? c.start_a : c.start_b1)[1] = v[1];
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
#define LOAD_STRD_OR_SKIP(name, certified)                                                   \
  do {                                                                                        \
    std::string path_ = std::string(ARI_FIT_NIST_DIR) + "/" + (name) + ".dat";                \
    if (!std::ifstream(path_)) MISSING_TEST_DATA("NIST StRD data " + path_);                 \
    ASSERT_TRUE(read_strd(path_, certified)) << "cannot parse " << path_;                     \
  } while (false)

// Start 0 and 1 are the dataset's two starting points, start 2 the SAS program's own
// (a = 50, b1 = 0.001).
class NistStrd : public testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(NistStrd, MatchesTheCertifiedValuesFromEachStart) {
  auto [name, start] = GetParam();
  Certified c;
  LOAD_STRD_OR_SKIP(name, c);
  double start_a = start < 2 ? c.start_a[start] : 50;
  double start_b1 = start < 2 ? c.start_b1[start] : 0.001;

  fit::FitResult r = fit::fit_exponential_rise(c.points, start_a, start_b1);
  ASSERT_EQ(r.status, FitStatus::kOk) << fit::status_text(r.status);
  ASSERT_TRUE(r.estimates.has_value());
  const fit::Estimates& e = *r.estimates;
  EXPECT_EQ(r.n, static_cast<int>(c.points.size()));
  EXPECT_LE(relative_error(e.a, c.a), 1e-9) << e.a;
  EXPECT_LE(relative_error(e.b1, c.b1), 1e-9) << e.b1;
  EXPECT_LE(relative_error(e.se_a, c.sd_a), 1e-9) << e.se_a;
  EXPECT_LE(relative_error(e.se_b1, c.sd_b1), 1e-9) << e.se_b1;
  EXPECT_LE(relative_error(e.sse, c.rss), 1e-9) << e.sse;
  auto sci = [](double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2e", v);
    return std::string(buf);
  };
  RecordProperty("relative_errors",
                 "a " + sci(relative_error(e.a, c.a)) + ", b1 " + sci(relative_error(e.b1, c.b1)) +
                     ", se_a " + sci(relative_error(e.se_a, c.sd_a)) + ", se_b1 " +
                     sci(relative_error(e.se_b1, c.sd_b1)) + ", sse " +
                     sci(relative_error(e.sse, c.rss)));
  EXPECT_GT(r.iterations, 0);
}

INSTANTIATE_TEST_SUITE_P(Datasets, NistStrd,
                         testing::Combine(testing::Values("Misra1a", "BoxBOD"),
                                          testing::Values(0, 1, 2)),
                         [](const testing::TestParamInfo<NistStrd::ParamType>& info) {
                           int start = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param)) +
                                  (start < 2 ? "_Start" + std::to_string(start + 1)
                                             : std::string("_SasStart"));
                         });

// BoxBOD has 6 points, so 4 degrees of freedom, where t(0.975, 4) has a closed form: the limits
// and the slope figures follow from the certified values.
TEST(NistStrdDerived, LimitsAndSlopeOfBoxBod) {
  Certified c;
  LOAD_STRD_OR_SKIP("BoxBOD", c);
  fit::FitResult r = fit::fit_exponential_rise(c.points, 50, 0.001);
  ASSERT_TRUE(r.estimates.has_value()) << fit::status_text(r.status);
  const fit::Estimates& e = *r.estimates;
  const double alpha = 4 * 0.975 * 0.025;
  const double t4 =
      2 * std::sqrt(std::cos(std::acos(std::sqrt(alpha)) / 3) / std::sqrt(alpha) - 1);
  EXPECT_LE(relative_error(e.t_quantile, t4), 1e-12);
  EXPECT_LE(relative_error(e.a_lo, c.a - t4 * c.sd_a), 1e-9);
  EXPECT_LE(relative_error(e.a_hi, c.a + t4 * c.sd_a), 1e-9);
  EXPECT_LE(relative_error(e.b1_lo, c.b1 - t4 * c.sd_b1), 1e-9);
  EXPECT_LE(relative_error(e.b1_hi, c.b1 + t4 * c.sd_b1), 1e-9);
  EXPECT_LE(relative_error(e.max_slope, c.a * c.b1), 1e-9);
  ASSERT_TRUE(e.x_slope_1.has_value());
  EXPECT_LE(relative_error(*e.x_slope_1, std::log(c.a * c.b1) / c.b1), 1e-9);
}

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

  fit::FitResult r = fit::fit_exponential_rise(points, 50, 0.001);
  ASSERT_EQ(r.status, FitStatus::kOk) << fit::status_text(r.status);
  const fit::Estimates& e = *r.estimates;
  EXPECT_LE(relative_error(e.a, c.a), 1e-12) << e.a;
  EXPECT_LE(relative_error(e.b1, c.b1), 1e-12) << e.b1;
  EXPECT_LE(e.sse, 1e-24 * syy);
  EXPECT_LE(e.se_a, 1e-10 * std::fabs(c.a));
  EXPECT_EQ(e.x_slope_1.has_value(), c.a * c.b1 > 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactData,
    testing::Values(ExactCase{"restitution", 45, 0.012, range(20, 300, 20)},
                    ExactCase{"negative_x", 30, 0.004, range(-120, 400, 40)},
                    ExactCase{"falling", -12.5, 0.05, range(10, 100, 10)},
                    ExactCase{"nearly_straight", 5000, 1e-4, range(50, 500, 50)},
                    ExactCase{"saturated_early", 80, 0.3, range(1, 60, 3)},
                    ExactCase{"slope_below_one", 2, 0.1, range(2, 40, 2)},
                    ExactCase{"three_points", 10, 0.12, {5, 20}}),
    [](const testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Noisy data: the result must be the global least-squares optimum.

long double sse_at(const std::vector<Point>& points, long double a, long double b1) {
  long double s = 0;
  for (const Point& p : points) {
    long double r = p.y + a * std::expm1(-b1 * static_cast<long double>(p.x));
    s += r * r;
  }
  return s;
}

// A restitution series with negative x and a deterministic disturbance of about 5 %.
std::vector<Point> disturbed_series() {
  std::vector<Point> points;
  for (int i = 0; i < 19; ++i) {
    double x = -60 + 25.0 * i;
    double noise = ((i * 7919) % 13 - 6) * 0.35;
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
  fit::FitResult r = fit::fit_exponential_rise(points, 50, 0.001);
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
    testing::Values(
        NoisyCase{"disturbed_series", disturbed_series()},
        NoisyCase{"noise_as_large_as_the_signal",
                  {{1, 4.015},    {0, -0.073},    {1.386, 5},    {1.372, -3}, {1, 2.347},
                   {1.408, 1.949}, {1, 4},        {0.146, 0},    {1, 0},      {0.681, -1},
                   {1, 5},        {0, 5},         {1, -0.018},   {0.796, -1}, {1.329, 0.522},
                   {0.593, -1.177}, {1.075, 3},   {0, 0}}},
        NoisyCase{"almost_flat",
                  {{1, 0},        {0.991, 0},     {2.02, 0.0054}, {1, 0.001},  {2.09, 0},
                   {1.579, 0.005}, {2.075, -0.0018}, {2.279, 0},  {2, 0},      {1.951, 0},
                   {1, 0},        {0.673, -0.0079}, {0.808, 0},   {0.963, 0},  {0.049, -0.0011},
                   {2.196, -0.0017}, {0.525, 0.0078}, {1, 0.0021}, {0.436, -0.0067}, {2, 0},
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
  fit::FitResult r = fit::fit_exponential_rise(c.points, 50, 0.001);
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
        DegenerateCase{"curving_upwards",
                       {{10, 1}, {20, 4}, {30, 9}, {40, 16}, {0, 0}},
                       FitStatus::kNoOptimumB1ToZero},
        DegenerateCase{"step_at_zero",
                       {{5, 10}, {10, 10}, {20, 10}, {40, 10}, {0, 0}},
                       FitStatus::kNoOptimumB1ToInfinity},
        DegenerateCase{"step_at_small_x", {{1, 10}, {2, 10}, {3, 10}, {0, 0}},
                       FitStatus::kNoOptimumB1ToInfinity},
        DegenerateCase{"step_at_large_x", {{3, 1e6}, {7, 1e6}, {400, 1e6}, {0, 0}, {0, 0}},
                       FitStatus::kNoOptimumB1ToInfinity},
        DegenerateCase{"falling_after_the_step",
                       {{100, 7.1}, {300, 7}, {600, 6.9}, {0, 0}},
                       FitStatus::kNoOptimumB1ToInfinity},
        DegenerateCase{"not_finite", {{5, 1}, {10, NAN}, {0, 0}}, FitStatus::kNonFiniteData}),
    [](const testing::TestParamInfo<DegenerateCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
