// The proof that the lowest value the search found is the global minimum of the profile, to a
// stated tolerance, and the refinement of every interval of b1 where that cannot be shown.
#pragma once

#include "fit/bound/profile_bound.h"
#include "fit/model/profile.h"
#include "fit/prove/proof_samples.h"
#include "fit/search/grid.h"
#include "fit/search/search.h"

namespace fit {

// The relative tolerance of the proof: no b1 has a sum of squares below the lowest found by
// more than this fraction of it (or the rounding of the sums, where that is larger).
constexpr double kProofTolerance = 1e-9;

struct ProvenMinimum {
  Minimum lowest;
  // The proven lower bound of S over every b1 and the limits, in the scaled units.
  double floor = 0;
  // False when the proof ran out of its budget of samples (kMaxProofSamples) before every
  // interval was settled: the lowest value found is then all that is known.
  bool proven = false;
  int samples = 0;  // samples taken by the proof
};

// Starting from `found`, the lowest refined minimum of the grid's samples: every interval between
// two samples, and the two tails beyond the ends of the range, is set aside where its proven
// lower bound lies above the lowest value known less the tolerance; any other is halved, and
// where a new sample lies below the lowest value, its basin is refined by Brent's method. The
// limits b1 -> +-infinity and b1 = 0 (`limits`) count among the values known.
// Every extended-precision sample the proof takes goes to `keep` (cleared first) where given.
ProvenMinimum certified_minimum(const Profile& profile, const ProfileBound& bound,
                                const Grid& grid, Minimum found, const LimitSums& limits,
                                ProofSamples* keep = nullptr);

}  // namespace fit
