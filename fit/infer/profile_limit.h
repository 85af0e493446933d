// The profile-likelihood limits of b1: where the profile rises to its 95 % level.
#pragma once

#include <optional>

#include "fit/model/profile.h"
#include "fit/numeric/double_double.h"
#include "fit/search/grid.h"

namespace fit {

// The first crossing on one side of the optimum: from z_star along the samples in `direction`
// to the first that lies above `level`, then the crossing between by Brent's method, with the
// outer end of its final bracket: the z beside it above the level, from where the search for
// the hull's end goes on outwards. None when no sample up to the end of the range rises above
// the level.
struct CrossingBracket {
  double b1 = 0;
  double outside = 0;
};
std::optional<CrossingBracket> profile_crossing_bracket(const Profile& profile, const Grid& grid,
                                                        double z_star, const DoubleDouble& level,
                                                        int direction);

// Sums of squares in double precision (what Profile::sse_in_double gives) already known at the ends
// of a crossing's bracket and at a sample further inside, each where `known`: where the
// refinement works in double precision it takes them instead of computing them again, and the
// third point lets its first step interpolate through three.
struct KnownSse {
  bool known = false;
  double z = 0, sse = 0;
};
struct CrossingStart {
  KnownSse inside, outside, before;
  // The inside end is the profile's minimum: the first step is taken where a parabola with its
  // vertex there, through the outside end, crosses the level.
  bool inside_is_minimum = false;
};

// The crossing of `level` between z `inside` (S at or below it) and `outside` (above it), to a
// relative width kLimitTolerance in z, as b1; none where S at `outside` is not above the level.
// `outer_end`, where given, receives the end of the final bracket above the level.
std::optional<double> refine_crossing(const Profile& profile, double inside, double outside,
                                      const DoubleDouble& level, double* outer_end = nullptr,
                                      const CrossingStart& start = {});

// The width in z to which the profile limits are found: relative to |z|, absolute below 1.
constexpr double kLimitTolerance = 1e-12;

}  // namespace fit
