#include "fit/bound/profile_bound.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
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

// ln d of a rate's d = 1 - exp(-|t|): 0 where d is 1 to the last bit (|t| beyond 37), as the
// logarithm gives it there, without its cost: far out, most points of a large block have it.
double log_of_distance(double d) { return d == 1 ? 0 : elementary::log(d); }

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

namespace {

// ln|g| of a point from its rates, moved down (`side` -1) or up (+1) by its rounding: d within a
// few units and the exponent |t| by its own rounding (a + 8 units), and the logarithm of d by
// 1.65 ulp of its result, at most 3.3 |ln d| units (numeric/elementary.h), 4 |ln d| with the
// rounding of that term itself.
double log_rounded(const Rates& r, int side) {
  const double log_d = log_of_distance(r.d);
  return log_d + (r.grows ? r.a : 0) + side * (r.a + 8 + 4 * std::fabs(log_d)) * kUnit;
}

// What the weighted pass takes of one point at one end of an interval: the bounds of its rates
// there, ln|g| rounded up, and its weight's bound from the lead (used where the end is the near
// one). None of it depends on the other end, so a sample's values serve every interval it ends.
struct PointTerms {
  double x = 0;                // the scaled x they were computed for
  unsigned long long tag = 0;  // the memo entry's tag when they were (0: never)
  double k_lo = 0, k_hi = 0, v_lo = 0, v_hi = 0;
  double log_g = 0;
  double by_lead = 0;
};

PointTerms point_terms(double b, double x, double log_lead, int same_x) {
  const Rates r = rates_of(b, x);
  PointTerms t;
  t.x = x;
  t.k_lo = r.k - r.dk;
  t.k_hi = r.k + r.dk;
  t.v_lo = r.v - r.dv;
  t.v_hi = r.v + r.dv;
  t.log_g = log_rounded(r, 1);
  // A point so far behind the lead that its bound by the lead underflows (the exponential of
  // anything below -746 is 0) has the least weight whatever its bound by growth.
  const double lead_exponent = 2 * (t.log_g - log_lead);
  t.by_lead = lead_exponent < -750 ? 0 : up(elementary::exp(lead_exponent) / same_x, 8);
  return t;
}

// The terms of the samples the walks used last, point by point: a walk halves an interval and
// then examines the two halves, each of which shares an end with it, so most ends come back
// within a few calls. Each entry holds the terms of one b and lead, under a tag of its own; a
// point's terms count only where they carry the entry's tag and were computed for the same x, so
// an entry never serves a block it was not computed for. The storage is fixed (kept from one fit
// to the next, without initial contents): a block of more than kMaxPoints points takes its terms
// afresh at every call.
class TermsMemo {
 public:
  static constexpr int kSamples = 4;
  static constexpr std::size_t kMaxPoints = 4096;

  struct Entry {
    double b = 0, lead_x = 0;
    int same_x = 0;
    unsigned long long tag = 0;  // 0: holds nothing
    unsigned long long used = 0;
    std::array<PointTerms, kMaxPoints> terms;
  };

  // The entry of b for `count` points, or nullptr for more points than it holds.
  Entry* at(double b, double lead_x, int same_x, std::size_t count) noexcept {
    if (count > kMaxPoints) return nullptr;
    ++clock_;
    Entry* oldest = &entries_[0];
    for (Entry& e : entries_) {
      if (e.tag != 0 && e.b == b && e.lead_x == lead_x && e.same_x == same_x) {
        e.used = clock_;
        return &e;
      }
      if (e.used < oldest->used) oldest = &e;
    }
    oldest->b = b;
    oldest->lead_x = lead_x;
    oldest->same_x = same_x;
    oldest->tag = ++tags_;  // the terms it held before no longer count
    oldest->used = clock_;
    return oldest;
  }

 private:
  std::array<Entry, kSamples> entries_;
  unsigned long long clock_ = 0;
  unsigned long long tags_ = 0;
};

// Point i's terms at b: from the memo's entry where it holds them for this x, else computed (and
// kept there where there is an entry). `scratch` holds them where there is none.
const PointTerms& terms_of(TermsMemo::Entry* entry, std::size_t i, double b, double x,
                           double log_lead, int same_x, PointTerms& scratch) {
  if (entry == nullptr) return scratch = point_terms(b, x, log_lead, same_x);
  PointTerms& kept = entry->terms[i];
  if (!(kept.tag == entry->tag && kept.x == x)) {
    kept = point_terms(b, x, log_lead, same_x);
    kept.tag = entry->tag;
  }
  return kept;
}

}  // namespace

double ProfileBound::weighted_turn(const BoundNode& l, const BoundNode& r) const noexcept {
  const bool positive = l.b > 0;
  const BoundNode& near = positive ? l : r;
  const BoundNode& far = positive ? r : l;
  // ln|g(b_near)|^2 rounded down: its terms err by their exponents' rounding and a few units,
  // and the logarithm by 1.65 ulp of its result, at most 3.3 |ln v| units (numeric/elementary.h),
  // 4 |ln v| with the rounding of that term itself.
  const double log_sum = elementary::log(near.g2.sum);
  const double log_near = log_sum + 2 * near.g2.shift -
                          (4 * std::fabs(near.b) * largest_x_ + 2 * n_ + 20 +
                           4 * std::fabs(log_sum)) * kUnit;
  // The lead's ln|g|: every other point's g falls behind it as |b| grows. The far end's is that
  // of its own b, for its terms (whose weight from the lead this pass does not use).
  const double lead_x = positive ? lead_x_plus_ : lead_x_minus_;
  const int same_x = positive ? same_x_plus_ : same_x_minus_;
  auto log_lead_at = [lead_x](double b) { return log_rounded(rates_of(b, lead_x), -1); };
  const double log_lead_near = log_lead_at(near.b);
  const double log_lead_far = log_lead_at(far.b);
  thread_local TermsMemo memo;
  TermsMemo::Entry* near_memo = memo.at(near.b, lead_x, same_x, points_.size());
  TermsMemo::Entry* far_memo = memo.at(far.b, lead_x, same_x, points_.size());
  PointTerms near_scratch, far_scratch;
  // Both families at once: [0] the rates k, [1] the rates v.
  double c0[2] = {0, 0};
  bool first = true;
  double s0 = 0, s1[2] = {0, 0}, s2[2] = {0, 0}, r2[2] = {0, 0};
  for (std::size_t i = 0; i < points_.size(); ++i) {
    const double x = points_[i].x * sx_;
    if (x == 0) continue;
    const PointTerms& at_near =
        terms_of(near_memo, i, near.b, x, log_lead_near, same_x, near_scratch);
    const PointTerms& at_far = terms_of(far_memo, i, far.b, x, log_lead_far, same_x, far_scratch);
    const PointTerms& at_l = positive ? at_near : at_far;
    const PointTerms& at_r = positive ? at_far : at_near;
    const double lo[2] = {at_r.k_lo, at_l.v_lo};
    const double hi[2] = {at_l.k_hi, at_r.v_hi};
    const double by_growth = up(elementary::exp(2 * at_far.log_g - log_near), 8);
    const double w = std::max(kTinyWeight, std::min({1.0, by_growth, at_near.by_lead}));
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
