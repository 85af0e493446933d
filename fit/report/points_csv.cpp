/*
 * Writes a row for each data point, with the fitted curve, its band and the residual evaluated at
 * that point. One array of eight strings is reused throughout: lead and block number are set once
 * per block, the other fields anew for each point.
 */
#include "fit/report/points_csv.h"

#include <algorithm>
#include <array>
#include <new>

#include "fit/numeric/number_format.h"
#include "fit/report/csv_row.h"
#include "fit/report/fitted_curve.h"

namespace fit {

std::optional<std::string> format_points_csv(std::span<const Block> blocks,
                                             std::span<const FitResult> fits) noexcept {
  try {
    std::string out;
    std::array<std::string, 8> row = {"lead", "block",     "x",         "y",
                                      "yhat", "yhat_lo95", "yhat_hi95", "residual"};
    append_csv_row(out, row);
    const std::size_t count = std::min(blocks.size(), fits.size());
    for (std::size_t i = 0; i < count; ++i) {
      const Block& block = blocks[i];
      const std::optional<Estimates>& e = fits[i].estimates;
      row[0] = format_integer(block.lead);
      row[1] = format_integer(block.number);
      for (const Point& p : block.points) {
        row[2] = format_shortest(p.x);
        row[3] = format_shortest(p.y);
        // The array still holds the previous point's results. Clearing fields 4 to 7 keeps them
        // out of a row that has no fit or no band.
        for (std::size_t k = 4; k < row.size(); ++k) row[k].clear();
        if (e) {
          const CurveValue curve = curve_at(*e, p.x);
          row[4] = format_shortest(curve.yhat);
          // Tested for each point, since a band can be missing at one x where its limits are not
          // finite and present at another.
          if (curve.band) {
            row[5] = format_shortest(curve.band->lo);
            row[6] = format_shortest(curve.band->hi);
          }
          // Computed from the point itself, because subtracting the already rounded yhat would
          // lose precision.
          row[7] = format_shortest(residual_at(*e, p));
        }
        append_csv_row(out, row);
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace fit
