#include "fit/profile_limit.h"

#include <algorithm>
#include <cmath>

namespace fit {

namespace {

constexpr int kMaxLimitIterations = 200;
constexpr double kCoarseCrossing = 1e-4;
constexpr double kRiseOverRounding = 1e8;

}  // namespace

std::optional<double> profile_crossing(const Profile& profile, const Grid& grid, double z_star,
                                       const DoubleDouble& level, int direction) {
  std::optional<CrossingBracket> c = profile_crossing_bracket(profile, grid, z_star, level, direction);
  if (!c) return std::nullopt;
  return c->b1;
}

std::optional<CrossingBracket> profile_crossing_bracket(const Profile& profile, const Grid& grid,
                                                        double z_star, const DoubleDouble& level,
                                                        int direction) {
  double inside = z_star;
  double outside = 0;
  bool found = false;
  if (direction > 0) {
    for (int k = 0; k < grid.size() && !found; ++k) {
      if (grid[k].z <= z_star) continue;
      if (grid[k].sse > level) {
        outside = grid[k].z;
        found = true;
      } else {
        inside = grid[k].z;
      }
    }
  } else {
    for (int k = grid.size() - 1; k >= 0 && !found; --k) {
      if (grid[k].z >= z_star) continue;
      if (grid[k].sse > level) {
        outside = grid[k].z;
        found = true;
      } else {
        inside = grid[k].z;
      }
    }
  }
  if (!found) return std::nullopt;
  CrossingBracket c;
  std::optional<double> b = refine_crossing(profile, inside, outside, level, &c.outside);
  if (!b) return std::nullopt;
  c.b1 = *b;
  return c;
}

std::optional<double> refine_crossing(const Profile& profile, double inside, double outside,
                                      const DoubleDouble& level, double* outer_end) {
  // The double-precision sums serve where the minimum lies well above their rounding (a
  // relative kCoarseCrossing of sum(y^2)) and so does the profile's rise from the inner end to
  // the level (kRiseOverRounding times the rounding): their crossing then lies within a
  // fraction 1e-8 of the step from the true one. Else the extended-precision sums: with many
  // points the level lies so little above the minimum that the rounding of the double ones
  // would move the crossing by far more than the tolerance.
  bool coarse = level > kCoarseCrossing * profile.sum_of_y_squares();
  double inside_coarse = 0;
  if (coarse) {
    inside_coarse = profile.coarse_sse(b1_of(inside));
    coarse = static_cast<double>(level) - inside_coarse >
             kRiseOverRounding * profile.coarse_rounding();
  }
  auto sse_at_z = [&](double z) -> DoubleDouble {
    return coarse ? profile.coarse_sse(b1_of(z)) : profile.at_z(z);
  };
  double z0 = inside, z1 = outside;
  DoubleDouble f0 = (coarse ? DoubleDouble(inside_coarse) : profile.at_z(z0)) - level;
  DoubleDouble f1 = sse_at_z(z1) - level;
  if (!(f1 > 0)) return std::nullopt;
  int kept = 0;  // which end stayed last time: Illinois halves its value when it stays twice
  for (int i = 0; i < kMaxLimitIterations; ++i) {
    if (std::fabs(z1 - z0) <= kLimitTolerance * std::max(1.0, std::fabs(z0))) break;
    double z = static_cast<double>(z0 - f0 * (z1 - z0) / (f1 - f0));
    if (!(z > std::min(z0, z1) && z < std::max(z0, z1))) z = 0.5 * (z0 + z1);
    DoubleDouble f = sse_at_z(z) - level;
    if (f > 0) {
      z1 = z;
      f1 = f;
      if (kept == 0) f0 /= 2;
      kept = 0;
    } else {
      z0 = z;
      f0 = f;
      if (kept == 1) f1 /= 2;
      kept = 1;
    }
    if (f == 0) break;
  }
  if (outer_end != nullptr) *outer_end = z1;
  return b1_of(z0 + (z1 - z0) / 2);
}

}  // namespace fit
