#include "fit/bound/profile_bound.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/numeric/elementary.h"
#include "fit/numeric/rounding.h"

namespace fit {

// ---------------------------------------------------------------------------------------------
// The first-order bounds: how far the direction u = g / |g| can turn over an interval of b, and
// over a tail.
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
// Two bounds of the speed over [b_l, b_r], of which the smaller is used (turn):
// - Without weights (a spread never exceeds half the range of the values):
//   |du/db| <= (max_i f_i^hi - min_i f_i^lo) / 2, f either family and f^lo, f^hi its bounds
//   over the interval, known from the smallest and largest value at each end (BoundNode).
// - With weights, where one point leads (towards b -> +-infinity the others' weights vanish while
//   their rates stay apart; weighted_turn): |g_i(b)| grows with |b| for every i, so on an
//   interval of one sign w_i(b) <= g_i(b_far)^2 / |g(b_near)|^2. And k(x) = h(b x) / b with
//   h(t) = t / (e^t - 1) falling (h' has the sign of e^t - 1 - t e^t <= 0) falls with x whatever
//   the sign of b, so the point that leads (the smallest x for b > 0, the largest for b < 0; n_l
//   points share it) has the largest rate for b > 0 and the smallest for b < 0: d/db ln|g_i /
//   g_lead| = k_i - k_lead keeps the sign that makes |g_i / g_lead| fall as |b| grows, and
//   w_i(b) <= (g_i / g_lead)^2 (b_near) / n_l. W_i is the least of 1 and these two; with m_i, r_i
//   the middle and half width of [f_i^lo, f_i^hi] and c the W-weighted mean of the m_i,
//   |du/db|^2 <= sum W_i (|m_i - c| + r_i)^2 <= 2 sum W_i ((m_i - c)^2 + r_i^2).
// The turn across the interval is at most A = (b_r - b_l) times the bound. theta then lies
// above max(theta_l - Omega (b - b_l), theta_r - Omega (b_r - b)) for Omega = A / (b_r - b_l),
// whose least value is (theta_l + theta_r - A) / 2 where |theta_l - theta_r| < A, else the
// smaller end; and below the mirror image (between).
//
// The tails (beyond). For b >= b_end > 0 the direction approaches its limit l: the indicator of
// the points at the most negative x (negated), or where no x is negative, of the points with
// x > 0. With g scaled by exp(-m), m the largest exponent -b x_i, g = l + d with every |d_i| <=
// exp(-b gap), gap the smallest of |x_min| and the distance from x_min to the next x (or the
// smallest positive x): so sin angle(u(b), l) <= sqrt(n / n_l) exp(-b gap), falling with b, and
// every direction beyond b_end lies within twice that angle of u(b_end). b < 0 is the mirror.
//
// Rounding. The rates k_i, v_i carry their own rounding bounds (rates_of here, RateSpread where
// the profile's pass gathers them); the sums of the weighted bound are widened by their
// rounding; every other step is rounded outwards by a few units in the last place.

namespace {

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
  r.d = -elementary::expm1(-r.a);
  r.grows = t < 0;
  if (r.grows) {
    r.k = -x / r.d;  // e^t - 1 = -d
  } else if (t <= 1) {
    r.k = x * (1 - r.d) / r.d;  // 1 - d = e^-t >= 0.37: no digits lost
  } else {
    r.k = x * elementary::exp(-t) / r.d;
  }
  r.dk = (10 + r.a) * kUnit * std::fabs(r.k) + kTinyWeight * std::fabs(x);
  if (r.a <= RateSpread::kSeriesEnd) {
    r.v = x * RateSpread::rate_series(t);
    r.dv = 8 * kUnit * std::fabs(x);
  } else {
    const double inverse = x / t;
    r.v = r.k - inverse;
    r.dv = r.dk + 4 * kUnit * (std::fabs(inverse) + std::fabs(r.v));
  }
  return r;
}

}  // namespace

void ProfileBound::add_rates(BoundNode& node) const noexcept {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double b = node.b;
  node.k_min = node.v_min = kInf;
  node.k_max = node.v_max = -kInf;
  // The largest exponent -b x_i, by which the |g_i| are scaled down for their sum.
  double shift = 0;
  for (const Point& p : points_) shift = std::max(shift, -b * (p.x * sx_));
  const double scale = elementary::exp(-shift);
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
    const double g = r.grows ? r.d * elementary::exp(r.a - shift) : r.d * scale;
    sum_g2 += g * g;
  }
  if (b != 0) node.g2 = {sum_g2, shift};
}

double ProfileBound::weighted_turn(const BoundNode& l, const BoundNode& r) const noexcept {
  const bool positive = l.b > 0;
  const BoundNode& near = positive ? l : r;
  // ln|g(b_near)|^2 rounded down: its terms err by their exponents' rounding and a few units.
  const double log_near =
      elementary::log(near.g2.sum) + 2 * near.g2.shift -
      (4 * std::fabs(near.b) * largest_x_ + 2 * n_ + 20) * kUnit;
  // The lead's ln|g(b_near)|: every other point's g falls behind it as |b| grows.
  const double lead_x = positive ? lead_x_plus_ : lead_x_minus_;
  const int same_x = positive ? same_x_plus_ : same_x_minus_;
  const Rates lead = rates_of(near.b, lead_x);
  const double log_lead = elementary::log(lead.d) + (lead.grows ? lead.a : 0) - (lead.a + 8) * kUnit;
  // Both families at once: [0] the rates k, [1] the rates v.
  double c0[2] = {0, 0};
  bool first = true;
  double s0 = 0, s1[2] = {0, 0}, s2[2] = {0, 0}, r2[2] = {0, 0};
  for (const Point& p : points_) {
    const double x = p.x * sx_;
    if (x == 0) continue;
    const Rates at_l = rates_of(l.b, x);
    const Rates at_r = rates_of(r.b, x);
    const double lo[2] = {at_r.k - at_r.dk, at_l.v - at_l.dv};
    const double hi[2] = {at_l.k + at_l.dk, at_r.v + at_r.dv};
    const Rates& at_far = positive ? at_r : at_l;
    const Rates& at_near = positive ? at_l : at_r;
    const double log_far =
        elementary::log(at_far.d) + (at_far.grows ? at_far.a : 0) + (at_far.a + 8) * kUnit;
    const double log_self =
        elementary::log(at_near.d) + (at_near.grows ? at_near.a : 0) + (at_near.a + 8) * kUnit;
    const double by_growth = up(elementary::exp(2 * log_far - log_near), 8);
    const double by_lead = up(elementary::exp(2 * (log_self - log_lead)) / same_x, 8);
    const double w = std::max(kTinyWeight, std::min({1.0, by_growth, by_lead}));
    s0 += w;
    for (int f = 0; f < 2; ++f) {
      const double middle = lo[f] + (hi[f] - lo[f]) / 2;
      if (first) c0[f] = middle;
      const double d = middle - c0[f];
      const double half =
          up((hi[f] - lo[f]) / 2, 2) + 2 * kUnit * (std::fabs(middle) + std::fabs(d));
      s1[f] += w * d;
      s2[f] += w * d * d;
      r2[f] += w * half * half;
    }
    first = false;
  }
  if (!(s0 > 0)) return std::numeric_limits<double>::infinity();
  const double n = static_cast<double>(n_);
  double speed = std::numeric_limits<double>::infinity();
  for (int f = 0; f < 2; ++f) {
    const double spread = std::max(0.0, s2[f] - s1[f] * (s1[f] / s0)) + 2 * (n + 4) * kUnit * s2[f];
    const double square = up(2 * (spread + up(r2[f], n + 4)), 8);
    speed = std::min(speed, up(std::sqrt(square), 2));
  }
  return speed;
}

double ProfileBound::turn(const BoundNode& l, const BoundNode& r,
                          TurnBound which) const noexcept {
  const double width = up(r.b - l.b, 1);
  double speed = (r.v_max - l.v_min) / 2;
  const bool one_sign = (l.b > 0 && r.b > 0) || (l.b < 0 && r.b < 0);
  if (one_sign) speed = std::min(speed, (l.k_max - r.k_min) / 2);
  double turn = up(width * up(speed, 2), 2);
  if (which == TurnBound::kWeighted && one_sign && turn > 0) {
    turn = std::min(turn, up(width * weighted_turn(l, r), 2));
  }
  return std::isfinite(turn) ? turn : std::numeric_limits<double>::infinity();
}

AngleRange ProfileBound::between(const BoundNode& l, const BoundNode& r,
                                 TurnBound which) const noexcept {
  const double turn = this->turn(l, r, which);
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
  const double sine = up(std::sqrt(static_cast<double>(n_) / leads) * elementary::exp(-exponent),
                         16 + 2 * exponent);
  if (!(sine < 1)) return range;
  const double angle = up(2 * elementary::asin(sine), 8);  // the arc sine within 2.5 ulp
  range.lo = std::max(0.0, end.theta_lo - angle);
  range.hi = std::min(kHalfPi, end.theta_hi + angle);
  return range;
}

}  // namespace fit
