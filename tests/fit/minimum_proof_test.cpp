#include "fit/prove/minimum_proof.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fit/block.h"
#include "fit/model/search_range.h"
#include "tests/fit/fit_stages.h"

namespace {

using fit::Point;

// The proof of the minimum from the stages before it.
fit::ProvenMinimum prove(const fit_test::FitStages& s, fit::ProofSamples* keep,
                         int budget = fit::kMaxProofSamples) {
  return fit::prove_minimum(s.profile, s.bound, s.grid, s.found, s.limits, keep, budget);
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
