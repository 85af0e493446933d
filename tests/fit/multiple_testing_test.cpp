#include "fit/numeric/multiple_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tables of p-values in the order of their leads, with Holm's adjusted values and the
// Benjamini-Hochberg q-values worked out by hand.
struct AdjustmentCase {
  std::string name;
  std::vector<double> p;
  std::vector<double> holm;
  std::vector<double> bh;
};

class Adjustment : public testing::TestWithParam<AdjustmentCase> {};

TEST_P(Adjustment, MatchesTheHandComputedValues) {
  const AdjustmentCase& c = GetParam();
  const std::vector<double> holm = fit::holm_adjusted(c.p);
  const std::vector<double> bh = fit::benjamini_hochberg_adjusted(c.p);
  ASSERT_EQ(holm.size(), c.p.size());
  ASSERT_EQ(bh.size(), c.p.size());
  for (std::size_t i = 0; i < c.p.size(); ++i) {
    EXPECT_DOUBLE_EQ(holm[i], c.holm[i]) << "Holm, p[" << i << "] = " << c.p[i];
    EXPECT_DOUBLE_EQ(bh[i], c.bh[i]) << "BH, p[" << i << "] = " << c.p[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, Adjustment,
    testing::Values(
        // Sorted: 0.005, 0.01, 0.03, 0.04, 0.04. Holm: 5 x 0.005, 4 x 0.01, 3 x 0.03, then
        // 2 x 0.04 and 0.04 held up to 0.09. BH: 5 p / i = 0.025, 0.025, 0.05, 0.05, 0.04, each
        // brought down to the smallest after it.
        AdjustmentCase{"ties_in_the_middle",
                       {0.01, 0.04, 0.03, 0.005, 0.04},
                       {0.04, 0.09, 0.09, 0.025, 0.09},
                       {0.025, 0.04, 0.04, 0.025, 0.04}},
        // One value three times: Holm's multipliers 3, 2, 1 and BH's divisors 1, 2, 3 all give
        // way to the first (Holm) and the last (BH).
        AdjustmentCase{"all_equal", {0.2, 0.2, 0.2}, {0.6, 0.6, 0.6}, {0.2, 0.2, 0.2}},
        // Capped at 1: Holm 2 x 0.7 and BH 2 x 0.7 / 1 both above it.
        AdjustmentCase{"capped", {0.9, 0.7}, {1, 1}, {0.9, 0.9}},
        AdjustmentCase{"order_kept", {0.3, 0.01, 0.6}, {0.6, 0.03, 0.6}, {0.45, 0.03, 0.6}},
        AdjustmentCase{"one", {0.04}, {0.04}, {0.04}}, AdjustmentCase{"none", {}, {}, {}}),
    [](const testing::TestParamInfo<AdjustmentCase>& info) { return info.param.name; });

}  // namespace
