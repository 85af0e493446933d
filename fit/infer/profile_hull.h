// The profile-likelihood limits of b1 as the hull of the 95 % set {b1 : S(b1) <= level}: its
// smallest and largest b1, proven by the same bounds that prove the global minimum, and the
// number of gaps the set shows between them.
#pragma once

#include "fit/bound/profile_bound.h"
#include "fit/fit_result.h"
#include "fit/model/profile.h"
#include "fit/numeric/double_double.h"
#include "fit/prove/interval_walk.h"
#include "fit/prove/proof_samples.h"
#include "fit/search/grid.h"
#include "fit/search/search.h"

namespace fit {

struct ProfileHull {
  ProfileLimit lo, hi;  // in the scaled units of b1
  // The separate stretches of b1 inside the hull where S lies above the level, as far as the
  // samples show them (a sample above the level between two at or below it); 0 where a side is
  // not proven.
  int gaps = 0;
};

// The samples the walk of one side computes at most, unless told otherwise (a few on most
// blocks): a count whatever the number of points, as the proof's (kMaxProofSamples).
constexpr int kMaxHullSamples = 4096;

// From the optimum z_star outwards on each side: the first crossing of `level`, then every
// interval of z beyond it up to the end of the range is set aside only where ProfileBound proves
// S above the level over all of it, else halved; the outermost sample at or below the level
// gives the hull's end, its crossing refined to kLimitTolerance. A side is unbounded where the
// limit of the model there (b1 -> +-infinity, the end of the range: `limits`) lies at or below
// the level. A side whose walk spends `budget.samples` samples before it is settled is not proven
// (ProfileLimit::proven false): its end is not known, nor the gaps. The walk is depth first for
// `budget.depth_first` of them, and takes what is left lowest floor first
// (fit/prove/interval_walk.h).
// `proof`, where given, holds the samples the proof of the minimum took: the walk passes them
// too (it sorts them).
ProfileHull profile_hull(const Profile& profile, const ProfileBound& bound, const Grid& grid,
                         const LimitSums& limits, double z_star, const DoubleDouble& level,
                         ProofSamples* proof = nullptr,
                         const WalkBudget& budget = {kMaxHullSamples});

}  // namespace fit
