#include "fit/prove/certified_minimum.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "fit/numeric/brent.h"
#include "fit/numeric/elementary.h"

namespace fit {

// ---------------------------------------------------------------------------------------------
// Why the lowest value found is the global minimum, to the tolerance.
//
// Let U be the lowest sum of squares computed so far (a refined minimum, a sample, or a limit:
// b1 -> +-infinity at the ends of the range, b1 = 0), and theta_t the angle of U (1 - kProof-
// Tolerance) rounded down, less the rounding of the exponentials at the lowest point (twice:
// once for the samples beside it, once for itself). The real line of b1 is covered by the
// intervals between consecutive samples of the grid and the two tails beyond its ends. An
// interval is set aside only when ProfileBound proves theta >= theta_t everywhere in it (the
// argument, with the rounding of every step, stands in profile_bound.cpp): then no b1 in it has
// S below sum(y^2) sin^2(theta_t), which is U less a relative kProofTolerance and the rounding.
// Any other interval is halved at a new sample computed with the extended-precision sums (a
// grid sample whose double-precision rounding is too coarse for the bound is first recomputed
// so), and each half is examined in turn; a new sample below U is a basin the grid missed, and
// Brent's method refines it on the interval, lowering U. Lowering U lowers theta_t, so every
// interval set aside stays set aside. The halving ends because the turn bound shrinks with the
// width while the angles at a basin's bottom exceed theta_t by the tolerance: an interval is
// settled once its width is below about the tolerance over the turning speed. An interval whose
// width falls below a relative kNarrowest of z is accepted as it is: its two ends are computed
// values no lower than U, and the direction turns by less than 1e-13 radian inside it. The
// tails lie within twice the angle of the direction at the range's end from its limit (below
// 1e-17 radian at the end, where exp(-40) is below half a unit in the last place), so they are
// as low as the limits, which U includes.
//
// Where the proof would need more than kMaxProofSamples samples the search stops with what it
// has (never seen on the blocks tested: the proof takes a few dozen).

namespace {

constexpr int kMaxProofSamples = 4096;
constexpr int kMaxDepth = 80;
constexpr double kNarrowest = 1e-13;

struct Piece {
  BoundNode l, r;
  double zl = 0, zr = 0;
  bool l_coarse = false, r_coarse = false;
  int depth = 0;
};

}  // namespace

ProvenMinimum certified_minimum(const Profile& profile, const ProfileBound& bound,
                                const Grid& grid, Minimum found, const LimitSums& limits,
                                ProofSamples* keep) {
  if (keep != nullptr) keep->clear();
  ProvenMinimum out;
  out.lowest = found;
  out.proven = true;
  const double precise = bound.double_double_sum_rounding();
  DoubleDouble known = found.sse;
  for (const DoubleDouble& s : {limits.minus_infinity, limits.plus_infinity, limits.zero}) {
    if (s < known) known = s;
  }
  double target = 0;
  double target_sse = 0;
  auto aim = [&]() {
    const double b = b1_of(out.lowest.z);
    const double u = static_cast<double>(known) * (1 - kProofTolerance);
    target = bound.angle_below(u, precise, b) - bound.direction_rounding(b);
    const double s = elementary::sin(std::max(0.0, target));
    target_sse = profile.sum_of_y_squares() * s * s * (1 - 0x1p-50);
  };
  aim();
  auto precise_at = [&](double z) { return static_cast<double>(profile.at_z(z)); };
  auto precise_node = [&](double z, DoubleDouble& s) {
    ++out.samples;
    s = profile.at_z(z);
    const BoundNode node = bound.node(b1_of(z), static_cast<double>(s), precise);
    if (keep != nullptr) keep->add({z, s, node});
    return node;
  };
  // A sample below everything known: refine its basin on the interval around it.
  auto lower_found = [&](double zl, double zr, double z, const DoubleDouble& sse) {
    if (!(sse < out.lowest.sse)) return;
    double best_z = brent_minimize(precise_at, zl, zr, z, static_cast<double>(sse));
    DoubleDouble best = profile.at_z(best_z);
    if (!(best < sse)) {
      best_z = z;
      best = sse;
    }
    out.lowest = {best_z, best};
    if (best < known) known = best;
    aim();
  };

  // A grid sample recomputed with the extended-precision sums serves both intervals it ends:
  // the one before it recomputes it, the one after takes it from here. The node is the one a
  // new computation would give, and its refinement has already run (a second one finds nothing
  // lower than the value it set).
  struct Recomputed {
    bool valid = false;
    double z = 0;
    BoundNode node;
  } recomputed;
  auto precise_grid_node = [&](double zl, double zr, double z) {
    if (recomputed.valid && recomputed.z == z) return recomputed.node;
    DoubleDouble sse = 0;
    recomputed = {true, z, precise_node(z, sse)};
    lower_found(zl, zr, z, sse);
    return recomputed.node;
  };

  // Kept from one fit to the next: a fresh one would be cleared on every call.
  thread_local std::array<Piece, 2 * kMaxDepth + 8> stack;
  // Grid interval k (from sample k - 1 to k) set aside whole by a bound of the angle: the
  // bound is kept for the hull, which asks the same of the interval against a higher level.
  auto keep_floor = [&](int k, double lo) {
    if (keep != nullptr) keep->set_interval_floor(k, lo);
  };
  auto settle = [&](const BoundNode& l, const BoundNode& r, double zl, double zr, bool coarse,
                    int interval) {
    int top = 0;
    {
      Piece& whole = stack[top++];
      whole.l = l;
      whole.r = r;
      whole.zl = zl;
      whole.zr = zr;
      whole.l_coarse = whole.r_coarse = coarse;
      whole.depth = 0;
    }
    // The piece on top is examined where it lies: set aside, it is dropped; halved, it becomes
    // its left half and the right half goes above it (examined first).
    while (top > 0) {
      Piece& p = stack[top - 1];
      if (bound.between(p.l, p.r, TurnBound::kFromEnds).lo >= target) {
        --top;
        continue;
      }
      // Within reach of the second-order bound it is the one that settles intervals near the
      // lowest value; beyond it (towards b1 -> +-infinity) the weighted turn bound.
      if (bound.within_taylor_reach(p.l, p.r)) {
        if (!p.l_coarse && !p.r_coarse && bound.taylor_floor(p.l, p.r) >= target_sse) {
          --top;
          continue;
        }
      } else if (const double lo = bound.between(p.l, p.r, TurnBound::kWeighted).lo; lo >= target) {
        if (p.depth == 0) keep_floor(interval, lo);
        --top;
        continue;
      }
      if (p.l_coarse || p.r_coarse) {
        if (p.l_coarse) {
          p.l = precise_grid_node(p.zl, p.zr, p.zl);
          p.l_coarse = false;
        }
        if (p.r_coarse) {
          p.r = precise_grid_node(p.zl, p.zr, p.zr);
          p.r_coarse = false;
        }
        continue;
      }
      if (p.zr - p.zl <= kNarrowest * std::max(1.0, std::fabs(p.zl)) || p.depth >= kMaxDepth) {
        --top;
        continue;
      }
      if (out.samples >= kMaxProofSamples) {
        out.proven = false;
        return;
      }
      // Halved at the lowest point found where it lies inside (its neighbours then need only
      // the second-order bound's small step), else in the middle.
      const double zs = out.lowest.z;
      const double margin = (p.zr - p.zl) / 64;
      const double zm = zs > p.zl + margin && zs < p.zr - margin ? zs : p.zl + (p.zr - p.zl) / 2;
      DoubleDouble sse = 0;
      Piece& right = stack[top++];
      right.l = precise_node(zm, sse);
      lower_found(p.zl, p.zr, zm, sse);
      right.r = p.r;
      right.zl = zm;
      right.zr = p.zr;
      right.l_coarse = right.r_coarse = false;
      right.depth = p.depth + 1;
      p.r = right.l;
      p.zr = zm;
      p.depth = right.depth;
    }
  };

  // The tails: from each end inwards, as far as the distance of the direction from its limit
  // proves every b1 beyond a sample high enough, no interval between samples needs examining.
  // At the ends themselves that distance is below 1e-17 radian: the tails are as low as the
  // limits at most, which the lowest value known includes.
  int first = 0, last = grid.size() - 1;
  while (first + 1 < last && grid[first + 1].z < 0 && bound.beyond(grid.node(first + 1)).lo >= target) {
    ++first;
  }
  while (last - 1 > first && grid[last - 1].z > 0 && bound.beyond(grid.node(last - 1)).lo >= target) {
    --last;
  }
  // The two ends take turns as the left one: no node is copied. Most intervals are set aside
  // by the turn bound at once, and no piece is made for them.
  BoundNode ends[2];
  int left = 0;
  ends[left] = grid.node(first);
  for (int k = first + 1; k <= last && out.proven; ++k) {
    ends[1 - left] = grid.node(k);
    const BoundNode& l = ends[left];
    const BoundNode& r = ends[1 - left];
    const double lo = bound.between(l, r, TurnBound::kFromEnds).lo;
    if (lo >= target) {
      keep_floor(k, lo);
    } else {
      settle(l, r, grid[k - 1].z, grid[k].z, !grid.in_double_double(), k);
    }
    left = 1 - left;
  }
  return out;
}

}  // namespace fit
