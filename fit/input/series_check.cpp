/*
 * Derives a tolerance from the block's largest absolute coordinate, then counts points beyond it.
 */
#include "fit/input/series_check.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "fit/numeric/number_format.h"

namespace fit {

std::string convention_warning(const Block& block) {
  double largest = 0;
  for (const Point& p : block.points) largest = std::max({largest, std::fabs(p.x), std::fabs(p.y)});
  // A largest value of 400 gives -40: -30 passes, -50 counts.
  const double limit = -kFarBelowZeroShare * largest;
  std::size_t below = 0;
  for (const Point& p : block.points) {
    // A point low in both x and y counts once.
    if (p.x < limit || p.y < limit) ++below;
  }
  if (below == 0) return {};
  return format_integer(static_cast<long long>(below)) + " of " +
         format_integer(static_cast<long long>(block.points.size())) + " points below 0";
}

}  // namespace fit
