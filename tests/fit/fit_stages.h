// The stages of the fit up to the grid, for one block: what the tests of the proving stage start
// from.
#pragma once

#include <cmath>
#include <utility>
#include <vector>

#include "fit/block.h"
#include "fit/bound/profile_bound.h"
#include "fit/infer/inference.h"
#include "fit/model/profile.h"
#include "fit/model/scaling.h"
#include "fit/model/search_range.h"
#include "fit/search/grid.h"
#include "fit/search/search.h"
#include "tests/fit/reference_profile.h"

namespace fit_test {

// Large (the grid's samples are fixed storage): make it on the heap.
struct FitStages {
  explicit FitStages(std::vector<fit::Point> block)
      : points(std::move(block)),
        data(fit::scaled_data(points)),
        layout(fit::x_layout(data)),
        range(fit::search_range(layout)),
        profile(data, layout),
        bound(data.points, data.sx, data.sy, profile.sum_of_y_squares()),
        grid(profile, bound) {
    grid.build(range, fit::profile_level_factor(static_cast<int>(points.size())));
    limits = fit::limit_sums(profile, range);
    found = fit::lowest_minimum(profile, grid);
    for (const fit::Point& p : points) scaled.push_back(data.scaled(p));
  }

  // The independent reference profile of the scaled data at b1.
  long double reference(double b1) const { return reference_profile(scaled, b1); }

  std::vector<fit::Point> points;
  fit::ScaledData data;
  fit::XLayout layout;
  fit::SearchRange range;
  fit::Profile profile;
  fit::ProfileBound bound;
  fit::Grid grid;
  fit::LimitSums limits;
  fit::Minimum found;  // the lowest refined minimum of the grid's samples
  std::vector<fit::Point> scaled;
};

// A restitution curve at the x the example's blocks have (20 to 300 by 20, and 0), each y off
// the curve by a multiple of `disturbance` from -2 to 2 in a fixed pattern.
inline std::vector<fit::Point> restitution_block(double disturbance) {
  std::vector<fit::Point> points;
  for (int i = 0, x = 20; x <= 300; x += 20, ++i) {
    points.push_back(
        {static_cast<double>(x), 80 * -std::expm1(-0.007 * x) + disturbance * ((i * 7) % 5 - 2)});
  }
  points.push_back({0, 0});
  return points;
}

}  // namespace fit_test
