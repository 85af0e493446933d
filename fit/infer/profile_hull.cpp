#include "fit/infer/profile_hull.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "fit/infer/profile_limit.h"
#include "fit/prove/interval_walk.h"

namespace fit {

namespace {

static_assert(kMaxHullSamples <= PieceQueue::kMaxHalvings);
// A hull end found within this many kLimitTolerance of the first crossing is that crossing.
constexpr double kSameCrossing = 4;

// The samples the walk from each end of the range passes: the grid's and the proof's, in
// increasing z; where both have one at the same z, the proof's (the more precise).
struct Knot {
  double z = 0;
  int grid = -1;   // index of a grid sample, or
  int proof = -1;  // index of a proof sample
};
constexpr int kMaxKnots = kMaxSamples + ProofSamples::kCapacity;

// A sample of the profile and whether it lies above the level: what the gaps are counted from.
struct Mark {
  double z = 0;
  bool above = false;
};

// The marks of one hull, in fixed storage. One hull makes at most:
// - on each side, one for each knot its walk passes (SideSearch::mark_knot), each once; the two
//   sides pass none in common (each only knots beyond its first crossing's bracket, which lies
//   on its side of the optimum): kMaxKnots in all;
// - on each side, one for each sample its walk asks for (SideSearch::note): the walk halves a
//   piece only while fewer than its budget, at most kMaxHullSamples, have been asked for, so at
//   most kMaxHullSamples halvings; it walks (depth first, or puts in its queue) at most one
//   interval for each knot it passes and takes at most both ends of each again; and one at the
//   outer end of the first crossing's bracket: 2 kMaxHullSamples + 2 kMaxKnots + 2 in all;
// - the grid's samples once more (kMaxSamples), and the optimum (1).
class Marks {
 public:
  static constexpr int kCapacity = 3 * kMaxKnots + 2 * kMaxHullSamples + 2 + kMaxSamples + 1;

  void clear() { count_ = 0; }
  void add(double z, bool above) {
    if (count_ < kCapacity) marks_[count_++] = {z, above};
  }
  // The marks in increasing z.
  std::span<const Mark> sorted() {
    std::sort(marks_.begin(), marks_.begin() + count_,
              [](const Mark& a, const Mark& b) { return a.z < b.z; });
    return {marks_.data(), static_cast<std::size_t>(count_)};
  }

 private:
  std::array<Mark, kCapacity> marks_{};
  int count_ = 0;
};

bool narrow(double zl, double zr) {
  return zr - zl <= kLimitTolerance * std::max(1.0, std::min(std::fabs(zl), std::fabs(zr)));
}

// ---------------------------------------------------------------------------------------------
// One side of the hull: branch and bound by bisection (IntervalWalk) over the intervals of z
// beyond the first crossing of the level, from the end of the range inwards.
//
// Why nothing of the 95 % set lies beyond the hull's end. Beyond the first crossing of the
// level, the real line up to the end of the range is covered by the intervals between the
// samples of the grid and of the proof of the minimum (the first of them from the outer end of
// the first crossing's bracket). They are examined from the outermost inwards. An interval is
// set aside only where the bound of the turn between the enclosures of theta at its ends
// proves theta above the angle of the level rounded up (with the rounding of the direction at
// the interval's outer end added once more) everywhere in it (a bound the proof of the minimum
// found for a whole grid interval serves as well), or the second-order bound proves S above
// the level (why the bounds hold: fit/bound/README.md); any other is bisected at a sample
// computed with the extended-precision sums, its outer half examined first. The first sample
// found at or below the level is the outermost one: every interval beyond it has been set
// aside; the intervals inward of it no longer matter to the hull. The interval beside it is
// halved until it is narrower than kLimitTolerance (the crossing lies there) or set aside, and
// the crossing in the narrowest bracket left is refined as the first crossing is. An interval
// narrower than kLimitTolerance with both ends above the level is accepted as above it: what
// could dip below the level inside it lies within the tolerance of its ends. The tail beyond
// the range's end, and the intervals near it, are passed as skip_tail says: where the limit
// itself lies at or below the level the side is unbounded.
//
// Why the walk ends. Every piece is set aside, or halved until it is narrower than
// kLimitTolerance; past Piece::kMaxDepth halvings a piece is taken as it is, as a narrow one.
// The intervals are walked depth first, outermost first, for the budget's depth-first samples
// (WalkBudget, interval_walk.h). Past them, what is left beyond `from` (the pieces of the interval being walked and every interval
// inward of it) goes to a queue and is examined lowest floor first: a stretch of the set the
// bounds come near only slowly (the profile running along the level) no longer keeps the walk
// from an island of the set further in. A sample at or below the level found there makes every
// piece inward of it irrelevant to the hull's end (set aside), and a narrow bracket is kept
// where it lies outermost; once the queue is empty the outermost bracket is the end, as above.
// Where the budget runs out first, or the queue is full, the side is not settled: the hull does
// not know its end there, and says so (ProfileLimit::proven).
class SideSearch {
 public:
  SideSearch(const Profile& profile, const ProfileBound& bound, const Grid& grid,
             const ProofSamples* proof, std::span<const Knot> knots, const DoubleDouble& level,
             Marks& marks)
      : bound_(bound),
        grid_(grid),
        proof_(proof),
        knots_(knots),
        level_(level),
        marks_(marks),
        walk_(*this, profile, bound) {
    const double double_double_rounding = bound.double_double_sum_rounding(
        static_cast<double>(level));
    level_sse_ = static_cast<double>(level) * (1 + 0x1p-50);
    level_below_ = bound.bare_angle_below(static_cast<double>(level), double_double_rounding);
    level_above_ = bound.bare_angle_above(static_cast<double>(level), double_double_rounding);
  }

  // The bracket of the hull's end on one side: `inside` at or below the level, `outside` above.
  struct Bracket {
    double inside = 0, outside = 0;
    bool found = false;
    // False where the walk ran out of its budget before everything beyond `from` was settled:
    // the bracket is then not known.
    bool settled = true;
  };

  // The outermost bracket beyond `from` (a z above the level: the outer end of the first
  // crossing's bracket) in `direction`, within `budget`; not found where nothing beyond `from` is
  // at or below the level.
  Bracket outermost(double from, int direction, const WalkBudget& budget) {
    bracket_ = {};
    from_ = from;
    direction_ = direction;
    budget_ = budget.samples;
    limit_ = std::min(budget.samples, budget.depth_first);
    best_first_ = false;
    below_ = false;
    const int n = static_cast<int>(knots_.size());
    int k = direction > 0 ? n - 1 : 0;
    // The first knot inwards that does not lie beyond `from`.
    int stop = k;
    while (stop >= 0 && stop < n && beyond_from(knots_[stop].z)) stop -= direction;
    if (stop == k) return bracket_;
    BoundNode scratch;
    k = skip_tail(
        bound_, k, stop, [this](int j) { return knots_[j].z; },
        [&](int j) -> const BoundNode& { return knot_node(j, scratch); },
        [this](const BoundNode& node, const AngleRange& beyond) {
          return beyond.lo > target_at(node.b);
        });
    // Most intervals the proof has already set aside: their ends are only marked, and an
    // interval's ends are built where it is examined.
    mark_knot(k);
    for (k -= direction; k != stop; k -= direction) {
      mark_knot(k);
      if (proven_above(knots_[k + direction], knots_[k])) continue;
      const WalkOutcome outcome = settle(knot_end(k + direction), knot_end(k));
      if (outcome == WalkOutcome::kFound) return bracket_;
      if (outcome == WalkOutcome::kOutOfBudget) return best_first(k, stop);
    }
    // The last interval: from the innermost knot beyond `from` to `from` itself.
    if (settle(knot_end(k + direction), last_end()) == WalkOutcome::kOutOfBudget) {
      return best_first(stop, stop);
    }
    return bracket_;
  }

 private:
  friend class IntervalWalk<SideSearch>;

  bool beyond_from(double z) const { return direction_ > 0 ? z > from_ : z < from_; }
  // Whether z lies further out than `than` on this side.
  bool beyond(double z, double than) const { return direction_ > 0 ? z > than : z < than; }

  // The inner end of the last interval: the sample at `from`, counted and marked.
  PieceEnd last_end() {
    PieceEnd at_from;
    walk_.take(from_, at_from);
    note(at_from);
    return at_from;
  }

  // The best-first phase: the pieces the walk left in the interval whose inner end is knot k
  // (`stop` where it was the last one, to `from`), the intervals inward of it beyond `from`,
  // then the queue walked until it is empty or the budget is spent.
  Bracket best_first(int k, int stop) {
    PieceQueue* const made = PieceQueue::of_this_thread();
    if (made == nullptr) {
      bracket_.settled = false;
      return bracket_;
    }
    PieceQueue& queue = *made;
    queue.clear();
    best_first_ = true;
    limit_ = budget_;
    bool held = walk_.leave(queue);
    if (k != stop) {
      Piece p;
      auto put = [&](const PieceEnd& outer, const PieceEnd& inner) {
        p.l = direction_ > 0 ? inner : outer;
        p.r = direction_ > 0 ? outer : inner;
        held = walk_.put(queue, p) && held;
      };
      for (k -= direction_; k != stop; k -= direction_) {
        mark_knot(k);
        if (!proven_above(knots_[k + direction_], knots_[k])) {
          put(knot_end(k + direction_), knot_end(k));
        }
      }
      put(knot_end(k + direction_), last_end());
    }
    const WalkOutcome outcome = held ? walk_.settle_queued(queue) : WalkOutcome::kOutOfBudget;
    // A sample in the set with no bracket beside it: the pieces beyond it were not settled.
    bracket_.settled = outcome == WalkOutcome::kSettled && (bracket_.found || !below_);
    return bracket_;
  }

  // In the best-first phase, a sample at or below the level beyond every one found before: the
  // pieces inward of it no longer matter to the hull's end.
  void note_below(const PieceEnd& end) {
    if (!best_first_ || end.sse > level_) return;
    if (!below_ || beyond(end.z, below_z_)) {
      below_ = true;
      below_z_ = end.z;
    }
  }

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
  PieceEnd knot_end(int k) const {
    const Knot& knot = knots_[k];
    PieceEnd end;
    end.z = knot.z;
    if (knot.proof >= 0) {
      const ProofSample& s = (*proof_)[knot.proof];
      end.node = s.node;
      end.sse = s.sse;
    } else {
      end.node = grid_.node(knot.grid);
      end.sse = grid_[knot.grid].sse;
      if (!grid_.in_double_double()) end.sums = SumPrecision::kDouble;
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
  // A sample in double-double the walk asked for, counted and marked. One the walk kept counts
  // and marks as before, so the search runs exactly as it would computing it again.
  void note(const PieceEnd& sample) {
    ++samples_;
    mark(sample.z, sample.node.b, sample.node.theta_lo, sample.node.theta_hi);
  }
  // A sample counts towards the gaps only where its rounding leaves no doubt of its side of the
  // level: where the profile runs along the level, samples a hair apart fall on either side of
  // it by rounding alone, which is no gap.
  void mark(double z, double b, double theta_lo, double theta_hi) {
    if (theta_lo > bound_.raised(level_above_, b)) {
      marks_.add(z, true);
    } else if (theta_hi < bound_.lowered(level_below_, b)) {
      marks_.add(z, false);
    }
  }

  // The angle a piece's theta must stay above to lie above the level: the level's angle rounded
  // up, with the rounding of the direction at the piece's far end b_far added once more.
  double target_at(double b_far) const {
    return bound_.raised(level_above_, b_far) + bound_.direction_rounding(b_far);
  }
  double target(const Piece& p) const {
    return target_at(std::fabs(p.l.node.b) > std::fabs(p.r.node.b) ? p.l.node.b : p.r.node.b);
  }

  // Proven above the level over the whole piece, its ends in double-double.
  bool above(const Piece& p) const {
    const double t = target(p);
    // At or above level_sse_, a hair above the level: S is then above the level. Where the
    // second-order bound and (beyond its reach) the weighted turn bound cannot tell, the
    // second-order bound in the tails' coordinates or in those near b1 = 0.
    if (bound_.within_taylor_reach(p.l.node, p.r.node)) {
      if (bound_.taylor_floor(p.l.node, p.r.node) >= level_sse_) return true;
    } else if (bound_.between(p.l.node, p.r.node, TurnBound::kWeighted).lo > t) {
      return true;
    }
    return bound_.tail_floor(p.l.node, p.r.node) >= level_sse_ ||
           bound_.near_zero_floor(p.l.node, p.r.node) >= level_sse_;
  }

  // The walk's questions (IntervalWalk).
  Verdict examine(const Piece& p) {
    const PieceEnd& inner = direction_ > 0 ? p.l : p.r;
    const PieceEnd& outer = direction_ > 0 ? p.r : p.l;
    if (best_first_) {
      note_below(p.l);
      note_below(p.r);
      if (below_ && !beyond(outer.z, below_z_)) return Verdict::kSetAside;
    }
    if (bound_.between(p.l.node, p.r.node, TurnBound::kFromEnds).lo > target(p)) {
      return Verdict::kSetAside;
    }
    if (!p.in_double_double()) return Verdict::kRetakeEnds;
    if (above(p)) return Verdict::kSetAside;
    if (narrow(p.l.z, p.r.z) || p.depth >= Piece::kMaxDepth) {
      // Too narrow to look inside: the crossing lies here where the inner end is below. Depth
      // first it is the outermost; best first, the outermost of those found is kept.
      if (!(inner.sse > level_) && outer.sse > level_) {
        if (!best_first_) {
          bracket_ = {inner.z, outer.z, true};
          return Verdict::kFound;
        }
        if (!bracket_.found || beyond(outer.z, bracket_.outside)) {
          bracket_ = {inner.z, outer.z, true};
        }
      }
      return Verdict::kAccept;
    }
    if (samples_ >= limit_) return Verdict::kOutOfBudget;
    return Verdict::kHalve;
  }

  // The order of the queue.
  double floor(const Piece& p) const { return piece_floor(bound_, p); }

  // Where a piece is halved. The piece whose inner end is `from` is cut instead a hair's breadth
  // (half of kLimitTolerance) outside it: `from` lies within the crossing's rounding of the
  // level, so no bound can set aside a piece that starts there, and halving towards it would
  // take some 40 samples to come down to the narrow piece beside it that is accepted as it is.
  // Cut there, the narrow piece is that one at once, and the rest starts where S stands clear
  // of the level.
  double split_point(const Piece& p) const {
    const double z_inner = direction_ > 0 ? p.l.z : p.r.z;
    const double hair = kLimitTolerance / 2 * std::max(1.0, std::fabs(z_inner));
    if (z_inner == from_ && p.r.z - p.l.z > 4 * hair) return z_inner + direction_ * hair;
    return p.l.z + (p.r.z - p.l.z) / 2;
  }

  // The outer half first.
  Half examined_first() const { return direction_ > 0 ? Half::kRight : Half::kLeft; }

  void took(const Piece&, const PieceEnd& sample, Taken) {
    note(sample);
    note_below(sample);
  }

  // Examines the interval between the ends `outer` and `inner`, depth first: kFound once a
  // sample at or below the level is found beside one above with nothing between them left (then
  // bracket_ holds the bracket).
  WalkOutcome settle(const PieceEnd& outer, const PieceEnd& inner) {
    const PieceEnd& left = direction_ > 0 ? inner : outer;
    const PieceEnd& right = direction_ > 0 ? outer : inner;
    return walk_.settle(left, right);
  }

  const ProfileBound& bound_;
  const Grid& grid_;
  const ProofSamples* proof_;
  std::span<const Knot> knots_;
  DoubleDouble level_;
  Marks& marks_;
  double level_sse_ = 0;
  double level_below_ = 0, level_above_ = 0;  // the level's angle before the direction's rounding
  int samples_ = 0;
  int budget_ = 0;   // the samples the side may take
  int limit_ = 0;    // of them, those the phase being walked may take
  double from_ = 0;  // the outer end of the first crossing's bracket
  int direction_ = 1;
  bool best_first_ = false;
  bool below_ = false;  // best first: a sample at or below the level found, the outermost at
  double below_z_ = 0;  // below_z_
  Bracket bracket_;
  IntervalWalk<SideSearch> walk_;
};

// The grid's samples and the proof's merged in increasing z (the proof's sorted first).
std::span<const Knot> knots_of(const Grid& grid, ProofSamples* proof) {
  // Kept from one fit to the next: the grid and the proof have fixed bounds.
  thread_local std::array<Knot, kMaxKnots> knots;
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
                         ProofSamples* proof, const WalkBudget& budget) {
  ProfileHull hull;
  const std::span<const Knot> knots = knots_of(grid, proof);
  // Kept from one fit to the next: a fresh one would be cleared on every call.
  thread_local Marks marks;
  marks.clear();
  double end_z[2] = {z_star, z_star};
  for (int direction : {-1, 1}) {
    ProfileLimit& side = direction < 0 ? hull.lo : hull.hi;
    const DoubleDouble& limit = direction < 0 ? limits.minus_infinity : limits.plus_infinity;
    std::optional<CrossingBracket> first =
        profile_crossing_bracket(profile, grid, z_star, level, direction);
    if (!first || !(limit > level)) continue;  // unbounded
    SideSearch search(profile, bound, grid, proof, knots, level, marks);
    const SideSearch::Bracket outer = search.outermost(first->outside, direction, budget);
    if (!outer.settled) {
      side = {false, 0, false};
      continue;
    }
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
      marks.add(grid[k].z, grid[k].sse > level);
    }
  }
  if (!hull.lo.proven || !hull.hi.proven) return hull;
  marks.add(z_star, false);
  const double z_lo = hull.lo.bounded ? end_z[0] : -kInf;
  const double z_hi = hull.hi.bounded ? end_z[1] : kInf;
  bool seen_below = false, in_gap = false;
  for (const Mark& m : marks.sorted()) {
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
