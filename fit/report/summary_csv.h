// The summary over the electrode array (array_summary.h) as CSV.
#pragma once

#include <optional>
#include <string>

#include "fit/report/array_summary.h"

namespace fit {

// One row per figure, in the order a, b1, max_slope, x_at_slope_1, residual_se, under the header
//   figure,leads,median,q1,q3,mean,sd,cv,min,max,above_1,lo95_above_1,hi95_below_1
// A figure no lead has: leads 0 and empty figures. sd and cv empty where FigureSummary has none;
// the last three columns for max_slope only (empty for the others). Numbers in the shortest
// form that reads back as the same double, lines ending in CR LF. nullopt only when memory ran
// out.
std::optional<std::string> format_summary_csv(const ArraySummary& summary) noexcept;

}  // namespace fit
