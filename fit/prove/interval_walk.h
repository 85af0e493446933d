// Branch and bound by bisection over intervals of z, with an explicit stack of fixed size: the
// walk that the proof of the minimum and the profile limits' hull both make, each with its own
// judge of what a piece holds.
#pragma once

#include <array>

#include "fit/bound/profile_bound.h"
#include "fit/model/profile.h"
#include "fit/model/search_range.h"
#include "fit/numeric/double_double.h"
#include "fit/prove/piece_queue.h"
#include "fit/prove/walk_piece.h"

namespace fit {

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

// Of a walk's budget of samples, what its depth-first phase takes at most, unless told
// otherwise: 1024 of the 4096 the proof and each side of the hull take at most (more than the
// proof or the hull takes on every block tested), the rest left for the pieces a stretch the
// bounds settle only slowly would leave unexamined. A budget below it is spent depth first: the
// walk takes its samples as it would without one, up to the budget.
constexpr int kDepthFirstSamples = 1024;

// A walk's budget: the samples it may take at most, and of them those its depth-first phase
// takes at most.
struct WalkBudget {
  int samples = 0;
  int depth_first = kDepthFirstSamples;
};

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
//   double floor(const Piece& piece) const;  // a lower bound of S over the piece, for the order
//
// `took` hears of every sample the walk takes in double-double, inside `around` (the piece as
// it was when the sample was taken). A piece is never halved beyond Piece::kMaxDepth (a judge
// that asks for it has it dropped), and so the stack needs no more than kMaxDepth + 1 places:
// the piece at place i has been halved at least i times. One walk of a kind runs at a time on a
// thread: the stack is kept from one fit to the next (a fresh one would be cleared on every call).
//
// Depth first, the walk settles one interval before the next, in the order the judge gives them:
// few samples where the bounds settle each piece in a few halvings, but a piece the bounds cannot
// settle (a stretch where the profile runs along the value looked for, closer than the bounds
// can tell) takes the whole budget, and every interval after it goes unexamined. So the judge
// gives the depth-first phase part of its budget only; where that runs out, the walk hands the
// pieces left on its stack to a PieceQueue (`leave`), the judge adds the intervals it has not
// come to, and the walk takes them lowest floor first (`settle_queued`), halving each piece that
// is not settled and putting its halves back, until none is left or the rest of the budget is
// spent. A piece whose floor lies lowest is where a lower value, or a value below a level, can
// hide: a basin beyond the hard stretch is examined before the hard stretch is halved further.
template <class Judge>
class IntervalWalk {
 public:
  IntervalWalk(Judge& judge, const Profile& profile, const ProfileBound& bound)
      : judge_(judge), profile_(profile), bound_(bound) {}

  // Examines the interval from `l` to `r` (l.z < r.z) until every piece of it is set aside or
  // accepted, or the judge finds what it looks for or runs out of its budget: then the pieces
  // left stay on the stack for `leave`.
  WalkOutcome settle(const PieceEnd& l, const PieceEnd& r) {
    Stack& stack = stack_of_this_thread();
    top_ = 0;
    {
      Piece& whole = stack[top_++];
      whole.l = l;
      whole.r = r;
      whole.depth = 0;
    }
    while (top_ > 0) {
      Piece& p = stack[top_ - 1];
      WalkOutcome end = WalkOutcome::kSettled;
      switch (judged(p, end)) {
        case Next::kDrop:
          --top_;
          break;
        case Next::kExamineAgain:
          break;
        case Next::kEnd:
          return end;
        case Next::kHalve:
          halve(p, stack[top_++]);
          break;
      }
    }
    return WalkOutcome::kSettled;
  }

  // The pieces the last `settle` left on its stack when it ran out of budget, into `queue` with
  // the judge's floor of each; false where the queue could not hold them all.
  bool leave(PieceQueue& queue) {
    const Stack& stack = stack_of_this_thread();
    bool held = true;
    for (int k = 0; k < top_; ++k) held = put(queue, stack[k]) && held;
    top_ = 0;
    return held;
  }

  // A piece into `queue` with the judge's floor; false where the queue is full.
  bool put(PieceQueue& queue, const Piece& p) const {
    return queue.put({pending(p.l), pending(p.r), p.depth, judge_.floor(p)});
  }

  // Examines the pieces of `queue`, the one with the least floor first, until none is left
  // (kSettled), the judge finds what it looks for (kFound) or runs out of its budget
  // (kOutOfBudget), or a half cannot be put back (kOutOfBudget: the queue is full). A piece is
  // examined as on the stack, its ends in double precision taken again in double-double first;
  // a piece halved puts both halves back.
  WalkOutcome settle_queued(PieceQueue& queue) {
    while (!queue.empty()) {
      const PendingPiece pending = queue.take();
      Piece p;
      restore(pending.l, p.l);
      restore(pending.r, p.r);
      p.depth = pending.depth;
      retake(p.l, p);
      retake(p.r, p);
      for (Next next = Next::kExamineAgain; next == Next::kExamineAgain;) {
        WalkOutcome end = WalkOutcome::kSettled;
        next = judged(p, end);
        if (next == Next::kEnd) return end;
        if (next == Next::kHalve) {
          Piece other;
          halve(p, other);
          if (!put(queue, p) || !put(queue, other)) return WalkOutcome::kOutOfBudget;
        }
      }
    }
    return WalkOutcome::kSettled;
  }

  // The sample at z in double-double, into `end`; the judge is not told.
  void take(double z, PieceEnd& end) const {
    end.z = z;
    end.sse = profile_.at_z(z);
    end.node = node_of(z, end.sse);
    end.sums = SumPrecision::kDoubleDouble;
  }

 private:
  // What comes of the judge's verdict on a piece, in either phase: dropped (set aside, accepted,
  // or halved as often as it may be), examined again (its ends taken again in double-double
  // first), halved, or the walk's end (`end` says which).
  enum class Next { kDrop, kExamineAgain, kHalve, kEnd };
  Next judged(Piece& p, WalkOutcome& end) {
    switch (judge_.examine(p)) {
      case Verdict::kSetAside:
      case Verdict::kAccept:
        return Next::kDrop;
      case Verdict::kRetakeEnds:
        retake(p.l, p);
        retake(p.r, p);
        return Next::kExamineAgain;
      case Verdict::kFound:
        end = WalkOutcome::kFound;
        return Next::kEnd;
      case Verdict::kOutOfBudget:
        end = WalkOutcome::kOutOfBudget;
        return Next::kEnd;
      case Verdict::kHalve:
        return p.depth >= Piece::kMaxDepth ? Next::kDrop : Next::kHalve;
    }
    return Next::kDrop;
  }

  using Stack = std::array<Piece, Piece::kMaxDepth + 1>;
  static Stack& stack_of_this_thread() {
    thread_local Stack stack;
    return stack;
  }

  static PendingEnd pending(const PieceEnd& end) { return {end.z, end.sse, end.sums}; }
  // The node of a sample in double-double.
  BoundNode node_of(double z, const DoubleDouble& sse) const {
    const double s = static_cast<double>(sse);
    return bound_.node(b1_of(z), s, bound_.double_double_sum_rounding(s));
  }
  // An end from the queue: in double-double its node is built again from its sum of squares
  // (as take built it); in double precision it is taken again by `retake`.
  void restore(const PendingEnd& from, PieceEnd& end) const {
    end.z = from.z;
    end.sse = from.sse;
    end.sums = from.sums;
    if (from.sums == SumPrecision::kDoubleDouble) {
      end.node = node_of(from.z, from.sse);
    }
  }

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
  int top_ = 0;  // pieces on the stack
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
