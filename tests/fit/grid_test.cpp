#include "fit/search/grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fit/bound/profile_bound.h"
#include "fit/infer/inference.h"
#include "fit/model/profile.h"
#include "fit/model/scaling.h"
#include "fit/model/search_range.h"
#include "tests/fit/reference_profile.h"

namespace {

using fit::Point;

struct GridCase {
  std::string name;
  std::vector<Point> points;
};

// A restitution curve sampled as the example's blocks are, with a fixed disturbance of about 2 %.
std::vector<Point> restitution_block() {
  std::vector<Point> points;
  int i = 0;
  for (int x = 300; x >= 20; x -= 20, ++i) {
    const double wobble = 1 + 0.02 * std::sin(1.7 * i);
    points.push_back({static_cast<double>(x), 80 * -std::expm1(-0.007 * x) * wobble});
  }
  points.push_back({0, 0});
  return points;
}

std::vector<GridCase> grid_cases() {
  return {
      {"restitution", restitution_block()},
      // Flat beyond saturation with a shallow interior basin below the limit b1 -> infinity.
      {"flat_with_basin", {{1261, 116}, {953, 114}, {428, 112}, {376, 112}, {340, 115}, {0, 0}}},
      // Curving upward: the optimum has b1 < 0.
      {"upward", {{0, 0}, {2, 0.9}, {4, 2.3}, {6, 4.9}, {8, 9.1}, {10, 16.2}}},
      // Noise as large as the signal: the profile crosses its level more than once.
      {"noisy", {{50, 3}, {100, 9}, {150, 4}, {200, 11}, {250, 6}, {300, 12}, {0, 0}}},
      // x of both signs.
      {"both_signs", {{-2, -1.7}, {-1, -0.6}, {1, 0.45}, {2, 0.6}, {3, 0.8}, {4, 0.83}}},
  };
}

// The grid is as dense as the turn of the curve asks (each step turning by at most kAngleStep)
// wherever the profile comes near the level of the profile limits; a step that turns more lies
// wholly above that level, checked on the independent reference profile. And where the profile
// lies far above it, the grid leaves base samples out.
TEST(Grid, LeavesOutOnlyStepsClearOfTheLevel) {
  for (const GridCase& c : grid_cases()) {
    SCOPED_TRACE(c.name);
    const fit::ScaledData data = fit::scaled_data(c.points);
    const fit::XLayout layout = fit::x_layout(data);
    const fit::SearchRange range = fit::search_range(layout);
    const fit::Profile profile(data, layout);
    const fit::ProfileBound bound(data.points, data.sx, data.sy, profile.sum_of_y_squares());
    const int n = static_cast<int>(c.points.size());
    fit::Grid grid(profile, bound);
    grid.build(range, fit::profile_level_factor(n));
    ASSERT_GT(grid.size(), 2);

    std::vector<Point> scaled;
    for (const Point& p : c.points) scaled.push_back({p.x * data.sx, p.y * data.sy});
    auto reference = [&](double z) { return fit_test::reference_profile(scaled, fit::b1_of(z)); };
    long double lowest = reference(range.z_lo);
    constexpr int kDense = 40000;
    for (int i = 0; i <= kDense; ++i) {
      lowest = std::min(lowest, reference(range.z_lo + (range.z_hi - range.z_lo) * i / kDense));
    }
    const long double level = lowest * fit::profile_level_factor(n);

    constexpr double kBaseStep = 2.302585092994046 / 4;
    const double narrowest = kBaseStep / (1 << fit::kMaxSubdivision);
    int turning = 0, wide = 0;
    for (int k = 1; k < grid.size(); ++k) {
      const fit::Sample& l = grid[k - 1];
      const fit::Sample& r = grid[k];
      ASSERT_LT(l.z, r.z);
      if (r.z - l.z > 1.5 * kBaseStep) ++wide;
      const double turn = (r.z - l.z) * std::max(l.speed, r.speed);
      if (!(turn > fit::kAngleStep) || r.z - l.z < 1.5 * narrowest) continue;
      ++turning;
      for (int i = 0; i <= 64; ++i) {
        const double z = l.z + (r.z - l.z) * i / 64;
        ASSERT_GT(reference(z), level) << "step " << l.z << " to " << r.z << " at z " << z;
      }
    }
    if (c.name == "restitution") {
      EXPECT_GT(turning, 0) << "no step far from the level turns fast: the check saw nothing";
      EXPECT_GT(wide, 0) << "no base sample was left out";
    }
  }
}

}  // namespace
