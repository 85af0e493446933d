// The fitted curve at one x: its value, the 95 % confidence band of the curve there, and the
// residual of a point.
#pragma once

#include <optional>

#include "fit/block.h"
#include "fit/fit_result.h"

namespace fit {

// The 95 % confidence limits of the curve's value at one x.
struct Band {
  double lo = 0;
  double hi = 0;
};

struct CurveValue {
  double yhat = 0;           // a (1 - exp(-b1 x))
  std::optional<Band> band;  // only with an error estimate, and where both limits are finite
};

// The curve at `x`: yhat = a (1 - exp(-b1 x)), and its band by the delta method,
// yhat -/+ t(0.975, n-2) sqrt(g' C g), g = (1 - exp(-b1 x), a x exp(-b1 x)) the gradient of the
// model in (a, b1) and C the covariance of the estimates as the results give it: C11 = se_a^2,
// C22 = se_b1^2, C12 = corr_a_b1 se_a se_b1. g' C g is summed in double-double as
// (g1 se_a + corr g2 se_b1)^2 + (1 - corr) (1 + corr) (g2 se_b1)^2, a sum of two squares that
// loses nothing where a and b1 are strongly correlated. The exponential is evaluated as the fit
// evaluates it (fit/infer/polish.cpp, linearize).
CurveValue curve_at(const Estimates& e, double x);

// y - yhat at the point, the product a (1 - exp(-b1 x)) and the difference in double-double and
// rounded once: the precision in which the fit sums its residuals for sse, so that the squares
// of a block's residuals add up to its sse (to rounding: docs/ari-fit.md says how closely).
double residual_at(const Estimates& e, const Point& p);

}  // namespace fit
