// The results of all blocks as a text table and as CSV.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fit/block.h"
#include "fit/fitter.h"

namespace fit {

// One row per block, the columns in this order (kColumns in report.cpp):
//   lead, block, n, a, se_a, a_lo95, a_hi95, b1, se_b1, b1_lo95, b1_hi95, sse, iterations,
//   max_slope, x_at_slope_1, status,
// then the columns that came later, after the status so that readers of the first 16 keep
// working:
//   b1_profile_lo95, b1_profile_hi95, se_max_slope, max_slope_lo95, max_slope_hi95, residual_se,
//   corr_a_b1, b1_profile_gaps, warning.
// The status is status_text(); b1_profile_gaps counts the gaps of the 95 % set between the
// profile limits (Uncertainty::b1_profile_gaps); the warning is empty, or says how many points
// break the conventions of the series (see convention_warning). A block without estimates has
// only lead, block, n, status and warning. `fits[i]` belongs to `blocks[i]`.
//
// The table has a header line and right-aligned columns of 6 significant digits (the status and
// the warning left-aligned, each as wide as its longest text; a cell wider than its column
// pushes the rest of its row to the right); a result that a block does not have is shown as "-",
// a side of the profile interval without an end as "unbounded". Lines end in LF. A `heading`
// that is not empty comes first, on a line of its own after "# " (the mark of a partial file).
std::optional<std::string> format_table(std::span<const Block> blocks,
                                        std::span<const FitResult> fits,
                                        std::string_view heading = {}) noexcept;

// The same columns as CSV (a header row, numbers in the shortest form that reads back exactly,
// missing results and unbounded profile limits as empty fields, fields quoted where they need
// it), lines ending in CR LF.
std::optional<std::string> format_csv(std::span<const Block> blocks,
                                      std::span<const FitResult> fits) noexcept;

}  // namespace fit
