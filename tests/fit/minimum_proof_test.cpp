#include "fit/prove/minimum_proof.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fit/block.h"
#include "fit/fitter.h"
#include "fit/model/search_range.h"
#include "tests/fit/fit_stages.h"

namespace {

using fit::Point;

constexpr double kInfinity = 1e300;

// The proof of the minimum from the stages before it.
fit::ProvenMinimum prove(const fit_test::FitStages& s, fit::ProofSamples* keep,
                         int budget = fit::kMaxProofSamples) {
  return fit::prove_minimum(s.profile, s.bound, s.grid, s.found, s.limits, keep, {budget});
}

// The least of the reference profile over the range, densely sampled in z.
long double dense_lowest(const fit_test::FitStages& s) {
  constexpr int kDense = 40000;
  long double lowest = s.reference(0);
  for (int i = 0; i <= kDense; ++i) {
    lowest = std::min(
        lowest, s.reference(fit::b1_of(s.range.z_lo + (s.range.z_hi - s.range.z_lo) * i / kDense)));
  }
  return lowest;
}

// Flat beyond saturation: an interior basin lies below the limit b1 -> infinity between samples
// of the grid, where only the proof's halving finds it.
const std::vector<Point> kFlatWithBasin = {{1261, 116}, {953, 114}, {428, 112},
                                           {376, 112},  {340, 115}, {0, 0}};

struct ProofCase {
  std::string name;
  std::vector<Point> points;
};

std::vector<ProofCase> proof_cases() {
  return {
      {"restitution", fit_test::restitution_block(0.9)},
      {"flat_with_basin", kFlatWithBasin},
      // Curving upward: the optimum has b1 < 0.
      {"upward", {{0, 0}, {1, 0.4}, {3, 1.7}, {5, 3.8}, {7, 7.4}, {9, 12.5}}},
      // Noise as large as the signal.
      {"noisy", {{40, 5}, {80, 2}, {120, 10}, {160, 6}, {200, 12}, {240, 7}, {0, 0}}},
      // x of both signs.
      {"both_signs", {{-3, -2.4}, {-1, -0.7}, {1, 0.5}, {2, 0.7}, {4, 0.9}, {5, 0.95}}},
  };
}

// On ordinary blocks the proof settles every interval with the samples it counts, keeps each of
// them for the hull, and what it calls proven is: no b1 of the dense reference lies below the
// lowest value by more than the tolerance, and the lowest value is one the profile takes.
TEST(MinimumProof, ProvesTheMinimumOfOrdinaryBlocks) {
  for (const ProofCase& c : proof_cases()) {
    SCOPED_TRACE(c.name);
    const auto stages = std::make_unique<fit_test::FitStages>(c.points);
    const auto keep = std::make_unique<fit::ProofSamples>();
    const fit::ProvenMinimum proof = prove(*stages, keep.get());
    EXPECT_TRUE(proof.proven);
    EXPECT_GT(proof.samples, 0);
    EXPECT_EQ(keep->size(), proof.samples);
    EXPECT_LE(proof.lowest.sse, stages->found.sse);
    for (int k = 0; k < keep->size(); ++k) EXPECT_GE((*keep)[k].sse, proof.lowest.sse);

    const long double lowest = static_cast<double>(proof.lowest.sse);
    EXPECT_GE(dense_lowest(*stages), lowest * (1 - 2e-9L)) << "a b1 lies below the minimum";
    EXPECT_NEAR(static_cast<double>(stages->reference(fit::b1_of(proof.lowest.z)) / lowest), 1,
                1e-12);
  }
}

// The budget counts the samples the proof reports: given exactly as many, the proof runs as
// without a budget; given none, it stops at the first piece it would halve and says so.
TEST(MinimumProof, ABudgetCountsTheSamplesAndAShortOneLeavesTheMinimumUnproven) {
  for (const ProofCase& c : proof_cases()) {
    SCOPED_TRACE(c.name);
    const auto stages = std::make_unique<fit_test::FitStages>(c.points);
    const fit::ProvenMinimum full = prove(*stages, nullptr);
    ASSERT_TRUE(full.proven);

    const fit::ProvenMinimum exact = prove(*stages, nullptr, full.samples);
    EXPECT_TRUE(exact.proven);
    EXPECT_EQ(exact.samples, full.samples);
    EXPECT_EQ(exact.lowest.z, full.lowest.z);
    EXPECT_EQ(static_cast<double>(exact.lowest.sse), static_cast<double>(full.lowest.sse));

    const fit::ProvenMinimum none = prove(*stages, nullptr, 0);
    EXPECT_FALSE(none.proven);
    EXPECT_LT(none.samples, full.samples);
    EXPECT_GE(none.lowest.sse, full.lowest.sse);
  }
}

// A case's stages, its proof with the whole budget, and the dense reference's least.
struct Settled {
  explicit Settled(const ProofCase& c)
      : stages(std::make_unique<fit_test::FitStages>(c.points)),
        full(prove(*stages, nullptr)),
        dense(dense_lowest(*stages)) {}
  std::unique_ptr<fit_test::FitStages> stages;
  fit::ProvenMinimum full;
  long double dense;
};

// However few of its samples the proof takes depth first (none, one, three), what it leaves to
// be taken least floor first settles the rest: the minimum is proven, no b1 of the dense
// reference lies below it by more than the tolerance, and it is the minimum of the walk that
// was depth first throughout (the basin the grid missed is found).
TEST(MinimumProof, PastItsDepthFirstShareWhatIsLeftIsSettledLeastFloorFirst) {
  for (const ProofCase& c : proof_cases()) {
    SCOPED_TRACE(c.name);
    const Settled settled(c);
    ASSERT_TRUE(settled.full.proven);
    for (int depth_first : {0, 1, 3}) {
      SCOPED_TRACE(depth_first);
      const fit::ProvenMinimum proof =
          fit::prove_minimum(settled.stages->profile, settled.stages->bound, settled.stages->grid,
                             settled.stages->found, settled.stages->limits, nullptr,
                             {fit::kMaxProofSamples, depth_first});
      EXPECT_TRUE(proof.proven);
      EXPECT_LE(proof.samples, fit::kMaxProofSamples);
      const long double lowest = static_cast<double>(proof.lowest.sse);
      EXPECT_GE(settled.dense, lowest * (1 - 2e-9L)) << "a b1 lies below the minimum";
      EXPECT_NEAR(static_cast<double>(proof.lowest.sse / settled.full.lowest.sse), 1, 1e-9);
    }
  }
}

// Started from a point on the side of the basin, a relative 1e-8 or 1e-7 above its bottom (as if
// the grid's minimum had been refined no further), the proof comes down to the bottom: it is
// sure of every value only to a relative 1e-9, so every interval that holds a lower value is
// halved, and the basin refined where a sample falls below the start. A tolerance looser than
// the start's height above the bottom, or a second-order floor that put the parabolas' least
// anywhere but at their vertex (which lies inside the interval at the bottom), would set the
// bottom aside as no lower than the start.
TEST(MinimumProof, FromTheSideOfTheBasinItComesDownToTheBottom) {
  for (const ProofCase& c : proof_cases()) {
    SCOPED_TRACE(c.name);
    const Settled settled(c);
    ASSERT_TRUE(settled.full.proven);
    for (double height : {1e-8, 1e-7}) {
      SCOPED_TRACE(height);
      // The z above the bottom where S has risen by `height` of itself, by bisection.
      const double bottom = static_cast<double>(settled.full.lowest.sse);
      double near = settled.full.lowest.z, far = near + 0.5;
      while (static_cast<double>(settled.stages->profile.at_z(far)) < bottom * (1 + height)) {
        far = near + 2 * (far - near);
      }
      for (int i = 0; i < 100; ++i) {
        const double mid = near + (far - near) / 2;
        (static_cast<double>(settled.stages->profile.at_z(mid)) < bottom * (1 + height)
             ? near
             : far) = mid;
      }
      const fit::Minimum start{far, settled.stages->profile.at_z(far)};
      ASSERT_GT(static_cast<double>(start.sse), bottom * (1 + height / 2));
      const fit::ProvenMinimum proof = fit::prove_minimum(settled.stages->profile,
                                                          settled.stages->bound,
                                                          settled.stages->grid, start,
                                                          settled.stages->limits);
      EXPECT_TRUE(proof.proven);
      EXPECT_LE(static_cast<double>(proof.lowest.sse), settled.dense * (1 + 1e-9L));
    }
  }
}

// Flat blocks beyond saturation whose shallow basin lies 3e-9 to 6e-7 below the limit
// b1 -> infinity: started from the limit alone, as where the grid misses the basin, the proof
// must find it, being sure of every value to a relative 1e-9 (a looser tolerance sets the basin
// aside as no lower than the limit), and prove its bottom by the second-order bound (a floor
// that took the parabolas' least anywhere but at their vertex would set it aside too).
TEST(MinimumProof, FromTheLimitAloneItFindsAShallowBasinBelowIt) {
  const std::vector<Point> blocks[] = {
      {{1222, 99.923}, {855, 100.128}, {526, 99.506}, {506, 103.34}, {466, 100.14}, {0, 0}},
      {{1281, 89.8},
       {1182, 92.7},
       {1121, 91},
       {956, 88.7},
       {754, 88.2},
       {434, 93.5},
       {339, 90.6},
       {0, 0}},
      {{1211, 133.9}, {1048, 132.8}, {925, 130.7}, {810, 133.1}, {441, 135.6}, {431, 131}, {0, 0}},
      {{1286, 108},
       {1280, 108},
       {1268, 110},
       {1192, 106},
       {1018, 107},
       {481, 110},
       {466, 108},
       {411, 108},
       {0, 0}},
      {{1273, 86.6}, {941, 90.4}, {762, 90.4}, {592, 91.1}, {561, 88.7}, {0, 0}},
      {{957, 125.788}, {874, 126.373}, {670, 129.029}, {619, 126.214}, {0, 0}},
      {{1288, 140.13},
       {1267, 136.79},
       {1216, 136.89},
       {743, 137.66},
       {545, 138.15},
       {429, 137.91},
       {0, 0}},
  };
  for (const std::vector<Point>& points : blocks) {
    SCOPED_TRACE(testing::PrintToString(points.size()) + " points, the first at " +
                 testing::PrintToString(points[0].x));
    const auto stages = std::make_unique<fit_test::FitStages>(points);
    const fit::DoubleDouble limit = stages->limits.plus_infinity;
    const long double dense = dense_lowest(*stages);
    const long double depth = 1 - dense / static_cast<double>(limit);
    ASSERT_GT(depth, 2e-9L);
    ASSERT_LT(depth, 1e-6L);
    const fit::Minimum from_the_limit{stages->range.z_hi, limit};
    const fit::ProvenMinimum proof = fit::prove_minimum(stages->profile, stages->bound,
                                                        stages->grid, from_the_limit,
                                                        stages->limits);
    EXPECT_TRUE(proof.proven);
    const long double lowest = static_cast<double>(proof.lowest.sse);
    EXPECT_LE(lowest, dense * (1 + 1e-9L) + 1e-30L) << "the basin " << depth << " below is missed";
    EXPECT_GE(dense, lowest * (1 - 2e-9L));
  }
}

// Four points nearly on a line: fitted to 1.4e-18, their residuals a 1e-11 of y. The straight
// line b1 -> 0 lies 39 % above the optimum, at b1 = -1.75e-12, but both differ from sum(y^2) only
// in its 22nd digit, where a tie of 1e-17 of sum(y^2) made them equal. The proof finds the bottom
// of the basin: by the reference in double-double, the sum of squares there within 1e-6 of the
// least, as close as the fit's sums can tell (its exponentials, within 1e-16 of g, move each
// residual by 1e-16 of y, 1e-5 of itself). The fit gives the interior optimum, whose a and b1
// are correlated to 1 - 1e-18, as singular, not the straight line.
TEST(MinimumProof, FourPointsNearlyOnALineHaveTheirOptimumInside) {
  const std::vector<Point> points = {{551, 55.100000001}, {539, 53.899999999}, {528, 52.8}, {0, 0}};
  const auto stages = std::make_unique<fit_test::FitStages>(points);
  const fit::ProvenMinimum proof = prove(*stages, nullptr);
  ASSERT_TRUE(proof.proven);
  auto reference = [&](double b) {
    return static_cast<double>(fit_test::near_line_profile(stages->scaled, b));
  };
  // The reference's least: a scan of b1 (scaled) from -4e-9 to 4e-9, then golden section.
  double lo = -4e-9, hi = 4e-9, best = kInfinity, best_b = 0;
  for (int i = 0; i <= 800; ++i) {
    const double b = lo + (hi - lo) * i / 800;
    if (reference(b) < best) best = reference(b), best_b = b;
  }
  lo = best_b - 1e-11;
  hi = best_b + 1e-11;
  for (int i = 0; i < 100; ++i) {
    const double m1 = lo + (hi - lo) * 0.382, m2 = lo + (hi - lo) * 0.618;
    (reference(m1) < reference(m2) ? hi : lo) = reference(m1) < reference(m2) ? m2 : m1;
  }
  best = std::min(best, reference(lo + (hi - lo) / 2));
  EXPECT_GT(reference(0), 1.3 * best);
  EXPECT_LE(reference(fit::b1_of(proof.lowest.z)), best * (1 + 1e-6));
  const fit::FitResult r = fit::fit_exponential_rise(points);
  EXPECT_EQ(r.status, fit::FitStatus::kSingular) << fit::status_text(r.status);
}

// Where the grid missed a basin, a proof stopped short of it gives the grid's value, not the
// minimum, and must not call that proven.
TEST(MinimumProof, StoppedBeforeAMissedBasinItIsNotProven) {
  const auto stages = std::make_unique<fit_test::FitStages>(kFlatWithBasin);
  const fit::ProvenMinimum full = prove(*stages, nullptr);
  ASSERT_TRUE(full.proven);
  ASSERT_LT(full.lowest.sse, stages->found.sse * (1 - 1e-3));
  for (int budget : {0, 1, 2}) {
    SCOPED_TRACE(budget);
    const fit::ProvenMinimum short_one = prove(*stages, nullptr, budget);
    EXPECT_FALSE(short_one.proven);
    EXPECT_GT(short_one.lowest.sse, full.lowest.sse * (1 + 1e-3));
  }
}

}  // namespace
