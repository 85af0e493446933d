/*
 * Decides whether two blocks' x ranges share too little by comparing the shared stretch with the
 * whole one.
 */
#include "fit/compare/x_overlap.h"

#include <algorithm>

namespace fit {

namespace {

struct XRange {
  double lo = 0;
  double hi = 0;
};

// Starts from the first point, so the span must not be empty; x_ranges_barely_overlap returns
// before this if one is.
XRange x_range(std::span<const Point> points) {
  XRange range{points.front().x, points.front().x};
  for (const Point& p : points) {
    range.lo = std::min(range.lo, p.x);
    range.hi = std::max(range.hi, p.x);
  }
  return range;
}

}  // namespace

bool x_ranges_barely_overlap(std::span<const Point> a, std::span<const Point> b) noexcept {
  if (a.empty() || b.empty()) return false;
  const XRange ra = x_range(a);
  const XRange rb = x_range(b);
  // By halves, so that ranges across the largest doubles do not overflow.
  const double together = std::max(ra.hi, rb.hi) / 2 - std::min(ra.lo, rb.lo) / 2;
  // Negative where the ranges lie apart, which then counts as barely overlapping. For 0 to 100 and
  // 80 to 200, together is 100 and shared is 10, below 0.25 * 100, so the result is true.
  const double shared = std::min(ra.hi, rb.hi) / 2 - std::max(ra.lo, rb.lo) / 2;
  return together > 0 && shared < kLeastSharedXRange * together;
}

}  // namespace fit
