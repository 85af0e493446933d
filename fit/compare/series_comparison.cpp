/*
 * Pairs two series lead by lead and builds the rows in two passes. by_lead first indexes each
 * series by lead number; compare_lead then takes each pair through a chain of early returns, where
 * the status records how far the row got. The adjusted p values come in a second pass, since they
 * depend on all the tested leads at once. The rows keep pointers into the caller's blocks and
 * fits, so those must outlive the rows.
 */
#include "fit/compare/series_comparison.h"

#include <array>
#include <string_view>
#include <utility>

#include "fit/compare/x_overlap.h"
#include "fit/fitter.h"
#include "fit/input/leads.h"
#include "fit/numeric/multiple_testing.h"

namespace fit {

namespace {

using LeadFits = std::array<SeriesFit, kLeadCount + 1>;

// Slot 0 stays empty, so that a lead number is its own index. The shorter of the two spans ends
// the loop, and of two blocks with the same lead the later one wins.
LeadFits by_lead(const Series& series) {
  LeadFits fits{};
  for (std::size_t i = 0; i < series.blocks.size() && i < series.fits.size(); ++i) {
    const int lead = series.blocks[i].lead;
    // Both pointers are set together or not at all, which is why compare_lead tests only the block
    // before it reads the fit.
    if (lead >= 1 && lead <= kLeadCount) fits[lead] = {&series.blocks[i], &series.fits[i]};
  }
  return fits;
}

bool is_exact(FitStatus status) {
  return status == FitStatus::kOkExactFit || status == FitStatus::kOkExactFitCurvesUpward;
}

// One estimate of a series' fit: `value` and `se` pick it from the estimates and the errors.
template <class Value, class Se>
SeriesEstimate estimate_of(const FitResult& fit, Value value, Se se) {
  // The fit must have estimates; compare_lead checks that before it calls add_differences. Without
  // errors, as for an exact fit, the standard error stays empty and welch_difference gives the
  // difference without limits.
  const Estimates& e = *fit.estimates;
  return {value(e), e.errors ? se(*e.errors) : std::nullopt, fit.n};
}

void add_differences(LeadComparison& c) {
  const FitResult& base = *c.base.fit;
  const FitResult& other = *c.other.fit;
  auto a = [](const Estimates& e) { return e.a; };
  auto se_a = [](const Uncertainty& u) { return std::optional<double>(u.se_a); };
  auto b1 = [](const Estimates& e) { return e.b1; };
  auto se_b1 = [](const Uncertainty& u) { return std::optional<double>(u.se_b1); };
  // The 0 never enters a difference: this is used only below, where both fits have a maximum
  // slope.
  auto slope = [](const Estimates& e) { return e.max_slope.value_or(0); };
  auto se_slope = [](const Uncertainty& u) { return u.se_max_slope; };
  c.d_a = welch_difference(estimate_of(base, a, se_a), estimate_of(other, a, se_a));
  c.d_b1 = welch_difference(estimate_of(base, b1, se_b1), estimate_of(other, b1, se_b1));
  if (base.estimates->max_slope && other.estimates->max_slope) {
    c.d_max_slope = welch_difference(estimate_of(base, slope, se_slope),
                                     estimate_of(other, slope, se_slope));
  }
}

// Everything of one lead but the adjustments, which need every lead's p.
LeadComparison compare_lead(int lead, const SeriesFit& base, const SeriesFit& other) {
  LeadComparison c;
  c.lead = lead;
  c.base = base;
  c.other = other;
  if (base.block == nullptr) {
    c.status = ComparisonStatus::kNoBlockInBase;
    return c;
  }
  if (other.block == nullptr) {
    c.status = ComparisonStatus::kNoBlockInOther;
    return c;
  }
  if (!base.fit->estimates || !other.fit->estimates) {
    c.status = ComparisonStatus::kNoFit;
    return c;
  }
  c.x_barely_overlapping = x_ranges_barely_overlap(base.block->points, other.block->points);
  // Done before the pooled fit, so that a row that ends without a test still carries its
  // differences.
  add_differences(c);
  std::vector<Point> both(base.block->points);
  both.insert(both.end(), other.block->points.begin(), other.block->points.end());
  c.pooled = fit_exponential_rise(both);
  if (!c.pooled->estimates) {
    c.status = ComparisonStatus::kNoPooledFit;
    return c;
  }
  // One exact fit alone does not stop the test, since the other series still supplies residual
  // variance for the denominator.
  if (is_exact(base.fit->status) && is_exact(other.fit->status)) {
    c.status = ComparisonStatus::kBothFitsExact;
    return c;
  }
  c.test = extra_sum_of_squares_test(c.pooled->estimates->sse, base.fit->estimates->sse,
                                     other.fit->estimates->sse, base.fit->n, other.fit->n);
  // A fit with estimates has at least 3 points, so df_den is at least 3 + 3 - 4 = 2, and a missing
  // test comes from the sums of squares, not from the counts.
  c.status = c.test ? ComparisonStatus::kCompared : ComparisonStatus::kNoResidualVariance;
  return c;
}

// The status text of a fit without estimates, without its "no fit: ".
std::string_view why_no_fit(FitStatus status) {
  constexpr std::string_view kNoFit = "no fit: ";
  std::string_view text = status_text(status);
  // The callers have already said that there is no fit: "no fit: all x equal" becomes "all x
  // equal". A text without the full prefix comes back whole.
  if (text.substr(0, kNoFit.size()) == kNoFit) text.remove_prefix(kNoFit.size());
  return text;
}

}  // namespace

std::vector<LeadComparison> compare_series(const Series& base, const Series& other) {
  const LeadFits base_fits = by_lead(base);
  const LeadFits other_fits = by_lead(other);
  std::vector<LeadComparison> comparisons;
  for (int lead = 1; lead <= kLeadCount; ++lead) {
    if (base_fits[lead].block == nullptr && other_fits[lead].block == nullptr) continue;
    comparisons.push_back(compare_lead(lead, base_fits[lead], other_fits[lead]));
  }
  std::vector<double> p;
  for (const LeadComparison& c : comparisons) {
    if (c.test) p.push_back(c.test->p);
  }
  const std::vector<double> holm = holm_adjusted(p);
  const std::vector<double> bh = benjamini_hochberg_adjusted(p);
  // The adjusted values are taken to stand in the order of p, which has no entry for a row without
  // a test, so next advances only on rows with one. With rows for leads 1, 2 and 3 and no test for
  // lead 2, lead 3 takes index 1.
  std::size_t next = 0;
  for (LeadComparison& c : comparisons) {
    if (!c.test) continue;
    c.p_holm = holm[next];
    c.q_bh = bh[next];
    ++next;
  }
  return comparisons;
}

std::string comparison_status_text(const LeadComparison& c) {
  switch (c.status) {
    case ComparisonStatus::kCompared:
      return "ok";
    case ComparisonStatus::kBothFitsExact:
      return "no F test: both fits exact (no residual variance)";
    case ComparisonStatus::kNoResidualVariance:
      return "no F test: no residual variance within the range of numbers";
    case ComparisonStatus::kNoBlockInBase:
      return "not compared: no block in base";
    case ComparisonStatus::kNoBlockInOther:
      return "not compared: no block in other";
    case ComparisonStatus::kNoPooledFit:
      // compare_lead sets this status only after it has filled pooled, so there is a status to
      // read.
      return "no F test: no pooled fit: " + std::string(why_no_fit(c.pooled->status));
    case ComparisonStatus::kNoFit:
      break;
  }
  std::string text = "not compared:";
  for (const auto& [name, side] : {std::pair{"base", &c.base}, std::pair{"other", &c.other}}) {
    if (side->fit == nullptr || side->fit->estimates) continue;
    // Only the bare heading ends in a colon, so the semicolon goes between two reasons and not
    // before the first: "not compared: no fit in base: all x equal; no fit in other: fewer than 3
    // points".
    if (text.back() != ':') text += ';';
    text += std::string(" no fit in ") + name + ": " + std::string(why_no_fit(side->fit->status));
  }
  return text;
}

}  // namespace fit
