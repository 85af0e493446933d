// The pieces a walk left when its depth-first budget ran out, held in fixed storage and taken
// lowest floor first: the priority structure of the walk's best-first phase (interval_walk.h).
#pragma once

#include <array>
#include <memory>
#include <new>

#include "fit/numeric/double_double.h"
#include "fit/prove/proof_samples.h"
#include "fit/prove/walk_piece.h"
#include "fit/search/grid.h"

namespace fit {

// One end of a piece waiting in the queue: what rebuilds its node (ProfileBound::node of the sum
// of squares as computed), a sixteenth of the size of the node itself.
struct PendingEnd {
  double z = 0;
  DoubleDouble sse;
  SumPrecision sums = SumPrecision::kDoubleDouble;
};

struct PendingPiece {
  PendingEnd l, r;
  int depth = 0;
  double floor = 0;  // a lower bound of S over the piece, the judge's: the order of the queue
};

// A binary heap on `floor`, the least on top. Its capacity holds everything a walk can hand over
// and make: the pieces left on the walk's stack (at most Piece::kMaxDepth + 1), the intervals
// between samples left unexamined (at most one between each two of the grid's and the proof's
// samples), and two halves for every piece halved in the best-first phase, each halving taking
// one sample of a budget of at most kMaxHalvings (one piece out, two in). A walk that cannot put
// a piece in says so (put returns false).
class PieceQueue {
 public:
  static constexpr int kMaxHalvings = 4096;
  static constexpr int kCapacity = Piece::kMaxDepth + 1 + kMaxSamples + ProofSamples::kCapacity +
                                   kMaxHalvings;

  // The queue of this thread, made at its first use and kept: one walk uses it at a time (the
  // proof's, then the hull's sides). Made only where a walk needs it (most blocks are settled
  // depth first), so that a thread that never does spends nothing on its 600 KB; null where
  // memory runs out, and the walk then says it could not go on.
  static PieceQueue* of_this_thread() noexcept {
    thread_local std::unique_ptr<PieceQueue> queue;
    if (!queue) queue.reset(new (std::nothrow) PieceQueue);
    return queue.get();
  }

  void clear() { count_ = 0; }
  bool empty() const { return count_ == 0; }
  int size() const { return count_; }

  bool put(const PendingPiece& piece) {
    if (count_ >= kCapacity) return false;
    int k = count_++;
    while (k > 0 && piece.floor < heap_[(k - 1) / 2].floor) {
      heap_[k] = heap_[(k - 1) / 2];
      k = (k - 1) / 2;
    }
    heap_[k] = piece;
    return true;
  }

  // The piece with the least floor, taken out; the queue must not be empty.
  PendingPiece take() {
    const PendingPiece top = heap_[0];
    const PendingPiece last = heap_[--count_];
    int k = 0;
    for (;;) {
      int child = 2 * k + 1;
      if (child >= count_) break;
      if (child + 1 < count_ && heap_[child + 1].floor < heap_[child].floor) ++child;
      if (!(heap_[child].floor < last.floor)) break;
      heap_[k] = heap_[child];
      k = child;
    }
    if (count_ > 0) heap_[k] = last;
    return top;
  }

 private:
  std::array<PendingPiece, kCapacity> heap_{};
  int count_ = 0;
};

}  // namespace fit
