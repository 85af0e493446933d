#include "fit/numeric/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kSub = std::numeric_limits<double>::denorm_min();  // 2^-1074
constexpr double kMinNormal = std::numeric_limits<double>::min();   // 2^-1022

// From 2^-1022 down, where |v| 2^-53 rounds to nothing, down and up step by `ulps` subnormals.
TEST(Rounding, StepsBySubnormalsFromTheSmallestNormalDown) {
  struct Case {
    double v, ulps, down, up;
  };
  const Case cases[] = {
      {0, 1, -kSub, kSub},
      {-0.0, 2, -2 * kSub, 2 * kSub},
      {kSub, 1, 0, 2 * kSub},
      {-kSub, 4, -5 * kSub, 3 * kSub},
      {1000 * kSub, 8, 992 * kSub, 1008 * kSub},
      {kMinNormal / 2, 3, kMinNormal / 2 - 3 * kSub, kMinNormal / 2 + 3 * kSub},
      {kMinNormal - kSub, 1, kMinNormal - 2 * kSub, kMinNormal},
      {kMinNormal, 1, kMinNormal - kSub, kMinNormal + kSub},
      {-kMinNormal, 2, -kMinNormal - 2 * kSub, -kMinNormal + 2 * kSub},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit::down(c.v, c.ulps), c.down) << c.v << " by " << c.ulps;
    EXPECT_EQ(fit::up(c.v, c.ulps), c.up) << c.v << " by " << c.ulps;
  }
}

// Above 2^-1022 the step is |v| ulps 2^-53, as it always was: from 2 units on it moves every
// value (one unit up from a power of two is half its ulp, a tie that stays).
TEST(Rounding, StepsByUnitsOfTheValueAboveIt) {
  const double values[] = {
      std::nextafter(kMinNormal, 1.0),        3 * kMinNormal, 1e-300, 0.1, 1, 1.5, -2, 1e300,
      -std::numeric_limits<double>::max() / 4};
  for (double v : values) {
    for (double ulps : {1.0, 2.0, 8.0, 16.5}) {
      EXPECT_EQ(fit::down(v, ulps), v - std::fabs(v) * ulps * fit::kUnit) << v;
      EXPECT_EQ(fit::up(v, ulps), v + std::fabs(v) * ulps * fit::kUnit) << v;
      if (ulps >= 2) {
        EXPECT_LT(fit::down(v, ulps), v) << v;
        EXPECT_GT(fit::up(v, ulps), v) << v;
      }
    }
  }
  EXPECT_EQ(fit::down(1, 2), 1 - 0x1p-52);
  EXPECT_EQ(fit::up(1, 2), 1 + 0x1p-52);
}

TEST(Rounding, InfinitiesAndNaNStay) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(fit::up(inf, 1), inf);
  EXPECT_EQ(fit::down(-inf, 1), -inf);
  EXPECT_TRUE(std::isnan(fit::down(std::nan(""), 1)));
}

}  // namespace
