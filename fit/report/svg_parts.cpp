/*
 * Writes the pieces of an SVG drawing as text: axes, points, curves, map cells, colour scales and
 * legend entries. The Drawing methods append to the one string out, and SVG paints in document
 * order, so the order of calls decides what covers what. Data reach the plot through two Range
 * values: curve_points widens the y range, the caller pads both, and then ticks, points and
 * polyline must get the same pair to line up.
 */
#include "fit/report/svg_parts.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/numeric/elementary.h"
#include "fit/numeric/number_format.h"
#include "fit/report/array_summary.h"
#include "fit/report/svg_page.h"

namespace fit::svg {

namespace {

// Labels in fixed form while they stay short (ordinary scales); beyond that, in the shortest
// form of as many significant digits as tell the ticks apart, so that an axis of values near
// 1e300 or 1e-300 stays legible.
constexpr int kMostFixedDecimals = 6;
constexpr double kLeastExponentLabel = 1e7;

// The step's power of ten gives the decimals: 0.2 needs 1, while 50 gives -1 and is printed with
// 0. The 1e-9 offsets a logarithm that lands just under a whole number.
std::string tick_label(double v, double step, double largest) {
  const int decimals = -static_cast<int>(std::floor(elementary::log10(step) + 1e-9));
  if (decimals <= kMostFixedDecimals && largest < kLeastExponentLabel) {
    return format_fixed(v, std::max(0, decimals));
  }
  // Significant digits run from the leading digit of the largest value to the step's digit: with
  // largest 3e7 and step 5e6, top is 7 and decimals -6, so 2 digits, enough for 2.5e7.
  const int top = static_cast<int>(std::floor(elementary::log10(largest) + 1e-9));
  return format_general(v, std::clamp(top + decimals + 1, 1,
                                      std::numeric_limits<double>::digits10 + 2));
}

// Square `v` (in units of kThinningCell from the plot's corner) of a row of `count`, with one
// square to spare on each side for the points of the margin.
std::size_t cell_index(double v, std::size_t count) {
  // Clamped before the cast, since converting a double outside the range of size_t is undefined;
  // -0.5 falls in square 0 and 0 in square 1.
  double at = std::isfinite(v) ? std::clamp(v + 1, 0.0, static_cast<double>(count - 1)) : 0.0;
  return static_cast<std::size_t>(at);
}

constexpr std::size_t kFewestForQuartiles = 4;

}  // namespace

std::string hex_colour(Rgb c) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (int v : {c.r, c.g, c.b}) {
    out += kDigits[(v >> 4) & 15];
    out += kDigits[v & 15];
  }
  return out;
}

// Mixes two neighbouring colours, so the ramp needs at least two: with five, t = 0.6 becomes 2.4,
// 0.4 of the way from ramp[2] to ramp[3].
Rgb ramp_colour(std::span<const Rgb> ramp, double t) {
  // Must come before the clamp, which lets NaN through to the cast below; infinities also take the
  // low end.
  if (!std::isfinite(t)) t = 0;
  t = std::clamp(t, 0.0, 1.0) * (ramp.size() - 1);
  std::size_t i = std::min(static_cast<std::size_t>(t), ramp.size() - 2);
  double f = t - static_cast<double>(i);
  auto mix = [f](int lo, int hi) { return static_cast<int>(std::lround(lo + (hi - lo) * f)); };
  return {mix(ramp[i].r, ramp[i + 1].r), mix(ramp[i].g, ramp[i + 1].g),
          mix(ramp[i].b, ramp[i + 1].b)};
}

bool is_dark(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b < 140; }

// Escapes both kinds of quote so the result also fits inside an attribute value. The cast to
// unsigned char keeps UTF-8 bytes from 0x80 up from counting as control characters.
std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Control characters are not allowed in XML 1.0 text.
        out += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
    }
  }
  return out;
}

std::string num(double v) { return format_fixed(std::isfinite(v) ? v : 0.0, 2); }

std::string num_1(double v) { return format_fixed(std::isfinite(v) ? v : 0.0, 1); }

std::string num_0(double v) { return format_fixed(std::isfinite(v) ? v : 0.0, 0); }

std::string num_i(long long v) { return format_integer(v); }

// The step is the smallest of 1, 2, 5 or 10 times a power of ten that is not below span / wanted:
// 0 to 13 with 5 wanted gives raw 2.6, step 5 and ticks at 0, 5 and 10.
std::vector<Tick> nice_ticks(double lo, double hi, int wanted) {
  std::vector<Tick> ticks;
  double span = hi - lo;
  if (!(span > 0) || !std::isfinite(span)) return ticks;
  double raw = span / wanted;
  // A span of a few of the smallest subnormals divides to 0: no ticks.
  if (!(raw > 0)) return ticks;
  double power = elementary::pow10(static_cast<int>(std::floor(elementary::log10(raw))));
  double step = power;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * power;
    if (step >= raw) break;
  }
  // A span of a few of the smallest subnormals has no power of ten below it: no ticks.
  if (!(step > 0) || !std::isfinite(step)) return ticks;
  // The tolerance keeps a tick that falls on a limit: 0.3 / 0.1 comes out just under 3 and would
  // otherwise be floored to 2.
  double first = std::ceil(lo / step - 1e-9);
  double last = std::floor(hi / step + 1e-9);
  const double largest = std::max(std::fabs(lo), std::fabs(hi));
  // Multiples of step, not a running sum, so rounding errors do not add up. The limit of 20 also
  // ends the loop when k is so large that adding 1 leaves it unchanged.
  for (double k = first; k <= last && ticks.size() < 20; k += 1) {
    ticks.push_back({k * step, tick_label(k * step, step, largest)});
  }
  return ticks;
}

// A NaN changes neither limit, because std::min and std::max return their first argument when the
// comparison is false.
void Range::include(double v) {
  lo = std::min(lo, v);
  hi = std::max(hi, v);
}

// Adds a twentieth of the span on each side: 0 to 10 becomes -0.5 to 10.5. A single value is
// spread first: 5 becomes 4.5 to 5.5, then 4.45 to 5.55.
void Range::pad() {
  constexpr double kLargest = std::numeric_limits<double>::max();
  if (!(hi > lo)) {
    double d = lo != 0 ? std::fabs(lo) * 0.1 : 1;
    lo -= d;
    hi += d;
  }
  // Halved before subtracting, since hi - lo can overflow for limits near the largest double.
  double m = (hi / 2 - lo / 2) * 0.1;
  if (!(m > 0)) {  // too narrow for a margin (a few subnormal numbers): widened around them
    lo -= 1;
    hi += 1;
    return;
  }
  lo = std::max(lo - m, -kLargest);
  hi = std::min(hi + m, kLargest);
}

// The values must hold no NaN, which std::sort cannot order. The scale ends at the outermost
// values inside the fences, not at the fences themselves.
ColourRange colour_range(std::vector<double> values) {
  ColourRange range;
  if (values.empty()) return range;
  range.any = true;
  std::sort(values.begin(), values.end());
  double fence_lo = values.front();
  double fence_hi = values.back();
  if (values.size() >= kFewestForQuartiles) {
    double q1 = quantile_type7(values, 0.25);
    double q3 = quantile_type7(values, 0.75);
    // By halves, so that the spread of values near the largest double does not overflow; a fence
    // beyond the range of numbers is infinite and leaves nothing out.
    double half_iqr = q3 / 2 - q1 / 2;
    fence_lo = q1 - 2 * kFenceIqr * half_iqr;
    fence_hi = q3 + 2 * kFenceIqr * half_iqr;
  }
  // The fences lie at or outside the quartiles, or at the extremes for few values, so both
  // searches find a value and the - 1 stays inside the vector.
  auto first_inside = std::lower_bound(values.begin(), values.end(), fence_lo);
  auto last_inside = std::upper_bound(values.begin(), values.end(), fence_hi) - 1;
  range.lo = *first_inside;
  range.hi = *last_inside;
  range.clipped_low = first_inside != values.begin();
  range.clipped_high = last_inside + 1 != values.end();
  // Equal limits are spread apart because colour_scale and Page::map_cell divide by hi - lo to
  // place a value.
  if (!(range.hi > range.lo)) {
    double d = range.lo != 0 ? std::fabs(range.lo) * 0.1 : 1;
    range.lo -= d;
    range.hi += d;
  }
  return range;
}

// Opens the svg element, which the caller has to close; height only enters the viewBox, so the
// drawing scales with its width.
void Drawing::svg_start(int height) {
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out +=
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" style=\"height: auto\" "
      "viewBox=\"0 0 " +
      num_i(kPageWidth) + " " + num_i(height) + "\" font-family=\"sans-serif\">\n";
}

void Drawing::background(int height) {
  out += "<rect x=\"0\" y=\"0\" width=\"" + num_i(kPageWidth) + "\" height=\"" + num_i(height) +
         "\" fill=\"#ffffff\"/>\n";
}

void Drawing::ticks(const Range& xr, const Range& yr) {
  const std::vector<Tick> x_ticks = nice_ticks(xr.lo, xr.hi, kXTicksWanted);
  const std::vector<Tick> y_ticks = nice_ticks(yr.lo, yr.hi, kYTicksWanted);
  std::string marks;
  for (const Tick& tick : x_ticks) {
    marks += "M" + num_1(kPlotLeft + xr.fraction(tick.value) * kPlotWidth) + " " +
             num_1(kPlotBottom) + "v3";
  }
  for (const Tick& tick : y_ticks) {
    marks += "M" + num_1(kPlotLeft - 3) + " " +
             num_1(kPlotBottom - yr.fraction(tick.value) * kPlotHeight) + "h3";
  }
  if (!marks.empty()) out += "<path class=\"axis\" d=\"" + marks + "\"/>\n";
  for (const Tick& tick : x_ticks) {
    out += "<text class=\"tick\" text-anchor=\"middle\" x=\"" +
           num_1(kPlotLeft + xr.fraction(tick.value) * kPlotWidth) + "\" y=\"" +
           num_1(kTickBaseline) + "\">" + tick.label + "</text>\n";
  }
  for (const Tick& tick : y_ticks) {
    out += "<text class=\"tick\" text-anchor=\"end\" x=\"" + num_1(kPlotLeft - 5) + "\" y=\"" +
           num_1(kPlotBottom - yr.fraction(tick.value) * kPlotHeight + 4) + "\">" + tick.label +
           "</text>\n";
  }
}

// Above kPointsDrawnInFull points, only the first point to fall in each square is drawn.
// Page::panel compares the count returned with the total to write its note.
std::size_t Drawing::points(const std::vector<Point>& data, const Range& xr, const Range& yr,
                            std::string_view css_class) {
  auto px = [&](double x) { return kPlotLeft + xr.fraction(x) * kPlotWidth; };
  auto py = [&](double y) { return kPlotBottom - yr.fraction(y) * kPlotHeight; };
  const bool thin = data.size() > kPointsDrawnInFull;
  // One extra for the part square the cast cuts off, two for the spare squares that cell_index
  // keeps at the sides.
  constexpr std::size_t kColumns = static_cast<std::size_t>(kPlotWidth / kThinningCell) + 3;
  constexpr std::size_t kRows = static_cast<std::size_t>(kPlotHeight / kThinningCell) + 3;
  std::vector<bool> taken(thin ? kColumns * kRows : 0);
  std::size_t drawn = 0;
  (out += "<path class=\"").append(css_class) += "\" d=\"";
  for (const Point& p : data) {
    double x = px(p.x);
    double y = py(p.y);
    if (thin) {
      std::size_t column = cell_index((x - kPlotLeft) / kThinningCell, kColumns);
      std::size_t row = cell_index((y - kPlotTop) / kThinningCell, kRows);
      std::vector<bool>::reference cell = taken[row * kColumns + column];
      if (cell) continue;
      cell = true;
    }
    // To a whole unit: a dot is 4 units wide, and the page's size has a bound (svg_page.h).
    out += "M" + num_0(x) + " " + num_0(y) + "h0";
    ++drawn;
  }
  out += "\"/>\n";
  return drawn;
}

// Widens yr to hold the curve, so it has to run before yr is padded and used for drawing. The band
// does not widen yr; Page::panel clamps it to the plot.
std::vector<CurvePoint> Drawing::curve_points(const Estimates& est, double lo, double hi,
                                              Range& yr) {
  std::vector<CurvePoint> curve;
  for (int i = 0; i <= kCurveSegments; ++i) {
    double x = lo + (hi - lo) * i / kCurveSegments;
    const CurveValue v = curve_at(est, x);
    // A sample that is not finite is dropped, and polyline then joins its neighbours with a
    // straight line.
    if (std::isfinite(v.yhat)) {
      curve.push_back({x, v.yhat, v.band});
      yr.include(v.yhat);
    }
  }
  return curve;
}

void Drawing::polyline(const std::vector<CurvePoint>& curve, const Range& xr, const Range& yr,
                       std::string_view css_class) {
  if (curve.empty()) return;
  (out += "<polyline class=\"").append(css_class) += "\" points=\"";
  for (std::size_t i = 0; i < curve.size(); ++i) {
    if (i > 0) out += ' ';
    out += num_1(kPlotLeft + xr.fraction(curve[i].x) * kPlotWidth) + "," +
           num_1(kPlotBottom - yr.fraction(curve[i].y) * kPlotHeight);
  }
  out += "\"/>\n";
}

// The colour is set through style because a fill attribute would lose to the rule for text in the
// page's stylesheet.
void Drawing::cell_marks(double x, double y, const std::string& lead, const std::string& value,
                         bool dark, Clip clip, double size) {
  std::string text_colour = dark ? "#ffffff" : "#222222";
  if (!lead.empty()) {
    out += "<text x=\"" + num(x + 3) + "\" y=\"" + num(y + 11) +
           "\" font-size=\"10\" style=\"fill: " + text_colour + "\">" + lead + "</text>";
  }
  if (!value.empty()) {
    // Below the lead's number in a cell; in the middle of a swatch, which has none.
    const int font = size < kMapCell ? 10 : 12;
    const double baseline = lead.empty() ? y + size / 2 + font / 3.0 : y + size * 0.67;
    out += "<text x=\"" + num(x + size / 2) + "\" y=\"" + num(baseline) + "\" font-size=\"" +
           num_i(font) + "\" text-anchor=\"middle\" style=\"fill: " + text_colour + "\">" +
           xml_escape(value) + "</text>";
  }
  if (clip != Clip::kNone) {
    // A triangle in the top right corner, pointing up (above) or down (below).
    const double right = x + size - 3;
    const double top = y + 3;
    constexpr double kSide = 10;
    std::string d = clip == Clip::kAbove
                        ? "M" + num(right - kSide) + " " + num(top + kSide) + "h" + num(kSide) +
                              "l" + num(-kSide / 2) + " " + num(-kSide) + "z"
                        : "M" + num(right - kSide) + " " + num(top) + "h" + num(kSide) + "l" +
                              num(-kSide / 2) + " " + num(kSide) + "z";
    out += "<path class=\"clipped\" d=\"" + d + "\" style=\"fill: " + text_colour + "\"/>";
  }
}

// Leads count from 1 along the rows: with 8 to a row, lead 10 gives 9 % 8 = 1 and 9 / 8 = 1,
// second column, second row. id_prefix keeps the ids of several maps on one page distinct.
void Drawing::map_cell(int lead, int left, int top, const std::string& fill, const std::string& tip,
                       const std::string& value, bool dark, Clip clip, std::string_view css_class,
                       std::string_view id_prefix) {
  const double x = left + (lead - 1) % kMapSide * kMapCell;
  const double y = top + (lead - 1) / kMapSide * kMapCell;
  ((out += "<rect class=\"").append(css_class) += "\" id=\"").append(id_prefix);
  out += "lead-" + num_i(lead) + "\" x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" +
         num_i(kMapCell) + "\" height=\"" + num_i(kMapCell) + "\" fill=\"" + fill + "\"><title>" +
         xml_escape(tip) + "</title></rect>";
  cell_marks(x, y, num_i(lead), value, dark, clip);
  out += '\n';
}

// The caller may set gradient_defined only after a call with range.any true, as a call without
// values returns before writing the gradient that later scales refer to by id.
void Drawing::colour_scale(const ColourScale& scale, const ColourRange& range) {
  if (!range.any) {
    out += "<text x=\"" + num_i(scale.left) + "\" y=\"" + num_i(scale.top + 12) +
           "\" font-size=\"12\">" + scale.none + "</text>\n";
    return;
  }
  if (!scale.gradient_defined) {
    out += "<defs><linearGradient id=\"" + std::string(scale.gradient_id) +
           "\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
    for (std::size_t i = 0; i < scale.ramp.size(); ++i) {
      out += "<stop offset=\"" + format_fixed(static_cast<double>(i) / (scale.ramp.size() - 1), 2) +
             "\" stop-color=\"" + hex_colour(scale.ramp[i]) + "\"/>";
    }
    out += "</linearGradient></defs>\n";
  }
  out += "<rect x=\"" + num_i(scale.left) + "\" y=\"" + num_i(scale.top) + "\" width=\"" +
         num_i(kScaleWidth) + "\" height=\"" + num_i(kMapSize) + "\" fill=\"url(#" +
         scale.gradient_id + ")\" stroke=\"#999999\" stroke-width=\"0.8\"/>\n";
  out += "<text x=\"" + num_i(scale.left) + "\" y=\"" + num_i(scale.top - 12) +
         "\" font-size=\"12\">" + xml_escape(scale.heading) + "</text>\n";
  for (const Tick& tick : nice_ticks(range.lo, range.hi, 8)) {
    double y = scale.top + kMapSize - (tick.value - range.lo) / (range.hi - range.lo) * kMapSize;
    out += "<line class=\"axis\" x1=\"" + num_i(scale.left + kScaleWidth) + "\" y1=\"" + num(y) +
           "\" x2=\"" + num_i(scale.left + kScaleWidth + 4) + "\" y2=\"" + num(y) +
           "\"/><text font-size=\"12\" x=\"" + num_i(scale.left + kScaleWidth + 7) + "\" y=\"" +
           num(y + 4) + "\">" + tick.label + "</text>\n";
  }
}

// The empty lead makes cell_marks centre value in the swatch, so an entry shows the same fill and
// marks as the cells it explains.
void Drawing::legend_entry(int left, double y, const std::string& fill, const std::string& value,
                           bool dark, Clip clip, const std::string& meaning) {
  out += "<g class=\"legend\"><rect x=\"" + num_i(left) + "\" y=\"" + num(y) + "\" width=\"" +
         num_i(kLegendSwatch) + "\" height=\"" + num_i(kLegendSwatch) + "\" fill=\"" + fill +
         "\"/>";
  cell_marks(left, y, "", value, dark, clip, kLegendSwatch);
  out += "<text x=\"" + num_i(left + kLegendSwatch + 8) + "\" y=\"" +
         num(y + kLegendSwatch / 2.0 + 4) + "\">" + xml_escape(meaning) + "</text></g>\n";
}

}  // namespace fit::svg
