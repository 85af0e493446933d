#include "fit/prove/interval_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "tests/fit/fit_stages.h"

namespace {

using fit::Half;
using fit::Piece;
using fit::PieceEnd;
using fit::Taken;
using fit::Verdict;
using fit::WalkOutcome;

// A restitution block: the profile the walk takes its samples of.
std::unique_ptr<fit_test::FitStages> stages() {
  return std::make_unique<fit_test::FitStages>(fit_test::restitution_block(0.5));
}

// A judge that takes the ends in double precision again, halves every piece wider than `widest`
// (and every piece whose right end is `always_at`) at the fraction `split_at` of it, accepts the
// rest, and records what the walk shows it. At the `stop_after`-th piece it would accept it
// gives `stop_with`.
struct Bisector {
  double widest = 0;
  double split_at = 0.5;
  Half first = Half::kRight;
  double always_at = NAN;
  int stop_after = -1;
  Verdict stop_with = Verdict::kFound;

  std::vector<Piece> accepted;
  int examined = 0, computed = 0, kept = 0, deepest = 0;
  int outside = 0;  // samples told of outside the piece around them

  Verdict examine(const Piece& p) {
    ++examined;
    deepest = std::max(deepest, p.depth);
    if (!p.in_double_double()) return Verdict::kRetakeEnds;
    if (p.r.z - p.l.z > widest || p.r.z == always_at) return Verdict::kHalve;
    if (static_cast<int>(accepted.size()) == stop_after) return stop_with;
    accepted.push_back(p);
    return Verdict::kAccept;
  }
  double split_point(const Piece& p) const { return p.l.z + (p.r.z - p.l.z) * split_at; }
  Half examined_first() const { return first; }
  void took(const Piece& around, const PieceEnd& sample, Taken taken) {
    ++(taken == Taken::kComputed ? computed : kept);
    outside += !(sample.z >= around.l.z && sample.z <= around.r.z);
  }
};

// The walk of `judge` over [zl, zr], from the samples at its ends.
WalkOutcome walk_over(const fit_test::FitStages& s, Bisector& judge, double zl, double zr) {
  fit::IntervalWalk<Bisector> walk(judge, s.profile, s.bound);
  PieceEnd l, r;
  walk.take(zl, l);
  walk.take(zr, r);
  return walk.settle(l, r);
}

// Each end as the profile and the bound give it at its z, in double-double.
void expect_own_sample(const fit_test::FitStages& s, const PieceEnd& end) {
  EXPECT_EQ(end.sums, fit::SumPrecision::kDoubleDouble) << end.z;
  EXPECT_EQ(end.node.b, fit::b1_of(end.z)) << end.z;
  const fit::DoubleDouble sse = s.profile.at_z(end.z);
  EXPECT_EQ(end.sse.hi, sse.hi) << end.z;
  EXPECT_EQ(end.sse.lo, sse.lo) << end.z;
}

// The pieces accepted tile the interval, each with the samples at its own ends, in the order the
// judge asks for: the half it names examined first, the other after all that comes of it.
TEST(IntervalWalk, BisectionTilesTheIntervalInTheOrderAsked) {
  const auto s = stages();
  for (Half first : {Half::kLeft, Half::kRight}) {
    SCOPED_TRACE(first == Half::kLeft ? "left first" : "right first");
    Bisector judge;
    judge.widest = 0.125;
    judge.first = first;
    EXPECT_EQ(walk_over(*s, judge, 0.5, 1.5), WalkOutcome::kSettled);
    ASSERT_EQ(judge.accepted.size(), 8u);
    EXPECT_EQ(judge.computed, 7);
    EXPECT_EQ(judge.kept, 0);
    EXPECT_EQ(judge.outside, 0);
    for (int i = 0; i < 8; ++i) {
      const int k = first == Half::kLeft ? i : 7 - i;
      const Piece& p = judge.accepted[i];
      EXPECT_EQ(p.l.z, 0.5 + k * 0.125);
      EXPECT_EQ(p.r.z, 0.5 + (k + 1) * 0.125);
      EXPECT_EQ(p.depth, 3);
      expect_own_sample(*s, p.l);
      expect_own_sample(*s, p.r);
    }
  }
}

// Ends in double precision are taken again in double-double, and one that two neighbouring
// intervals share is computed once, whether the intervals come in increasing z (the proof, the
// hull's lower side) or in decreasing z (the hull's upper side).
TEST(IntervalWalk, AnEndTwoIntervalsShareIsComputedOnce) {
  const auto s = stages();
  const double z[] = {0.5, 0.75, 1.0, 1.25, 1.5};
  for (bool increasing : {true, false}) {
    SCOPED_TRACE(increasing ? "increasing z" : "decreasing z");
    Bisector judge;
    judge.widest = 1;
    fit::IntervalWalk<Bisector> walk(judge, s->profile, s->bound);
    for (int i = 0; i < 4; ++i) {
      const int k = increasing ? i : 3 - i;
      PieceEnd l, r;
      l.z = z[k];
      r.z = z[k + 1];
      l.sums = r.sums = fit::SumPrecision::kDouble;
      EXPECT_EQ(walk.settle(l, r), WalkOutcome::kSettled);
    }
    EXPECT_EQ(judge.computed, 5);
    EXPECT_EQ(judge.kept, 3);
    ASSERT_EQ(judge.accepted.size(), 4u);
    for (const Piece& p : judge.accepted) {
      expect_own_sample(*s, p.l);
      expect_own_sample(*s, p.r);
    }
  }
}

// A judge that asks to halve a piece at the depth limit has it dropped: the walk ends. (Each cut
// a hundredth of the way in keeps every piece wide.)
TEST(IntervalWalk, NoPieceIsHalvedBeyondTheDepthLimit) {
  const auto s = stages();
  Bisector judge;
  judge.widest = 10;
  judge.split_at = 0.01;
  judge.always_at = 2;
  EXPECT_EQ(walk_over(*s, judge, 1, 2), WalkOutcome::kSettled);
  EXPECT_EQ(judge.deepest, Piece::kMaxDepth);
  EXPECT_EQ(judge.computed, Piece::kMaxDepth);
  EXPECT_EQ(judge.accepted.size(), static_cast<std::size_t>(Piece::kMaxDepth));
}

// A piece found, or a budget spent, ends the walk at once.
TEST(IntervalWalk, EndsWhereTheJudgeFindsOrRunsOutOfBudget) {
  const auto s = stages();
  const struct {
    Verdict verdict;
    WalkOutcome outcome;
  } cases[] = {{Verdict::kFound, WalkOutcome::kFound},
               {Verdict::kOutOfBudget, WalkOutcome::kOutOfBudget}};
  for (const auto& c : cases) {
    Bisector judge;
    judge.widest = 0.125;
    judge.stop_after = 3;
    judge.stop_with = c.verdict;
    EXPECT_EQ(walk_over(*s, judge, 0.5, 1.5), c.outcome);
    EXPECT_EQ(judge.accepted.size(), 3u);
    // Right first: the three rightmost eighths accepted, and the walk stopped at the fourth from
    // the right, the eighth piece it examined, with 4 samples taken.
    EXPECT_EQ(judge.computed, 4);
    EXPECT_EQ(judge.examined, 8);
  }
}

// A judge that halves every piece wider than a sixteenth at its middle, accepts the rest, and
// spends its budget (`limit` samples, set by the test) as the proof does; its floor of a piece is
// how far the piece lies from `z0`: the queue takes the piece nearest z0 first.
struct NearestFirst {
  double z0 = 0;
  int limit = 0;
  int samples = 0;
  std::vector<Piece> accepted;
  std::vector<double> floors;  // of the pieces accepted, in their order

  Verdict examine(const Piece& p) {
    if (!p.in_double_double()) return Verdict::kRetakeEnds;
    if (p.r.z - p.l.z <= 1.0 / 16) {
      accepted.push_back(p);
      floors.push_back(floor(p));
      return Verdict::kAccept;
    }
    return samples >= limit ? Verdict::kOutOfBudget : Verdict::kHalve;
  }
  double split_point(const Piece& p) const { return p.l.z + (p.r.z - p.l.z) / 2; }
  Half examined_first() const { return Half::kLeft; }
  void took(const Piece&, const PieceEnd&, Taken taken) { samples += taken == Taken::kComputed; }
  double floor(const Piece& p) const {
    return z0 < p.l.z ? p.l.z - z0 : z0 > p.r.z ? z0 - p.r.z : 0;
  }
};

// The walk over [0, 1] depth first until the judge's budget runs out, and what it left put in
// the queue of this thread (cleared first).
fit::PieceQueue& left_in_queue(fit::IntervalWalk<NearestFirst>& walk, const NearestFirst& judge) {
  PieceEnd l, r;
  walk.take(0, l);
  walk.take(1, r);
  EXPECT_EQ(walk.settle(l, r), WalkOutcome::kOutOfBudget) << "limit " << judge.limit;
  fit::PieceQueue& queue = *fit::PieceQueue::of_this_thread();
  queue.clear();
  EXPECT_TRUE(walk.leave(queue));
  return queue;
}

// Where the depth-first budget runs out, the pieces left on the stack go to the queue and are
// taken least floor first: the piece at z0 is the first accepted, every later one lies no
// nearer, and together they tile the interval with the samples the depth-first walk would have
// taken, none twice.
TEST(IntervalWalk, PiecesLeftAreTakenLeastFloorFirst) {
  const auto s = stages();
  for (double z0 : {0.8, 0.1, 0.55}) {
    SCOPED_TRACE(z0);
    NearestFirst judge;
    judge.z0 = z0;
    judge.limit = 2;
    fit::IntervalWalk<NearestFirst> walk(judge, s->profile, s->bound);
    fit::PieceQueue& queue = left_in_queue(walk, judge);
    EXPECT_TRUE(judge.accepted.empty());
    EXPECT_EQ(queue.size(), 3);  // [0, 1/4] on top of [1/4, 1/2] on top of [1/2, 1]
    judge.limit = 1000;
    EXPECT_EQ(walk.settle_queued(queue), WalkOutcome::kSettled);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(judge.samples, 15);
    ASSERT_EQ(judge.accepted.size(), 16u);
    EXPECT_EQ(judge.floors.front(), 0);
    EXPECT_TRUE(std::is_sorted(judge.floors.begin(), judge.floors.end()));
    std::vector<Piece> tiles = judge.accepted;
    std::sort(tiles.begin(), tiles.end(),
              [](const Piece& a, const Piece& b) { return a.l.z < b.l.z; });
    for (int k = 0; k < 16; ++k) {
      EXPECT_EQ(tiles[k].l.z, k / 16.0);
      EXPECT_EQ(tiles[k].r.z, (k + 1) / 16.0);
      expect_own_sample(*s, tiles[k].l);
      expect_own_sample(*s, tiles[k].r);
    }
  }
}

// Its budget spent in the queue too, the walk says so and leaves the rest there.
TEST(IntervalWalk, AQueueWalkEndsOutOfBudget) {
  const auto s = stages();
  NearestFirst judge;
  judge.z0 = 0.3;
  judge.limit = 0;
  fit::IntervalWalk<NearestFirst> walk(judge, s->profile, s->bound);
  fit::PieceQueue& queue = left_in_queue(walk, judge);
  judge.limit = 5;
  EXPECT_EQ(walk.settle_queued(queue), WalkOutcome::kOutOfBudget);
  EXPECT_EQ(judge.samples, 5);
  EXPECT_FALSE(queue.empty());
}

}  // namespace
