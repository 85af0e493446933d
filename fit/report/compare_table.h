// The comparison of two series, lead by lead, as a text table and as CSV.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fit/compare/series_comparison.h"

namespace fit {

// One row per lead (compare_series), the columns in this order (kColumns in compare_table.cpp):
//   lead, block_base, block_other, n_base, n_other, sse_base, sse_other, sse_pooled, f, df_num,
//   df_den, p, p_holm, q_bh, d_a, d_a_lo95, d_a_hi95, d_b1, d_b1_lo95, d_b1_hi95, d_max_slope,
//   d_max_slope_lo95, d_max_slope_hi95, status,
// then what they come from: the Welch-Satterthwaite degrees of freedom of the three differences'
// limits, each series' fit as the table of one file gives it, and the pooled fit:
//   df_d_a, df_d_b1, df_d_max_slope, a_base, se_a_base, b1_base, se_b1_base, max_slope_base,
//   se_max_slope_base, status_base, a_other, se_a_other, b1_other, se_b1_other, max_slope_other,
//   se_max_slope_other, status_other, a_pooled, b1_pooled, warning.
// The status is comparison_status_text(); the warning says where the two x ranges barely overlap
// (x_ranges_barely_overlap). A result a lead does not have is an empty cell: "-" in the table; so
// is the sum of squares of a fit whose status is kOkSumOfSquaresBelowRange.
// The table's layout is that of the table of one file (text_table.h), 6 significant digits, a
// `heading` that is not empty on a line of its own first after "# "; the CSV has the shortest
// form that reads back as the same double and CR LF line ends. nullopt only when memory ran out.
std::optional<std::string> format_compare_table(std::span<const LeadComparison> comparisons,
                                                std::string_view heading = {}) noexcept;
std::optional<std::string> format_compare_csv(std::span<const LeadComparison> comparisons) noexcept;

// The warning of a lead whose two blocks' x ranges barely overlap.
inline constexpr const char* kBarelyOverlapping = "x ranges barely overlap";

}  // namespace fit
