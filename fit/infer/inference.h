// The estimates at the optimum: standard errors, limits, the slope figures, in the data's units.
#pragma once

#include <optional>

#include "fit/bound/profile_bound.h"
#include "fit/fit_result.h"
#include "fit/infer/polish.h"
#include "fit/infer/profile_hull.h"
#include "fit/model/profile.h"
#include "fit/model/scaling.h"
#include "fit/numeric/double_double.h"
#include "fit/prove/proof_samples.h"
#include "fit/search/grid.h"
#include "fit/search/search.h"

namespace fit {

// The estimates at the optimum (a, b1) of the scaled data, in the data's own units, from the
// model linearized there (`at` and `jj`: linearize(data, a, b1, &jj)). `limits` are the sums of
// squares of the model's limits; `proof`, where given, holds the samples the proof of the
// minimum took: both for the profile limits' hull, each of whose sides walks within
// `hull_budget`.
std::optional<Estimates> estimates_at(const ScaledData& data, const Profile& profile,
                                      const Grid& grid, const ProfileBound& bound,
                                      const LimitSums& limits, const DoubleDouble& a,
                                      const DoubleDouble& b1, const Linearized& at, const Gram& jj,
                                      int n, bool& singular, ProofSamples* proof = nullptr,
                                      const WalkBudget& hull_budget = {kMaxHullSamples});

// How far above the minimum the level of the profile limits lies: 1 + F(0.95; 1, n - 2) / (n - 2)
// for n points.
double profile_level_factor(int n);

// Every number of a result must be finite; data at the edge of the double range could
// otherwise carry an overflow into a derived figure.
bool all_finite(const Estimates& e);

}  // namespace fit
