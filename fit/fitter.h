// Least-squares fit of the restitution curve y = a * (1 - exp(-b1 * x)) to the points of one
// block, with standard errors and confidence limits of the estimates.
#pragma once

#include <span>

#include "fit/block.h"
#include "fit/fit_result.h"
#include "fit/infer/profile_hull.h"
#include "fit/prove/minimum_proof.h"

namespace fit {

// The samples the proof of the minimum, and each side of the profile limits' hull, may take at
// most (and of them depth first: WalkBudget): where either runs out, the status says so
// (kOptimumNotProven, kOkProfileLimitsNotProven).
struct SearchBudget {
  WalkBudget proof{kMaxProofSamples};
  WalkBudget hull{kMaxHullSamples};
};

// Fits the points. x and y are scaled by powers of two to the unit range (exactly), so that the
// fit of data at any scale is the fit of the same shape at scale 1. The model is linear in a, so
// a is eliminated and the remaining sum of squares S(b1) is searched over b1 of both signs, from
// the limit of a straight line (b1 -> 0) out to where the curve's shape stops changing
// (b1 -> +-infinity), on a grid made denser wherever the shape turns fast; every local minimum of
// the samples is refined by Brent's method and the lowest kept. Both parameters are then
// polished by Gauss-Newton steps (damped when needed) and, close to the optimum, Newton steps,
// with the residual sums in double-double precision. No starting values are needed. Allocates
// nothing: all its storage is of fixed size, the larger parts kept per thread from one fit to
// the next.
FitResult fit_exponential_rise(std::span<const Point> points,
                               const SearchBudget& budget = {}) noexcept;

}  // namespace fit
