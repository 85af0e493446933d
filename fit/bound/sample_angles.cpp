#include "fit/bound/profile_bound.h"

#include <algorithm>
#include <cmath>

#include "fit/numeric/elementary.h"
#include "fit/numeric/rounding.h"

namespace fit {

// ---------------------------------------------------------------------------------------------
// The angles of a sample: the bounds of theta at one b1 from its sum of squares as computed.
//
// S = sum(y^2) sin^2(theta), so theta = asin(sqrt(S / sum(y^2))). The rounding of the sums
// (sum_rounding, a fraction of sum(y^2)) moves the ratio S / sum(y^2) and is taken before the
// arc sine; that of the exponentials (direction_rounding, profile_bound.cpp) turns the computed
// direction of g from the true one, so it moves theta itself by at most that angle and is taken
// after it. The division, the square root and the arc sine are each rounded outwards by their
// own accuracy.

namespace {

// Up to this sin^2 of an angle its upper bound at a sample comes from the lower one's arc sine.
constexpr double kMidRatioEnd = 0.75;

}  // namespace

double ProfileBound::bare_angle_below(double sse, double sum_rounding) const noexcept {
  // The square root rounded down (it is within half an ulp), the arc sine too (within 2.8 ulp,
  // numeric/elementary.h, 5.6 units of 2^-53: 8 units leave room for the rounding of the step).
  const double ratio = down((sse - sum_rounding * sum_y2_) / sum_y2_, 4);
  return down(elementary::asin(down(std::sqrt(std::clamp(ratio, 0.0, 1.0)), 2)), 8);
}

double ProfileBound::bare_angle_above(double sse, double sum_rounding) const noexcept {
  // Rounded up as bare_angle_below rounds down.
  const double ratio = up((sse + sum_rounding * sum_y2_) / sum_y2_, 4);
  return up(elementary::asin(std::min(1.0, up(std::sqrt(std::clamp(ratio, 0.0, 1.0)), 2))), 8);
}

double ProfileBound::lowered(double bare_angle, double b) const noexcept {
  return std::max(0.0, bare_angle - direction_rounding(b));
}

double ProfileBound::raised(double bare_angle, double b) const noexcept {
  return std::min(kHalfPi, bare_angle + direction_rounding(b));
}

double ProfileBound::angle_below(double sse, double sum_rounding, double b) const noexcept {
  return lowered(bare_angle_below(sse, sum_rounding), b);
}

double ProfileBound::angle_above(double sse, double sum_rounding, double b) const noexcept {
  return raised(bare_angle_above(sse, sum_rounding), b);
}

double ProfileBound::sse_below(double theta) const noexcept {
  // The sine within 2.5 units in the last place, its square and the product a unit each.
  const double s = elementary::sin(theta);
  return down(sum_y2_ * s * s, 8);
}

AngleRange ProfileBound::sample_angles(double b, double sse, double sum_rounding) const noexcept {
  BoundNode node;
  node.b = b;
  angles(node, sse, sum_rounding);
  return {node.theta_lo, node.theta_hi};
}

void ProfileBound::angles(BoundNode& node, double sse, double sum_rounding) const noexcept {
  const double b = node.b;
  const double ratio_lo = std::clamp(down((sse - sum_rounding * sum_y2_) / sum_y2_, 4), 0.0, 1.0);
  const double ratio_hi = std::clamp(up((sse + sum_rounding * sum_y2_) / sum_y2_, 4), 0.0, 1.0);
  // As bare_angle_below: the square root and the arc sine rounded down.
  const double sine_lo = down(std::sqrt(ratio_lo), 2);
  const double angle = elementary::asin(sine_lo);
  node.theta_lo = std::max(0.0, down(angle, 8) - direction_rounding(b));
  // The upper angle from the same arc sine: asin rises and its slope 1/sqrt(1 - s^2) rises with
  // s, so asin(sqrt(r_hi)) <= asin(s_lo) + (sqrt(r_hi) - s_lo) / sqrt(1 - r_hi) (mean value
  // theorem). Where r_hi <= 3/4 that slope is at most 2, so the small step is cheap to bound:
  // sqrt(r_hi) exceeds its computed value by at most a unit of it, s_hi - s_lo is exact (the two
  // lie within a factor 2 of each other; else the step is bounded as computed plus its
  // rounding), 1 - r_hi rounds by at most a unit, and asin(s_lo) exceeds `angle` by less than
  // 2.5 units in the last place; each is rounded outwards below with room to spare. Beyond 3/4
  // the second arc sine.
  if (!(ratio_hi <= kMidRatioEnd)) {
    node.theta_hi = angle_above(sse, sum_rounding, b);
    return;
  }
  const double sine_hi = std::sqrt(ratio_hi);
  const double step = std::max(0.0, up(sine_hi - sine_lo + 4 * kUnit * sine_hi, 2));
  const double slope = up(1 / std::sqrt(down(1 - ratio_hi, 2)), 4);
  const double theta = up(up(angle, 8) + up(step * slope, 2), 2);
  node.theta_hi = std::min(kHalfPi, up(theta + direction_rounding(b), 2));
}

}  // namespace fit
