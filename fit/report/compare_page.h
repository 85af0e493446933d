// One self-contained SVG page of two series compared lead by lead: a panel per lead with both
// series' points and curves, and a map of the difference in maximum slope with the leads where
// one curve does not fit both marked.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fit/compare/series_comparison.h"

namespace fit {

// A lead is marked on the page where its Benjamini-Hochberg q lies below this.
inline constexpr double kMarkedQ = 0.05;

// What the page's summary says: the leads with an F test, those of them with q < kMarkedQ, and
// the median and quartiles (quantile_type7, array_summary.h) of the difference in maximum slope
// over the leads that have one.
struct ComparisonSummary {
  int compared = 0;
  int marked = 0;
  int slope_differences = 0;
  double median = 0;  // where slope_differences > 0
  double q1 = 0;
  double q3 = 0;
};

ComparisonSummary summarize(std::span<const LeadComparison> comparisons);

// The page: `base_caption` and `other_caption` (the inputs' names, UTF-8) head it, with
// `partial_mark`, when not empty, after them. Panels for blocks 1 to 60 in order, six to a row,
// each with the points of the base series as blue (#0072B2) round dots and its curve a solid blue
// line, those of the other series as orange (#E69F00) squares and a dashed orange line, its title
// the lead and its q ("*" and a heavy frame where q < kMarkedQ), a note below the plot for a lead
// not compared or without a test, and "(x barely overlap)" where the x ranges barely overlap. A
// panel thins each series' points as the page of one file does (kPointsDrawnInFull) and says how
// many of each it drew ("drawn 115/120000"). The map colours
// each lead's difference in maximum slope, OTHER - BASE, on a purple (lower) to green (higher)
// ramp centred on 0, the values beyond 3 interquartile ranges of the quartiles clipped and marked;
// a lead with q < kMarkedQ is outlined and its value starred. Each panel is a <g class="panel">,
// each map cell a <rect class="cell">, each outline a <rect class="outline">. Every coordinate
// written is a finite number. nullopt only when memory ran out.
std::optional<std::string> render_compare_svg(std::span<const LeadComparison> comparisons,
                                              std::string_view base_caption,
                                              std::string_view other_caption,
                                              std::string_view partial_mark = {}) noexcept;

}  // namespace fit
