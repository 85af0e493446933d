#include "fit/infer/profile_hull.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "fit/infer/profile_limit.h"
#include "fit/prove/minimum_proof.h"

namespace fit {

// ---------------------------------------------------------------------------------------------
// Why nothing of the 95 % set lies beyond the hull's ends.
//
// On one side, beyond the first crossing of the level, the real line up to the end of the range
// is covered by the intervals between the samples of the grid and of the proof of the minimum
// (the first of them from the outer end of the first crossing's bracket). They are examined from
// the outermost inwards. An interval is set aside only where ProfileBound proves theta above
// the angle of the level rounded up (with the rounding of the direction at the interval's outer
// end added once more) everywhere in it (a bound the proof of the minimum found for a whole
// grid interval serves as well), or the second-order bound proves S above the level; any other
// is halved at a sample
// computed with the extended-precision sums, its outer half examined first. The first sample
// found at or below the level is the outermost one: every interval beyond it has been set
// aside; the intervals inward of it no longer matter to the hull. The interval beside it is
// halved until it is narrower than kLimitTolerance (the crossing lies there) or set aside, and
// the crossing in the narrowest bracket left is refined as the first crossing is. An interval
// narrower than kLimitTolerance with both ends above the level is accepted as above it: what
// could dip below the level inside it lies within the tolerance of its ends. The tail beyond
// the range's end is as high as the limit there to within 1e-17 radian (prove/certified_minimum.cpp);
// where that limit itself lies at or below the level the side is unbounded. Where the distance
// of the direction from its limit at a grid sample already proves everything beyond the sample
// above the level (ProfileBound::beyond), the intervals beyond it are not examined one by one.

namespace {

constexpr int kMaxHullSamples = 4096;
constexpr int kMaxDepth = 80;
// A hull end found within this many kLimitTolerance of the first crossing is that crossing.
constexpr double kSameCrossing = 4;

struct Piece {
  BoundNode l, r;
  double zl = 0, zr = 0;
  bool l_coarse = false, r_coarse = false;
  bool l_above = false, r_above = false;  // S at the end above the level (precise ends only)
  int depth = 0;
};

// Sets the left or the right end of a piece (its coarseness apart).
void put_end(Piece& piece, bool right, const BoundNode& node, double z, bool above) {
  (right ? piece.r : piece.l) = node;
  (right ? piece.zr : piece.zl) = z;
  (right ? piece.r_above : piece.l_above) = above;
}

// One end of a piece: a sample.
struct End {
  BoundNode node;
  double z = 0;
  bool coarse = false;
  bool above = false;
};

// A sample of the profile and whether it lies above the level: what the gaps are counted from.
struct Mark {
  double z = 0;
  bool above = false;
};

// The samples the walk from each end of the range passes: the grid's and the proof's, in
// increasing z; where both have one at the same z, the proof's (the more precise).
struct Knot {
  double z = 0;
  int grid = -1;   // index of a grid sample, or
  int proof = -1;  // index of a proof sample
};

bool narrow(double zl, double zr) {
  return zr - zl <= kLimitTolerance * std::max(1.0, std::min(std::fabs(zl), std::fabs(zr)));
}

class SideSearch {
 public:
  SideSearch(const Profile& profile, const ProfileBound& bound, const Grid& grid,
             const ProofSamples* proof, std::span<const Knot> knots, const DoubleDouble& level,
             std::vector<Mark>& marks)
      : profile_(profile), bound_(bound), grid_(grid), proof_(proof), knots_(knots), level_(level),
        marks_(marks) {
    precise_ = bound.double_double_sum_rounding();
    level_sse_ = static_cast<double>(level) * (1 + 0x1p-50);
    level_below_ = bound.bare_angle_below(static_cast<double>(level), precise_);
    level_above_ = bound.bare_angle_above(static_cast<double>(level), precise_);
  }

  // The bracket of the hull's end on one side: `inside` at or below the level, `outside` above.
  struct Bracket {
    double inside = 0, outside = 0;
    bool found = false;
  };

  // The outermost bracket beyond `from` (a z above the level: the outer end of the first
  // crossing's bracket) in `direction`; not found where nothing beyond `from` is at or below the
  // level.
  Bracket outermost(double from, int direction) {
    Bracket out;
    from_ = from;
    const int n = static_cast<int>(knots_.size());
    int k = direction > 0 ? n - 1 : 0;
    auto beyond = [&](double z) { return direction > 0 ? z > from : z < from; };
    if (!beyond(knots_[k].z)) return out;
    // The tail: inwards from the range's end, as far as the distance of the direction from its
    // limit proves every b1 beyond a sample above the level, no piece needs examining.
    auto limit_side = [&](double z) { return direction > 0 ? z > 0 : z < 0; };
    BoundNode scratch;
    for (int next = k - direction; next >= 0 && next < n; next -= direction) {
      if (!beyond(knots_[next].z) || !limit_side(knots_[next].z)) break;
      const BoundNode& node = knot_node(next, scratch);
      if (!(bound_.beyond(node).lo > target_at(node.b))) break;
      k = next;
    }
    // Most intervals the proof has already set aside: their ends are only marked, and an
    // interval's ends are built where it is examined.
    mark_knot(k);
    for (k -= direction; k >= 0 && k < n && beyond(knots_[k].z); k -= direction) {
      mark_knot(k);
      if (!proven_above(knots_[k + direction], knots_[k]) &&
          settle(knot_end(k + direction), knot_end(k), direction, out)) {
        return out;
      }
    }
    // The last interval: from the innermost sample beyond `from` to `from` itself.
    End at_from;
    at_from.z = from;
    at_from.node = precise_node(from, at_from.above);
    settle(knot_end(k + direction), at_from, direction, out);
    return out;
  }

 private:
  // Whether the proof of the minimum already bounded theta over the grid interval between two
  // neighbouring grid samples above the level's angle (with the rounding of the direction at
  // the interval's far end, as target() takes it).
  bool proven_above(const Knot& a, const Knot& b) const {
    if (proof_ == nullptr || a.grid < 0 || b.grid < 0 || std::abs(a.grid - b.grid) != 1) return false;
    const int interval = std::max(a.grid, b.grid);
    const double b_a = grid_[a.grid].b1, b_b = grid_[b.grid].b1;
    const double b_far = std::fabs(b_a) > std::fabs(b_b) ? b_a : b_b;
    return proof_->interval_floor(interval) > target_at(b_far);
  }

  // The node of knot k: the proof's own, or the grid's built in `scratch`.
  const BoundNode& knot_node(int k, BoundNode& scratch) const {
    const Knot& knot = knots_[k];
    if (knot.proof >= 0) return (*proof_)[knot.proof].node;
    scratch = grid_.node(knot.grid);
    return scratch;
  }
  // One end of an interval.
  End knot_end(int k) const {
    const Knot& knot = knots_[k];
    End end;
    end.z = knot.z;
    if (knot.proof >= 0) {
      const ProofSample& s = (*proof_)[knot.proof];
      end.node = s.node;
      end.above = s.sse > level_;
    } else {
      end.node = grid_.node(knot.grid);
      end.coarse = !grid_.in_double_double();
      end.above = grid_[knot.grid].sse > level_;
    }
    return end;
  }
  // Knot k marked for the gaps where it is precise.
  void mark_knot(int k) {
    const Knot& knot = knots_[k];
    if (knot.proof >= 0) {
      const BoundNode& node = (*proof_)[knot.proof].node;
      mark(knot.z, node.b, node.theta_lo, node.theta_hi);
    } else if (grid_.in_double_double()) {
      const Sample& s = grid_[knot.grid];
      mark(knot.z, s.b1, s.angles.lo, s.angles.hi);
    }
  }
  // The extended-precision sample at z. A grid sample is the outer end of one interval and the
  // inner end of the next, each of which makes it precise: the last few are kept, and one taken
  // again counts and marks as before, so the search runs exactly as it would recomputing it.
  BoundNode precise_node(double z, bool& is_above) {
    ++samples_;
    for (const Kept& k : kept_) {
      if (k.valid && k.z == z) {
        is_above = k.above;
        mark(z, k.node.b, k.node.theta_lo, k.node.theta_hi);
        return k.node;
      }
    }
    const DoubleDouble s = profile_.at_z(z);
    is_above = s > level_;
    const BoundNode node = bound_.node(b1_of(z), static_cast<double>(s), precise_);
    mark(z, node.b, node.theta_lo, node.theta_hi);
    kept_[next_kept_] = {node, z, is_above, true};
    next_kept_ = (next_kept_ + 1) % kKept;
    return node;
  }
  // A sample counts towards the gaps only where its rounding leaves no doubt of its side of the
  // level: where the profile runs along the level, samples a hair apart fall on either side of
  // it by rounding alone, which is no gap.
  void mark(double z, double b, double theta_lo, double theta_hi) {
    if (theta_lo > bound_.raised(level_above_, b)) {
      marks_.push_back({z, true});
    } else if (theta_hi < bound_.lowered(level_below_, b)) {
      marks_.push_back({z, false});
    }
  }

  // The angle a piece's theta must stay above to lie above the level: the level's angle rounded
  // up, with the rounding of the direction at the piece's far end b_far added once more.
  double target_at(double b_far) const {
    return bound_.raised(level_above_, b_far) + bound_.direction_rounding(b_far);
  }
  double target(const Piece& p) const {
    return target_at(std::fabs(p.l.b) > std::fabs(p.r.b) ? p.l.b : p.r.b);
  }

  // Proven above the level over the whole piece, its ends precise.
  bool above(const Piece& p) const {
    const double t = target(p);
    if (bound_.within_taylor_reach(p.l, p.r)) {
      // At or above level_sse_, a hair above the level: S is then above the level.
      return bound_.taylor_floor(p.l, p.r) >= level_sse_;
    }
    return bound_.between(p.l, p.r, TurnBound::kWeighted).lo > t;
  }

  // Where a piece is halved. The piece whose inner end is `from` is cut instead a hair's breadth
  // (half of kLimitTolerance) outside it: `from` lies within the crossing's rounding of the
  // level, so no bound can set aside a piece that starts there, and halving towards it would
  // take some 40 samples to come down to the narrow piece beside it that is accepted as it is.
  // Cut there, the narrow piece is that one at once, and the rest starts where S stands clear
  // of the level.
  double split_point(const Piece& p, int direction) const {
    const double z_inner = direction > 0 ? p.zl : p.zr;
    const double hair = kLimitTolerance / 2 * std::max(1.0, std::fabs(z_inner));
    if (z_inner == from_ && p.zr - p.zl > 4 * hair) return z_inner + direction * hair;
    return p.zl + (p.zr - p.zl) / 2;
  }

  // Examines the interval between the ends `outer` and `inner`, outer half first; true once a
  // sample at or below the level is found beside one above with nothing between them left
  // (then `out` holds the bracket).
  bool settle(const End& outer, const End& inner, int direction, Bracket& out) {
    const End& left = direction > 0 ? inner : outer;
    const End& right = direction > 0 ? outer : inner;
    // Kept from one fit to the next: a fresh one would be cleared on every call.
    thread_local std::array<Piece, 2 * kMaxDepth + 8> stack_;
    int top = 0;
    {
      Piece& whole = stack_[top++];
      put_end(whole, false, left.node, left.z, left.above);
      put_end(whole, true, right.node, right.z, right.above);
      whole.l_coarse = left.coarse;
      whole.r_coarse = right.coarse;
      whole.depth = 0;
    }
    // The piece on top is examined where it lies: set aside, it is dropped; its ends made
    // precise, it is examined again; halved, it becomes its inner half and the outer half goes
    // above it (examined first).
    while (top > 0) {
      Piece& p = stack_[top - 1];
      if (bound_.between(p.l, p.r, TurnBound::kFromEnds).lo > target(p)) {
        --top;
        continue;
      }
      if (p.l_coarse || p.r_coarse) {
        if (p.l_coarse) p.l = precise_node(p.zl, p.l_above);
        if (p.r_coarse) p.r = precise_node(p.zr, p.r_above);
        p.l_coarse = p.r_coarse = false;
        continue;
      }
      if (above(p)) {
        --top;
        continue;
      }
      const bool in_above = direction > 0 ? p.l_above : p.r_above;
      const bool out_above = direction > 0 ? p.r_above : p.l_above;
      if (narrow(p.zl, p.zr) || p.depth >= kMaxDepth || samples_ >= kMaxHullSamples) {
        // Too narrow to look inside: the crossing lies here where the inner end is below.
        if (!in_above && out_above) {
          out = direction > 0 ? Bracket{p.zl, p.zr, true} : Bracket{p.zr, p.zl, true};
          return true;
        }
        --top;
        continue;
      }
      const double zm = split_point(p, direction);
      bool m_above = false;
      const BoundNode m = precise_node(zm, m_above);
      // The outer half runs from the new sample to the piece's outer end; the piece keeps its
      // inner end and ends at the new sample.
      const bool outer_is_right = direction > 0;
      Piece& outer_half = stack_[top++];
      outer_half.depth = ++p.depth;
      outer_half.l_coarse = outer_half.r_coarse = false;
      if (outer_is_right) {
        put_end(outer_half, true, p.r, p.zr, p.r_above);
      } else {
        put_end(outer_half, false, p.l, p.zl, p.l_above);
      }
      put_end(outer_half, !outer_is_right, m, zm, m_above);
      put_end(p, outer_is_right, m, zm, m_above);
    }
    return false;
  }

  const Profile& profile_;
  const ProfileBound& bound_;
  const Grid& grid_;
  const ProofSamples* proof_;
  std::span<const Knot> knots_;
  DoubleDouble level_;
  std::vector<Mark>& marks_;
  double precise_ = 0, level_sse_ = 0;
  double level_below_ = 0, level_above_ = 0;  // the level's angle before the direction's rounding
  int samples_ = 0;
  double from_ = 0;  // the outer end of the first crossing's bracket
  struct Kept {
    BoundNode node;
    double z = 0;
    bool above = false, valid = false;
  };
  static constexpr int kKept = 4;
  std::array<Kept, kKept> kept_{};
  int next_kept_ = 0;
};

// The grid's samples and the proof's merged in increasing z (the proof's sorted first).
std::span<const Knot> knots_of(const Grid& grid, ProofSamples* proof) {
  // Kept from one fit to the next: the grid and the proof have fixed bounds.
  thread_local std::array<Knot, kMaxSamples + ProofSamples::kCapacity> knots;
  int count = 0, g = 0, q = 0;
  const int proofs = proof != nullptr ? proof->size() : 0;
  if (proof != nullptr) proof->sort();
  while (g < grid.size() || q < proofs) {
    const double zg = g < grid.size() ? grid[g].z : kInf;
    const int index = q < proofs ? proof->in_order(q) : -1;
    const double zq = q < proofs ? (*proof)[index].z : kInf;
    if (zq <= zg) {
      if (zq == zg) ++g;
      knots[count++] = {zq, -1, index};
      ++q;
    } else {
      knots[count++] = {zg, g++, -1};
    }
  }
  return {knots.data(), static_cast<std::size_t>(count)};
}

}  // namespace

ProfileHull profile_hull(const Profile& profile, const ProfileBound& bound, const Grid& grid,
                         const LimitSums& limits, double z_star, const DoubleDouble& level,
                         ProofSamples* proof) {
  ProfileHull hull;
  const std::span<const Knot> knots = knots_of(grid, proof);
  // Kept from one fit to the next: a fresh one would allocate on every call.
  thread_local std::vector<Mark> marks;
  marks.clear();
  double end_z[2] = {z_star, z_star};
  for (int direction : {-1, 1}) {
    ProfileLimit& side = direction < 0 ? hull.lo : hull.hi;
    const DoubleDouble& limit = direction < 0 ? limits.minus_infinity : limits.plus_infinity;
    std::optional<CrossingBracket> first =
        profile_crossing_bracket(profile, grid, z_star, level, direction);
    if (!first || !(limit > level)) continue;  // unbounded
    SideSearch search(profile, bound, grid, proof, knots, level, marks);
    const SideSearch::Bracket outer = search.outermost(first->outside, direction);
    std::optional<double> b = first->b1;
    // A bracket beside the first crossing's is that crossing, seen by the extended-precision sums
    // where the first crossing used the double ones: the first crossing stands.
    const bool same = std::fabs(outer.outside - first->outside) <=
                      kSameCrossing * kLimitTolerance * std::max(1.0, std::fabs(first->outside));
    if (outer.found && !same) {
      b = refine_crossing(profile, outer.inside, outer.outside, level);
      if (!b) b = b1_of(outer.inside + (outer.outside - outer.inside) / 2);
    }
    side = {true, *b};
    end_z[direction < 0 ? 0 : 1] = z_of(*b);
  }
  // The gaps: runs of samples above the level with samples at or below it on both sides,
  // between the hull's ends (the first crossing's side holds only samples below).
  // The grid's samples count where their rounding leaves no doubt of their side of the level.
  const double margin = 0x1p-40 * static_cast<double>(level);
  for (int k = 0; k < grid.size(); ++k) {
    if (std::fabs(grid[k].sse - static_cast<double>(level)) > margin) {
      marks.push_back({grid[k].z, grid[k].sse > level});
    }
  }
  marks.push_back({z_star, false});
  std::sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.z < b.z; });
  const double z_lo = hull.lo.bounded ? end_z[0] : -kInf;
  const double z_hi = hull.hi.bounded ? end_z[1] : kInf;
  bool seen_below = false, in_gap = false;
  for (const Mark& m : marks) {
    if (!(m.z > z_lo && m.z < z_hi)) continue;
    if (m.above) {
      if (seen_below) in_gap = true;
    } else {
      if (in_gap) ++hull.gaps;
      in_gap = false;
      seen_below = true;
    }
  }
  return hull;
}

}  // namespace fit
