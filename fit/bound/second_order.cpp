#include "fit/bound/profile_bound.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/numeric/elementary.h"
#include "fit/numeric/interval.h"
#include "fit/numeric/rounding.h"

namespace fit {

// ---------------------------------------------------------------------------------------------
// The second-order floor: S itself bounded below over an interval, where theta hardly moves.
//
// Near the lowest value theta hardly moves while the direction still turns, so a bound from the
// turn alone needs intervals as narrow as the tolerance over the turning speed. There S itself
// is bounded: with a = N/D the best a, r = y - a g the residuals and N = y.g, D = g.g,
// dS/db = -2 a (r.g') and d2S/db2 = -2 a' (r.g') + 2 a a' (g.g') + 2 a^2 (g'.g') - 2 a (r.g''),
// a' = (r.g' - a g.g') / D. Each of the seven sums (y.g, g.g, y.g', g.g', g'.g', y.g'', g.g'')
// changes no faster than the sum of its terms' derivatives, bounded by the largest |g|, |g'|,
// |g''|, |g'''| of each point at the two ends (each is x^k exp(-b x) up to sign and 1, monotone
// in b); so each sum over the interval lies within that rate times the width of its value at
// either end, and interval arithmetic on the formula bounds d2S/db2 below by c. That bound's
// width grows with the interval's, and the formula's cancellations magnify it; so the bound also
// carries the curvature at each end (computed from the ends' own sums) across the interval by a
// bound of the third derivative, d3S/db3 = -6 a' N'' + 6 a'^2 D' + 6 a a' D'' - 2 a N''' +
// a^2 D''' (N = y.g, D = g.g and their derivatives; the three further sums y.g''', g'.g'', g.g'''
// bounded over the interval as the others are, with |g''''| = x^4 exp(-b x)):
// d2S/db2 >= max(c_l + t_lo s, c_r - t_hi (w - s)) by the mean value theorem, whose error falls
// with the square of the width; c is the larger of the two bounds. S(b_l + s) >= S(b_l) +
// S'(b_l) s + c s^2 / 2 and the same from b_r; the least over the interval of the larger of the
// two parabolas bounds S there. Evaluated unscaled, so only where every |b x| <= kTaylorReach.
//
// Rounding. Each point's g and its derivatives carry a relative rounding (curve_at), each sum
// the bound of its terms' rounding; the sums enter as intervals (fit/numeric/interval.h), whose
// every operation rounds outwards; the steps outside them are rounded outwards by a few units.
//
// In the tails' coordinates. Beyond kTaylorReach g grows with the exponential of the point
// that leads as b1 -> +-infinity, and the sums of g and its derivatives cannot be taken as
// they are. S depends on the direction of g alone, so g may be scaled by any positive function
// of b: with u the x whose exponent -b x grows fastest on the side of b (the most negative x for
// b > 0, the largest for b < 0; 0 where no exponent grows there), m(b) = -b u >= 0 and
//   h_i(b) = exp(-m(b)) g_i(b) = E_u - E_v,   E_c = exp(b c),   v_i = u - x_i,
// S = sum(y^2) - (y.h)^2 / (h.h), and the formulas above hold with h for g (they hold for any
// family of directions). On the side of b both b u <= 0 and b v_i <= 0, so E_u, E_v <= 1: no
// sum can overflow, and the leading point's h stays near -1 while every other one falls behind
// it as the tails say. The derivatives are h^(k) = u^k E_u - v^k E_v; each |h^(k)| is at most
// |u|^k E_u + |v|^k E_v, whose two terms both grow towards b = 0 (b c <= 0 rises there): over an
// interval of one sign the largest are those at its end nearer 0, the left one for b > 0 and
// the right one for b < 0, which hold them in magnitudes[0] and magnitudes[1] (the other end
// holds none), so that the interval's sums of magnitudes are formed as above. These sums are
// taken in a pass over the points at each end where the bound is asked for (tail_floor): beyond
// kTaylorReach, across it, and within it where an exponent grows (where it does not, they are
// the sums above), and there the unscaled sums, of terms up to exp(2 kTaylorReach), lose to
// their rounding what S differs by.
//
// Near b = 0. There g = 1 - exp(-b x) vanishes like b x, and so do the sums: D = g.g like b^2,
// a = N / D grows like 1 / b, and the sums' bounds over an interval, which move by its width
// times their rates, move D by a fraction that grows as the width over |b|; the curvature's
// interval is then too wide to bound anything. The direction of g is that of
//   h_i(b) = g_i(b) / b = x_i phi(b x_i),   phi(t) = (1 - exp(-t)) / t = int_0^1 exp(-t s) ds,
// which is x at b = 0 and smooth through it (the sign of b turns the vector, not its line), and
// the formulas above hold with h for g. h^(k) = x^(k+1) phi^(k)(b x) with phi^(k)(t) =
// (-1)^k M_k(t), M_k(t) = int_0^1 s^k exp(-t s) ds > 0, which falls with t: |h^(k)| =
// |x|^(k+1) M_k(b x) is largest at the left end for x > 0 and the right end for x < 0, the slots
// of g's magnitudes; the fourth derivative's |x|^5 M_4 is at most |x| times the third's, as
// add_magnitudes takes it (s^4 <= s^3 on [0, 1]). Where every |b x| <= kNearZeroReach the M_k
// are their series sum_n (-t)^n / (n! (n + k + 1)) (near_zero_curve_at), whichever the signs of
// the ends, b = 0 included (near_zero_floor).

namespace {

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
  // expm1 within 3.7 units (numeric/elementary.h), the rounding of t (1.3 units through it) and
  // of 1 + em1 (>= 0.61 here), g within 5 units and e within 4.3: near 0 g keeps its relative
  // accuracy; further out the exponent's rounding, a relative |t| eps, dominates (and g's error,
  // relative to e, is at most 2.6 times that relative to g for |t| >= 0.5).
  const double rounding = a < 0.5 ? 6 * kUnit : (3 * a + 12) * kUnit;
  return {-em1, x * e, -x * x * e, x * x * x * e, rounding, e, t};
}

// h = g / b and its first three derivatives in b at one point, for |b x| <= kNearZeroReach
// (1/4), with their relative rounding. The series of M_k(t) is cut after its term n = 16, below
// 0.25^17 / 17! < 2^-70 of M_k >= exp(-1/4) / (k + 1) > 0.15; the terms (-t)^n / n!, each from
// the one before by a product and a division, err by 2 n units, whose sum over the series is at
// most 2 |t| exp(|t|) units of the sum of the terms' magnitudes, which is at most exp(1/2) M_k;
// the sum itself by 17 units of that, the divisions by n + k + 1 by a unit each: M_k within 40
// units. The rounding of t = b x moves M_k by |t| M_(k+1) / M_k <= 1/4 of a unit, the powers of x
// and the product add k + 2: each h^(k) within 48 units. 64 are taken.
Curve near_zero_curve_at(double b, double x) {
  const double t = b * x;
  double m[4] = {0, 0, 0, 0};
  double term = 1;  // (-t)^n / n!
  for (int n = 0; n <= 16; ++n) {
    for (int k = 0; k < 4; ++k) m[k] += term / (n + k + 1);
    term = term * -t / (n + 1);
  }
  const double x2 = x * x;
  return {x * m[0], -x2 * m[1], x2 * x * m[2], -x2 * x2 * m[3], 64 * kUnit, 0, t};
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

// The magnitudes' sums rounded up by the rounding of their sums over the points (`points`
// units: n + 4).
void round_up_magnitudes(BoundNode::Taylor& t, double points) {
  for (BoundNode::Taylor::Magnitudes& m : t.magnitudes) {
    for (int k = 0; k < 4; ++k) {
      m.y_h[k] = up(m.y_h[k], points);
      m.g_h[k] = up(m.g_h[k], points);
      m.h1_h[k] = up(m.h1_h[k], points);
    }
    m.h2_h2 = up(m.h2_h2, points);
  }
}

// One point's terms of a node's Taylor part: the seven sums, the three of the third derivative
// and the magnitudes, in the slot of the end where they are largest (x > 0: the left one).
void add_point(BoundNode::Taylor& t, PointSums& sums, double y, double x, const Curve& c,
               double sum_rounding) {
  sums.add(y, c, sum_rounding);
  const double third[3] = {y * c.g3, c.g1 * c.g2, c.g * c.g3};
  for (int i = 0; i < 3; ++i) {
    t.third[i] += third[i];
    t.third_err[i] += std::fabs(third[i]) * (3 * c.rounding + sum_rounding);
  }
  add_magnitudes(t.magnitudes[x > 0 ? 0 : 1], std::fabs(y), x, c);
}

// The sums as intervals, and S's first two derivatives in b from them.
struct Sums {
  Interval n, d, n1, d1, g11, n2, d2;
  explicit Sums(const Interval (&s)[7])
      : n(s[0]), d(s[1]), n1(s[2]), d1(s[3]), g11(s[4]), n2(s[5]), d2(s[6]) {}
  // dS/db = -2 a (r . g'), a = N/D the best a and r = y - a g the residuals.
  Interval slope() const {
    const Interval a = divide(n, d);
    return scaled(-2, a * (n1 - a * d1));
  }
  // d2S/db2 = -2 a' (r . g') + 2 a a' (g . g') + 2 a^2 (g' . g') - 2 a (r . g''), with
  // a' = (r . g' - a g . g') / D.
  Interval curvature() const {
    const Interval a = divide(n, d);
    const Interval rg1 = n1 - a * d1;
    const Interval rg2 = n2 - a * d2;
    const Interval a1 = divide(rg1 - a * d1, d);
    return scaled(-2, a1 * rg1) + scaled(2, a * a1 * d1) + scaled(2, square(a) * g11) -
           scaled(2, a * rg2);
  }
  // d3S/db3 = -6 a' N'' + 6 a'^2 D' + 6 a a' D'' - 2 a N''' + a^2 D''', with N'' = y.g'',
  // N''' = y.g''' (`n3`), D' = 2 g.g', D'' = 2 (g'.g' + g.g''), D''' = 2 (3 g'.g'' + g.g''')
  // (`e12`, `d3`).
  Interval third(Interval n3, Interval e12, Interval d3) const {
    const Interval a = divide(n, d);
    const Interval a1 = divide(n1 - scaled(2, a * d1), d);
    const Interval dd1 = scaled(2, d1);
    const Interval dd2 = scaled(2, g11 + d2);
    const Interval dd3 = scaled(2, scaled(3, e12) + d3);
    return scaled(-6, a1 * n2) + scaled(6, square(a1) * dd1) + scaled(6, a * a1 * dd2) -
           scaled(2, a * n3) + square(a) * dd3;
  }
};

// The seven sums of one node as intervals, each widened by the bound of its rounding.
void enclose(const BoundNode::Taylor& t, Interval (&s)[7]) {
  for (int i = 0; i < 7; ++i) s[i] = Interval::outward(t.v[i] - t.err[i], t.v[i] + t.err[i], 2);
}

// The least over s in [0, w] of the curvature bound max(c_l + t_lo s, c_r - t_hi (w - s)):
// the curvature at either end, carried across the interval by the bounds [t_lo, t_hi] of the
// third derivative (mean value theorem). The larger of two lines is least at an end of [0, w]
// or where they meet.
double carried_curvature(double c_l, double c_r, Interval third, double w) {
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

// The second-order floor over an interval of width w from the Taylor parts of its two ends,
// both in the same coordinates.
double floor_over(const BoundNode::Taylor& tl, const BoundNode::Taylor& tr, double w) {
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  // Each sum at the two ends, and over the interval by the mean value theorem: a term's
  // derivative in b is bounded by the largest |g|, |g'|, |g''|, |g'''| over the interval (each
  // is monotone in b), so the sum lies within that bound times the width of its value at either
  // end. Every |g^(k)|, k >= 1, is |x|^k exp(-b x): largest at the end where -b x is largest,
  // the left one for x > 0, the right one for x < 0; each node holds the sums of its points'
  // magnitudes (Taylor::Magnitudes). |g| at that end plus the width times the largest |g'|
  // bounds |g| over the interval, so a sum with |g| is that end's sum with h0 plus the width
  // times its sum with h1. All terms are positive: each step is rounded up.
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
  // Each sum over the interval: within `reach` of its enclosure at either end, so in both.
  Interval left[7], right[7], over[7];
  enclose(tl, left);
  enclose(tr, right);
  for (int i = 0; i < 7; ++i) {
    const double reach = up(lipschitz[i] * w, 2);
    const Interval moved{-reach, reach};
    over[i] = intersection(left[i] + moved, right[i] + moved);
  }
  double c = Sums(over).curvature().lo;
  Interval third_over[3];
  for (int i = 0; i < 3; ++i) {
    const double reach = up(third_rate[i] * w, 2);
    const double err_l = up(tl.third_err[i], 2), err_r = up(tr.third_err[i], 2);
    third_over[i] = intersection(
        Interval::outward(tl.third[i] - err_l - reach, tl.third[i] + err_l + reach, 2),
        Interval::outward(tr.third[i] - err_r - reach, tr.third[i] + err_r + reach, 2));
  }
  const Interval third = Sums(over).third(third_over[0], third_over[1], third_over[2]);
  const double carried = carried_curvature(tl.curvature_lo, tr.curvature_lo, third, w);
  c = std::isfinite(c) ? std::max(c, carried) : carried;
  if (!std::isfinite(c)) return kNone;
  if (!std::isfinite(tl.slope_lo) || !std::isfinite(tr.slope_hi)) return kNone;
  return two_sided_floor(tl.floor, tl.slope_lo, tr.floor, -tr.slope_hi, c, w);
}

}  // namespace

void ProfileBound::add_taylor(BoundNode& node) const noexcept {
  BoundNode::Taylor& t = node.taylor;
  PointSums sums;
  RateSpread rates;
  const bool series = std::fabs(node.b) * largest_x_ <= RateSpread::kSeriesEnd;
  double sum_g2 = 0;
  const double sum_rounding = (static_cast<double>(n_) + 4) * kUnit;
  double worst = 0;
  for (const Point& p : points_) {
    const double x = p.x * sx_;
    if (x == 0) continue;
    const double y = p.y * sy_;
    const Curve c = curve_at(node.b, x);
    add_point(t, sums, y, x, c, sum_rounding);
    // The rates fall with x (turn_bound.cpp): the extremes are those of the smallest and the
    // largest x.
    if (x == lead_x_plus_ || x == lead_x_minus_) rates.add(x, c.t, c.e, c.g, series);
    sum_g2 += c.g * c.g;
    worst = std::max(worst, c.rounding);
  }
  round_up_magnitudes(t, static_cast<double>(n_) + 4);
  for (int i = 0; i < 7; ++i) {
    t.v[i] = sums.v[i];
    t.err[i] = sums.err[i];
  }
  finish_taylor(t, node);
  rates.finish(node.b, series, worst);
  node.k_min = rates.k_min;
  node.k_max = rates.k_max;
  node.v_min = rates.v_min;
  node.v_max = rates.v_max;
  node.g2 = {sum_g2, 0};
}

void ProfileBound::finish_taylor(BoundNode::Taylor& t, const BoundNode& node) const noexcept {
  t.valid = true;
  Interval own[7];
  enclose(t, own);
  const Sums here(own);
  const Interval slope = here.slope();
  t.slope_lo = slope.lo;
  t.slope_hi = slope.hi;
  t.curvature_lo = here.curvature().lo;
  t.floor = floor_from(node);
}

// The Taylor part in the tails' coordinates: at each point h = E_u - E_v and its derivatives
// h^(k) = u^k E_u - v^k E_v (k = 1, 2, 3), with the magnitudes H_k = |u|^k E_u + |v|^k E_v
// (k = 0 ... 4) that bound every |h^(k)| from the node towards b = 0.
//
// Units. b is taken as b' = b / s and every x (so u and v) as x' = x s, s = `scale` a power of
// two at least 1 and at most |b| (tail_floor takes the one at or below the nearer end's |b|):
// every b x is unchanged, and so are S and the exponentials, while the derivatives are those in
// b', of the size of the points whose b x is near 1. Where the rise lies many decades below the
// largest x (b near 1e100 and more), its points' x^k in the data's units fall below the range
// of numbers (x^4 near 1e-400), and the sums of the derivatives would be lost. The scaling is
// exact; an x' s too large to be a double gives an exponent of -infinity, whose exponential is
// 0 (below).
//
// Rounding. t_u = b u is rounded once, t_v = b v twice (v = u - x, then the product): the
// exponent errs by at most 2.01 |t| units, which moves exp(t) by a relative 2.02 |t| units,
// and the exponential itself lies within 2 units in the last place (4 units of 2^-53): E_u and
// E_v err by a relative (2.02 |t_u| + 4) and (2.02 |t_v| + 4) units at most. Where |b x| < 0.5
// h is taken as -expm1(-b x) E_u (E_u - E_v cancels there): expm1 within 4 units and the
// rounding of its argument (1.3 units of a value that small), the product one more, below 22
// units of E_u. Elsewhere h = E_u - E_v errs by the errors of both and one unit of the result.
// Each h^(k) takes u^k (k - 1 products), v^k (v rounded, and k - 1 products), two products with
// the exponentials and a difference: (2k + 1) units more of each term. So every h^(k), and
// every H_k as computed, lies within e_k = r_u |u|^k E_u + r_v |v|^k E_v, r_c = (3 |t_c| + 22)
// units, of its true value (each term's error taken with its own exponent: a far point whose
// exponent is -1e100 must not lend its error to the leading point's E_u = 1).
// Where an exponential is subnormal (t below -708.39) its absolute error is below 2^-1072, and
// where it underflowed to 0 (t below -745.13) its term is taken as 0 and its true value is below
// 2^-1074; the power beside it is |c'|^k = (|t_c| / |b'|)^k with |b'| >= 1, and |t|^k exp(t) for
// k <= 4 falls for t below -4: the term and its error lie below 746^4 2^-1072 < 1.3e-311,
// which kTinyWeight (1e-300) added to every e_k covers. A product p q of two such values errs by
// at most |p| e_q + |q| e_p + e_p e_q and one unit of itself; a sum over the points by (n + 4)
// units of the sum of its terms' magnitudes, as in add_taylor. The magnitudes H_k enter the
// sums of magnitudes raised by twice their error bounds e_k and rounded up.
BoundNode::Taylor ProfileBound::tail_taylor(const BoundNode& node, double scale) const noexcept {
  BoundNode::Taylor t;
  const double b = node.b / scale;
  const double u = (node.b > 0 ? scale_x_plus_ : scale_x_minus_) * scale;
  const double t_u = b * u;
  const double e_u = elementary::exp(t_u);
  const double sum_rounding = (static_cast<double>(n_) + 4) * kUnit;
  BoundNode::Taylor::Magnitudes& m = t.magnitudes[b > 0 ? 0 : 1];
  for (const Point& p : points_) {
    const double x = p.x * sx_ * scale;
    if (x == 0) continue;
    const double y = p.y * sy_;
    const double v = u - x;
    const double t_v = b * v;
    const double e_v = elementary::exp(t_v);
    const double tx = b * x;
    const double r_u = (3 * std::fabs(t_u) + 22) * kUnit;
    const double r_v = (3 * std::fabs(t_v) + 22) * kUnit;
    double g[4], e[5], h[5];  // h^(k) (k = 0 ... 3), their errors, the magnitudes H_k
    double u_k = 1, v_k = 1;  // u^k, v^k
    for (int k = 0; k <= 4; ++k) {
      if (k > 0) {
        u_k *= u;
        v_k *= v;
      }
      // An exponential that underflowed to 0 takes its term with it (the power beside it may
      // have overflowed): what the term was lies below kTinyWeight.
      const double term_u = e_u == 0 ? 0 : u_k * e_u;
      const double term_v = e_v == 0 ? 0 : v_k * e_v;
      h[k] = std::fabs(term_u) + std::fabs(term_v);
      e[k] = r_u * std::fabs(term_u) + r_v * std::fabs(term_v) + kTinyWeight;
      if (k > 0 && k < 4) g[k] = term_u - term_v;
    }
    g[0] = std::fabs(tx) < 0.5 ? -elementary::expm1(-tx) * e_u : e_u - e_v;
    // Products of two of them, p = g[i] or y (exact: no error), with their errors.
    auto product = [](double p, double ep, double q, double eq, double& err) {
      const double pq = p * q;
      err = std::fabs(p) * eq + std::fabs(q) * ep + ep * eq + kUnit * std::fabs(pq);
      return pq;
    };
    auto add = [sum_rounding](double term, double err, double& sum, double& sum_err) {
      sum += term;
      sum_err += err + sum_rounding * std::fabs(term);
    };
    double err = 0;
    const int pairs[7][2] = {{-1, 0}, {0, 0}, {-1, 1}, {0, 1}, {1, 1}, {-1, 2}, {0, 2}};
    for (int i = 0; i < 7; ++i) {
      const int a = pairs[i][0], c = pairs[i][1];
      const double term = a < 0 ? product(y, 0, g[c], e[c], err)
                                : product(g[a], e[a], g[c], e[c], err);
      add(term, err, t.v[i], t.err[i]);
    }
    add(product(y, 0, g[3], e[3], err), err, t.third[0], t.third_err[0]);
    add(product(g[1], e[1], g[2], e[2], err), err, t.third[1], t.third_err[1]);
    add(product(g[0], e[0], g[3], e[3], err), err, t.third[2], t.third_err[2]);
    double bound[5];
    for (int k = 0; k <= 4; ++k) bound[k] = up(h[k] + 2 * e[k], 2);
    const double ay = std::fabs(y);
    for (int k = 0; k < 4; ++k) {
      m.y_h[k] += ay * bound[k + 1];
      m.g_h[k] += bound[0] * bound[k + 1];
      m.h1_h[k] += bound[1] * bound[k + 1];
    }
    m.h2_h2 += bound[2] * bound[2];
  }
  round_up_magnitudes(t, static_cast<double>(n_) + 4);
  finish_taylor(t, node);
  return t;
}

// The Taylor part in the coordinates near b = 0 (h = g / b), summed as add_taylor sums g's.
BoundNode::Taylor ProfileBound::near_zero_taylor(const BoundNode& node) const noexcept {
  BoundNode::Taylor t;
  PointSums sums;
  const double sum_rounding = (static_cast<double>(n_) + 4) * kUnit;
  for (const Point& p : points_) {
    const double x = p.x * sx_;
    if (x == 0) continue;
    add_point(t, sums, p.y * sy_, x, near_zero_curve_at(node.b, x), sum_rounding);
  }
  round_up_magnitudes(t, static_cast<double>(n_) + 4);
  for (int i = 0; i < 7; ++i) {
    t.v[i] = sums.v[i];
    t.err[i] = sums.err[i];
  }
  finish_taylor(t, node);
  return t;
}

double ProfileBound::floor_from(const BoundNode& end) const noexcept {
  return sse_below(end.theta_lo);
}

bool ProfileBound::within_taylor_reach(const BoundNode& l, const BoundNode& r) const noexcept {
  const bool one_sign = (l.b > 0 && r.b > 0) || (l.b < 0 && r.b < 0);
  const double reach = std::max(std::fabs(l.b), std::fabs(r.b)) * largest_x_;
  return one_sign && reach <= kTaylorReach;
}

double ProfileBound::taylor_floor(const BoundNode& l, const BoundNode& r) const noexcept {
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  if (!within_taylor_reach(l, r) || !l.taylor.valid || !r.taylor.valid) return kNone;
  return floor_over(l.taylor, r.taylor, up(r.b - l.b, 1));
}

double ProfileBound::near_zero_floor(const BoundNode& l, const BoundNode& r) const noexcept {
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  if (!(std::max(std::fabs(l.b), std::fabs(r.b)) * largest_x_ <= kNearZeroReach)) return kNone;
  return floor_over(near_zero_taylor(l), near_zero_taylor(r), up(r.b - l.b, 1));
}

double ProfileBound::tail_floor(const BoundNode& l, const BoundNode& r) const noexcept {
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  const bool one_sign = (l.b > 0 && r.b > 0) || (l.b < 0 && r.b < 0);
  if (!one_sign) return kNone;
  // Within reach and with no exponent that grows, the tails' coordinates are taylor_floor's.
  const double u = l.b > 0 ? scale_x_plus_ : scale_x_minus_;
  if (u == 0 && within_taylor_reach(l, r)) return kNone;
  // b in units of the power of two at or below the nearer end's |b| (at least 1), x in its
  // inverse: see tail_taylor.
  const int exponent = std::clamp(std::ilogb(std::min(std::fabs(l.b), std::fabs(r.b))), 0, 1023);
  const double scale = std::ldexp(1.0, exponent);
  // A copy: keeping the right end's may replace the left end's.
  const BoundNode::Taylor left = kept_tail_taylor(l, scale);
  return floor_over(left, kept_tail_taylor(r, scale), up(r.b / scale - l.b / scale, 1));
}

const BoundNode::Taylor& ProfileBound::kept_tail_taylor(const BoundNode& node,
                                                         double scale) const noexcept {
  for (const KeptTailTaylor& k : kept_tail_) {
    if (k.held && k.b == node.b && k.theta_lo == node.theta_lo && k.scale == scale) {
      return k.taylor;
    }
  }
  KeptTailTaylor& k = kept_tail_[next_kept_tail_];
  next_kept_tail_ = (next_kept_tail_ + 1) % kKeptTailTaylors;
  k = {true, node.b, node.theta_lo, scale, tail_taylor(node, scale)};
  return k.taylor;
}

}  // namespace fit
