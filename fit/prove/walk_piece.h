// The pieces of b1 the walks over the samples examine: an interval of z between two samples of
// the profile, each end with the node the bounds take.
#pragma once

#include <algorithm>

#include "fit/bound/profile_bound.h"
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

// A lower bound of S over a piece from the bounds the walks' judges take: the turn bound from the
// rates at the ends; within the second-order bound's reach, with both ends in double-double, that
// bound; beyond it, the weighted turn bound. What orders the walks' queues (piece_queue.h).
inline double piece_floor(const ProfileBound& bound, const Piece& p) {
  double theta = bound.between(p.l.node, p.r.node, TurnBound::kFromEnds).lo;
  double sse = 0;
  if (bound.within_taylor_reach(p.l.node, p.r.node)) {
    if (p.in_double_double()) sse = bound.taylor_floor(p.l.node, p.r.node);
  } else {
    theta = std::max(theta, bound.between(p.l.node, p.r.node, TurnBound::kWeighted).lo);
  }
  return std::max(sse, bound.sse_below(theta));
}

}  // namespace fit
