// The global search's choices: which local minima of the samples are refined, and whether a
// limit of the model is the answer.
#pragma once

#include <optional>

#include "fit/fit_result.h"
#include "fit/model/profile.h"
#include "fit/model/search_range.h"
#include "fit/numeric/double_double.h"
#include "fit/search/grid.h"

namespace fit {

struct Minimum {
  double z = 0;
  DoubleDouble sse = kInf;
};

// Refines every local minimum of the samples that could hold the lowest value (the argument
// stands in grid.h) and returns the lowest.
Minimum lowest_minimum(const Profile& profile, Grid& grid);

// How far above `lowest` a sum of squares is still equal to it: a relative kLimitTie, or the
// rounding of the extended-precision sums (`sum_rounding` of sum(y^2) `syy`) and of the
// exponentials.
DoubleDouble rounding_tie(const DoubleDouble& lowest, double syy, double sum_rounding);

// The sums of squares of the model's limits, in extended precision: b1 -> -infinity and
// +infinity (at the ends of the range) and b1 = 0 (a straight line).
struct LimitSums {
  DoubleDouble minus_infinity = kInf;
  DoubleDouble plus_infinity = kInf;
  DoubleDouble zero = kInf;
};
LimitSums limit_sums(const Profile& profile, const SearchRange& range);

// Where a limit of the model comes within rounding of the lowest value found, that limit is the
// answer: the sum of squares only approaches it.
std::optional<FitStatus> limit_reached(const LimitSums& limits, double syy, double sum_rounding,
                                       const DoubleDouble& lowest);

}  // namespace fit
