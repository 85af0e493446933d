/*
 * Formats each block and its fit as one row of text cells, then passes the rows and a shared
 * column table to the text-table writer or the CSV writer. One function builds the rows for both,
 * and the Style it is given decides how numbers and unbounded limits are written. Cells are pushed
 * in column order, except that a block without estimates has its row padded and its last texts
 * placed by index. The public functions turn a failed allocation into nullopt.
 */
#include "fit/report/report.h"

#include <array>
#include <cstddef>
#include <new>
#include <vector>

#include "fit/input/series_check.h"
#include "fit/numeric/number_format.h"
#include "fit/report/text_table.h"

namespace fit {

namespace {

// The columns after the status came later; they follow it so that readers of the first 16
// columns keep working.
constexpr std::size_t kStatusColumn = 15;
// cells() pushes in exactly this order, and kStatusColumn is the zero-based index of "status"
// here, so the three must change together. Width 0 marks the two text columns, which become as
// wide as their longest text.
constexpr std::array<Column, 25> kColumns = {{
    {"lead", 4},
    {"block", 5},
    {"n", 4},
    {"a", 12},
    {"se_a", 12},
    {"a_lo95", 12},
    {"a_hi95", 12},
    {"b1", 12},
    {"se_b1", 12},
    {"b1_lo95", 12},
    {"b1_hi95", 12},
    {"sse", 12},
    {"iterations", 10},
    {"max_slope", 12},
    {"x_at_slope_1", 12},
    {"status", 0},
    {"b1_profile_lo95", 15},
    {"b1_profile_hi95", 15},
    {"se_max_slope", 12},
    {"max_slope_lo95", 14},
    {"max_slope_hi95", 14},
    {"residual_se", 12},
    {"corr_a_b1", 12},
    {"b1_profile_gaps", 15},
    {"warning", 0},
}};

// The table's word for a side of the profile interval that has no end.
constexpr const char* kUnbounded = "unbounded";

// The cells of one row, in column order; empty strings for results the block does not have.
std::vector<std::string> cells(const Block& block, const FitResult& fit, Style style) {
  auto number = [style](double v) { return number_cell(v, style); };
  std::vector<std::string> row;
  row.reserve(kColumns.size());
  row.push_back(format_integer(block.lead));
  row.push_back(format_integer(block.number));
  row.push_back(format_integer(fit.n));
  auto optional = [&number](const std::optional<double>& v) {
    return v ? number(*v) : std::string();
  };
  // A side that is not proven gives an empty cell in both styles, whatever its value. A proven
  // side without an end gives the word in the table but an empty field in the CSV, where a column
  // of numbers should not hold a word.
  auto profile_limit = [&number, style](const ProfileLimit& side) {
    if (!side.proven) return std::string();
    if (side.bounded) return number(side.value);
    return style == Style::kTable ? std::string(kUnbounded) : std::string();
  };
  // Lead, block and n are already in the row. The resize pads it with empty cells to all 25
  // columns, after which the status goes to index 15 and the warning to the last one.
  if (!fit.estimates) {
    row.resize(kColumns.size());
    row[kStatusColumn] = status_text(fit.status);
    row.back() = convention_warning(block);
    return row;
  }
  const Estimates& e = *fit.estimates;
  const std::optional<Uncertainty>& u = e.errors;
  // Reads one field of the error estimate through a pointer to member. Fits without an error
  // estimate get an empty cell, so the columns stay aligned.
  auto error = [&optional, &u](double Uncertainty::*field) {
    return optional(u ? std::optional<double>(*u.*field) : std::nullopt);
  };
  row.push_back(number(e.a));
  row.push_back(error(&Uncertainty::se_a));
  row.push_back(error(&Uncertainty::a_lo));
  row.push_back(error(&Uncertainty::a_hi));
  row.push_back(number(e.b1));
  row.push_back(error(&Uncertainty::se_b1));
  row.push_back(error(&Uncertainty::b1_lo));
  row.push_back(error(&Uncertainty::b1_hi));
  // Below the range of numbers (the status says so) it is not shown as the 0 it rounds to.
  row.push_back(fit.status == FitStatus::kOkSumOfSquaresBelowRange ? optional(std::nullopt)
                                                                   : number(e.sse));
  row.push_back(format_integer(fit.iterations));
  row.push_back(optional(e.max_slope));
  row.push_back(optional(e.x_slope_1));
  row.push_back(status_text(fit.status));
  row.push_back(u ? profile_limit(u->b1_profile_lo) : std::string());
  row.push_back(u ? profile_limit(u->b1_profile_hi) : std::string());
  // The slope's limits are plain numbers without a mark of their own for "missing"; the presence
  // of its standard error decides for all three cells.
  const bool slope_errors = u && u->se_max_slope;
  row.push_back(slope_errors ? number(*u->se_max_slope) : std::string());
  row.push_back(slope_errors ? number(u->max_slope_lo) : std::string());
  row.push_back(slope_errors ? number(u->max_slope_hi) : std::string());
  row.push_back(error(&Uncertainty::residual_se));
  row.push_back(number(e.corr_a_b1));
  // Gaps are counted between the two profile limits, so the count is shown only when both are
  // proven. A proven count of 0 is written as 0 and stays distinct from an empty cell.
  const bool hull_proven = u && u->b1_profile_lo.proven && u->b1_profile_hi.proven;
  row.push_back(hull_proven ? format_integer(u->b1_profile_gaps) : std::string());
  row.push_back(convention_warning(block));
  return row;
}

std::vector<std::vector<std::string>> rows_of(std::span<const Block> blocks,
                                              std::span<const FitResult> fits, Style style) {
  std::vector<std::vector<std::string>> rows;
  // Pairs blocks and fits by index and stops at the end of the shorter span.
  for (std::size_t i = 0; i < blocks.size() && i < fits.size(); ++i) {
    rows.push_back(cells(blocks[i], fits[i], style));
  }
  return rows;
}

}  // namespace

std::optional<std::string> format_table(std::span<const Block> blocks,
                                        std::span<const FitResult> fits,
                                        std::string_view heading) noexcept {
  try {
    // The rows are built inside the try as well, since every cell may allocate. With noexcept on
    // the function, any exception but bad_alloc would end the program.
    return table_text(kColumns, rows_of(blocks, fits, Style::kTable), heading);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::string> format_csv(std::span<const Block> blocks,
                                      std::span<const FitResult> fits) noexcept {
  try {
    return csv_text(kColumns, rows_of(blocks, fits, Style::kCsv));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace fit
