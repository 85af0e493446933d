/*
 * Both adjustments rank the p-values through a permutation of indices, carry a running extreme
 * along the ranks and write each result back at its value's original position, so the input itself
 * is never reordered.
 */
#include "fit/numeric/multiple_testing.h"

#include <algorithm>
#include <cstddef>
#include <numeric>

namespace fit {

namespace {

// The positions of `p` from the smallest value up; equal values keep the order given.
std::vector<std::size_t> ascending_order(std::span<const double> p) {
  std::vector<std::size_t> order(p.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&p](std::size_t i, std::size_t j) { return p[i] < p[j]; });
  return order;
}

}  // namespace

std::vector<double> holm_adjusted(std::span<const double> p) {
  const std::vector<std::size_t> order = ascending_order(p);
  const double m = static_cast<double>(p.size());
  std::vector<double> adjusted(p.size());
  double highest = 0;
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    // rank counts from 0, so the smallest value is multiplied by m: 0.01, 0.04, 0.03 give 0.03 for
    // 0.01, 0.06 for 0.03, and 0.04 is raised to 0.06.
    const double step = std::min(1.0, (m - static_cast<double>(rank)) * p[order[rank]]);
    highest = std::max(highest, step);
    adjusted[order[rank]] = highest;
  }
  return adjusted;
}

std::vector<double> benjamini_hochberg_adjusted(std::span<const double> p) {
  const std::vector<std::size_t> order = ascending_order(p);
  const double m = static_cast<double>(p.size());
  std::vector<double> adjusted(p.size());
  double lowest = 1;
  // Runs from the largest value down, because the running minimum must already hold the later
  // ranks; the test comes before the decrement, so empty input skips the loop.
  for (std::size_t rank = order.size(); rank-- > 0;) {
    const double step = m * p[order[rank]] / static_cast<double>(rank + 1);
    lowest = std::min(lowest, step);
    adjusted[order[rank]] = lowest;
  }
  return adjusted;
}

}  // namespace fit
