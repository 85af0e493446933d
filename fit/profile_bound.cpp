#include "fit/profile_bound.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fit {

// ---------------------------------------------------------------------------------------------
// The argument.
//
// Write g(b) for the vector g_i = 1 - exp(-b x_i) and u(b) = g / |g| for its direction (at b = 0
// the limit, the direction of x). S(b) = |y|^2 sin^2 theta(b), theta in [0, pi/2] the angle
// between the line of y and the line of u. Angles between lines obey the triangle inequality,
// so |theta(b) - theta(b')| <= angle(u(b), u(b')) <= the length of the path of u from b to b',
// the integral of its speed |du/db|.
//
// The speed. dg_i/db = x_i exp(-b x_i) = k_i g_i with k_i = x_i / (exp(b x_i) - 1). The part of
// dg/db along g does not turn u, so |du/db|^2 = sum w_i (k_i - kbar)^2, w_i = g_i^2 / |g|^2 and
// kbar = sum w_i k_i: the weighted spread of the k_i. For any number c the spread is at most
// sum w_i (k_i - c)^2, and it does not change when every k_i is shifted alike, so v_i = k_i - 1/b
// gives the same spread and is finite at b = 0 (v_i -> -x_i / 2).
//
// Monotone: dk_i/db = -x_i^2 e^t / (e^t - 1)^2 < 0 and dv_i/db = (1 - (t/2)^2 / sinh^2(t/2)) / b^2
// >= 0 (t = b x_i, |sinh s| >= |s|). So over an interval [b_l, b_r] every k_i lies between
// k_i(b_r) and k_i(b_l), every v_i between v_i(b_l) and v_i(b_r): the values at the two ends
// bound them everywhere between, which no argument from samples alone gives.
//
// Two bounds of the speed over [b_l, b_r], of which the smaller is used:
// - Without weights (a spread never exceeds half the range of the values):
//   |du/db| <= (max_i f_i^hi - min_i f_i^lo) / 2, f either family and f^lo, f^hi its bounds
//   over the interval, known from the smallest and largest value at each end (BoundNode).
// - With weights, where one point leads (towards b -> +-infinity the others' weights vanish while
//   their rates stay apart): |g_i(b)| grows with |b| for every i, so on an interval of one sign
//   w_i(b) <= W_i = min(1, g_i(b_far)^2 / |g(b_near)|^2), and with m_i, r_i the middle and half
//   width of [f_i^lo, f_i^hi] and c the W-weighted mean of the m_i,
//   |du/db|^2 <= sum W_i (|m_i - c| + r_i)^2 <= 2 sum W_i ((m_i - c)^2 + r_i^2).
// The turn across the interval is at most A = (b_r - b_l) times the bound. theta then lies
// above max(theta_l - Omega (b - b_l), theta_r - Omega (b_r - b)) for Omega = A / (b_r - b_l),
// whose least value is (theta_l + theta_r - A) / 2 where |theta_l - theta_r| < A, else the
// smaller end; and below the mirror image.
//
// The tails. For b >= b_end > 0 the direction approaches its limit l: the indicator of the
// points at the most negative x (negated), or where no x is negative, of the points with x > 0.
// With g scaled by exp(-m), m the largest exponent -b x_i, g = l + d with every |d_i| <=
// exp(-b gap), gap the smallest of |x_min| and the distance from x_min to the next x (or the
// smallest positive x): so sin angle(u(b), l) <= sqrt(n / n_l) exp(-b gap), falling with b, and
// every direction beyond b_end lies within twice that angle of u(b_end). b < 0 is the mirror.
//
// Rounding. theta at a sample comes from a computed S: the sums err by at most a relative
// (4n + 8) eps of sum(y^2) (eps of the precision of the sums), and the computed g_i by at most a
// relative (16 |b| max|x| + 32) 2^-53 each (exponentials within 2 units in the last place; the
// exponent b x_i is rounded, which matters only where it is large), which turns g by at most that
// angle. The rates k_i, v_i carry their own rounding bounds; the sums of the weighted bound are
// widened by their rounding; every other step is rounded outwards by a few units in the last
// place.

namespace {

constexpr double kUnit = 0x1p-53;  // unit roundoff of double
constexpr double kHalfPi = 1.5707963267948966;
// A weight below this is an underflow: the true one is smaller still.
constexpr double kTinyWeight = 1e-300;
// The series of 1/(e^t - 1) - 1/t is used for |t| up to kSeriesEnd, where its first left-out
// term (5.3e-10 |t|^11) is below 1.3e-16.
constexpr double kSeriesEnd = 0.25;

double down(double v, double ulps) { return v - std::fabs(v) * ulps * kUnit; }
double up(double v, double ulps) { return v + std::fabs(v) * ulps * kUnit; }

// 1/(e^t - 1) - 1/t for small |t|: sum of B_n t^(n-1) / n! from n = 2.
double rate_series(double t) {
  const double t2 = t * t;
  return -0.5 + t * (1.0 / 12 +
                     t2 * (-1.0 / 720 + t2 * (1.0 / 30240 + t2 * (-1.0 / 1209600 +
                                                                   t2 * (1.0 / 47900160)))));
}

// The rates of one point at b != 0, x != 0, with bounds of their rounding, and ln|g|.
struct Rates {
  double k = 0, dk = 0;  // x / (e^t - 1)
  double v = 0, dv = 0;  // k - 1/b
  double d = 0;          // 1 - exp(-|t|), in (0, 1]
  double a = 0;          // |t|
  bool grows = false;    // t < 0: |g| = exp(|t|) d
};

Rates rates_of(double b, double x) {
  Rates r;
  const double t = b * x;
  r.a = std::fabs(t);
  r.d = -std::expm1(-r.a);
  r.grows = t < 0;
  if (r.grows) {
    r.k = -x / r.d;  // e^t - 1 = -d
  } else if (t <= 1) {
    r.k = x * (1 - r.d) / r.d;  // 1 - d = e^-t >= 0.37: no digits lost
  } else {
    r.k = x * std::exp(-t) / r.d;
  }
  r.dk = (10 + r.a) * kUnit * std::fabs(r.k) + kTinyWeight * std::fabs(x);
  if (r.a <= kSeriesEnd) {
    r.v = x * rate_series(t);
    r.dv = 8 * kUnit * std::fabs(x);
  } else {
    const double inverse = x / t;
    r.v = r.k - inverse;
    r.dv = r.dk + 4 * kUnit * (std::fabs(inverse) + std::fabs(r.v));
  }
  return r;
}

}  // namespace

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
  (void)sy_;
}

double ProfileBound::sum_rounding(double unit) const noexcept {
  return (4.0 * static_cast<double>(points_.size()) + 8) * unit;
}

double ProfileBound::direction_rounding(double b) const noexcept {
  return (16 * std::fabs(b) * largest_x_ + 32) * kUnit;
}

double ProfileBound::angle_below(double sse, double sum_rounding, double b) const noexcept {
  const double ratio = down((sse - sum_rounding * sum_y2_) / sum_y2_, 4);
  const double theta = down(std::asin(std::sqrt(std::clamp(ratio, 0.0, 1.0))), 4);
  return std::max(0.0, theta - direction_rounding(b));
}

double ProfileBound::angle_above(double sse, double sum_rounding, double b) const noexcept {
  const double ratio = up((sse + sum_rounding * sum_y2_) / sum_y2_, 4);
  const double theta = up(std::asin(std::sqrt(std::clamp(ratio, 0.0, 1.0))), 4);
  return std::min(kHalfPi, theta + direction_rounding(b));
}

BoundNode ProfileBound::node(double b, double sse, double sum_rounding) const noexcept {
  BoundNode node;
  node.b = b;
  node.theta_lo = angle_below(sse, sum_rounding, b);
  node.theta_hi = angle_above(sse, sum_rounding, b);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  node.k_min = node.v_min = kInf;
  node.k_max = node.v_max = -kInf;
  // The largest exponent -b x_i, by which the |g_i| are scaled down for their sum.
  double shift = 0;
  for (const Point& p : points_) shift = std::max(shift, -b * (p.x * sx_));
  const double scale = std::exp(-shift);
  double sum_g2 = 0;
  for (const Point& p : points_) {
    const double x = p.x * sx_;
    if (x == 0) continue;
    if (b == 0) {
      node.v_min = std::min(node.v_min, -x / 2);
      node.v_max = std::max(node.v_max, -x / 2);
      continue;
    }
    const Rates r = rates_of(b, x);
    node.k_min = std::min(node.k_min, r.k - r.dk);
    node.k_max = std::max(node.k_max, r.k + r.dk);
    node.v_min = std::min(node.v_min, r.v - r.dv);
    node.v_max = std::max(node.v_max, r.v + r.dv);
    const double g = r.grows ? r.d * std::exp(r.a - shift) : r.d * scale;
    sum_g2 += g * g;
  }
  node.log_g2 = b == 0 ? -kInf : std::log(sum_g2) + 2 * shift;
  return node;
}

double ProfileBound::weighted_turn(const BoundNode& l, const BoundNode& r,
                                   bool k_family) const noexcept {
  const bool positive = l.b > 0;
  const BoundNode& near = positive ? l : r;
  const double far_b = positive ? r.b : l.b;
  // ln|g(b_near)|^2 rounded down: its terms err by their exponents' rounding and a few units.
  const double log_near =
      near.log_g2 - (4 * std::fabs(near.b) * largest_x_ + 2 * n_ + 20) * kUnit;
  double c0 = 0;
  bool first = true;
  double s0 = 0, s1 = 0, s2 = 0, r2 = 0;
  for (const Point& p : points_) {
    const double x = p.x * sx_;
    if (x == 0) continue;
    const Rates at_l = rates_of(l.b, x);
    const Rates at_r = rates_of(r.b, x);
    double lo = 0, hi = 0;
    if (k_family) {
      lo = at_r.k - at_r.dk;
      hi = at_l.k + at_l.dk;
    } else {
      lo = at_l.v - at_l.dv;
      hi = at_r.v + at_r.dv;
    }
    const Rates& at_far = positive ? at_r : at_l;
    const double log_far =
        std::log(at_far.d) + (at_far.grows ? at_far.a : 0) + (at_far.a + 8) * kUnit;
    const double w = std::max(kTinyWeight, std::min(1.0, up(std::exp(2 * log_far - log_near), 8)));
    const double middle = lo + (hi - lo) / 2;
    if (first) {
      c0 = middle;
      first = false;
    }
    const double d = middle - c0;
    const double half = up((hi - lo) / 2, 2) + 2 * kUnit * (std::fabs(middle) + std::fabs(d));
    s0 += w;
    s1 += w * d;
    s2 += w * d * d;
    r2 += w * half * half;
  }
  (void)far_b;
  if (!(s0 > 0)) return std::numeric_limits<double>::infinity();
  const double n = static_cast<double>(n_);
  const double spread = std::max(0.0, s2 - s1 * (s1 / s0)) + 2 * (n + 4) * kUnit * s2;
  const double square = up(2 * (spread + up(r2, n + 4)), 8);
  return up(std::sqrt(square), 2);
}

double ProfileBound::turn(const BoundNode& l, const BoundNode& r, bool weighted) const noexcept {
  const double width = up(r.b - l.b, 1);
  double speed = (r.v_max - l.v_min) / 2;
  const bool one_sign = (l.b > 0 && r.b > 0) || (l.b < 0 && r.b < 0);
  if (one_sign) speed = std::min(speed, (l.k_max - r.k_min) / 2);
  double turn = up(width * up(speed, 2), 2);
  if (weighted && one_sign && turn > 0) {
    for (bool k_family : {false, true}) {
      turn = std::min(turn, up(width * weighted_turn(l, r, k_family), 2));
    }
  }
  return std::isfinite(turn) ? turn : std::numeric_limits<double>::infinity();
}

AngleRange ProfileBound::between(const BoundNode& l, const BoundNode& r,
                                 bool weighted) const noexcept {
  const double turn = this->turn(l, r, weighted);
  AngleRange range{0, kHalfPi};
  if (!std::isfinite(turn)) return range;
  auto lowest = [turn](double a, double b) {
    return std::fabs(a - b) >= turn ? std::min(a, b) : (a + b - turn) / 2;
  };
  auto highest = [turn](double a, double b) {
    return std::fabs(a - b) >= turn ? std::max(a, b) : (a + b + turn) / 2;
  };
  range.lo = std::max(0.0, down(lowest(l.theta_lo, r.theta_lo), 4));
  range.hi = std::min(kHalfPi, up(highest(l.theta_hi, r.theta_hi), 4));
  return range;
}

AngleRange ProfileBound::beyond(const BoundNode& end) const noexcept {
  const bool plus = end.b > 0;
  const double gap = plus ? lead_gap_plus_ : lead_gap_minus_;
  const int leads = plus ? lead_count_plus_ : lead_count_minus_;
  AngleRange range{0, kHalfPi};
  if (leads <= 0 || !(gap > 0)) return range;
  const double exponent = std::fabs(end.b) * gap;
  const double sine = up(std::sqrt(static_cast<double>(n_) / leads) * std::exp(-exponent),
                         16 + 2 * exponent);
  if (!(sine < 1)) return range;
  const double angle = up(2 * std::asin(sine), 4);
  range.lo = std::max(0.0, end.theta_lo - angle);
  range.hi = std::min(kHalfPi, end.theta_hi + angle);
  return range;
}

}  // namespace fit
