#include "fit/bound/profile_bound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fit/block.h"
#include "fit/numeric/double_double.h"
#include "tests/fit/block_figures.h"

namespace {

using fit::DoubleDouble;
using fit::Point;
using fit_test::sum_of_y_squares;

// How far the reference angle may lie from the true one: g's exponentials within a few units,
// and the angle from its two products.
constexpr double kReferenceError = 1e-14;

// theta at b, the angle between the line of y and that of g, g_i = 1 - exp(-b x_i) (at b = 0,
// x): atan2(|y x g|, |y . g|), accurate alike where the two nearly align and where they are
// nearly orthogonal, with each 2 x 2 minor of y x g and the dot product in double-double. g is
// scaled by exp(-m), m the largest exponent -b x_i, so that nothing overflows far out.
double reference_angle(const std::vector<Point>& points, double b) {
  double m = 0;
  for (const Point& p : points) m = std::max(m, -b * p.x);
  const double shift = std::exp(-m);
  std::vector<double> g;
  for (const Point& p : points) {
    const double t = b * p.x;
    if (b == 0) {
      g.push_back(p.x);
    } else if (std::fabs(t) < 1) {
      g.push_back(-std::expm1(-t) * shift);
    } else {
      g.push_back(shift - std::exp(-t - m));
    }
  }
  DoubleDouble dot = 0;
  double cross = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    dot += fit::two_product(points[i].y, g[i]);
    for (size_t j = 0; j < i; ++j) {
      const double minor = static_cast<double>(fit::two_product(points[i].y, g[j]) -
                                               fit::two_product(points[j].y, g[i]));
      cross += minor * minor;
    }
  }
  return std::atan2(std::sqrt(cross), std::fabs(static_cast<double>(dot)));
}

struct Fixture {
  const char* what;
  std::vector<Point> points;  // in the unit range
  std::vector<std::pair<double, double>> intervals;
  std::vector<double> tail_ends;
};

std::vector<Fixture> fixtures() {
  std::vector<Fixture> out;
  // Two points: y lies in the plane of every g, so theta is the angle between two directions of
  // a plane and moves as fast as the direction turns: along g(3) it falls to 0 at b = 3, across
  // it rises to pi/2 there.
  const double at3[2] = {-std::expm1(-0.75), -std::expm1(-3.0)};
  out.push_back({"two points, y along g(3)",
                 {{0.25, 0.9 * at3[0]}, {1, 0.9 * at3[1]}},
                 {{2, 4},
                  {2.9, 3.05},
                  {0.5, 6},
                  {0, 4},
                  {6, 12},
                  {12, 40},
                  {40, 200},
                  {-4, -1},
                  {-1, 0},
                  {0, 1},
                  {-60, -20}},
                 {-40, -8, 5, 40}});
  out.push_back({"two points, y across g(3)",
                 {{0.25, 0.9 * at3[1]}, {1, -0.9 * at3[0]}},
                 {{2, 4}, {2.9, 3.05}, {0.5, 6}, {0, 4}, {40, 200}, {-60, -20}},
                 {-40, 40}});
  // Points of both signs of x and a point at 0, y a noisy curve: the rates of the growing
  // points (b x < 0) spread the turn, and the limits lead by the extreme x.
  std::vector<Point> mixed;
  for (double x : {-1.0, -0.6, -0.2, 0.0, 0.2, 0.5, 0.8, 1.0}) {
    const double wobble = 0.03 * std::sin(17 * x);
    mixed.push_back({x, 0.2 * (1 - std::exp(-1.7 * x)) + wobble});
  }
  out.push_back(
      {"both signs of x",
       mixed,
       {{-3, -1}, {-1, -0.2}, {-0.2, 0}, {0, 0.3}, {0.3, 2}, {2, 8}, {8, 30}, {30, 90}, {-90, -30}},
       {-60, -6, 4, 60}});
  // Two points share the smallest x, which leads towards b1 -> infinity.
  out.push_back({"two points lead",
                 {{0.1, 0.3}, {0.1, 0.32}, {0.4, 0.7}, {0.7, 0.75}, {1, 0.9}},
                 {{0.5, 3}, {3, 20}, {20, 60}, {60, 300}, {-10, -2}, {-80, -20}},
                 {-40, 10, 100}});
  return out;
}

// A node as the proof takes one: from the sum of squares of the reference angle, with the
// rounding of the double-double sums.
fit::BoundNode node_at(const fit::ProfileBound& bound, const std::vector<Point>& points, double b) {
  const double s = std::sin(reference_angle(points, b));
  const double sse = sum_of_y_squares(points) * s * s;
  return bound.node(b, sse, bound.double_double_sum_rounding(sse));
}

// The range of theta between two samples holds theta everywhere between them, by either bound
// of the turn: against the reference angle at 400 points of each interval, of either sign of b
// and from b = 0, inside and beyond the second-order reach. Where theta passes inside an
// interval beyond both its ends (each fixture has such intervals), a bound that took too little
// of the turn would show; where it does so as fast as the direction turns (the two points), one
// short by half already does, below and above. Each fixture has weighted bounds that improve
// on those from the ends.
TEST(ProfileBoundTurn, BetweenHoldsThetaEverywhereInside) {
  int tight_below = 0, tight_above = 0;
  for (const Fixture& f : fixtures()) {
    const fit::ProfileBound bound(f.points, 1, 1, sum_of_y_squares(f.points));
    int beyond_ends = 0, weighted_better = 0;
    for (const auto& [bl, br] : f.intervals) {
      const fit::BoundNode l = node_at(bound, f.points, bl);
      const fit::BoundNode r = node_at(bound, f.points, br);
      double least = reference_angle(f.points, bl), most = least;
      for (int k = 1; k <= 400; ++k) {
        const double theta = reference_angle(f.points, bl + (br - bl) * k / 400);
        least = std::min(least, theta);
        most = std::max(most, theta);
      }
      // How far theta passes beyond the ends' angles inside the interval.
      const double dip = std::min(l.theta_lo, r.theta_lo) - least;
      const double rise = most - std::max(l.theta_hi, r.theta_hi);
      beyond_ends += dip > 1e-6 || rise > 1e-6;
      const fit::AngleRange from_ends = bound.between(l, r, fit::TurnBound::kFromEnds);
      const fit::AngleRange weighted = bound.between(l, r, fit::TurnBound::kWeighted);
      for (const fit::AngleRange& range : {from_ends, weighted}) {
        SCOPED_TRACE(testing::Message() << f.what << ", b " << bl << ".." << br << ", range "
                                        << range.lo << ".." << range.hi);
        EXPECT_LE(range.lo, least + kReferenceError);
        EXPECT_GE(range.hi, most - kReferenceError);
        tight_below += dip > 1e-6 && dip > (std::min(l.theta_lo, r.theta_lo) - range.lo) / 2;
        tight_above += rise > 1e-6 && rise > (range.hi - std::max(l.theta_hi, r.theta_hi)) / 2;
      }
      weighted_better += weighted.lo > from_ends.lo;
    }
    SCOPED_TRACE(f.what);
    EXPECT_GE(beyond_ends, 1);
    EXPECT_GE(weighted_better, 1);
  }
  EXPECT_GE(tight_below, 1);
  EXPECT_GE(tight_above, 1);
}

// A grid sample in double precision has its angle's enclosure far wider than a sample taken in
// double-double beside it: across a short interval their low ends lie further apart than the
// direction can turn, and theta may then lie at the lower one, no higher. The range holds theta
// inside (and so at the end with the lower enclosure) whichever end is the wider, and whichever
// bound of the turn, near the optimum of a close fit (S a 1e-11 of sum(y^2)) and away from it.
TEST(ProfileBoundTurn, BetweenEndsOfUnequalPrecisionHoldsTheLowerEnd) {
  std::vector<Point> points;
  for (int i = 1; i <= 8; ++i) {
    const double x = 0.1 * i;
    points.push_back({x, 0.8 * -std::expm1(-2 * x) + 2e-6 * ((i * 5) % 7 - 3)});
  }
  points.push_back({0, 0});
  const fit::ProfileBound bound(points, 1, 1, sum_of_y_squares(points));
  auto in_double = [&](double b) {
    const double s = std::sin(reference_angle(points, b));
    return bound.node(b, sum_of_y_squares(points) * s * s, bound.double_sum_rounding());
  };
  // The bottom of the basin, by golden section on the reference angle.
  double lo = 1.9, hi = 2.1;
  for (int i = 0; i < 200; ++i) {
    const double m1 = lo + (hi - lo) * 0.382, m2 = lo + (hi - lo) * 0.618;
    if (reference_angle(points, m1) < reference_angle(points, m2)) {
      hi = m2;
    } else {
      lo = m1;
    }
  }
  const double bottom = lo + (hi - lo) / 2;
  int apart = 0;
  for (double bl : {bottom, bottom * (1 - 1e-9), bottom * (1 + 1e-6)}) {
    const double br = bl * (1 + 1e-9);
    double least = reference_angle(points, bl), most = least;
    for (int k = 1; k <= 100; ++k) {
      least = std::min(least, reference_angle(points, bl + (br - bl) * k / 100));
      most = std::max(most, reference_angle(points, bl + (br - bl) * k / 100));
    }
    for (bool double_at_left : {true, false}) {
      const fit::BoundNode l = double_at_left ? in_double(bl) : node_at(bound, points, bl);
      const fit::BoundNode r = double_at_left ? node_at(bound, points, br) : in_double(br);
      apart += std::fabs(l.theta_lo - r.theta_lo) > 100 * (most - least);
      for (fit::TurnBound turn : {fit::TurnBound::kFromEnds, fit::TurnBound::kWeighted}) {
        const fit::AngleRange range = bound.between(l, r, turn);
        SCOPED_TRACE(testing::Message()
                     << "b " << bl << ", double at the " << (double_at_left ? "left" : "right")
                     << ", range " << range.lo << ".." << range.hi);
        EXPECT_LE(range.lo, std::min(l.theta_lo, r.theta_lo));
        EXPECT_LE(range.lo, least + kReferenceError);
        EXPECT_GE(range.hi, std::max(l.theta_hi, r.theta_hi));
      }
    }
  }
  // The case the test is for: ends whose enclosures lie further apart than theta moves.
  EXPECT_EQ(apart, 6);
}

// The range of theta over a tail holds theta at every b beyond its end, out to 2^20 times it,
// towards either limit; and it is narrow far out, where the direction lies near its limit.
TEST(ProfileBoundTurn, BeyondHoldsThetaOverTheWholeTail) {
  for (const Fixture& f : fixtures()) {
    const fit::ProfileBound bound(f.points, 1, 1, sum_of_y_squares(f.points));
    for (double end : f.tail_ends) {
      const fit::AngleRange range = bound.beyond(node_at(bound, f.points, end));
      SCOPED_TRACE(testing::Message()
                   << f.what << ", beyond " << end << ", range " << range.lo << ".." << range.hi);
      for (int k = 1; k <= 160; ++k) {
        const double b = end * (k <= 80 ? 1 + k / 40.0 : std::ldexp(3.0, (k - 80) / 4));
        const double theta = reference_angle(f.points, b);
        EXPECT_LE(range.lo, theta + kReferenceError) << "b " << b;
        EXPECT_GE(range.hi, theta - kReferenceError) << "b " << b;
      }
      if (std::fabs(end) >= 40) {
        EXPECT_LT(range.hi - range.lo, 1e-3);
      }
    }
  }
}

}  // namespace
