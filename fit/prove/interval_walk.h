// Branch and bound by bisection over intervals of z, with an explicit stack of fixed size: the
// walk that the proof of the minimum and the profile limits' hull both make, each with its own
// judge of what a piece holds.
#pragma once

#include <array>

#include "fit/bound/profile_bound.h"
#include "fit/model/profile.h"
#include "fit/model/search_range.h"
#include "fit/numeric/double_double.h"

namespace fit {

// The precision an end's sum of squares was taken in. A grid sample may hold it in double
// precision only: the enclosure of its angle is then too wide for the second-order bound, and
// for telling the side of a level close to it.
enum class SumPrecision { kDoubleDouble, kDouble };

// One end of a piece: a sample of the profile.
struct PieceEnd {
  BoundNode node;
  double z = 0;
  DoubleDouble sse;  // as computed, in the precision `sums` names
  SumPrecision sums = SumPrecision::kDoubleDouble;
};

// An interval [l.z, r.z] under examination.
struct Piece {
  // A piece is halved at most this often: 80 halvings at the middle take any interval of the
  // range below 1e-22, far below the narrowest piece either walk looks inside.
  static constexpr int kMaxDepth = 80;

  PieceEnd l, r;
  int depth = 0;  // halvings from the interval the walk was given

  bool in_double_double() const {
    return l.sums == SumPrecision::kDoubleDouble && r.sums == SumPrecision::kDoubleDouble;
  }
};

// What a judge makes of the piece on top of the stack.
enum class Verdict {
  kSetAside,     // a bound proves it holds nothing the walk looks for: dropped
  kRetakeEnds,   // its ends in double precision are taken again in double-double; examined again
  kAccept,       // too narrow or too deep to look inside, and settled as it is: dropped
  kFound,        // it holds what the walk looks for: the walk ends
  kOutOfBudget,  // the walk ends, pieces left unexamined
  kHalve,        // bisected at the judge's point; both halves are examined
};

// Of the two halves of a piece, the one examined first.
enum class Half { kLeft, kRight };

// How a sample in double-double came to a piece: computed now, or one the walk had computed
// before at the same z (the end of a neighbouring interval).
enum class Taken { kComputed, kKept };

enum class WalkOutcome { kSettled, kFound, kOutOfBudget };

// The walk. Given an interval between two samples, it examines the piece on top of its stack
// (first the whole interval): set aside or accepted, the piece is dropped; with an end only in
// double precision, that end is taken again in double-double and the piece examined again;
// else it is halved at a new sample, the half the judge names examined first and the other left
// below it. The judge keeps every decision of its own (the bounds that set a piece aside, when
// it is narrow enough to accept or holds what is looked for, where it is halved, what a new
// sample means, the budget) in these members, which the walk calls (a judge that keeps them
// private makes the walk its friend):
//
//   Verdict examine(const Piece& piece);
//   double split_point(const Piece& piece) const;  // strictly inside the piece
//   Half examined_first() const;
//   void took(const Piece& around, const PieceEnd& sample, Taken taken);
//
// `took` hears of every sample the walk takes in double-double, inside `around` (the piece as
// it was when the sample was taken). A piece is never halved beyond Piece::kMaxDepth (a judge
// that asks for it has it dropped), and so the stack needs no more than kMaxDepth + 1 places:
// the piece at place i has been halved at least i times. One walk of a kind runs at a time on a
// thread: the stack is kept from one fit to the next (a fresh one would be cleared on every call).
template <class Judge>
class IntervalWalk {
 public:
  IntervalWalk(Judge& judge, const Profile& profile, const ProfileBound& bound)
      : judge_(judge),
        profile_(profile),
        bound_(bound),
        double_double_rounding_(bound.double_double_sum_rounding()) {}

  // Examines the interval from `l` to `r` (l.z < r.z) until every piece of it is set aside or
  // accepted, or the judge finds what it looks for or runs out of its budget.
  WalkOutcome settle(const PieceEnd& l, const PieceEnd& r) {
    thread_local std::array<Piece, Piece::kMaxDepth + 1> stack;
    int top = 0;
    {
      Piece& whole = stack[top++];
      whole.l = l;
      whole.r = r;
      whole.depth = 0;
    }
    while (top > 0) {
      Piece& p = stack[top - 1];
      switch (judge_.examine(p)) {
        case Verdict::kSetAside:
        case Verdict::kAccept:
          --top;
          break;
        case Verdict::kRetakeEnds:
          retake(p.l, p);
          retake(p.r, p);
          break;
        case Verdict::kFound:
          return WalkOutcome::kFound;
        case Verdict::kOutOfBudget:
          return WalkOutcome::kOutOfBudget;
        case Verdict::kHalve:
          if (p.depth >= Piece::kMaxDepth) {
            --top;
          } else {
            halve(p, stack[top++]);
          }
          break;
      }
    }
    return WalkOutcome::kSettled;
  }

  // The sample at z in double-double, into `end`; the judge is not told.
  void take(double z, PieceEnd& end) const {
    end.z = z;
    end.sse = profile_.at_z(z);
    end.node = bound_.node(b1_of(z), static_cast<double>(end.sse), double_double_rounding_);
    end.sums = SumPrecision::kDoubleDouble;
  }

 private:
  // An end in double precision taken again in double-double. A grid sample is an end of the two
  // intervals beside it, and each of them may take it again: the last three taken are kept, so
  // that it is computed once whichever end of each interval it is (the first interval examined
  // takes both of its ends, the next one more before it comes to the one they share).
  void retake(PieceEnd& end, const Piece& around) {
    if (end.sums == SumPrecision::kDoubleDouble) return;
    for (int k = 0; k < kept_count_; ++k) {
      if (kept_[k].z == end.z) {
        end = kept_[k];
        judge_.took(around, end, Taken::kKept);
        return;
      }
    }
    take(end.z, end);
    judge_.took(around, end, Taken::kComputed);
    kept_[next_kept_] = end;
    next_kept_ = (next_kept_ + 1) % kKept;
    if (kept_count_ < kKept) ++kept_count_;
  }

  // Bisects p at the judge's point: the half examined first goes above p, p becomes the other.
  void halve(Piece& p, Piece& first) {
    const double z = judge_.split_point(p);
    const Half which = judge_.examined_first();
    PieceEnd& sample = which == Half::kRight ? first.l : first.r;
    take(z, sample);
    judge_.took(p, sample, Taken::kComputed);
    first.depth = ++p.depth;
    if (which == Half::kRight) {
      first.r = p.r;
      p.r = sample;
    } else {
      first.l = p.l;
      p.l = sample;
    }
  }

  Judge& judge_;
  const Profile& profile_;
  const ProfileBound& bound_;
  double double_double_rounding_ = 0;
  static constexpr int kKept = 3;
  std::array<PieceEnd, kKept> kept_{};
  int kept_count_ = 0, next_kept_ = 0;
};

// The tail skip. ProfileBound::beyond bounds theta over the whole tail beyond a sample, out to
// the limit b1 -> +-infinity on its side of z = 0. From the end `end` of a run of samples in
// increasing z (its first or its last), inwards up to but not including sample `stop`, the
// samples are passed while they lie on the end's side of z = 0 (z < 0 from the first, z > 0
// from the last) and `high(node, beyond)` holds of the bound beyond each: no interval between
// the samples passed needs examining. Returns the innermost sample passed (`end` where none
// is). At the end of the range itself the direction lies within 1e-17 radian of its limit
// (exp(-40) is below half a unit in the last place), so the tail beyond the range is as high
// as that limit: each walk counts the limits among what it knows. `z_at(k)` and `node_at(k)`
// give sample k.
template <class ZAt, class NodeAt, class High>
int skip_tail(const ProfileBound& bound, int end, int stop, ZAt z_at, NodeAt node_at, High high) {
  if (end == stop) return end;
  const int step = stop > end ? 1 : -1;
  int k = end;
  for (int next = end + step; next != stop; next += step) {
    const double z = z_at(next);
    if (!(step > 0 ? z < 0 : z > 0)) break;
    const BoundNode& node = node_at(next);
    if (!high(node, bound.beyond(node))) break;
    k = next;
  }
  return k;
}

}  // namespace fit
