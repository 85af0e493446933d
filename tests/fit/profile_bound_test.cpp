#include "fit/bound/profile_bound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "fit/block.h"
#include "tests/fit/block_figures.h"
#include "tests/fit/reference_profile.h"

namespace {

using fit::Point;
using fit_test::sum_of_y_squares;
using Real = long double;  // the reference: 64 bits of significand, 2^-11 ulp of a double

// `count` points at x = i / count on a rise of `rate` in the unit range, each y moved by up to
// `noise` of itself in a fixed pattern, and the final (0, 0).
std::vector<Point> wobbly_rise(int count, double rate, double noise) {
  std::vector<Point> points;
  for (int i = 1; i <= count; ++i) {
    const double x = static_cast<double>(i) / count;
    const double wobble = noise * ((i * 7919) % 13 - 6) / 6.0;
    points.push_back({x, (1 - std::exp(-rate * x)) * (1 + wobble)});
  }
  points.push_back({0, 0});
  return points;
}


// A sample's angles must enclose the angle of every sum of squares within the sample's rounding
// of the computed one, widened by the rounding of the direction: theta_lo at or below the least,
// theta_hi at or above the greatest, and (away from pi/2) theta_hi no looser than a few units
// beyond it.
TEST(ProfileBoundAngles, EncloseTheAngleOfEverySumWithinTheRounding) {
  // A block with an interior optimum and a limit of b1 -> infinity, in the unit range.
  const std::vector<Point> points = {{1261, 116}, {953, 114}, {428, 112},
                                     {376, 112},  {340, 115}, {0, 0}};
  const double sx = 0x1p-11, sy = 0x1p-7;
  double sum_y2 = 0;
  for (const Point& p : points) sum_y2 += (p.y * sy) * (p.y * sy);
  const fit::ProfileBound bound(points, sx, sy, sum_y2);
  const double roundings[] = {bound.sum_rounding(0x1p-53), bound.sum_rounding(0x1p-100) + 0x1p-53};
  int checked = 0;
  for (double b : {-3.0, 0.5, 18.0}) {
    for (double theta : {1e-9, 1e-4, 0.05, 0.4, 0.8, 1.0471975511965976, 1.2, 1.5, 1.5707}) {
      const double s = std::sin(theta);
      const double sse = sum_y2 * s * s;
      for (double rounding : roundings) {
        SCOPED_TRACE(testing::Message() << "b " << b << " theta " << theta << " rounding "
                                        << rounding);
        const fit::BoundNode node = bound.node(b, sse, rounding);
        const Real turn = bound.direction_rounding(b);
        const Real low = (static_cast<Real>(sse) - static_cast<Real>(rounding) * sum_y2) / sum_y2;
        const Real high = (static_cast<Real>(sse) + static_cast<Real>(rounding) * sum_y2) / sum_y2;
        const Real least = std::asin(std::sqrt(std::clamp<Real>(low, 0, 1))) - turn;
        const Real most = std::asin(std::sqrt(std::clamp<Real>(high, 0, 1))) + turn;
        EXPECT_LE(node.theta_lo, std::max<Real>(0, least));
        EXPECT_GE(node.theta_hi, std::min<Real>(most, 1.5707963267948966));
        // Near pi/2 the margin of the ratio alone moves the angle by more (its slope grows).
        if (theta < 1) {
          EXPECT_LE(node.theta_hi - most, 64 * 0x1p-53 * std::max<Real>(most, 1e-3));
        }
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 54);
}


// The second-order floor of S over an interval, with its pass over the points, against the
// reference profile at 2,001 points of the interval: never above the least of them beyond the
// rounding, and near the optimum of restitution blocks (x and y already in the unit range)
// strong enough to prove a basin's bottom on intervals of 1 % of b1 on either side of it, where
// the curvature must be carried from the ends by a bound of the third derivative.
TEST(ProfileBoundTaylor, FloorLiesBelowTheProfileAndProvesTheBottomOfABasin) {
  struct Case {
    double rate, noise;
  };
  const Case cases[] = {{1.5, 0.01}, {2.4, 0.02}, {3.6, 0.005}, {0.8, 0.03}};
  int proven = 0, checked = 0;
  for (const Case& c : cases) {
    const std::vector<Point> points = wobbly_rise(15, c.rate, c.noise);
    const double sum_y2 = sum_of_y_squares(points);
    const fit::ProfileBound bound(points, 1, 1, sum_y2);
    const double rounding = bound.sum_rounding(0x1p-100) + 0x1p-53;
    auto profile = [&](double b) { return fit_test::reference_profile(points, b); };
    // The optimum, by golden sections on the reference.
    double lo = c.rate / 3, hi = c.rate * 3;
    for (int i = 0; i < 200; ++i) {
      const double m1 = lo + (hi - lo) * 0.381966, m2 = hi - (hi - lo) * 0.381966;
      (profile(m1) < profile(m2) ? hi : lo) = profile(m1) < profile(m2) ? m2 : m1;
    }
    const double best = lo + (hi - lo) / 2;
    const Real least_sse = profile(best);
    auto node = [&](double b) { return bound.node(b, static_cast<double>(profile(b)), rounding); };
    const double spans[][2] = {{best, best * 1.01}, {best * 0.99, best},  {best, best * 1.001},
                               {best * 1.05, best * 1.2}, {best * 0.7, best * 0.9}, {best * 0.9, best * 1.1}};
    for (const auto& span : spans) {
      SCOPED_TRACE(testing::Message() << "rate " << c.rate << " b1 " << span[0] << ".." << span[1]);
      const double floor = bound.taylor_floor(node(span[0]), node(span[1]));
      Real least = profile(span[0]);
      for (int k = 1; k <= 2000; ++k) least = std::min(least, profile(span[0] + (span[1] - span[0]) * k / 2000));
      EXPECT_LE(floor, least + 1e-15L * sum_y2);
      ++checked;
      if (span[0] == best || span[1] == best) {
        if (span[1] - span[0] <= 0.011 * best) {
          EXPECT_GE(floor, least_sse * (1 - 1e-9L)) << "the basin's bottom is not proven";
          ++proven;
        }
      }
    }
  }
  EXPECT_EQ(checked, 24);
  EXPECT_EQ(proven, 12);
}

// The tails' second-order floor keeps the parts it took at the last few ends: asked over a walk of
// intervals that share ends, halved and taken again in turn (more ends than it keeps, so that
// what it kept is replaced on the way), each floor is the one a bound that was asked nothing
// before gives, and lies below the reference profile over the interval.
TEST(ProfileBoundTaylor, TailFloorsAreTheSameWhateverWasAskedBefore) {
  const std::vector<Point> points = wobbly_rise(20, 40, 0.01);
  const double sum_y2 = sum_of_y_squares(points);
  const fit::ProfileBound walked(points, 1, 1, sum_y2);
  const double rounding = walked.sum_rounding(0x1p-100) + 0x1p-53;
  auto profile = [&](double b) { return fit_test::reference_profile(points, b); };
  auto node = [&](const fit::ProfileBound& bound, double b) {
    return bound.node(b, static_cast<double>(profile(b)), rounding);
  };
  // b from 30 to 3e4 (every far point's exponent beyond the second-order bound's own reach):
  // each interval, then its right half and its left half.
  std::vector<std::pair<double, double>> asked;
  for (double b = 30; b < 3e4; b *= 1.6) {
    const double mid = b * 1.3;
    asked.insert(asked.end(), {{b, b * 1.6}, {mid, b * 1.6}, {b, mid}});
  }
  int finite = 0;
  for (const auto& [l, r] : asked) {
    SCOPED_TRACE(testing::Message() << "b1 " << l << ".." << r);
    const double floor = walked.tail_floor(node(walked, l), node(walked, r));
    const fit::ProfileBound fresh(points, 1, 1, sum_y2);
    EXPECT_EQ(floor, fresh.tail_floor(node(fresh, l), node(fresh, r)));
    Real least = profile(l);
    for (int k = 1; k <= 200; ++k) least = std::min(least, profile(l + (r - l) * k / 200));
    EXPECT_LE(floor, least + 1e-15L * sum_y2);
    if (std::isfinite(floor)) ++finite;
  }
  EXPECT_GT(finite, static_cast<int>(asked.size()) / 2) << "the floor should hold out there";
}

}  // namespace
