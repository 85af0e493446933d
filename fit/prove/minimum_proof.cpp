#include "fit/prove/minimum_proof.h"

#include <algorithm>
#include <cmath>

#include "fit/numeric/brent.h"
#include "fit/numeric/elementary.h"
#include "fit/prove/interval_walk.h"

namespace fit {

namespace {

constexpr double kNarrowest = 1e-13;
static_assert(kMaxProofSamples <= PieceQueue::kMaxHalvings);

// ---------------------------------------------------------------------------------------------
// The proof of the minimum: branch and bound over the intervals of z between the grid's
// samples, by bisection (IntervalWalk).
//
// Why an interval set aside holds no lower value. Let U be the lowest sum of squares computed so
// far (a refined minimum, a sample, or a limit: b1 -> +-infinity at the ends of the range,
// b1 = 0), and theta_t the angle of U (1 - kProofTolerance) rounded down, less the rounding of
// the exponentials at the lowest point (twice: once for the samples beside it, once for
// itself). The real line of b1 is covered by the intervals between consecutive samples of the
// grid and the two tails beyond its ends. An interval is set aside only where the bound of the
// turn between the enclosures of theta at its ends proves theta >= theta_t everywhere in it, or
// the second-order bound proves S above sum(y^2) sin^2(theta_t) there (why the bounds hold,
// with the rounding of every step: fit/bound/README.md): then no b1 in it has S below
// sum(y^2) sin^2(theta_t), which is U less a relative kProofTolerance and the rounding. Any
// other interval is bisected at a new sample computed with the extended-precision sums (a grid
// sample in double precision, whose enclosure is too wide for the second-order bound, is first
// taken again so), and each half is examined in turn; a new sample below U is a basin the grid
// missed, and Brent's method refines it on the interval, lowering U. Lowering U lowers theta_t,
// so every interval set aside stays set aside. The tails are passed as skip_tail says: they are
// as low as the limits at most, which U includes.
//
// Why the walk ends. The turn bound shrinks with the width while the angles at a basin's bottom
// exceed theta_t by the tolerance: an interval is settled once its width is below about the
// tolerance over the turning speed. An interval whose width falls below a relative kNarrowest
// of z is accepted as it is: its two ends are computed values no lower than U, and the
// direction turns by less than 1e-13 radian inside it. The intervals are walked from the left,
// depth first, for kDepthFirstSamples of the budget (interval_walk.h); past them, what is left (the pieces of the
// interval being walked, and every interval after it that the turn bound does not set aside at
// once) is examined lowest floor first (PieceQueue), so that a basin below U beyond a stretch
// the bounds settle only slowly is found and lowers U first. Where the proof would compute
// more samples than its budget, or halve a piece more than Piece::kMaxDepth times, the minimum
// is not proven: the lowest value found is then all that is known, and the fit says so.
class MinimumProof {
 public:
  MinimumProof(const Profile& profile, const ProfileBound& bound, const Grid& grid,
               const LimitSums& limits, ProofSamples* keep, const WalkBudget& budget)
      : profile_(profile),
        bound_(bound),
        grid_(grid),
        limits_(limits),
        keep_(keep),
        budget_(budget.samples),
        depth_first_(std::min(budget.samples, budget.depth_first)),
        walk_(*this, profile, bound) {}

  ProvenMinimum run(const Minimum& found) {
    if (keep_ != nullptr) keep_->clear();
    out_ = {found, true, 0};
    known_ = found.sse;
    for (const DoubleDouble& s : {limits_.minus_infinity, limits_.plus_infinity, limits_.zero}) {
      if (s < known_) known_ = s;
    }
    aim();

    auto z_at = [this](int k) { return grid_[k].z; };
    auto node_at = [this](int k) { return grid_.node(k); };
    auto high = [this](const BoundNode&, const AngleRange& beyond) { return beyond.lo >= target_; };
    const int first = skip_tail(bound_, 0, grid_.size() - 1, z_at, node_at, high);
    const int last = skip_tail(bound_, grid_.size() - 1, first, z_at, node_at, high);
    // The two ends take turns as the left one: no node is copied. Most intervals are set aside
    // by the turn bound at once, and no piece is made for them.
    PieceEnd ends[2];
    int left = 0;
    put_grid_end(first, ends[left]);
    limit_ = depth_first_;
    for (int k = first + 1; k <= last; ++k) {
      PieceEnd& r = ends[1 - left];
      put_grid_end(k, r);
      const PieceEnd& l = ends[left];
      const double lo = interval_floor(k, l, r);
      if (lo >= target_) {
        keep_floor(k, lo);
      } else {
        interval_ = k;
        if (walk_.settle(l, r) == WalkOutcome::kOutOfBudget) {
          best_first(k, last);
          break;
        }
      }
      left = 1 - left;
    }
    return out_;
  }

 private:
  friend class IntervalWalk<MinimumProof>;

  Verdict examine(const Piece& p) {
    if (bound_.between(p.l.node, p.r.node, TurnBound::kFromEnds).lo >= target_) {
      return Verdict::kSetAside;
    }
    // Within reach of the second-order bound it is the one that settles intervals near the
    // lowest value; beyond it (towards b1 -> +-infinity) the weighted turn bound. Where neither
    // can, the second-order bound in the tails' coordinates or in those near b1 = 0 (a pass
    // over the points at each end): a basin's bottom near a limit, or a stretch where the
    // profile runs along it.
    if (bound_.within_taylor_reach(p.l.node, p.r.node)) {
      if (p.in_double_double() && bound_.taylor_floor(p.l.node, p.r.node) >= target_sse_) {
        return Verdict::kSetAside;
      }
    } else if (const double lo = bound_.between(p.l.node, p.r.node, TurnBound::kWeighted).lo;
               lo >= target_) {
      if (p.depth == 0) keep_floor(interval_, lo);
      return Verdict::kSetAside;
    }
    if (p.in_double_double() && (bound_.tail_floor(p.l.node, p.r.node) >= target_sse_ ||
                                 bound_.near_zero_floor(p.l.node, p.r.node) >= target_sse_)) {
      return Verdict::kSetAside;
    }
    if (!p.in_double_double()) return Verdict::kRetakeEnds;
    if (p.r.z - p.l.z <= kNarrowest * std::max(1.0, std::fabs(p.l.z))) return Verdict::kAccept;
    if (p.depth >= Piece::kMaxDepth) {
      out_.proven = false;
      return Verdict::kAccept;
    }
    if (out_.samples >= limit_) return Verdict::kOutOfBudget;
    return Verdict::kHalve;
  }

  // The best-first phase, from the pieces the walk left in grid interval k and the intervals
  // after it, up to `last`.
  void best_first(int k, int last) {
    PieceQueue* const made = PieceQueue::of_this_thread();
    if (made == nullptr) {
      out_.proven = false;
      return;
    }
    PieceQueue& queue = *made;
    queue.clear();
    bool held = walk_.leave(queue);
    Piece p;
    for (int j = k + 1; j <= last; ++j) {
      put_grid_end(j - 1, p.l);
      put_grid_end(j, p.r);
      const double lo = interval_floor(j, p.l, p.r);
      if (lo >= target_) {
        keep_floor(j, lo);
      } else {
        held = walk_.put(queue, p) && held;
      }
    }
    // The pieces are no longer whole grid intervals: no floor is kept for the hull.
    interval_ = -1;
    limit_ = budget_;
    if (!held || walk_.settle_queued(queue) != WalkOutcome::kSettled) out_.proven = false;
  }

  // The order of the queue.
  double floor(const Piece& p) const { return piece_floor(bound_, p); }

  // Halved at the lowest point found where it lies inside (its neighbours then need only the
  // second-order bound's small step), else in the middle.
  double split_point(const Piece& p) const {
    const double zs = out_.lowest.z;
    const double margin = (p.r.z - p.l.z) / 64;
    return zs > p.l.z + margin && zs < p.r.z - margin ? zs : p.l.z + (p.r.z - p.l.z) / 2;
  }

  Half examined_first() const { return Half::kRight; }

  // A sample taken again from the walk's keeping was counted, kept and refined when it was
  // computed (a second refinement finds nothing lower than the value it set).
  void took(const Piece& around, const PieceEnd& sample, Taken taken) {
    if (taken == Taken::kKept) return;
    ++out_.samples;
    if (keep_ != nullptr) keep_->add({sample.z, sample.sse, sample.node});
    lower_found(around.l.z, around.r.z, sample.z, sample.sse);
  }

  // theta_t and S there from the lowest value known.
  void aim() {
    const double b = b1_of(out_.lowest.z);
    const double u = static_cast<double>(known_) * (1 - kProofTolerance);
    target_ = bound_.angle_below(u, bound_.double_double_sum_rounding(u), b) -
              bound_.direction_rounding(b);
    const double s = elementary::sin(std::max(0.0, target_));
    target_sse_ = profile_.sum_of_y_squares() * s * s * (1 - 0x1p-50);
  }

  // A sample below everything known: its basin refined on the interval around it.
  void lower_found(double zl, double zr, double z, const DoubleDouble& sse) {
    if (!(sse < out_.lowest.sse)) return;
    auto at = [this](double zz) { return static_cast<double>(profile_.at_z(zz)); };
    double best_z = brent_minimize(at, zl, zr, z, static_cast<double>(sse));
    DoubleDouble best = profile_.at_z(best_z);
    if (!(best < sse)) {
      best_z = z;
      best = sse;
    }
    out_.lowest = {best_z, best};
    if (best < known_) known_ = best;
    aim();
  }

  // A lower bound of theta over grid interval k (from sample k - 1 to k): from the rates at its
  // ends, or the one by which the grid left the interval's base samples out (the weighted bound
  // far out), whichever is the higher.
  double interval_floor(int k, const PieceEnd& l, const PieceEnd& r) const {
    return std::max(bound_.between(l.node, r.node, TurnBound::kFromEnds).lo, grid_.floor_before(k));
  }

  // Grid interval k (from sample k - 1 to k) set aside whole by a bound of the angle: the bound
  // is kept for the hull, which asks the same of the interval against a higher level.
  void keep_floor(int k, double lo) {
    if (keep_ != nullptr) keep_->set_interval_floor(k, lo);
  }

  void put_grid_end(int k, PieceEnd& end) const {
    end.node = grid_.node(k);
    end.z = grid_[k].z;
    end.sse = grid_[k].sse;
    end.sums = grid_.in_double_double() ? SumPrecision::kDoubleDouble : SumPrecision::kDouble;
  }

  const Profile& profile_;
  const ProfileBound& bound_;
  const Grid& grid_;
  const LimitSums& limits_;
  ProofSamples* keep_;
  int budget_;
  int depth_first_;  // of budget_, the samples of the depth-first phase
  int limit_ = 0;    // the samples the phase being walked may take, of budget_
  ProvenMinimum out_;
  DoubleDouble known_;     // U: the lowest value known
  double target_ = 0;      // theta_t
  double target_sse_ = 0;  // sum(y^2) sin^2(theta_t), rounded down
  int interval_ = 0;       // the grid interval being walked
  IntervalWalk<MinimumProof> walk_;
};

}  // namespace

ProvenMinimum prove_minimum(const Profile& profile, const ProfileBound& bound, const Grid& grid,
                            const Minimum& found, const LimitSums& limits, ProofSamples* keep,
                            const WalkBudget& budget) {
  return MinimumProof(profile, bound, grid, limits, keep, budget).run(found);
}

}  // namespace fit
