// What a fit of one block gives: its status, and the estimates with their errors and limits.
#pragma once

#include <optional>

namespace fit {

enum class FitStatus {
  kOk,
  kOkCurvesUpward,          // the best fit has b1 < 0: the curve bends upward, no maximum slope
  kOkExactFit,              // zero residual: estimates without error estimates
  kOkExactFitCurvesUpward,  // both of the above
  // a fit with its errors whose sum of squares, in the data's units, lies below the smallest
  // double of full precision (2^-1022): every figure but the sum of squares
  kOkSumOfSquaresBelowRange,
  kTooFewPoints,            // fewer than 3 points
  kNonFiniteData,           // a coordinate is not a finite number
  kAllXEqual,               // all x equal
  kOneXBesideZero,          // the x other than 0 take a single value: a and b1 cannot be separated
  kAllYZero,                // all y are 0: a = 0 and b1 undetermined
  kNoOptimumB1ToZero,       // the best is the limit b1 -> 0, a -> infinity: a straight line
  kNoOptimumB1ToInfinity,   // the sum of squares keeps falling as b1 -> infinity
  kNoOptimumB1ToMinusInfinity,  // the sum of squares keeps falling as b1 -> -infinity
  kSingular,                    // the Jacobian at the optimum has rank < 2
  kNotConverged,                // the iteration did not settle
  kOutOfRange,                  // a result would overflow the range of numbers
  // The search could not prove, within its budget of samples, that no b1 has a lower sum of
  // squares than the lowest it found: no estimates are given, as they may not be the optimum.
  kOptimumNotProven,
  // The optimum is proven, the profile limits' hull is not (its walk spent its budget before
  // everything beyond the first crossing was settled): the estimates and the Wald limits are
  // given, the side of the profile interval not proven and the gaps are left empty.
  kOkProfileLimitsNotProven,
};

// A plain-words description: "ok", "ok: ..." (a fit with a remark), or "no fit: ..." saying
// why. Contains no comma.
const char* status_text(FitStatus status) noexcept;

// True for the statuses that come with estimates.
bool has_estimates(FitStatus status) noexcept;

// One side of the profile-likelihood interval of b1: the outermost b1 where the profile sum of
// squares is at its 95 % level, or none on that side (the limit of the model there, b1 -> +-
// infinity, lies at or below the level); or, where `proven` is false, not known: the search
// for the outermost crossing spent its budget first.
struct ProfileLimit {
  bool bounded = false;
  double value = 0;  // when bounded
  bool proven = true;
};

// Error estimates; absent for an exact fit, where the residuals are rounding alone.
struct Uncertainty {
  double se_a = 0;   // approximate standard errors: residual variance SSE/(n-2) times the
  double se_b1 = 0;  // diagonal of (J'J)^-1, J the Jacobian at the optimum
  double a_lo = 0;   // approximate (Wald) 95 % limits: estimate -/+ t(0.975, n-2) * se
  double a_hi = 0;
  double b1_lo = 0;
  double b1_hi = 0;
  double residual_se = 0;  // sqrt(SSE/(n-2))
  // Profile-likelihood 95 % limits of b1: where S(b1), a at its best for each b1, equals
  // S_min * (1 + F(0.95; 1, n-2) / (n-2)).
  ProfileLimit b1_profile_lo;
  ProfileLimit b1_profile_hi;
  // The limits are the smallest and largest b1 of the set {b1 : S(b1) <= level}; where the set
  // has gaps between them (S above the level over a stretch, then below it again), how many
  // (not known where a side is not proven).
  int b1_profile_gaps = 0;
  // The standard error of max_slope = a*b1 by the delta method, and its Wald limits; only where
  // max_slope is given.
  std::optional<double> se_max_slope;
  double max_slope_lo = 0;
  double max_slope_hi = 0;
};

struct Estimates {
  double a = 0;
  double b1 = 0;
  double sse = 0;                     // residual sum of squares
  double t_quantile = 0;              // t(0.975, n-2) used for the limits
  double corr_a_b1 = 0;               // approximate correlation of a and b1, from (J'J)^-1
  std::optional<Uncertainty> errors;  // absent for an exact fit
  // a * b1, the slope at x = 0, its largest; only for b1 > 0 (for b1 < 0 the slope at 0 is the
  // smallest).
  std::optional<double> max_slope;
  std::optional<double> x_slope_1;  // ln(a*b1)/b1, where the slope has fallen to 1; a*b1 > 1 only
};

struct FitResult {
  FitStatus status = FitStatus::kNotConverged;
  int n = 0;
  int iterations = 0;  // steps of the final refinement (Gauss-Newton, damped, or Newton)
  std::optional<Estimates> estimates;  // present exactly when has_estimates(status)
};

}  // namespace fit
