/*
 * Lays out each compared lead as one list of text cells and hands the lists, with a shared column
 * table, to the text-table writer or the CSV writer. Both outputs run through the same row
 * builder, and the Style passed down to number_cell is what sets their numbers apart. The builder
 * appends cells from left to right without checking them against a heading, so the order of its
 * calls must match the column table entry by entry. Memory running out while the cells or the text
 * are built is caught in the two public functions and becomes nullopt.
 */
#include "fit/report/compare_table.h"

#include <array>
#include <cstddef>
#include <new>
#include <vector>

#include "fit/numeric/number_format.h"
#include "fit/report/text_table.h"

namespace fit {

namespace {

// A column after a text is wider than any number by two, so that two blanks at least end the
// text (scripts/fit_output_diff.py reads the table so).
constexpr std::array<Column, 44> kColumns = {{
    {"lead", 4},
    {"block_base", 10},
    {"block_other", 11},
    {"n_base", 6},
    {"n_other", 7},
    {"sse_base", 12},
    {"sse_other", 12},
    {"sse_pooled", 12},
    {"f", 12},
    {"df_num", 6},
    {"df_den", 6},
    {"p", 12},
    {"p_holm", 12},
    {"q_bh", 12},
    {"d_a", 12},
    {"d_a_lo95", 12},
    {"d_a_hi95", 12},
    {"d_b1", 12},
    {"d_b1_lo95", 12},
    {"d_b1_hi95", 12},
    {"d_max_slope", 12},
    {"d_max_slope_lo95", 16},
    {"d_max_slope_hi95", 16},
    {"status", 0},
    {"df_d_a", 14},
    {"df_d_b1", 12},
    {"df_d_max_slope", 14},
    {"a_base", 12},
    {"se_a_base", 12},
    {"b1_base", 12},
    {"se_b1_base", 12},
    {"max_slope_base", 14},
    {"se_max_slope_base", 17},
    {"status_base", 0},
    {"a_other", 14},
    {"se_a_other", 12},
    {"b1_other", 12},
    {"se_b1_other", 12},
    {"max_slope_other", 15},
    {"se_max_slope_other", 18},
    {"status_other", 0},
    {"a_pooled", 14},
    {"b1_pooled", 12},
    {"warning", 0},
}};

// The cells of one row, in column order; empty strings for results the lead does not have.
class Row {
 public:
  // Reserves the full width of a row, so that the appends that follow need no reallocation.
  explicit Row(Style style) : style_(style) { cells_.reserve(kColumns.size()); }

  // A missing value still takes up its cell: leaving it out would shift every later cell one
  // column to the left, under the wrong heading.
  void number(const std::optional<double>& v) {
    cells_.push_back(v ? number_cell(*v, style_) : std::string());
  }
  void integer(const std::optional<long long>& v) {
    cells_.push_back(v ? format_integer(*v) : std::string());
  }
  void text(std::string t) { cells_.push_back(std::move(t)); }

  // A difference and its limits.
  void difference(const std::optional<Difference>& d) {
    // Pushes three cells in every case. Without a difference all three are empty; with a value but
    // no limits, only the last two are.
    number(d ? std::optional<double>(d->value) : std::nullopt);
    number(d && d->limits ? std::optional<double>(d->limits->lo) : std::nullopt);
    number(d && d->limits ? std::optional<double>(d->limits->hi) : std::nullopt);
  }

  // One series' fit: a, se_a, b1, se_b1, max_slope, se_max_slope, status.
  void fit(const FitResult* f) {
    // The two pointers form a chain: no fit means no estimates, and no estimates means no errors.
    // A single null test on e or u is therefore enough for each cell below. They point into *f and
    // copy nothing.
    const Estimates* e = f != nullptr && f->estimates ? &*f->estimates : nullptr;
    const Uncertainty* u = e != nullptr && e->errors ? &*e->errors : nullptr;
    // Reads one field through a pointer to member, or gives an empty result when its owner is
    // null, so that a lead without this series still fills its seven cells.
    auto of = [](const auto* owner, auto field) {
      return owner != nullptr ? std::optional<double>(owner->*field) : std::nullopt;
    };
    number(of(e, &Estimates::a));
    number(of(u, &Uncertainty::se_a));
    number(of(e, &Estimates::b1));
    number(of(u, &Uncertainty::se_b1));
    // max_slope may be missing even where estimates exist, and se_max_slope even where errors
    // exist, so both are passed on as the optionals they are.
    number(e != nullptr ? e->max_slope : std::nullopt);
    number(u != nullptr ? u->se_max_slope : std::nullopt);
    text(f != nullptr ? status_text(f->status) : "");
  }

  // Moves the cells out, which uses the row up; call it last.
  std::vector<std::string> take() { return std::move(cells_); }

 private:
  Style style_;
  std::vector<std::string> cells_;
};

// A fit's sum of squares; below the range of numbers (the status says so) it is not shown as the
// 0 it rounds to, as in the table of one file.
std::optional<double> sse_of(const FitResult* f) {
  // A null pointer is accepted here, so that callers can pass the fit of a series that lacks this
  // lead without testing it first.
  if (f == nullptr || !f->estimates || f->status == FitStatus::kOkSumOfSquaresBelowRange) {
    return std::nullopt;
  }
  return f->estimates->sse;
}

// The degrees of freedom are stored with the limits, so a difference without limits leaves this
// cell empty along with its two limit cells.
std::optional<double> df_of(const std::optional<Difference>& d) {
  return d && d->limits ? std::optional<double>(d->limits->df) : std::nullopt;
}

// Builds the 44 cells of one lead in the order of kColumns. Up to the differences there are 5
// integers, 3 sums of squares, 4 test results, 2 adjusted values and 3 x 3 difference cells, 23 in
// all, which puts the status in the 24th column. A new column needs its entry in kColumns and its
// push here at the same position.
std::vector<std::string> cells(const LeadComparison& c, Style style) {
  Row row(style);
  // The block and the fit of a series are separate pointers, and each is tested for its own cell:
  // the block gives the number, the fit the count of points.
  auto block_number = [](const SeriesFit& s) {
    return s.block != nullptr ? std::optional<long long>(s.block->number) : std::nullopt;
  };
  auto points = [](const SeriesFit& s) {
    return s.fit != nullptr ? std::optional<long long>(s.fit->n) : std::nullopt;
  };
  // Turns the optional pooled fit into a pointer that is null when absent, the form sse_of
  // expects.
  const FitResult* pooled = c.pooled ? &*c.pooled : nullptr;
  const std::optional<FTest>& t = c.test;
  row.integer(c.lead);
  row.integer(block_number(c.base));
  row.integer(block_number(c.other));
  row.integer(points(c.base));
  row.integer(points(c.other));
  row.number(sse_of(c.base.fit));
  row.number(sse_of(c.other.fit));
  row.number(sse_of(pooled));
  // The four cells of the test are filled or left empty together, while p_holm and q_bh below are
  // optionals of their own.
  row.number(t ? std::optional<double>(t->f) : std::nullopt);
  row.integer(t ? std::optional<long long>(t->df_num) : std::nullopt);
  row.integer(t ? std::optional<long long>(t->df_den) : std::nullopt);
  row.number(t ? std::optional<double>(t->p) : std::nullopt);
  row.number(c.p_holm);
  row.number(c.q_bh);
  row.difference(c.d_a);
  row.difference(c.d_b1);
  row.difference(c.d_max_slope);
  row.text(comparison_status_text(c));
  row.number(df_of(c.d_a));
  row.number(df_of(c.d_b1));
  row.number(df_of(c.d_max_slope));
  row.fit(c.base.fit);
  row.fit(c.other.fit);
  // A pooled fit can be present without estimates, so both conditions must hold before its a and
  // b1 are read.
  const bool pooled_fit = pooled != nullptr && pooled->estimates;
  row.number(pooled_fit ? std::optional<double>(pooled->estimates->a) : std::nullopt);
  row.number(pooled_fit ? std::optional<double>(pooled->estimates->b1) : std::nullopt);
  row.text(c.x_barely_overlapping ? kBarelyOverlapping : "");
  return row.take();
}

// Keeps the order of the comparisons, one row for each; an empty span gives no rows.
std::vector<std::vector<std::string>> rows_of(std::span<const LeadComparison> comparisons,
                                              Style style) {
  std::vector<std::vector<std::string>> rows;
  for (const LeadComparison& c : comparisons) rows.push_back(cells(c, style));
  return rows;
}

}  // namespace

std::optional<std::string> format_compare_table(std::span<const LeadComparison> comparisons,
                                                std::string_view heading) noexcept {
  try {
    // rows_of is called inside the try because building the cells allocates too. The function is
    // noexcept, so an exception other than bad_alloc would end the program.
    return table_text(kColumns, rows_of(comparisons, Style::kTable), heading);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::string> format_compare_csv(
    std::span<const LeadComparison> comparisons) noexcept {
  try {
    return csv_text(kColumns, rows_of(comparisons, Style::kCsv));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace fit
