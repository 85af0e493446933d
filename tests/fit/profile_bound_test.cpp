#include "fit/profile_bound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fit/sas_reader.h"

namespace {

using fit::Point;
using Real = long double;  // the reference: 64 bits of significand, 2^-11 ulp of a double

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

}  // namespace
