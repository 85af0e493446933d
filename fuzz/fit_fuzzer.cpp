// The fit of ari-fit on points of any scale, and the page drawn from it.
//
// Each point is 6 bytes of the input: x and y, each a signed 16-bit whole number times a power
// of two from 2^-1188 to 2^1107 (so ordinary values, subnormal ones, values near the largest
// double and beyond it all occur), at most kMostPoints points. Checks: estimates are present
// exactly for the statuses that have them; every figure given is finite, the sum of squares is
// not negative, the correlation lies in [-1, 1], the Wald and profile limits lie on either side
// of their estimate; the maximum slope is given exactly for b1 > 0, and the upward statuses
// exactly for b1 < 0.
//
// Against the tests' independent reference profile (a at its best for each b1, its sums in
// extended precision) and the three limits of the model (b1 -> 0, +-infinity, exact but for the
// sums), every tolerance the fit's proven tolerances plus rounding (Reference::rounding says
// how much):
// - the global optimum: no probe of the profile (b1 = 0, four a decade of both signs from 1e-4
//   to 1e4 over the largest |x|, steps of 2^-1 to 2^-40 about the fit's b1) and no limit lies
//   below the fit's sum of squares by more than a relative 2e-9 (the proof's 1e-9 and the
//   polish's tie); a limit given as the answer is likewise below every probe and the other
//   limits;
// - the profile limits, the hull of the 95 % set {b1 : S(b1) <= S_min (1 + F(0.95; 1, n-2) /
//   (n-2))}: gaps not negative; a bounded end lies on the level (to the profile's slope over
//   the fit's tolerance); beyond it, at probes from a thousand times that tolerance out to the
//   limit, S lies above the level (a probe below it counts only where its neighbours a few
//   tolerances away are below too: the fit sets aside narrower dips); an unbounded side only
//   where the limit of the model there lies at or below the level.
// The page of the block is well-formed with no non-finite number, and its table is made.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fit/fitter.h"
#include "fit/infer/profile_limit.h"
#include "fit/input/leads.h"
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

// The global checks' probes: per decade of |b1|, and about the fit's b1 (steps 2^-1 to 2^-k).
constexpr int kProbesPerDecade = 4;
constexpr int kNearProbes = 40;
// The fit proves its minimum to a relative 1e-9 (kProofTolerance) and lets the polish end within
// a relative 1e-10 above it; with room for the rounding of the two.
constexpr long double kGlobalTolerance = 2e-9L;
// The unit of the fit's z: its b1 = 1e-6 sinh(z) in units of x where max|x| lies in [0.5, 1), or,
// where the scale of x is kept within the normal range, in [2^-53, 8). Its steps are then at
// least 1/kZStretch of those of w (w_of: the same with max|x| = 1), and its |z| at most kZShift
// more than |w|.
constexpr long double kZScale = 1e-6L;
constexpr long double kZStretch = 8;
constexpr long double kZShift = 40;
// The probes beyond a hull's end: from kBeyond times the fit's tolerance outwards, in steps of
// 4, up to kFarthest in w; a probe's neighbours kApart times the tolerance away.
constexpr long double kBeyond = 1000;
constexpr long double kFarthest = 100;
constexpr long double kApart = 4;

double coordinate(const std::uint8_t* bytes) {
  const auto whole = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
  const int power = kExponentStep * static_cast<std::int8_t>(bytes[2]) + kExponentOffset;
  return std::ldexp(static_cast<double>(whole), power);
}

// What the checks need of a block: its points, sum(y^2), the largest |x| and how far the
// reference's profile and the fit's may lie from the true one.
class Reference {
 public:
  explicit Reference(std::span<const fit::Point> points) : points_(points) {
    double smallest = kHuge;  // the smallest |x| other than 0, or the smallest gap between x
    for (const fit::Point& p : points) {
      syy_ += static_cast<long double>(p.y) * p.y;
      largest_x_ = std::max(largest_x_, std::fabs(p.x));
      if (p.x != 0) smallest = std::min(smallest, std::fabs(p.x));
      for (const fit::Point& q : points) {
        if (q.x != p.x) smallest = std::min(smallest, std::fabs(q.x - p.x));
      }
    }
    saturated_ = kSaturatedExponent * largest_x_ / smallest;
  }

  std::span<const fit::Point> points() const { return points_; }
  long double syy() const { return syy_; }
  long double largest_x() const { return largest_x_; }

  // S(b1), a at its best, by the reference.
  long double profile(long double b1) const { return fit_test::reference_profile(points_, b1); }

  // S at a limit of the model: the fitted direction becomes that of x (b1 -> 0) or, for
  // b1 -> +-infinity, the indicator of the points whose factor leads: for b1 -> +infinity those
  // at the most negative x, or where no x is negative, every x > 0; the mirror image for
  // b1 -> -infinity. Exact but for the long double sums.
  long double limit(int side) const {
    if (side == 0) {
      long double sxx = 0, sxy = 0;
      for (const fit::Point& p : points_) {
        sxx += static_cast<long double>(p.x) * p.x;
        sxy += static_cast<long double>(p.x) * p.y;
      }
      return sxx > 0 ? syy_ - sxy * sxy / sxx : syy_;
    }
    // Flipping the sign of x turns b1 -> -infinity into b1 -> +infinity.
    double lead = 0;
    for (const fit::Point& p : points_) lead = std::min(lead, side * p.x);
    long double count = 0, sum = 0;
    for (const fit::Point& p : points_) {
      const double x = side * p.x;
      if (lead < 0 ? x == lead : x > 0) {
        ++count;
        sum += p.y;
      }
    }
    return count > 0 ? syy_ - sum * sum / count : syy_;
  }

  // How far apart two computations of S near s at b1 may lie, the fit's and the reference's,
  // each from the true profile. Both take the exponentials in double precision: a relative
  // error e in every g_i moves sqrt(S) by at most e sqrt(sum(y^2)) (a is at its best, so
  // |a g| <= |y|), so S by 2 e sqrt(S sum(y^2)) + e^2 sum(y^2). The fit's own bound of e is
  // (16 |b1| max|x| + 32) units in the last place (its direction rounding); the reference's
  // exponent b1 x_i - m, rounded, is off by up to 4 |b1| max|x| units, which moves exp by as
  // much relatively, plus a unit or two for exp itself: 8 |b1| max|x| + 8 is taken. The sums:
  // `sums` units of the last place of sum(y^2) (the fit's double-precision sums have
  // (4n + 8); the reference's long double ones 3n of 2^-64). And the last subnormal place of a
  // result in the data's units. Unbounded where |b1| max|x| is (the x spanning more decades
  // than the range of numbers).
  long double rounding(long double b1, long double s, long double sums) const {
    const long double u = std::fabs(b1) * largest_x_;
    const long double e = (24 * u + 40) * kUnit;
    if (!std::isfinite(e)) return std::numeric_limits<long double>::infinity();
    return 4 * e * std::sqrt(std::max(0.0L, s) * syy_) + 4 * e * e * syy_ +
           (sums + 1) * kUnit * syy_ + kSubnormalPlace;
  }
  // The same at a limit of the model: the fit's samples there lie at the end of its range,
  // where |b1| max|x| is at most kSaturatedExponent times max|x| over the smallest |x| or gap.
  long double limit_rounding(int side, long double s, long double sums) const {
    return rounding(side == 0 ? 0 : saturated_ / largest_x_, s, sums);
  }
  // The rounding of the double-precision sums over the points, in units of the last place.
  long double coarse_sums() const { return 8.0L * static_cast<long double>(points_.size()) + 16; }
  static constexpr long double kPreciseSums = 4;

 private:
  static constexpr double kHuge = std::numeric_limits<double>::max();
  static constexpr long double kSaturatedExponent = 40;
  static constexpr long double kUnit = 0x1p-53L;
  static constexpr long double kSubnormalPlace = 0x1p-1072L;
  std::span<const fit::Point> points_;
  long double syy_ = 0;
  double largest_x_ = 0;
  long double saturated_ = 0;
};

// The probes of the global checks: b1 = 0, values of both signs kProbesPerDecade a decade from
// 1e-4 to 1e4 over the largest |x|, and about `near` (the fit's b1) steps of 2^-k relatively.
std::vector<long double> probes(const Reference& block, long double near) {
  std::vector<long double> b{0};
  const long double step = std::pow(10.0L, 1.0L / kProbesPerDecade);
  for (long double c = 1e-4L; c <= 1e4L; c *= step) {
    b.push_back(c / block.largest_x());
    b.push_back(-c / block.largest_x());
  }
  if (near != 0) {
    for (int k = 1; k <= kNearProbes; ++k) {
      b.push_back(near * (1 + std::ldexp(1.0L, -k)));
      b.push_back(near * (1 - std::ldexp(1.0L, -k)));
    }
  }
  return b;
}

[[noreturn]] void below(const char* what, long double b1, long double s, long double than) {
  std::fprintf(stderr, "fit fuzzer: %s: b1 = %.17Lg gives %.21Lg, below %.21Lg\n", what, b1, s,
               than);
  std::abort();
}

// The fit's sum of squares `sse` at `b1` (in [-inf, inf]: the limits count) is the global minimum
// of the profile: no probe and no limit of the model lies below it beyond the proof's relative
// kProofTolerance (with the polish's relative tie, kGlobalTolerance) and rounding: the fit's at
// its b1, the probe's at its own.
void check_global(const Reference& block, long double b1, long double sse, long double sse_rounding,
                  const char* what) {
  const long double sums = Reference::kPreciseSums;
  for (long double b : probes(block, std::isfinite(b1) ? b1 : 0)) {
    const long double s = block.profile(b);
    if (!std::isfinite(s)) continue;
    if (!(sse <= s * (1 + kGlobalTolerance) + sse_rounding + block.rounding(b, s, sums))) {
      below(what, b, s, sse);
    }
  }
  for (int side : {-1, 0, 1}) {
    const long double s = block.limit(side);
    if (!(sse <= s * (1 + kGlobalTolerance) + sse_rounding + block.limit_rounding(side, s, sums))) {
      below(what, side * std::numeric_limits<long double>::infinity(), s, sse);
    }
  }
}

// z of the fit's search, up to its scale: asinh(b1 max|x| / 1e-6).
long double w_of(const Reference& block, long double b1) {
  return std::asinh(b1 * block.largest_x() / kZScale);
}
long double b1_of_w(const Reference& block, long double w) {
  return kZScale * std::sinh(w) / block.largest_x();
}
// The width in w of the fit's kLimitTolerance in z (relative to max(1, |z|)) about w.
long double fit_width(long double w) {
  return fit::kLimitTolerance * kZStretch * (std::max(1.0L, std::fabs(w)) + kZShift);
}

// The hull of the 95 % set: each bounded end lies on the level, and nothing beyond it is in
// the set; an unbounded side only where the limit of the model there lies at or below the
// level.
void check_hull(const Reference& block, const fit::Estimates& e, int n) {
  const fit::Uncertainty& u = *e.errors;
  CHECK(u.b1_profile_gaps >= 0, u.b1_profile_gaps);
  // The fit's level from its sum of squares in double-double; this one from the rounded double.
  const long double t = e.t_quantile;
  const long double level = static_cast<long double>(e.sse) * (1 + t * t / (n - 2));
  const long double level_rounding = 0x1p-48L * level;
  const long double coarse = block.coarse_sums();
  for (int side : {-1, 1}) {
    const fit::ProfileLimit& end = side < 0 ? u.b1_profile_lo : u.b1_profile_hi;
    if (!end.proven) continue;  // given as not proven: nothing is claimed on that side
    if (!end.bounded) {
      const long double s = block.limit(side);
      if (!(s <= level + level_rounding + block.limit_rounding(side, level, coarse))) {
        std::fprintf(stderr, "fit fuzzer: unbounded on side %d, its limit %.21Lg above the level %.21Lg\n",
                     side, s, level);
        std::abort();
      }
      continue;
    }
    // The end is the middle of a bracket no wider than the fit's tolerance: S there lies on the
    // level to within the profile's slope over that width, bounded by its secants and their
    // change over a far wider step h.
    const long double w_end = w_of(block, end.value);
    const long double h = 1e5L * fit_width(w_end);
    const long double s_end = block.profile(end.value);
    const long double s_in = block.profile(b1_of_w(block, w_end - h));
    const long double s_out = block.profile(b1_of_w(block, w_end + h));
    const long double slope = std::max(std::fabs(s_out - s_end), std::fabs(s_end - s_in)) / h +
                              std::fabs(s_out - 2 * s_end + s_in) / h;
    const long double bracket = fit_width(w_end);
    const long double off = level_rounding + block.rounding(end.value, level, coarse) +
                            4 * slope * bracket;
    if (std::isfinite(s_end) && std::isfinite(slope) && !(std::fabs(s_end - level) <= off)) {
      std::fprintf(stderr, "fit fuzzer: the hull's end %.17g gives %.21Lg, off the level %.21Lg\n",
                   end.value, s_end, level);
      std::abort();
    }
    // Beyond the end, from a margin far wider than the bracket outwards, and the limit itself.
    // The fit sets aside an interval narrower than kLimitTolerance whose ends lie above the
    // level: a probe below it counts only with its neighbours a few such widths away below too.
    auto in_set = [&](long double b) {
      const long double s = block.profile(b);
      return std::isfinite(s) &&
             s < level - level_rounding - block.rounding(b, level, coarse);
    };
    for (long double m = kBeyond * fit_width(w_end); m < kFarthest; m *= 4) {
      const long double w = w_end + side * m;
      const long double b = b1_of_w(block, w);
      if (!std::isfinite(b)) break;
      const long double apart = kApart * fit_width(w);
      if (in_set(b) && in_set(b1_of_w(block, w - apart)) && in_set(b1_of_w(block, w + apart))) {
        below("in the 95 % set beyond the hull's end", b, block.profile(b), level);
      }
    }
    const long double s = block.limit(side);
    if (s < level - level_rounding - block.limit_rounding(side, level, block.kPreciseSums)) {
      below("the limit beyond a bounded hull's end", side * std::numeric_limits<long double>::infinity(),
            s, level);
    }
  }
}

void check_estimates(const Reference& block, const fit::FitResult& r) {
  const fit::Estimates& e = *r.estimates;
  for (double v : {e.a, e.b1, e.sse, e.t_quantile, e.corr_a_b1}) CHECK(std::isfinite(v), v);
  CHECK(e.sse >= 0, e.sse);
  CHECK(std::fabs(e.corr_a_b1) <= 1 + 1e-9, e.corr_a_b1);
  const bool upward = r.status == fit::FitStatus::kOkCurvesUpward ||
                      r.status == fit::FitStatus::kOkExactFitCurvesUpward;
  // A sum of squares below the range of numbers, and profile limits the search could not
  // settle, are that block's remark, whatever the sign of b1 (which its column gives).
  const bool remark = r.status == fit::FitStatus::kOkSumOfSquaresBelowRange ||
                      r.status == fit::FitStatus::kOkProfileLimitsNotProven;
  if (!remark) CHECK(upward == (e.b1 < 0), e.b1);
  const bool unsettled = e.errors && (!e.errors->b1_profile_lo.proven ||
                                      !e.errors->b1_profile_hi.proven);
  CHECK(unsettled == (r.status == fit::FitStatus::kOkProfileLimitsNotProven), e.b1);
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
  // The sum of squares reported: at most sum(y^2), and the global minimum. It is a double-double
  // sum rounded to double, at a b1 the polish may have left within its relative tie of the
  // search's minimum.
  const long double sse = e.sse;
  const long double sse_rounding = block.rounding(e.b1, sse, Reference::kPreciseSums);
  CHECK(sse <= block.syy() + sse_rounding, e.sse);
  check_global(block, e.b1, sse, sse_rounding, "probe below the fit's sum of squares");
  if (e.errors) check_hull(block, e, r.n);
}

// A limit of the model given as the answer is the global minimum: no probe lies below it.
void check_limit(const Reference& block, fit::FitStatus status) {
  int side = 0;
  if (status == fit::FitStatus::kNoOptimumB1ToInfinity) {
    side = 1;
  } else if (status == fit::FitStatus::kNoOptimumB1ToMinusInfinity) {
    side = -1;
  } else if (status != fit::FitStatus::kNoOptimumB1ToZero) {
    return;
  }
  const long double sse = block.limit(side);
  check_global(block, side * std::numeric_limits<long double>::infinity(), sse,
               block.limit_rounding(side, sse, Reference::kPreciseSums),
               "probe below the limit given as the answer");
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
  const Reference checked(block.points);
  if (r.estimates) check_estimates(checked, r);
  check_limit(checked, r.status);

  const std::vector<fit::Block> blocks{block};
  const std::vector<fit::FitResult> fits{r};
  const std::string fault = fuzz_support::page_fault(blocks, fits);
  if (!fault.empty()) fail(fault.c_str());
  return 0;
}
