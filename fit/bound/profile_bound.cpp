#include "fit/bound/profile_bound.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/numeric/rounding.h"

namespace fit {

// What the bounds share: the points that lead towards the limits, the roundings of a sample and
// the nodes a sample gives the bounds. fit/bound/README.md tells the argument.

ProfileBound::ProfileBound(std::span<const Point> points, double sx, double sy,
                           double sum_y2) noexcept
    : points_(points), sx_(sx), sy_(sy), sum_y2_(sum_y2) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double x_min = 0, x_max = 0, min_positive = kInf, min_negative = kInf;
  for (const Point& p : points_) {
    const double x = p.x * sx_;
    if (x == 0) continue;
    ++n_;
    largest_x_ = std::max(largest_x_, std::fabs(x));
    x_min = std::min(x_min, x);
    x_max = std::max(x_max, x);
    if (x > 0) min_positive = std::min(min_positive, x);
    if (x < 0) min_negative = std::min(min_negative, -x);
  }
  // The next x above x_min and below x_max (among the nonzero ones), for the gaps.
  double above_min = kInf, below_max = -kInf;
  int positive = 0, negative = 0;
  for (const Point& p : points_) {
    const double x = p.x * sx_;
    if (x == 0) continue;
    positive += x > 0;
    negative += x < 0;
    lead_count_plus_ += x == x_min;
    lead_count_minus_ += x == x_max;
    if (x > x_min) above_min = std::min(above_min, x);
    if (x < x_max) below_max = std::max(below_max, x);
  }
  lead_x_plus_ = x_min < 0 ? x_min : min_positive;
  lead_x_minus_ = x_max > 0 ? x_max : -min_negative;
  for (const Point& p : points_) {
    const double x = p.x * sx_;
    same_x_plus_ += x == lead_x_plus_;
    same_x_minus_ += x == lead_x_minus_;
  }
  if (x_min < 0) {
    lead_gap_plus_ = std::min(-x_min, above_min - x_min);
  } else {
    lead_gap_plus_ = min_positive;
    lead_count_plus_ = positive;
  }
  if (x_max > 0) {
    lead_gap_minus_ = std::min(x_max, x_max - below_max);
  } else {
    lead_gap_minus_ = min_negative;
    lead_count_minus_ = negative;
  }
}

// The roundings of a sample. A sum of squares over the points, computed in a precision of unit
// roundoff eps, errs by at most a relative (4n + 8) eps of sum(y^2). Each computed g_i errs by at
// most a relative (16 |b| max|x| + 32) 2^-53 (exponentials within 2 units in the last place; the
// exponent b x_i is rounded, which matters only where it is large), which turns the direction of
// g by at most that angle.
double ProfileBound::sum_rounding(double unit) const noexcept {
  return (4.0 * static_cast<double>(points_.size()) + 8) * unit;
}

double ProfileBound::direction_rounding(double b) const noexcept {
  return (16 * std::fabs(b) * largest_x_ + 32) * kUnit;
}

BoundNode ProfileBound::node(double b, double sse, double sum_rounding) const noexcept {
  BoundNode node;
  node.b = b;
  angles(node, sse, sum_rounding);
  // Within reach of the second-order bound its pass gives the rates too.
  if (b != 0 && std::fabs(b) * largest_x_ <= kTaylorReach) {
    add_taylor(node);
  } else {
    add_rates(node);
  }
  return node;
}

BoundNode ProfileBound::node(double b, double sse, double sum_rounding, const RateSpread& rates,
                             const SquareSum& g2) const noexcept {
  return node(b, sample_angles(b, sse, sum_rounding), rates, g2);
}

BoundNode ProfileBound::node(double b, const AngleRange& angles, const RateSpread& rates,
                             const SquareSum& g2) const noexcept {
  BoundNode node;
  node.b = b;
  node.theta_lo = angles.lo;
  node.theta_hi = angles.hi;
  node.k_min = rates.k_min;
  node.k_max = rates.k_max;
  node.v_min = rates.v_min;
  node.v_max = rates.v_max;
  node.g2 = g2;
  return node;
}

}  // namespace fit
