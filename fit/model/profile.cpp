#include "fit/model/profile.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "fit/numeric/elementary.h"

namespace fit {

namespace {

// At t = b1 x != 0, g = 1 - exp(-t) and e = exp(-t), both scaled by `scale` = exp(-m): near
// t = 0 from e^-t - 1, exact there, and e from it; further out from exp(-t - m).
struct Terms {
  double g = 0, e = 0;
};

inline Terms scaled_terms(double t, double m, double scale) {
  if (t > -0.5 && t < 0.5) {
    const double em1 = elementary::expm1(-t);
    return {-em1 * scale, (1 + em1) * scale};
  }
  const double e = elementary::exp(-t - m);
  return {scale - e, e};
}

}  // namespace

Profile::Profile(const ScaledData& data, const XLayout& layout) : data_(data), layout_(layout) {
  for (const Point& q : data_.points) {
    double y = q.y * data_.sy;
    syy_ += two_product(y, y);
    syy_double_ += y * y;
  }
}

Sampled Profile::in_double(double b1) const {
  double sgg = 0, syg = 0, sgtp = 0, stp2 = 0;
  const double m = shift(b1);
  const double scale = elementary::exp(-m);
  Sampled out;
  const bool series = std::fabs(b1) * std::max(layout_.max, -layout_.min) <= RateSpread::kSeriesEnd;
  // The rates k_i = x_i / (exp(b1 x_i) - 1) fall with x_i whatever the sign of b1, and so do
  // k_i - 1/b1: their extremes are those of the smallest and the largest x other than 0.
  const double x_first = layout_.min < 0 ? layout_.min : layout_.min_positive;
  const double x_last = layout_.max > 0 ? layout_.max : -layout_.min_negative;
  for (const Point& q : data_.points) {
    const Point p = data_.scaled(q);
    if (p.x == 0) continue;
    double t = b1 * p.x;
    double g = 0, e = 0;  // g scaled, e = exp(-t) scaled alike
    if (b1 == 0) {
      g = p.x;
    } else {
      const Terms terms = scaled_terms(t, m, scale);
      g = terms.g;
      e = terms.e;
    }
    sgg += g * g;
    syg += p.y * g;
    if (b1 != 0 && (p.x == x_first || p.x == x_last)) out.rates.add(p.x, t, e, g, series);
    double te = t * e;  // g^2 times t / (exp(t) - 1) is t e g; its square over g^2 is te^2
    sgtp += te * g;
    stp2 += te * te;
  }
  if (b1 == 0) {
    // The direction of g is that of x: v_i = -x_i / 2.
    out.rates.v_min = -layout_.max / 2;
    out.rates.v_max = -layout_.min / 2;
    if (layout_.min == 0) out.rates.v_max = -layout_.min_positive / 2;
    if (layout_.max == 0) out.rates.v_min = layout_.min_negative / 2;
  }
  out.rates.finish(b1, series, exponential_rounding(b1));
  if (!(sgg > 0) || !std::isfinite(sgg) || !std::isfinite(syg)) return out;
  out.sse = std::max(0.0, syy_double_ - syg * (syg / sgg));
  if (b1 != 0) {
    out.g2 = {sgg, m};
    double mean = sgtp / sgg;
    out.speed = std::sqrt(std::max(0.0, stp2 / sgg - mean * mean));
  }
  return out;
}

double Profile::sse_in_double(double b1) const {
  double sgg = 0, syg = 0;
  const double m = shift(b1);
  const double scale = elementary::exp(-m);
  for (const Point& q : data_.points) {
    const Point p = data_.scaled(q);
    if (p.x == 0) continue;
    const double g = b1 == 0 ? p.x : scaled_terms(b1 * p.x, m, scale).g;
    sgg += g * g;
    syg += p.y * g;
  }
  if (!(sgg > 0) || !std::isfinite(sgg) || !std::isfinite(syg)) return kInf;
  return std::max(0.0, syy_double_ - syg * (syg / sgg));
}

Profiled Profile::at(double b1) const {
  const double m = shift(b1);
  const double scale = elementary::exp(-m);
  auto g_of = [&](const Point& p) { return b1 == 0 ? p.x : scaled_terms(b1 * p.x, m, scale).g; };
  // The points by turns into two pairs of sums, added at the end: two chains of dependent
  // extended-precision additions instead of one, which the processor runs side by side. The
  // rounding of a sum over n terms stays within the same bound in any order of the additions.
  DoubleDouble sgg0 = 0, syg0 = 0, sgg1 = 0, syg1 = 0;
  const std::span<const Point> points = data_.points;
  std::size_t i = 0;
  for (; i + 1 < points.size(); i += 2) {
    const Point p = data_.scaled(points[i]);
    const Point r = data_.scaled(points[i + 1]);
    const double g = g_of(p), h = g_of(r);
    sgg0 += two_product(g, g);
    syg0 += two_product(p.y, g);
    sgg1 += two_product(h, h);
    syg1 += two_product(r.y, h);
  }
  if (i < points.size()) {
    const Point p = data_.scaled(points[i]);
    const double g = g_of(p);
    sgg0 += two_product(g, g);
    syg0 += two_product(p.y, g);
  }
  const DoubleDouble sgg = sgg0 + sgg1, syg = syg0 + syg1;
  Profiled out;
  if (!(sgg > 0) || !isfinite(sgg) || !isfinite(syg)) return out;
  out.sse = max(DoubleDouble(0), syy_ - syg * (syg / sgg));
  out.a = b1 == 0 ? DoubleDouble(0) : syg / sgg * scale;
  return out;
}

double Profile::exponential_rounding(double b1) const {
  const double largest = std::max(layout_.max, -layout_.min);
  return (16 * std::fabs(b1) * largest + 32) * 0x1p-53;
}

double Profile::shift(double b1) const {
  return std::max(0.0, b1 > 0 ? -b1 * layout_.min : -b1 * layout_.max);
}

}  // namespace fit
