#include "fit/numeric/rounding.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fit/numeric/double_double.h"

namespace {

// down(v, k) and up(v, k) move v by k units of |v| as rounded to nearest, so by k - 1 units at
// least, and by one ulp at least: what the bounds' rounding rests on (one unit holds a value
// rounded once). A power of two lies half an ulp from v + |v| 2^-53 on the side away from 0,
// where rounding to nearest ties back to v; so the table holds each sign of them, their
// neighbours and values of no special form, up to the ends of the range where the steps keep
// their precision.
TEST(OutwardRounding, StepsMoveByTheirUnitsAndAtLeastOneUlp) {
  const double values[] = {
      1,   -1,   0.5, -0x1p-40, 0x1p1000, -0x1p-969, 0x1.0000000000001p0, -0x1.fffffffffffffp-1,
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

}  // namespace
