/*
 * Spreads each block over four rows, one per figure, that share its file, lead, block number and
 * status. For each block a 4 by 4 grid of optional numbers is filled first and then written out
 * through one reused array of nine strings. A field set in an outer loop therefore stays in place
 * for all the rows inside it.
 */
#include "fit/report/long_csv.h"

#include <algorithm>
#include <array>
#include <new>

#include "fit/numeric/number_format.h"
#include "fit/report/csv_row.h"

namespace fit {

namespace {

constexpr std::size_t kEstimate = 4;  // the first of the four numbers of a row

std::string optional_number(const std::optional<double>& v) {
  return v ? format_shortest(*v) : std::string();
}

std::optional<double> bounded(const ProfileLimit& side) {
  return side.bounded ? std::optional<double>(side.value) : std::nullopt;
}

// The estimate, se, lo95 and hi95 of each figure of a fit, in the order of the rows.
std::array<std::array<std::optional<double>, 4>, 4> figures_of(const Estimates& e) {
  std::array<std::array<std::optional<double>, 4>, 4> rows;
  rows[0][0] = e.a;
  rows[1][0] = e.b1;
  rows[2][0] = e.max_slope;
  // The profile interval belongs to the same estimate as the second row, so b1 is repeated;
  // rows[3][1] is left unset because this interval has no standard error.
  rows[3][0] = e.b1;
  if (const std::optional<Uncertainty>& u = e.errors) {
    rows[0][1] = u->se_a, rows[0][2] = u->a_lo, rows[0][3] = u->a_hi;
    rows[1][1] = u->se_b1, rows[1][2] = u->b1_lo, rows[1][3] = u->b1_hi;
    // The slope's limits are plain numbers that count only when its standard error is present, so
    // the three are copied together or not at all.
    if (u->se_max_slope) {
      rows[2][1] = u->se_max_slope, rows[2][2] = u->max_slope_lo, rows[2][3] = u->max_slope_hi;
    }
    rows[3][2] = bounded(u->b1_profile_lo);
    rows[3][3] = bounded(u->b1_profile_hi);
  }
  return rows;
}

}  // namespace

std::optional<std::string> format_long_csv(std::span<const FileFits> files) noexcept {
  try {
    constexpr std::array<const char*, 4> kFigures = {"a", "b1", "max_slope", "b1_profile"};
    std::string out;
    std::array<std::string, 9> row = {"file", "lead", "block", "figure", "estimate",
                                      "se",   "lo95", "hi95",  "status"};
    append_csv_row(out, row);
    for (const FileFits& file : files) {
      row[0] = std::string(file.name);
      // Blocks and fits are paired by index, and any surplus in the longer span is left out.
      const std::size_t count = std::min(file.blocks.size(), file.fits.size());
      for (std::size_t i = 0; i < count; ++i) {
        const FitResult& fit = file.fits[i];
        // A block without estimates keeps this empty grid and still gets its four rows, which
        // carry its status.
        std::array<std::array<std::optional<double>, 4>, 4> figures{};
        if (fit.estimates) figures = figures_of(*fit.estimates);
        row[1] = format_integer(file.blocks[i].lead);
        row[2] = format_integer(file.blocks[i].number);
        row[8] = status_text(fit.status);
        for (std::size_t f = 0; f < kFigures.size(); ++f) {
          row[3] = kFigures[f];
          // Overwrites all four number fields for every figure, so nothing remains from the row
          // before; k = 2, for instance, fills row[6], lo95.
          for (std::size_t k = 0; k < 4; ++k) row[kEstimate + k] = optional_number(figures[f][k]);
          append_csv_row(out, row);
        }
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace fit
