#include "fit/fitter.h"

#include <cmath>
#include <limits>
#include <optional>

#include "fit/infer/inference.h"
#include "fit/infer/polish.h"
#include "fit/model/profile.h"
#include "fit/model/scaling.h"
#include "fit/model/search_range.h"
#include "fit/prove/minimum_proof.h"
#include "fit/search/grid.h"
#include "fit/search/search.h"

namespace fit {

namespace {

// The checks that need no fit: enough points, finite values, x that can separate a and b1.
std::optional<FitStatus> unfit_data(std::span<const Point> points) {
  if (points.size() < 3) return FitStatus::kTooFewPoints;
  bool all_x_equal = true;
  bool any_nonzero_x = false;
  bool two_nonzero_x = false;
  double first_nonzero_x = 0;
  bool all_y_zero = true;
  // A pass of its own, so that a non-finite value is reported wherever it stands, and the
  // comparisons below never meet a NaN.
  for (const Point& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return FitStatus::kNonFiniteData;
  }
  for (const Point& p : points) {
    if (p.x != points[0].x) all_x_equal = false;
    if (p.y != 0) all_y_zero = false;
    // At x = 0 the curve is 0 whatever a and b1 are. So x = 0, 2, 2 leaves two_nonzero_x false,
    // while 0, 2, 3 sets it.
    if (p.x == 0) continue;
    if (!any_nonzero_x) {
      any_nonzero_x = true;
      first_nonzero_x = p.x;
    } else if (p.x != first_nonzero_x) {
      two_nonzero_x = true;
    }
  }
  // Tested first, because equal x leave two_nonzero_x false as well.
  if (all_x_equal) return FitStatus::kAllXEqual;
  if (!two_nonzero_x) return FitStatus::kOneXBesideZero;
  if (all_y_zero) return FitStatus::kAllYZero;
  return std::nullopt;
}

FitStatus ok_status(const Estimates& e) {
  if (e.errors && (!e.errors->b1_profile_lo.proven || !e.errors->b1_profile_hi.proven)) {
    return FitStatus::kOkProfileLimitsNotProven;
  }
  bool upward = e.b1 < 0;
  // A sum of squares that is not rounding alone but lies where a double keeps fewer than its
  // 53 bits, or none: not given rather than shown as a few digits or 0.
  if (e.errors && e.sse < std::numeric_limits<double>::min()) {
    return FitStatus::kOkSumOfSquaresBelowRange;
  }
  if (!e.errors) return upward ? FitStatus::kOkExactFitCurvesUpward : FitStatus::kOkExactFit;
  return upward ? FitStatus::kOkCurvesUpward : FitStatus::kOk;
}

}  // namespace

FitResult fit_exponential_rise(std::span<const Point> points, const SearchBudget& budget) noexcept {
  FitResult result;
  result.n = static_cast<int>(points.size());
  if (std::optional<FitStatus> why = unfit_data(points)) {
    result.status = *why;
    return result;
  }

  const ScaledData data = scaled_data(points);
  const XLayout layout = x_layout(data);
  const SearchRange range = search_range(layout);
  if (!representable(range)) {
    result.status = FitStatus::kOutOfRange;
    return result;
  }
  const Profile profile(data, layout);
  const ProfileBound bound(data.points, data.sx, data.sy, profile.sum_of_y_squares());
  Grid grid(profile, bound);
  grid.build(range, profile_level_factor(result.n));
  // Kept from one fit to the next: its storage is fixed.
  thread_local ProofSamples proof;
  const LimitSums limits = limit_sums(profile, range);
  const ProvenMinimum proven = prove_minimum(profile, bound, grid, lowest_minimum(profile, grid),
                                             limits, &proof, budget.proof);
  const Minimum& lowest = proven.lowest;
  if (!isfinite(lowest.sse)) {
    result.status = FitStatus::kNotConverged;
    return result;
  }
  // Neither an interior optimum nor a limit is the answer where the proof could not settle
  // every interval: a lower value may lie in what it left.
  if (!proven.proven) {
    result.status = FitStatus::kOptimumNotProven;
    return result;
  }
  const double syy = profile.sum_of_y_squares();
  // The rounding of the profile's double-double sums (ProfileBound::double_double_sum_rounding
  // less the rounding to double, which the comparisons here do not take).
  const double sum_rounding = bound.sum_rounding(0x1p-100);
  if (std::optional<FitStatus> limit = limit_reached(limits, syy, sum_rounding, lowest.sse)) {
    result.status = *limit;
    return result;
  }

  DoubleDouble b1 = b1_of(lowest.z);
  DoubleDouble a = profile.at(static_cast<double>(b1)).a;
  Refined refined = refine(data, syy, a, b1, result.iterations);
  if (refined != Refined::kConverged) {
    result.status = refined == Refined::kSingular     ? FitStatus::kSingular
                    : refined == Refined::kOutOfRange ? FitStatus::kOutOfRange
                                                      : FitStatus::kNotConverged;
    return result;
  }
  // On a profile flat to rounding the Newton steps can drift off the bottom the search found;
  // the polish must never end higher than where it started.
  Gram jj;
  Linearized at = linearize(data, a, b1, &jj);
  if (at.sse > lowest.sse + rounding_tie(lowest.sse, syy, sum_rounding)) {
    b1 = b1_of(lowest.z);
    a = profile.at(static_cast<double>(b1)).a;
    at = linearize(data, a, b1, &jj);
  }
  if (!(b1 < b1_of(range.z_hi))) {
    result.status = FitStatus::kNoOptimumB1ToInfinity;
    return result;
  }
  if (!(b1 > b1_of(range.z_lo))) {
    result.status = FitStatus::kNoOptimumB1ToMinusInfinity;
    return result;
  }
  if (b1 == 0) {
    result.status = FitStatus::kNoOptimumB1ToZero;
    return result;
  }

  bool singular = false;
  std::optional<Estimates> est = estimates_at(data, profile, grid, bound, limits, a, b1, at, jj,
                                              result.n, singular, &proof, budget.hull);
  if (singular) {
    result.status = FitStatus::kSingular;
    return result;
  }
  if (!est || !all_finite(*est)) {
    result.status = FitStatus::kOutOfRange;
    return result;
  }
  result.status = ok_status(*est);
  result.estimates = est;
  return result;
}

}  // namespace fit
