/*
 * Turns an ArraySummary into CSV text, using one array of 13 strings first as the header and then
 * as the buffer for each figure's row, which append_csv_row adds to the output.
 */
#include "fit/report/summary_csv.h"

#include <array>
#include <new>

#include "fit/numeric/number_format.h"
#include "fit/report/csv_row.h"

namespace fit {

std::optional<std::string> format_summary_csv(const ArraySummary& summary) noexcept {
  try {
    std::string out;
    std::array<std::string, 13> row = {"figure",  "leads",        "median",      "q1",  "q3",
                                       "mean",    "sd",           "cv",          "min", "max",
                                       "above_1", "lo95_above_1", "hi95_below_1"};
    append_csv_row(out, row);
    for (const FigureSummary& s : summary.figures) {
      // The row still holds the header or the previous figure, so without this a column skipped
      // below would repeat old text instead of staying empty.
      for (std::string& field : row) field.clear();
      row[0] = figure_name(s.figure);
      row[1] = format_integer(s.leads);
      if (s.leads > 0) {
        // k runs through columns 2 to 5, so the list must keep the header's order.
        std::size_t k = 2;
        for (double v : {s.median, s.q1, s.q3, s.mean}) row[k++] = format_shortest(v);
        if (s.sd) row[6] = format_shortest(*s.sd);
        if (s.cv) row[7] = format_shortest(*s.cv);
        row[8] = format_shortest(s.min);
        row[9] = format_shortest(s.max);
      }
      if (s.figure == Figure::kMaxSlope) {
        row[10] = format_integer(s.above_1);
        row[11] = format_integer(s.lo95_above_1);
        row[12] = format_integer(s.hi95_below_1);
      }
      append_csv_row(out, row);
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace fit
