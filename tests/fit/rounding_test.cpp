#include "fit/numeric/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fit/numeric/double_double.h"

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

// From 2^-969 up the step of 2 units or more is |v| ulps 2^-53, as it always was (one unit is a
// hair longer: see StepsMoveByTheirUnitsAndAtLeastOneUlp); between 2^-1022 and 2^-969 it is one
// subnormal more, and every step moves the value.
TEST(Rounding, StepsByUnitsOfTheValueAboveIt) {
  const double values[] = {0x1p-969, 1e-300, 0.1, 1, 1.5, -2, 1e300,
                           -std::numeric_limits<double>::max() / 4};
  for (double v : values) {
    for (double ulps : {2.0, 8.0, 16.5}) {
      EXPECT_EQ(fit::down(v, ulps), v - std::fabs(v) * ulps * fit::kUnit) << v;
      EXPECT_EQ(fit::up(v, ulps), v + std::fabs(v) * ulps * fit::kUnit) << v;
    }
  }
  const double low[] = {std::nextafter(kMinNormal, 1.0), 3 * kMinNormal, 0x1p-1000, -0x1p-970};
  for (double v : low) {
    for (double ulps : {1.0, 2.0, 8.0}) {
      EXPECT_EQ(fit::down(v, ulps), v - (std::fabs(v) * (ulps == 1 ? fit::kOneUnitStep
                                                                    : ulps * fit::kUnit) +
                                         kSub))
          << v;
      EXPECT_LT(fit::down(v, ulps), v) << v;
      EXPECT_GT(fit::up(v, ulps), v) << v;
    }
  }
  EXPECT_EQ(fit::down(1, 2), 1 - 0x1p-52);
  EXPECT_EQ(fit::up(1, 2), 1 + 0x1p-52);
}

// down(v, k) and up(v, k) move v by k units of |v| as rounded to nearest, so by k - 1 units at
// least, and by one ulp at least: what the bounds' rounding rests on (one unit holds a value
// rounded once). A power of two lies half an ulp from v + |v| 2^-53 on the side away from 0,
// where rounding to nearest ties back to v; so the table holds each sign of them, their
// neighbours and values of no special form, up to the ends of the range where the steps keep
// their precision.
TEST(OutwardRounding, StepsMoveByTheirUnitsAndAtLeastOneUlp) {
  const double values[] = {
      1,   -1,   0.5, -0x1p-40, 0x1p1000, -0x1p-969, -0x1p-1000, 0x1p-1021, 0x1.0000000000001p0, -0x1.fffffffffffffp-1,
      0.1, -0.7, 3};
  const double units[] = {1, 2, 3, 8, 20};
  for (double v : values) {
    for (double k : units) {
      SCOPED_TRACE(testing::Message() << std::hexfloat << "v " << v << " units " << k);
      const double lo = fit::down(v, k), hi = fit::up(v, k);
      EXPECT_LT(lo, v);
      EXPECT_GT(hi, v);
      // (k - 1) |v| 2^-53 exactly (scaling by 2^-53 is exact here), and v - lo, hi - v, exact as
      // differences of doubles within a factor 2 of each other.
      const fit::DoubleDouble product = fit::two_product(std::fabs(v), k - 1);
      const fit::DoubleDouble least(std::ldexp(product.hi, -53), std::ldexp(product.lo, -53));
      EXPECT_FALSE(fit::DoubleDouble(v - lo) < least) << "down by less than its units less one";
      EXPECT_FALSE(fit::DoubleDouble(hi - v) < least) << "up by less than its units less one";
      const double ulp = std::ldexp(1.0, std::ilogb(v) - 52);
      const double most = k * std::fabs(v) * fit::kUnit + ulp;
      EXPECT_LE(v - lo, most);
      EXPECT_LE(hi - v, most);
    }
  }
}

TEST(Rounding, InfinitiesAndNaNStay) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(fit::up(inf, 1), inf);
  EXPECT_EQ(fit::down(-inf, 1), -inf);
  EXPECT_TRUE(std::isnan(fit::down(std::nan(""), 1)));
}

}  // namespace
