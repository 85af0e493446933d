#include "fit/infer/profile_limit.h"

#include <algorithm>
#include <cmath>

namespace fit {

namespace {

constexpr int kMaxLimitIterations = 200;
constexpr double kCoarseCrossing = 1e-4;
constexpr double kRiseOverRounding = 1e8;

}  // namespace

std::optional<CrossingBracket> profile_crossing_bracket(const Profile& profile, const Grid& grid,
                                                        double z_star, const DoubleDouble& level,
                                                        int direction) {
  double inside = z_star;
  double outside = 0;
  bool found = false;
  // The grid's samples in double precision are what the refinement would compute there.
  const bool coarse = !grid.in_double_double();
  CrossingStart start;
  auto known = [&](int k) { return KnownSse{coarse, grid[k].z, grid[k].sse}; };
  auto step = [&](int k) {
    if (grid[k].sse > level) {
      outside = grid[k].z;
      start.outside = known(k);
      found = true;
    } else {
      inside = grid[k].z;
      start.before = start.inside;
      start.inside = known(k);
    }
  };
  if (direction > 0) {
    for (int k = 0; k < grid.size() && !found; ++k) {
      if (grid[k].z > z_star) step(k);
    }
  } else {
    for (int k = grid.size() - 1; k >= 0 && !found; --k) {
      if (grid[k].z < z_star) step(k);
    }
  }
  if (!found) return std::nullopt;
  start.inside_is_minimum = inside == z_star;  // no sample between the minimum and the crossing
  CrossingBracket c;
  std::optional<double> b = refine_crossing(profile, inside, outside, level, &c.outside, start);
  if (!b) return std::nullopt;
  c.b1 = *b;
  return c;
}

std::optional<double> refine_crossing(const Profile& profile, double inside, double outside,
                                      const DoubleDouble& level, double* outer_end,
                                      const CrossingStart& start) {
  // The double-precision sums serve where the minimum lies well above their rounding (a
  // relative kCoarseCrossing of sum(y^2)) and so does the profile's rise from the inner end to
  // the level (kRiseOverRounding times the rounding): their crossing then lies within a
  // fraction 1e-8 of the step from the true one. Else the extended-precision sums: with many
  // points the level lies so little above the minimum that the rounding of the double ones
  // would move the crossing by far more than the tolerance.
  bool coarse = level > kCoarseCrossing * profile.sum_of_y_squares();
  double inside_coarse = 0;
  if (coarse) {
    inside_coarse = start.inside.known ? start.inside.sse : profile.sse_in_double(b1_of(inside));
    coarse = static_cast<double>(level) - inside_coarse >
             kRiseOverRounding * profile.double_rounding();
  }
  auto sse_at_z = [&](double z) -> DoubleDouble {
    return coarse ? profile.sse_in_double(b1_of(z)) : profile.at_z(z);
  };
  // Brent's method: the bracket [b, c] (S - level at or below 0 at one end, above it at the
  // other), b the end nearer the crossing by |f|, a the previous b. Each step interpolates
  // (inversely quadratic through a, b, c, or by the secant), falls back to halving where the
  // interpolation would not shrink the bracket fast enough, and moves b by at least half the
  // tolerance, so that the last step lands across the crossing and closes the bracket.
  struct End {
    double z = 0;
    DoubleDouble f;
    double v = 0;  // f as a double, for the interpolation
  };
  auto end_at = [](double z, const DoubleDouble& f) { return End{z, f, static_cast<double>(f)}; };
  End b = end_at(inside, (coarse ? DoubleDouble(inside_coarse) : profile.at_z(inside)) - level);
  End c = end_at(outside, (coarse && start.outside.known ? DoubleDouble(start.outside.sse)
                                                         : sse_at_z(outside)) -
                              level);
  if (!(c.f > 0)) return std::nullopt;
  End a = coarse && start.before.known ? end_at(start.before.z, start.before.sse - level) : c;
  double step = b.z - a.z, last_step = step;
  if (start.inside_is_minimum && b.v < 0) {
    // S - S_min = k (z - z_min)^2 through the outside end, at the level.
    const double root = std::sqrt(-b.v / (c.v - b.v));
    const double z = b.z + (c.z - b.z) * root;
    if (z > std::min(b.z, c.z) && z < std::max(b.z, c.z)) {
      a = b;
      step = last_step = z - b.z;
      b = end_at(z, sse_at_z(z) - level);
    }
  }
  for (int i = 0; i < kMaxLimitIterations; ++i) {
    if ((b.f > 0) == (c.f > 0)) {
      c = a;
      step = last_step = b.z - a.z;
    }
    if (std::fabs(c.v) < std::fabs(b.v)) {
      a = b;
      b = c;
      c = a;
    }
    const double z_in = b.f > 0 ? c.z : b.z;
    const double half_tolerance = kLimitTolerance * std::max(1.0, std::fabs(z_in)) / 2;
    const double to_c = (c.z - b.z) / 2;
    if (std::fabs(to_c) <= half_tolerance) break;
    if (std::fabs(last_step) >= half_tolerance && std::fabs(a.v) > std::fabs(b.v)) {
      double p = 0, q = 0;
      const double s_ba = b.v / a.v;
      if (a.z == c.z) {
        p = 2 * to_c * s_ba;
        q = 1 - s_ba;
      } else {
        const double q_ac = a.v / c.v, r_bc = b.v / c.v;
        p = s_ba * (2 * to_c * q_ac * (q_ac - r_bc) - (b.z - a.z) * (r_bc - 1));
        q = (q_ac - 1) * (r_bc - 1) * (s_ba - 1);
      }
      if (p > 0) {
        q = -q;
      } else {
        p = -p;
      }
      if (2 * p <
          std::min(3 * to_c * q - std::fabs(half_tolerance * q), std::fabs(last_step * q))) {
        last_step = step;
        step = p / q;
      } else {
        step = last_step = to_c;
      }
    } else {
      step = last_step = to_c;
    }
    a = b;
    const double z = std::fabs(step) > half_tolerance
                         ? b.z + step
                         : b.z + (to_c > 0 ? half_tolerance : -half_tolerance);
    b = end_at(z, sse_at_z(z) - level);
  }
  const End& in = b.f > 0 ? c : b;
  const End& out = b.f > 0 ? b : c;
  if (outer_end != nullptr) *outer_end = out.z;
  return b1_of(in.z + (out.z - in.z) / 2);
}

}  // namespace fit
