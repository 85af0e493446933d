// Two series of one heart (a reference series, before an intervention, and one compared with it),
// lead by lead: both fits, the fit of both series' points together, the test that one curve fits
// both, its p adjusted over the leads, and the differences of a, b1 and the maximum slope.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fit/block.h"
#include "fit/compare/extra_sum_of_squares.h"
#include "fit/compare/welch_difference.h"
#include "fit/fit_result.h"

namespace fit {

// One file's blocks and their fits, `fits[i]` that of `blocks[i]`.
struct Series {
  std::span<const Block> blocks;
  std::span<const FitResult> fits;
};

// A lead's block in one series and its fit; both null where the file has no block of the lead.
struct SeriesFit {
  const Block* block = nullptr;
  const FitResult* fit = nullptr;
};

enum class ComparisonStatus {
  // Compared: the differences, and the test ...
  kCompared,
  // ... or the differences without a test:
  kBothFitsExact,       // no residual variance (and no limits of the differences)
  kNoResidualVariance,  // S_base + S_other is 0 to the range of numbers
  kNoPooledFit,         // the points of both together have no fit (its status says why)
  // Not compared:
  kNoBlockInBase,   // the lead's block is in the other file only
  kNoBlockInOther,  // in the base file only
  kNoFit,           // one series or both without a fit (their statuses say why)
};

struct LeadComparison {
  int lead = 0;
  SeriesFit base;
  SeriesFit other;
  ComparisonStatus status = ComparisonStatus::kNoFit;
  // The fit of both series' points together (base's, then other's), where both have a fit.
  std::optional<FitResult> pooled;
  std::optional<FTest> test;  // where kCompared
  // Holm's adjusted p and the Benjamini-Hochberg q over the leads with a test.
  std::optional<double> p_holm;
  std::optional<double> q_bh;
  // OTHER - BASE, where both fits have estimates (and, for the maximum slope, b1 > 0 in both):
  // every status but the three of a lead not compared.
  std::optional<Difference> d_a;
  std::optional<Difference> d_b1;
  std::optional<Difference> d_max_slope;
  // Where both have a fit: their x ranges barely overlap (x_ranges_barely_overlap), so that the
  // comparison judges a curve beyond its data.
  bool x_barely_overlapping = false;
};

// One row for each lead with a block in either file, in the order of the leads. The pooled fit is
// fit_exponential_rise of the points of both blocks, the proven global optimum as for one block.
// A lead's test needs both fits, the pooled fit, and a residual variance: not both fits exact
// (their sums of squares are rounding alone), and what extra_sum_of_squares_test asks.
std::vector<LeadComparison> compare_series(const Series& base, const Series& other);

// "ok" for a lead compared with a test; "no F test: ..." and why for one with the differences but
// no test (naming the status of a pooled fit that is missing); "not compared: ..." and why for
// the others, naming the series ("base", "other") and the status of a fit that is missing. Holds
// no comma.
std::string comparison_status_text(const LeadComparison& comparison);

}  // namespace fit
