#include "fit/bound/profile_bound.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/numeric/elementary.h"
#include "fit/numeric/rounding.h"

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
//   w_i(b) <= g_i(b_far)^2 / |g(b_near)|^2. And k(x) = h(b x) / b with h(t) = t / (e^t - 1)
//   falling (h' has the sign of e^t - 1 - t e^t <= 0) falls with x whatever the sign of b, so
//   the point that leads (the smallest x for b > 0, the largest for b < 0; n_l points share it)
//   has the largest rate for b > 0 and the smallest for b < 0: d/db ln|g_i / g_lead| = k_i -
//   k_lead keeps the sign that makes |g_i / g_lead| fall as |b| grows, and w_i(b) <=
//   (g_i / g_lead)^2 (b_near) / n_l. W_i is the least of 1 and these two; with m_i, r_i the
//   middle and half width of [f_i^lo, f_i^hi] and c the W-weighted mean of the m_i,
//   |du/db|^2 <= sum W_i (|m_i - c| + r_i)^2 <= 2 sum W_i ((m_i - c)^2 + r_i^2).
// The turn across the interval is at most A = (b_r - b_l) times the bound. theta then lies
// above max(theta_l - Omega (b - b_l), theta_r - Omega (b_r - b)) for Omega = A / (b_r - b_l),
// whose least value is (theta_l + theta_r - A) / 2 where |theta_l - theta_r| < A, else the
// smaller end; and below the mirror image.
//
// Second order. Near the lowest value theta hardly moves while the direction still turns, so
// a bound from the turn alone needs intervals as narrow as the tolerance over the turning speed.
// There S itself is bounded: with a = N/D the best a, r = y - a g the residuals and N = y.g,
// D = g.g, dS/db = -2 a (r.g') and d2S/db2 = -2 a' (r.g') + 2 a a' (g.g') + 2 a^2 (g'.g') -
// 2 a (r.g''), a' = (r.g' - a g.g') / D. Each of the seven sums (y.g, g.g, y.g', g.g', g'.g',
// y.g'', g.g'') changes no faster than the sum of its terms' derivatives, bounded by the
// largest |g|, |g'|, |g''|, |g'''| of each point at the two ends (each is x^k exp(-b x) up to
// sign and 1, monotone in b); so each sum over the interval lies within that rate times the
// width of its value at either end, and interval arithmetic on the formula bounds d2S/db2 below
// by c. That bound's width grows with the interval's, and the formula's cancellations magnify
// it; so the bound also carries the curvature at each end (computed from the ends' own
// sums) across the interval by a bound of the third derivative, d3S/db3 = -6 a' N'' + 6 a'^2 D'
// + 6 a a' D'' - 2 a N''' + a^2 D''' (N = y.g, D = g.g and their derivatives; the three further
// sums y.g''', g'.g'', g.g''' bounded over the interval as the others are, with |g''''| =
// x^4 exp(-b x)): d2S/db2 >= max(c_l + t_lo s, c_r - t_hi (w - s)) by the mean value theorem,
// whose error falls with the square of the width; c is the larger of the two bounds.
// S(b_l + s) >= S(b_l) + S'(b_l) s + c s^2 / 2 and the same from b_r; the least over the
// interval of the larger of the two parabolas bounds S there. Evaluated unscaled, so only where
// every |b x| <= 30.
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

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kSeriesEnd = RateSpread::kSeriesEnd;
// Up to this sin^2 of an angle its upper bound at a sample comes from the lower one's arc sine.
constexpr double kMidRatioEnd = 0.75;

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
  if (r.a <= kSeriesEnd) {
    r.v = x * RateSpread::rate_series(t);
    r.dv = 8 * kUnit * std::fabs(x);
  } else {
    const double inverse = x / t;
    r.v = r.k - inverse;
    r.dv = r.dk + 4 * kUnit * (std::fabs(inverse) + std::fabs(r.v));
  }
  return r;
}

// Intervals [lo, hi] with outward rounding, for the second-order bound.
struct Span {
  double lo = 0, hi = 0;
};

Span operator+(Span a, Span b) { return {down(a.lo + b.lo, 1), up(a.hi + b.hi, 1)}; }
Span operator-(Span a, Span b) { return {down(a.lo - b.hi, 1), up(a.hi - b.lo, 1)}; }
Span operator*(Span a, Span b) {
  const double p[4] = {a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi};
  return {down(std::min({p[0], p[1], p[2], p[3]}), 2), up(std::max({p[0], p[1], p[2], p[3]}), 2)};
}
Span scaled(double k, Span a) { return Span{k, k} * a; }
Span square(Span a) {
  if (a.lo <= 0 && a.hi >= 0) return {0, up(std::max(a.lo * a.lo, a.hi * a.hi), 2)};
  Span s = a * a;
  s.lo = std::max(0.0, s.lo);
  return s;
}
// a / b for b > 0; everything where b may be 0.
Span divide(Span a, Span b) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (!(b.lo > 0)) return {-kInf, kInf};
  return a * Span{down(1 / b.hi, 2), up(1 / b.lo, 2)};
}

// g = 1 - exp(-b x) and its first three derivatives in b at one point and one b, with the
// relative rounding of each.
struct Curve {
  double g = 0, g1 = 0, g2 = 0, g3 = 0;
  double rounding = 0;
  double e = 0, t = 0;  // exp(-t), t = b x
};

Curve curve_at(double b, double x) {
  const double t = b * x;
  const double em1 = elementary::expm1(-t);
  const double e = 1 + em1;
  const double a = std::fabs(t);
  // expm1 within 2 units, the rounding of t and of 1 + em1: near 0 g keeps its relative
  // accuracy; further out the exponent's rounding, a relative |t| eps, dominates (and g's error,
  // relative to e, is at most 2.6 times that relative to g for |t| >= 0.5).
  const double rounding = a < 0.5 ? 6 * kUnit : (3 * a + 12) * kUnit;
  return {-em1, x * e, -x * x * e, x * x * x * e, rounding, e, t};
}

// The seven sums S and its derivatives are made of, at one b: N = y.g, D = g.g, N1 = y.g',
// D1 = g.g', G11 = g'.g', N2 = y.g'', D2 = g.g''; each with the bound of its rounding.
struct PointSums {
  double v[7] = {};
  double err[7] = {};
  void add(double y, const Curve& c, double sum_rounding) {
    const double terms[7] = {y * c.g,      c.g * c.g, y * c.g1,  c.g * c.g1,
                             c.g1 * c.g1, y * c.g2,  c.g * c.g2};
    for (int i = 0; i < 7; ++i) {
      v[i] += terms[i];
      err[i] += std::fabs(terms[i]) * (3 * c.rounding + sum_rounding);
    }
  }
};

// One point's magnitudes for the second-order bound: |y| = ay, h0 = |g|, hk = |g^(k)| (g'''' =
// -x^4 exp(-b x) = x g'''), each rounded up by the curve's rounding.
void add_magnitudes(BoundNode::Taylor::Magnitudes& m, double ay, double x, const Curve& c) {
  const double rel = 1 + 3 * c.rounding;
  const double h[4] = {std::fabs(c.g1) * rel, std::fabs(c.g2) * rel, std::fabs(c.g3) * rel,
                       std::fabs(x * c.g3) * up(rel, 2)};
  const double h0 = std::fabs(c.g) * rel;
  for (int k = 0; k < 4; ++k) {
    m.y_h[k] += ay * h[k];
    m.g_h[k] += h0 * h[k];
    m.h1_h[k] += h[0] * h[k];
  }
  m.h2_h2 += h[1] * h[1];
}

// The sums as intervals, and S's first two derivatives in b from them.
struct Sums {
  Span n, d, n1, d1, g11, n2, d2;
  explicit Sums(const Span (&s)[7])
      : n(s[0]), d(s[1]), n1(s[2]), d1(s[3]), g11(s[4]), n2(s[5]), d2(s[6]) {}
  // dS/db = -2 a (r . g'), a = N/D the best a and r = y - a g the residuals.
  Span slope() const {
    const Span a = divide(n, d);
    return scaled(-2, a * (n1 - a * d1));
  }
  // d2S/db2 = -2 a' (r . g') + 2 a a' (g . g') + 2 a^2 (g' . g') - 2 a (r . g''), with
  // a' = (r . g' - a g . g') / D.
  Span curvature() const {
    const Span a = divide(n, d);
    const Span rg1 = n1 - a * d1;
    const Span rg2 = n2 - a * d2;
    const Span a1 = divide(rg1 - a * d1, d);
    return scaled(-2, a1 * rg1) + scaled(2, a * a1 * d1) + scaled(2, square(a) * g11) -
           scaled(2, a * rg2);
  }
  // d3S/db3 = -6 a' N'' + 6 a'^2 D' + 6 a a' D'' - 2 a N''' + a^2 D''', with N'' = y.g'',
  // N''' = y.g''' (`n3`), D' = 2 g.g', D'' = 2 (g'.g' + g.g''), D''' = 2 (3 g'.g'' + g.g''')
  // (`e12`, `d3`).
  Span third(Span n3, Span e12, Span d3) const {
    const Span a = divide(n, d);
    const Span a1 = divide(n1 - scaled(2, a * d1), d);
    const Span dd1 = scaled(2, d1);
    const Span dd2 = scaled(2, g11 + d2);
    const Span dd3 = scaled(2, scaled(3, e12) + d3);
    return scaled(-6, a1 * n2) + scaled(6, square(a1) * dd1) + scaled(6, a * a1 * dd2) -
           scaled(2, a * n3) + square(a) * dd3;
  }
};

// The seven sums of one node as intervals, each widened by the bound of its rounding.
void enclose(const BoundNode::Taylor& t, Span (&s)[7]) {
  for (int i = 0; i < 7; ++i) s[i] = {down(t.v[i] - t.err[i], 2), up(t.v[i] + t.err[i], 2)};
}

// The least over s in [0, w] of the curvature bound max(c_l + t_lo s, c_r - t_hi (w - s)):
// the curvature at either end, carried across the interval by the bounds [t_lo, t_hi] of the
// third derivative (mean value theorem). The larger of two lines is least at an end of [0, w]
// or where they meet.
double carried_curvature(double c_l, double c_r, Span third, double w) {
  auto at = [&](double s) {
    return std::max(down(c_l + down(third.lo * s, 1), 2), down(c_r - up(third.hi * (w - s), 1), 2));
  };
  double least = std::min(at(0), at(w));
  const double slope = third.hi - third.lo;  // of the second line less the first
  if (slope > 0) {
    const double meet = (c_l - c_r + third.hi * w) / slope;
    if (meet > 0 && meet < w) least = std::min(least, at(meet));
  }
  return std::isfinite(least) ? least : -std::numeric_limits<double>::infinity();
}

// The exponents up to which the second-order bound evaluates g unscaled.
constexpr double kTaylorReach = 30;

// The least over s in [0, w] of max(q_l(s), q_r(s)), q_l(s) = s_l + d_l s + c s^2 / 2 and
// q_r(s) = s_r + d_r (w - s) + c (w - s)^2 / 2, both lower bounds of S at b_l + s: the two
// differ by a linear function of s, so [0, w] splits at one point into a part where q_l is the
// larger and one where q_r is, and on each the least of a parabola lies at an end or its vertex.
// Rounded down by the rounding of the evaluation.
double two_sided_floor(double s_l, double d_l, double s_r, double d_r, double c, double w) {
  auto q_l = [&](double s) { return s_l + d_l * s + c * s * s / 2; };
  auto q_r = [&](double s) { return s_r + d_r * (w - s) + c * (w - s) * (w - s) / 2; };
  // q_l - q_r = (s_l - s_r - d_r w - c w^2 / 2) + (d_l + d_r + c w) s
  const double constant = s_l - s_r - d_r * w - c * w * w / 2;
  const double slope = d_l + d_r + c * w;
  double cut = slope != 0 ? -constant / slope : -1;
  if (!(cut > 0 && cut < w)) cut = -1;
  auto least_on = [&](double from, double to) {
    const double middle = from + (to - from) / 2;
    const bool left = q_l(middle) >= q_r(middle);
    auto q = [&](double s) { return left ? q_l(s) : q_r(s); };
    double least = std::min(q(from), q(to));
    if (c > 0) {
      const double vertex = left ? -d_l / c : w + d_r / c;
      if (vertex > from && vertex < to) least = std::min(least, q(vertex));
    }
    return least;
  };
  const double least = cut < 0 ? least_on(0, w) : std::min(least_on(0, cut), least_on(cut, w));
  const double size = std::max(std::fabs(s_l), std::fabs(s_r)) +
                      (std::fabs(d_l) + std::fabs(d_r)) * w + std::fabs(c) * w * w;
  return least - 16 * kUnit * size;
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
  (void)sy_;
}

double ProfileBound::sum_rounding(double unit) const noexcept {
  return (4.0 * static_cast<double>(points_.size()) + 8) * unit;
}

double ProfileBound::direction_rounding(double b) const noexcept {
  return (16 * std::fabs(b) * largest_x_ + 32) * kUnit;
}

double ProfileBound::bare_angle_below(double sse, double sum_rounding) const noexcept {
  // The square root rounded down (it is within half an ulp), the arc sine too (within 2.5 ulp,
  // 5 units of 2^-53: 8 units leave room for the rounding of the step itself).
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

BoundNode ProfileBound::node(double b, double sse, double sum_rounding, const RateSpread& rates,
                             const SquareSum& g2) const noexcept {
  return node(b, sample_angles(b, sse, sum_rounding), rates, g2);
}

AngleRange ProfileBound::sample_angles(double b, double sse, double sum_rounding) const noexcept {
  BoundNode node;
  node.b = b;
  angles(node, sse, sum_rounding);
  return {node.theta_lo, node.theta_hi};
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

BoundNode ProfileBound::node(double b, double sse, double sum_rounding) const noexcept {
  BoundNode node;
  node.b = b;
  angles(node, sse, sum_rounding);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (b != 0 && std::fabs(b) * largest_x_ <= kTaylorReach) {
    // Within reach of the second-order bound its pass gives the rates too.
    add_taylor(node);
    return node;
  }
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
  if (b != 0 && std::fabs(b) * largest_x_ <= kTaylorReach) add_taylor(node);
  return node;
}

void ProfileBound::add_taylor(BoundNode& node) const noexcept {
  BoundNode::Taylor& t = node.taylor;
  PointSums sums;
  RateSpread rates;
  const bool series = std::fabs(node.b) * largest_x_ <= kSeriesEnd;
  double sum_g2 = 0;
  const double sum_rounding = (static_cast<double>(n_) + 4) * kUnit;
  double worst = 0;
  for (const Point& p : points_) {
    const double x = p.x * sx_;
    if (x == 0) continue;
    const double y = p.y * sy_;
    const Curve c = curve_at(node.b, x);
    sums.add(y, c, sum_rounding);
    // The rates fall with x (see the argument above): the extremes are those of the
    // smallest and the largest x.
    if (x == lead_x_plus_ || x == lead_x_minus_) rates.add(x, c.t, c.e, c.g, series);
    sum_g2 += c.g * c.g;
    worst = std::max(worst, c.rounding);
    const double third[3] = {y * c.g3, c.g1 * c.g2, c.g * c.g3};
    for (int i = 0; i < 3; ++i) {
      t.third[i] += third[i];
      t.third_err[i] += std::fabs(third[i]) * (3 * c.rounding + sum_rounding);
    }
    add_magnitudes(t.magnitudes[x > 0 ? 0 : 1], std::fabs(y), x, c);
  }
  // The magnitudes rounded up by the rounding of their sums.
  const double points = static_cast<double>(n_) + 4;
  for (BoundNode::Taylor::Magnitudes& m : t.magnitudes) {
    for (int k = 0; k < 4; ++k) {
      m.y_h[k] = up(m.y_h[k], points);
      m.g_h[k] = up(m.g_h[k], points);
      m.h1_h[k] = up(m.h1_h[k], points);
    }
    m.h2_h2 = up(m.h2_h2, points);
  }
  for (int i = 0; i < 7; ++i) {
    t.v[i] = sums.v[i];
    t.err[i] = sums.err[i];
  }
  t.valid = true;
  Span own[7];
  enclose(t, own);
  const Sums here(own);
  const Span slope = here.slope();
  t.slope_lo = slope.lo;
  t.slope_hi = slope.hi;
  t.curvature_lo = here.curvature().lo;
  t.floor = floor_from(node);
  rates.finish(node.b, series, worst);
  node.k_min = rates.k_min;
  node.k_max = rates.k_max;
  node.v_min = rates.v_min;
  node.v_max = rates.v_max;
  node.g2 = {sum_g2, 0};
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

double ProfileBound::floor_from(const BoundNode& end) const noexcept {
  const double s = elementary::sin(end.theta_lo);
  return down(sum_y2_ * s * s, 8);
}

bool ProfileBound::within_taylor_reach(const BoundNode& l, const BoundNode& r) const noexcept {
  const bool one_sign = (l.b > 0 && r.b > 0) || (l.b < 0 && r.b < 0);
  const double reach = std::max(std::fabs(l.b), std::fabs(r.b)) * largest_x_;
  return one_sign && reach <= kTaylorReach;
}

double ProfileBound::taylor_floor(const BoundNode& l, const BoundNode& r) const noexcept {
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  if (!within_taylor_reach(l, r) || !l.taylor.valid || !r.taylor.valid) return kNone;
  // Each sum at the two ends, and over the interval by the mean value theorem: a term's
  // derivative in b is bounded by the largest |g|, |g'|, |g''|, |g'''| over the interval (each
  // is monotone in b), so the sum lies within that bound times the width of its value at either
  // end. Every |g^(k)|, k >= 1, is |x|^k exp(-b x): largest at the end where -b x is largest,
  // the left one for x > 0, the right one for x < 0; each node holds the sums of its points'
  // magnitudes (Taylor::Magnitudes). |g| at that end plus the width times the largest |g'|
  // bounds |g| over the interval, so a sum with |g| is that end's sum with h0 plus the width
  // times its sum with h1. All terms are positive: each step is rounded up.
  const BoundNode::Taylor& tl = l.taylor;
  const BoundNode::Taylor& tr = r.taylor;
  const double w = up(r.b - l.b, 1);
  const BoundNode::Taylor::Magnitudes& pl = tl.magnitudes[0];
  const BoundNode::Taylor::Magnitudes& pr = tr.magnitudes[1];
  auto plus = [](double a, double b) { return up(a + b, 1); };
  double y_h[4], g_h[4], h1_h[4];  // sums of |y| h_k, |g| h_k (g over the interval), h1 h_k
  for (int k = 0; k < 4; ++k) {
    y_h[k] = plus(pl.y_h[k], pr.y_h[k]);
    h1_h[k] = plus(pl.h1_h[k], pr.h1_h[k]);
    g_h[k] = plus(plus(pl.g_h[k], pr.g_h[k]), up(w * h1_h[k], 1));
  }
  const double h2_h2 = plus(pl.h2_h2, pr.h2_h2);
  const double lipschitz[7] = {
      y_h[0],                 // (y g)' = y g'
      2 * g_h[0],             // (g g)' = 2 g g'
      y_h[1],                 // (y g')' = y g''
      plus(h1_h[0], g_h[1]),  // (g g')' = g'^2 + g g''
      2 * h1_h[1],            // (g' g')' = 2 g' g''
      y_h[2],                 // (y g'')' = y g'''
      plus(h1_h[1], g_h[2]),  // (g g'')' = g' g'' + g g'''
  };
  // The curvature at the ends is carried across the interval by a bound of the third
  // derivative: the rates of the three further sums y.g''', g'.g'', g.g'''.
  const double third_rate[3] = {
      y_h[3],                 // (y g''')' = y g''''
      plus(h2_h2, h1_h[2]),   // (g' g'')' = g''^2 + g' g'''
      plus(h1_h[2], g_h[3]),  // (g g''')' = g' g''' + g g''''
  };
  Span left[7], right[7], over[7];
  enclose(tl, left);
  enclose(tr, right);
  for (int i = 0; i < 7; ++i) {
    const double reach = up(lipschitz[i] * w, 2);
    over[i] = {std::max(down(left[i].lo - reach, 1), down(right[i].lo - reach, 1)),
               std::min(up(left[i].hi + reach, 1), up(right[i].hi + reach, 1))};
  }
  double c = Sums(over).curvature().lo;
  Span third_over[3];
  for (int i = 0; i < 3; ++i) {
    const double reach = up(third_rate[i] * w, 2);
    const double err_l = up(tl.third_err[i], 2), err_r = up(tr.third_err[i], 2);
    third_over[i] = {std::max(down(tl.third[i] - err_l - reach, 2), down(tr.third[i] - err_r - reach, 2)),
                     std::min(up(tl.third[i] + err_l + reach, 2), up(tr.third[i] + err_r + reach, 2))};
  }
  const Span third = Sums(over).third(third_over[0], third_over[1], third_over[2]);
  const double carried = carried_curvature(tl.curvature_lo, tr.curvature_lo, third, w);
  c = std::isfinite(c) ? std::max(c, carried) : carried;
  if (!std::isfinite(c)) return kNone;
  if (!std::isfinite(tl.slope_lo) || !std::isfinite(tr.slope_hi)) return kNone;
  return two_sided_floor(tl.floor, tl.slope_lo, tr.floor, -tr.slope_hi, c, w);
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
