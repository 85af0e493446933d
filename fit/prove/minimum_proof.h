// The proof that the lowest value the search found is the global minimum of the profile, to a
// stated tolerance, and the refinement of every interval of b1 where that cannot be shown.
#pragma once

#include "fit/bound/profile_bound.h"
#include "fit/model/profile.h"
#include "fit/prove/interval_walk.h"
#include "fit/prove/proof_samples.h"
#include "fit/search/grid.h"
#include "fit/search/search.h"

namespace fit {

// The relative tolerance of the proof: no b1 has a sum of squares below the lowest found by
// more than this fraction of it (or the rounding of the sums, where that is larger).
constexpr double kProofTolerance = 1e-9;

// The samples the proof computes at most, unless told otherwise (a few dozen on most blocks).
// A count of samples, whatever the number of points: how many the proof needs follows the shape
// of the profile, which more points make no more intricate, while each sample costs a pass over
// the points; a budget that grew with n would let the time of one block grow as n^2.
constexpr int kMaxProofSamples = 4096;

struct ProvenMinimum {
  Minimum lowest;
  // True where every interval of b1 was settled: set aside by a bound, or accepted as narrower
  // than the proof looks inside. False where the proof ran out of its budget of samples first,
  // or halved a piece as often as it may without settling it: the lowest value found is then
  // all that is known (the fit's status says so: FitStatus::kOptimumNotProven).
  bool proven = false;
  int samples = 0;  // samples the proof computed, in double-double
};

// Starting from `found`, the lowest refined minimum of the grid's samples: every interval between
// two samples, and the two tails beyond the ends of the range, is set aside where its proven
// lower bound lies above the lowest value known less the tolerance; any other is halved, and
// where a new sample lies below the lowest value, its basin is refined by Brent's method. The
// limits b1 -> +-infinity and b1 = 0 (`limits`) count among the values known. The intervals
// are walked depth first for `budget.depth_first` of the `budget.samples` samples, and what is
// left after that lowest floor first; once it has computed `budget.samples` samples, the proof
// stops at the next piece it would halve.
// Every extended-precision sample the proof takes goes to `keep` (cleared first) where given.
ProvenMinimum prove_minimum(const Profile& profile, const ProfileBound& bound, const Grid& grid,
                            const Minimum& found, const LimitSums& limits,
                            ProofSamples* keep = nullptr,
                            const WalkBudget& budget = {kMaxProofSamples});

}  // namespace fit
