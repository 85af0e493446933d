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

}  // namespace
