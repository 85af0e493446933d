// The fit of ari-fit on points of any scale, and the page drawn from it.
//
// Each point is 6 bytes of the input: x and y, each a signed 16-bit whole number times a power
// of two from 2^-1188 to 2^1107 (so ordinary values, subnormal ones, values near the largest
// double and beyond it all occur), at most kMostPoints points. Checks: estimates are present
// exactly for the statuses that have them; every figure given is finite, the sum of squares is
// not negative, the correlation lies in [-1, 1], the Wald and profile limits lie on either side
// of their estimate; the maximum slope is given exactly for b1 > 0, and the upward statuses
// exactly for b1 < 0. No probe of the profile (a at its best for each b1, by the tests'
// independent reference with its sums in extended precision) lies below the fit's sum of
// squares beyond rounding: the fit is the global optimum. The page of the block is well-formed with no non-finite number, and its
// table is made.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fit/fitter.h"
#include "fit/leads.h"
#include "fuzz/page_check.h"
#include "tests/fit/reference_profile.h"

namespace {

[[noreturn]] void fail(const char* what, double detail = 0) {
  std::fprintf(stderr, "fit fuzzer: %s (%.17g)\n", what, detail);
  std::abort();
}
#define CHECK(condition, detail)                                     \
  do {                                                               \
    if (!(condition)) fail(#condition, static_cast<double>(detail)); \
  } while (0)

constexpr std::size_t kBytesPerPoint = 6;
constexpr std::size_t kMostPoints = 64;
// The power of two is 9 times a signed byte, less 36: from 2^-1188 to 2^1107, so that the
// whole numbers reach from below the smallest subnormal to beyond the largest double.
constexpr int kExponentStep = 9;
constexpr int kExponentOffset = -36;

double coordinate(const std::uint8_t* bytes) {
  const auto whole = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
  const int power = kExponentStep * static_cast<std::int8_t>(bytes[2]) + kExponentOffset;
  return std::ldexp(static_cast<double>(whole), power);
}

void check_global(const std::vector<fit::Point>& points, const fit::Estimates& e) {
  long double syy = 0, largest_x = 0;
  for (const fit::Point& p : points) {
    syy += static_cast<long double>(p.y) * p.y;
    largest_x = std::max(largest_x, static_cast<long double>(std::fabs(p.x)));
  }
  // The fit's sum of squares is a double: it may have underflowed or rounded.
  const long double slack = 1e-11L * syy + 1e-300L;
  CHECK(e.sse <= syy * (1 + 1e-12L) + slack, e.sse);
  std::vector<long double> probes{0};
  for (long double c = 1e-4L; c <= 1e3L; c *= 3.1622776601683793L) {
    probes.push_back(c / largest_x);
    probes.push_back(-c / largest_x);
  }
  for (long double b1 : probes) {
    long double s = fit_test::reference_profile(points, b1);
    if (!std::isfinite(s)) continue;
    if (!(e.sse <= s * (1 + 1e-9L) + slack)) {
      std::fprintf(stderr, "fit fuzzer: probe b1 = %.17Lg gives %.17Lg, below the fit's %.17g\n",
                   b1, s, e.sse);
      std::abort();
    }
  }
}

void check_estimates(const std::vector<fit::Point>& points, const fit::FitResult& r) {
  const fit::Estimates& e = *r.estimates;
  for (double v : {e.a, e.b1, e.sse, e.t_quantile, e.corr_a_b1}) CHECK(std::isfinite(v), v);
  CHECK(e.sse >= 0, e.sse);
  CHECK(std::fabs(e.corr_a_b1) <= 1 + 1e-9, e.corr_a_b1);
  const bool upward = r.status == fit::FitStatus::kOkCurvesUpward ||
                      r.status == fit::FitStatus::kOkExactFitCurvesUpward;
  CHECK(upward == (e.b1 < 0), e.b1);
  CHECK(e.max_slope.has_value() == (e.b1 > 0), e.b1);
  if (e.max_slope) CHECK(std::isfinite(*e.max_slope), *e.max_slope);
  if (e.x_slope_1) CHECK(std::isfinite(*e.x_slope_1) && e.max_slope && *e.max_slope > 1, 0);
  const bool exact = r.status == fit::FitStatus::kOkExactFit ||
                     r.status == fit::FitStatus::kOkExactFitCurvesUpward;
  CHECK(e.errors.has_value() == !exact, 0);
  if (e.errors) {
    const fit::Uncertainty& u = *e.errors;
    for (double v : {u.se_a, u.se_b1, u.a_lo, u.a_hi, u.b1_lo, u.b1_hi, u.residual_se}) {
      CHECK(std::isfinite(v), v);
    }
    CHECK(u.se_a >= 0 && u.se_b1 >= 0 && u.residual_se >= 0, u.se_a);
    CHECK(u.a_lo <= e.a && e.a <= u.a_hi, e.a);
    CHECK(u.b1_lo <= e.b1 && e.b1 <= u.b1_hi, e.b1);
    const double near = 1e-9 * std::fabs(e.b1);
    if (u.b1_profile_lo.bounded) CHECK(u.b1_profile_lo.value <= e.b1 + near, u.b1_profile_lo.value);
    if (u.b1_profile_hi.bounded) CHECK(u.b1_profile_hi.value >= e.b1 - near, u.b1_profile_hi.value);
    CHECK(u.se_max_slope.has_value() == e.max_slope.has_value(), 0);
    if (u.se_max_slope) {
      CHECK(std::isfinite(*u.se_max_slope) && *u.se_max_slope >= 0, *u.se_max_slope);
      CHECK(u.max_slope_lo <= *e.max_slope && *e.max_slope <= u.max_slope_hi, *e.max_slope);
    }
  }
  check_global(points, e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fit::Block block;
  block.number = 1;
  block.lead = fit::lead_of_block(1);
  for (std::size_t at = 0; at + kBytesPerPoint <= size && block.points.size() < kMostPoints;
       at += kBytesPerPoint) {
    block.points.push_back({coordinate(data + at), coordinate(data + at + 3)});
  }
  const fit::FitResult r = fit::fit_exponential_rise(block.points);
  CHECK(r.n == static_cast<int>(block.points.size()), r.n);
  CHECK(r.estimates.has_value() == fit::has_estimates(r.status), static_cast<int>(r.status));
  if (r.estimates) check_estimates(block.points, r);

  const std::vector<fit::Block> blocks{block};
  const std::vector<fit::FitResult> fits{r};
  const std::string fault = fuzz_support::page_fault(blocks, fits);
  if (!fault.empty()) fail(fault.c_str());
  return 0;
}
