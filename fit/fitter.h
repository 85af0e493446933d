// Least-squares fit of the restitution curve y = a * (1 - exp(-b1 * x)) to the points of one
// block, with standard errors and confidence limits of the estimates.
#pragma once

#include <optional>
#include <span>

#include "fit/sas_reader.h"

namespace fit {

enum class FitStatus {
  kOk,
  kTooFewPoints,        // fewer than 3 points
  kNonFiniteData,       // a coordinate is not a finite number
  kAllXEqual,           // all x equal
  kOneXBesideZero,      // the x other than 0 take a single value: a and b1 cannot be separated
  kAllYZero,            // all y are 0: a = 0 and b1 undetermined
  kNoOptimumB1ToZero,   // the sum of squares keeps falling as b1 -> 0: the data rise without bound
  kNoOptimumB1ToInfinity,  // the sum of squares keeps falling as b1 -> infinity
  kSingular,            // the Jacobian at the optimum has rank < 2
  kNotConverged,        // the iteration did not settle
};

// A plain-words description: "ok", or "no fit: ..." saying why. Contains no comma.
const char* status_text(FitStatus status) noexcept;

struct Estimates {
  double a = 0;
  double b1 = 0;
  double se_a = 0;   // approximate standard errors: residual variance SSE/(n-2) times the
  double se_b1 = 0;  // diagonal of (J'J)^-1, J the Jacobian at the optimum
  double a_lo = 0;   // approximate 95 % confidence limits: estimate -/+ t(0.975, n-2) * se
  double a_hi = 0;
  double b1_lo = 0;
  double b1_hi = 0;
  double sse = 0;        // residual sum of squares
  double t_quantile = 0;  // t(0.975, n-2) used for the limits
  double max_slope = 0;  // a * b1, the slope at x = 0
  std::optional<double> x_slope_1;  // ln(a*b1)/b1, where the slope has fallen to 1; a*b1 > 1 only
};

struct FitResult {
  FitStatus status = FitStatus::kNotConverged;
  int n = 0;
  int iterations = 0;  // steps of the final refinement (Gauss-Newton, damped, or Newton)
  std::optional<Estimates> estimates;  // present exactly when status is kOk
};

// Fits the points. The model is linear in a, so a is eliminated and the remaining sum of squares
// S(b1) is searched over the whole useful range of b1 > 0 on a logarithmic grid and refined by
// Brent's method; both parameters are then polished by Gauss-Newton steps (damped when needed)
// and, close to the optimum, Newton steps, with the residual sums in extended precision. The
// result therefore does not depend on the starting values; start_b1 only joins the grid as one
// more candidate. Allocates nothing.
FitResult fit_exponential_rise(std::span<const Point> points, double start_a,
                               double start_b1) noexcept;

}  // namespace fit
