// The profile-likelihood limits of b1: where the profile rises to its 95 % level.
#pragma once

#include <optional>

#include "fit/double_double.h"
#include "fit/grid.h"
#include "fit/profile.h"

namespace fit {

// One side of the profile interval: from the optimum z_star along the samples in `direction`
// to the first that lies above `level`, then the crossing between by the Illinois variant of
// regula falsi. Unbounded when no sample up to the end of the range rises above the level.
std::optional<double> profile_crossing(const Profile& profile, const Grid& grid, double z_star,
                                       const DoubleDouble& level, int direction);

}  // namespace fit
