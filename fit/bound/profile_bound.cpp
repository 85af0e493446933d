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
  scale_x_plus_ = x_min;
  scale_x_minus_ = x_max;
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
// most a relative (16 |b| max|x| + 32) 2^-53 (the exponentials' rounding as
// Profile::exponential_rounding derives it; the exponent b x_i is rounded, which matters only
// where it is large), which turns the direction of g by at most that angle. On a side of b where no exponent -b x grows (every b x >= 0: b > 0
// with no x below 0, or the mirror) g is not scaled (the profile's shift is 0) and the
// exponent's rounding is harmless however large b x: for t = b x < 0.5, g = -expm1(-t) errs by
// the 4 units of expm1 and 1.3 of its rounded argument; for t >= 0.5, exp(-t) errs by a relative
// (1.01 t + 4) units and g = 1 - exp(-t) by ((1.01 t + 4) e^-t / (1 - e^-t) + 1) units of itself,
// at most 7.9 (at t = 0.5; it falls with t). There 32 units bound it whatever b.
double ProfileBound::sum_rounding(double unit) const noexcept {
  return (4.0 * static_cast<double>(points_.size()) + 8) * unit;
}

// The double-double sums' unit roundoff is a few times 2^-106; 2^-100 is taken. Rounded to
// double, the sum of squares errs by at most 2^-53 of itself: sse / sum(y^2) of sum(y^2), the
// quotient within 2 units, taken up by 4 (a node's sse is the double of its double-double sum,
// within one unit of it).
double ProfileBound::double_double_sum_rounding(double sse) const noexcept {
  return sum_rounding(0x1p-100) + up(0x1p-53 * (std::fabs(sse) / sum_y2_), 4);
}

double ProfileBound::direction_rounding(double b) const noexcept {
  const bool grows = b > 0 ? scale_x_plus_ < 0 : scale_x_minus_ > 0;
  return ((grows ? 16 * std::fabs(b) * largest_x_ : 0) + 32) * kUnit;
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
