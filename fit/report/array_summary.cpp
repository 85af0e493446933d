/*
 * Reduces the fits of a set of leads to one summary per figure. summarize() calls summary_of() for
 * each Figure, which gathers the values through figure_of(), sorts them, and hands them to
 * quantile_type7() for the quartiles and to moments() for the mean and the spread. Fits without
 * estimates, and figures a fit lacks, are left out, so the figures of one summary can rest on
 * different numbers of leads.
 */
#include "fit/report/array_summary.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "fit/numeric/double_double.h"
#include "fit/numeric/elementary.h"

namespace fit {

namespace {

// Beyond this magnitude (2^990) the exact products of double-double arithmetic would overflow.
constexpr double kLargeForProducts = 0x1p990;

// The mean and the standard deviation of `values`, in units of 2^scale where the largest
// magnitude is about 1, so that neither the sum nor the squares overflow.
void moments(std::span<const double> values, FigureSummary& s) {
  double largest = 0;
  for (double v : values) largest = std::max(largest, std::fabs(v));
  int scale = 0;
  // frexp gives largest = m * 2^scale with m from 0.5 up to 1: for the values 6 and -3 the scale
  // is 3, and they become 0.75 and -0.375. If the values are zeros only, the scale stays 0.
  if (largest > 0) std::frexp(largest, &scale);
  const double n = static_cast<double>(values.size());
  DoubleDouble sum = 0;
  for (double v : values) sum += DoubleDouble(elementary::ldexp(v, -scale));
  const DoubleDouble mean = sum / DoubleDouble(n);
  s.mean = elementary::ldexp(static_cast<double>(mean), scale);
  if (values.size() < 2) return;
  DoubleDouble squares = 0;
  for (double v : values) {
    const DoubleDouble d = DoubleDouble(elementary::ldexp(v, -scale)) - mean;
    squares += d * d;
  }
  const DoubleDouble sd = sqrt(squares / DoubleDouble(n - 1));
  s.sd = elementary::ldexp(static_cast<double>(sd), scale);
  if (mean.hi == 0) return;
  // Both are still in scaled units, and the factor cancels in the ratio. A mean very close to 0
  // can make it overflow, and then cv stays empty.
  const double cv = static_cast<double>(sd / fabs(mean));
  if (std::isfinite(cv)) s.cv = cv;
}

FigureSummary summary_of(Figure figure, std::span<const FitResult> fits) {
  FigureSummary s;
  s.figure = figure;
  std::vector<double> values;
  for (const FitResult& f : fits) {
    if (!f.estimates) continue;
    const std::optional<double> v = figure_of(*f.estimates, figure);
    if (!v) continue;
    values.push_back(*v);
    if (figure != Figure::kMaxSlope) continue;
    // The comparisons are strict: a slope or limit of exactly 1 enters none of the three counts.
    s.above_1 += *v > 1;
    const std::optional<Uncertainty>& u = f.estimates->errors;
    if (u && u->se_max_slope) {
      s.lo95_above_1 += u->max_slope_lo > 1;
      s.hi95_below_1 += u->max_slope_hi < 1;
    }
  }
  s.leads = static_cast<int>(values.size());
  if (values.empty()) return s;
  // quantile_type7() needs ascending order, and the ends of the sorted values are the range.
  std::sort(values.begin(), values.end());
  s.min = values.front();
  s.max = values.back();
  s.q1 = quantile_type7(values, 0.25);
  s.median = quantile_type7(values, 0.5);
  s.q3 = quantile_type7(values, 0.75);
  moments(values, s);
  return s;
}

}  // namespace

const char* figure_name(Figure figure) noexcept {
  switch (figure) {
    case Figure::kA:
      return "a";
    case Figure::kB1:
      return "b1";
    case Figure::kMaxSlope:
      return "max_slope";
    case Figure::kXAtSlope1:
      return "x_at_slope_1";
    case Figure::kResidualSe:
      return "residual_se";
  }
  return "";
}

std::optional<double> figure_of(const Estimates& e, Figure figure) noexcept {
  switch (figure) {
    case Figure::kA:
      return e.a;
    case Figure::kB1:
      return e.b1;
    case Figure::kMaxSlope:
      return e.max_slope;
    case Figure::kXAtSlope1:
      return e.x_slope_1;
    case Figure::kResidualSe:
      if (e.errors) return e.errors->residual_se;
      return std::nullopt;
  }
  return std::nullopt;
}

ArraySummary summarize(std::span<const FitResult> fits) {
  ArraySummary summary;
  for (const FitResult& f : fits) summary.fitted += f.estimates.has_value();
  // The cast relies on Figure counting from 0 without gaps and on kFigureCount matching it. A new
  // figure needs that count raised and a case in both switches above.
  for (std::size_t i = 0; i < kFigureCount; ++i) {
    summary.figures[i] = summary_of(static_cast<Figure>(i), fits);
  }
  return summary;
}

double quantile_type7(std::span<const double> sorted, double p) {
  // For 4 values and p = 0.25, h is 0.75: j = 0 and f = 0.75, so the result is 0.25 x[0] + 0.75
  // x[1].
  const double h = static_cast<double>(sorted.size() - 1) * p;
  const double floor_h = std::floor(h);
  const std::size_t j = static_cast<std::size_t>(floor_h);
  const double f = h - floor_h;
  // A whole h names one element, which is returned exactly; the second test keeps j + 1 within the
  // span.
  if (f == 0 || j + 1 >= sorted.size()) return sorted[std::min(j, sorted.size() - 1)];
  // Near the largest double the products are scaled down by a power of two, where their split
  // into halves (two_product) cannot overflow.
  const double x0 = sorted[j], x1 = sorted[j + 1];
  const int scale = std::max(std::fabs(x0), std::fabs(x1)) > kLargeForProducts ? 64 : 0;
  const DoubleDouble mix = (DoubleDouble(1) - DoubleDouble(f)) *
                               DoubleDouble(elementary::ldexp(x0, -scale)) +
                           two_product(f, elementary::ldexp(x1, -scale));
  return elementary::ldexp(static_cast<double>(mix), scale);
}

}  // namespace fit
