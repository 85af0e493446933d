#include "fit/report/svg_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "fit/input/leads.h"
#include "fit/input/series_check.h"
#include "fit/numeric/elementary.h"
#include "fit/numeric/number_format.h"

namespace fit {

namespace {

// Page layout, in SVG user units. The page is as wide as the window that shows it (its width is
// 100 % and its height follows), so these units are pixels only at one scale; the sizes are chosen
// so that the smallest text (12 units) stays readable down to a window of 800 pixels, where a unit
// is about 0.7 pixel, and the whole page fits across a window of any width.
constexpr int kMargin = 12;
constexpr int kHeaderHeight = 60;
constexpr int kPanelColumns = 6;
constexpr int kPanelRows = 10;
constexpr int kPanelWidth = 180;
constexpr int kPanelHeight = 168;
constexpr double kPlotLeft = 50;  // plot area inside a panel
constexpr double kPlotTop = 24;
constexpr double kPlotWidth = 120;
constexpr double kPlotHeight = 88;
constexpr double kPlotBottom = kPlotTop + kPlotHeight;
constexpr double kTitleBaseline = 16;                    // the panel's title and the y axis' title
constexpr double kTickBaseline = kPlotBottom + 14;       // the x axis' tick labels
constexpr double kAxisTitleBaseline = kPlotBottom + 29;  // the x axis' title, and "no fit"
constexpr double kNoteBaseline = kPlotBottom + 43;       // how many points a thinned panel drew
constexpr double kNoteLeft = 8;
constexpr double kMarkRight = kPanelWidth - 4;  // the right end of a panel's warning mark
constexpr int kXTicksWanted = 3;  // few enough that labels of 12 units do not run together
constexpr int kYTicksWanted = 4;
constexpr int kCurveSegments = 48;
constexpr int kMapCell = 52;
constexpr int kMapGap = 44;  // between the panels and the map's heading
constexpr int kPageWidth = 2 * kMargin + kPanelColumns * kPanelWidth;
constexpr int kMapTop = kHeaderHeight + kPanelRows * kPanelHeight + kMapGap;
constexpr int kMapLeft = kMargin + 8;
constexpr int kMapSize = kMapSide * kMapCell;
constexpr int kScaleLeft = kMapLeft + kMapSize + 32;
constexpr int kScaleWidth = 20;
constexpr int kLegendLeft = kScaleLeft + 110;
constexpr int kLegendSwatch = 34;
constexpr int kLegendRow = 42;
constexpr int kPageHeight = kMapTop + kMapSize + 28;

constexpr const char* kGrey = "#c8c8c8";

struct Rgb {
  int r, g, b;
};

// Colour ramp of the map, low to high.
constexpr std::array<Rgb, 5> kRamp = {{
    {0x23, 0x30, 0x6e},
    {0x2a, 0x6f, 0xa8},
    {0x3b, 0xa3, 0x8f},
    {0xa6, 0xc9, 0x4f},
    {0xf2, 0xe3, 0x5a},
}};

std::string hex_colour(Rgb c) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (int v : {c.r, c.g, c.b}) {
    out += kDigits[(v >> 4) & 15];
    out += kDigits[v & 15];
  }
  return out;
}

Rgb ramp_colour(double t) {
  if (!std::isfinite(t)) t = 0;
  t = std::clamp(t, 0.0, 1.0) * (kRamp.size() - 1);
  std::size_t i = std::min(static_cast<std::size_t>(t), kRamp.size() - 2);
  double f = t - static_cast<double>(i);
  auto mix = [f](int lo, int hi) { return static_cast<int>(std::lround(lo + (hi - lo) * f)); };
  return {mix(kRamp[i].r, kRamp[i + 1].r), mix(kRamp[i].g, kRamp[i + 1].g),
          mix(kRamp[i].b, kRamp[i + 1].b)};
}

bool is_dark(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b < 140; }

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

// A coordinate. Every value passed is finite by construction; should one not be, it is drawn at 0
// rather than written as a number that no viewer reads.
std::string num(double v) { return format_fixed(std::isfinite(v) ? v : 0.0, 2); }

// A tick at 1, 2 or 5 times a power of ten, with its label.
struct Tick {
  double value;
  std::string label;
};

// Labels in fixed form while they stay short (ordinary scales); beyond that, in the shortest
// form of as many significant digits as tell the ticks apart, so that an axis of values near
// 1e300 or 1e-300 stays legible.
constexpr int kMostFixedDecimals = 6;
constexpr double kLeastExponentLabel = 1e7;

std::string tick_label(double v, double step, double largest) {
  const int decimals = -static_cast<int>(std::floor(elementary::log10(step) + 1e-9));
  if (decimals <= kMostFixedDecimals && largest < kLeastExponentLabel) {
    return format_fixed(v, std::max(0, decimals));
  }
  const int top = static_cast<int>(std::floor(elementary::log10(largest) + 1e-9));
  return format_general(v, std::clamp(top + decimals + 1, 1,
                                      std::numeric_limits<double>::digits10 + 2));
}

// About `wanted` ticks over [lo, hi].
std::vector<Tick> nice_ticks(double lo, double hi, int wanted = 4) {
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
  double first = std::ceil(lo / step - 1e-9);
  double last = std::floor(hi / step + 1e-9);
  const double largest = std::max(std::fabs(lo), std::fabs(hi));
  for (double k = first; k <= last && ticks.size() < 20; k += 1) {
    ticks.push_back({k * step, tick_label(k * step, step, largest)});
  }
  return ticks;
}

struct Range {
  double lo = 0, hi = 0;
  void include(double v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // Gives an empty range some width and adds a margin of 5 % on each side, staying finite even
  // for values near the largest double.
  void pad() {
    constexpr double kLargest = std::numeric_limits<double>::max();
    if (!(hi > lo)) {
      double d = lo != 0 ? std::fabs(lo) * 0.1 : 1;
      lo -= d;
      hi += d;
    }
    double m = (hi / 2 - lo / 2) * 0.1;
    if (!(m > 0)) {  // too narrow for a margin (a few subnormal numbers): widened around them
      lo -= 1;
      hi += 1;
      return;
    }
    lo = std::max(lo - m, -kLargest);
    hi = std::min(hi + m, kLargest);
  }
  // Where `v` lies in the range, 0 at lo and 1 at hi; computed by halves so that the width of a
  // range across the largest doubles does not overflow.
  double fraction(double v) const { return (v / 2 - lo / 2) / (hi / 2 - lo / 2); }
};

// At most one point of a panel for each square of kThinningCell units of the plot: the first
// point of the block that falls in it. The data fill 1/1.1 of the plot's width and height (the
// range has a margin of 5 % on each side), 109.1 x 80 units, and so fall in at most 36 x 27
// squares: a thinned panel draws fewer points than kPointsDrawnInFull and no panel draws more,
// which bounds the page's size whatever the size of the file.
constexpr double kThinningCell = 3.2;

// Square `v` (in units of kThinningCell from the plot's corner) of a row of `count`, with one
// square to spare on each side for the points of the margin.
std::size_t cell_index(double v, std::size_t count) {
  double at = std::isfinite(v) ? std::clamp(v + 1, 0.0, static_cast<double>(count - 1)) : 0.0;
  return static_cast<std::size_t>(at);
}

double model(const Estimates& e, double x) { return -e.a * elementary::expm1(-e.b1 * x); }

// The mark of a block whose points break the conventions of the series, under the plot at its
// right end (the title line has no room beside the y axis' title), with the warning of the
// outputs as its tooltip.
std::string convention_mark(const Block* block) {
  std::string warning = block != nullptr ? convention_warning(*block) : std::string();
  if (warning.empty()) return {};
  return "<text class=\"warning\" text-anchor=\"end\" x=\"" + num(kMarkRight) + "\" y=\"" +
         num(kAxisTitleBaseline) + "\">(below 0)<title>" + xml_escape(warning) +
         "</title></text>\n";
}

// The colours of the map: the slopes of the fitted cells spread over the ramp from `lo` to `hi`.
// One far outlier must not squeeze every other cell into one end of the ramp, so the range leaves
// out the values farther than kFenceIqr interquartile ranges below the lower quartile or above the
// upper one; such cells are drawn in the ramp's end colour and marked as clipped.
constexpr double kFenceIqr = 3;
constexpr std::size_t kFewestForQuartiles = 4;

struct ColourRange {
  bool any = false;  // some cell has a slope
  double lo = 0, hi = 0;
  bool clipped_low = false, clipped_high = false;
};

// The quantile `q` of sorted values, linear between neighbours.
double quantile(const std::vector<double>& sorted, double q) {
  double at = q * static_cast<double>(sorted.size() - 1);
  std::size_t i = static_cast<std::size_t>(at);
  if (i + 1 >= sorted.size()) return sorted.back();
  double f = at - static_cast<double>(i);
  return sorted[i] + (sorted[i + 1] - sorted[i]) * f;
}

ColourRange colour_range(std::vector<double> values) {
  ColourRange range;
  if (values.empty()) return range;
  range.any = true;
  std::sort(values.begin(), values.end());
  double fence_lo = values.front();
  double fence_hi = values.back();
  if (values.size() >= kFewestForQuartiles) {
    double q1 = quantile(values, 0.25);
    double q3 = quantile(values, 0.75);
    // By halves, so that the spread of values near the largest double does not overflow; a fence
    // beyond the range of numbers is infinite and leaves nothing out.
    double half_iqr = q3 / 2 - q1 / 2;
    fence_lo = q1 - 2 * kFenceIqr * half_iqr;
    fence_hi = q3 + 2 * kFenceIqr * half_iqr;
  }
  auto first_inside = std::lower_bound(values.begin(), values.end(), fence_lo);
  auto last_inside = std::upper_bound(values.begin(), values.end(), fence_hi) - 1;
  range.lo = *first_inside;
  range.hi = *last_inside;
  range.clipped_low = first_inside != values.begin();
  range.clipped_high = last_inside + 1 != values.end();
  if (!(range.hi > range.lo)) {
    double d = range.lo != 0 ? std::fabs(range.lo) * 0.1 : 1;
    range.lo -= d;
    range.hi += d;
  }
  return range;
}

enum class Clip { kNone, kBelow, kAbove };

class Page {
 public:
  std::string out;

  void header(std::string_view caption, std::size_t block_count, std::size_t fit_count,
              std::string_view partial_mark) {
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out +=
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" style=\"height: auto\" "
        "viewBox=\"0 0 " +
        num_i(kPageWidth) + " " + num_i(kPageHeight) + "\" font-family=\"sans-serif\">\n";
    out +=
        "<style>\n"
        "text { fill: #222222; }\n"
        ".title { font-size: 13px; text-anchor: middle; }\n"
        ".tick { font-size: 12px; fill: #444444; }\n"
        ".axis-title { font-size: 12px; font-style: italic; fill: #444444; }\n"
        ".note { font-size: 12px; fill: #666666; }\n"
        ".nofit { font-size: 12px; font-weight: bold; fill: #8e2a1f; }\n"
        ".warning { font-size: 12px; font-weight: bold; fill: #b03000; }\n"
        ".frame { fill: none; stroke: #999999; stroke-width: 0.8; }\n"
        ".axis { fill: none; stroke: #999999; stroke-width: 0.8; }\n"
        ".points { fill: none; stroke: #c0392b; stroke-width: 4; stroke-linecap: round; }\n"
        ".curve { fill: none; stroke: #0d2f75; stroke-width: 1.5; }\n"
        ".cell { stroke: #ffffff; stroke-width: 1; }\n"
        ".legend { font-size: 12px; }\n"
        "</style>\n";
    out += "<rect x=\"0\" y=\"0\" width=\"" + num_i(kPageWidth) + "\" height=\"" +
           num_i(kPageHeight) + "\" fill=\"#ffffff\"/>\n";
    out += "<text x=\"" + num_i(kMargin) + "\" y=\"26\" font-size=\"18\">" + xml_escape(caption) +
           ": y = a*(1-exp(-b1*x)) per block (" +
           format_integer(static_cast<long long>(fit_count)) + " of " +
           format_integer(static_cast<long long>(block_count)) + " blocks fitted)" +
           (partial_mark.empty() ? std::string() : " - " + xml_escape(partial_mark)) + "</text>\n";
    out += "<text x=\"" + num_i(kMargin) +
           "\" y=\"46\" font-size=\"13\">x across, y up; dots: data, line: fitted curve over the "
           "data's x range</text>\n";
  }

  void panel(int number, const Block* block, const FitResult* fit) {
    int col = (number - 1) % kPanelColumns;
    int row = (number - 1) / kPanelColumns;
    double x0 = kMargin + col * kPanelWidth;
    double y0 = kHeaderHeight + row * kPanelHeight;
    out += "<g class=\"panel\" id=\"panel-" + num_i(number) + "\" transform=\"translate(" +
           num(x0) + "," + num(y0) + ")\">\n";
    out += "<text class=\"title\" x=\"" + num(kPlotLeft + kPlotWidth / 2) + "\" y=\"" +
           num(kTitleBaseline) + "\">lead " + num_i(lead_of_block(number)) + ", block " +
           num_i(number) + "</text>\n";
    out += "<rect class=\"frame\" x=\"" + num(kPlotLeft) + "\" y=\"" + num(kPlotTop) +
           "\" width=\"" + num(kPlotWidth) + "\" height=\"" + num(kPlotHeight) + "\"/>\n";
    if (block == nullptr || block->points.empty()) {
      out += "<text class=\"note\" text-anchor=\"middle\" x=\"" + num(kPlotLeft + kPlotWidth / 2) +
             "\" y=\"" + num(kPlotTop + kPlotHeight / 2) + "\">" +
             (block == nullptr ? "no block in the file" : "no data") + "</text>\n</g>\n";
      return;
    }
    const Estimates* est = (fit != nullptr && fit->estimates) ? &*fit->estimates : nullptr;

    Range xr{block->points[0].x, block->points[0].x};
    Range yr{block->points[0].y, block->points[0].y};
    for (const Point& p : block->points) {
      xr.include(p.x);
      yr.include(p.y);
    }
    std::vector<Point> curve;
    if (est != nullptr) curve = curve_points(*est, xr.lo, xr.hi, yr);
    xr.pad();
    yr.pad();
    auto px = [&](double x) { return kPlotLeft + xr.fraction(x) * kPlotWidth; };
    auto py = [&](double y) { return kPlotBottom - yr.fraction(y) * kPlotHeight; };

    axes(xr, yr);
    // The curve after the points, so that a dense cloud of points does not hide it.
    std::size_t drawn = points(block->points, px, py);
    if (!curve.empty()) {
      out += "<polyline class=\"curve\" points=\"";
      for (std::size_t i = 0; i < curve.size(); ++i) {
        if (i > 0) out += ' ';
        out += num_1(px(curve[i].x)) + "," + num_1(py(curve[i].y));
      }
      out += "\"/>\n";
    }
    // The notes go below the plot, where no point is drawn.
    out += convention_mark(block);
    if (est == nullptr) {
      out += "<text class=\"nofit\" x=\"" + num(kNoteLeft) + "\" y=\"" + num(kAxisTitleBaseline) +
             "\">no fit</text>\n";
    }
    if (drawn < block->points.size()) {
      out += "<text class=\"note\" x=\"" + num(kNoteLeft) + "\" y=\"" + num(kNoteBaseline) + "\">" +
             num_i(static_cast<long long>(block->points.size())) + " points, " +
             num_i(static_cast<long long>(drawn)) + " drawn</text>\n";
    }
    out += "</g>\n";
  }

  // The map of a*b1 over the 8 x 8 leads, with its colour scale and legend.
  void slope_map(const std::array<const FitResult*, kLeadCount + 1>& fit_of_lead) {
    std::vector<double> slopes;
    for (int lead = 1; lead <= kLeadCount; ++lead) {
      const FitResult* f = fit_of_lead[lead];
      if (f != nullptr && f->estimates && f->estimates->max_slope) {
        slopes.push_back(*f->estimates->max_slope);
      }
    }
    const ColourRange range = colour_range(std::move(slopes));

    out += "<g id=\"slope-map\">\n";
    out += "<text x=\"" + num_i(kMapLeft) + "\" y=\"" + num_i(kMapTop - 12) +
           "\" font-size=\"15\">maximum slope a*b1 (at x = 0) by lead, lead 1 top left</text>\n";
    for (int lead = 1; lead <= kLeadCount; ++lead) map_cell(lead, fit_of_lead[lead], range);
    colour_scale(range);
    legend(range);
    out += "</g>\n";
  }

  void footer() { out += "</svg>\n"; }

 private:
  // The fitted curve over the data's x range [lo, hi], in data units; `yr` grows to hold it.
  static std::vector<Point> curve_points(const Estimates& est, double lo, double hi, Range& yr) {
    std::vector<Point> curve;
    for (int i = 0; i <= kCurveSegments; ++i) {
      double x = lo + (hi - lo) * i / kCurveSegments;
      double y = model(est, x);
      if (std::isfinite(y)) {
        curve.push_back({x, y});
        yr.include(y);
      }
    }
    return curve;
  }

  // Tick marks (one path) and labels of both axes, and the axes' titles.
  void axes(const Range& xr, const Range& yr) {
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
    out += "<text class=\"axis-title\" text-anchor=\"middle\" x=\"" +
           num_1(kPlotLeft + kPlotWidth / 2) + "\" y=\"" + num_1(kAxisTitleBaseline) +
           "\">x</text><text class=\"axis-title\" text-anchor=\"end\" x=\"" + num_1(kPlotLeft - 5) +
           "\" y=\"" + num_1(kTitleBaseline) + "\">y</text>\n";
  }

  // The data points of a panel, one path of dots (a round cap on a segment of no length); a
  // panel of many points draws a thinned set. Returns how many it drew.
  template <class Px, class Py>
  std::size_t points(const std::vector<Point>& data, Px px, Py py) {
    const bool thin = data.size() > kPointsDrawnInFull;
    constexpr std::size_t kColumns = static_cast<std::size_t>(kPlotWidth / kThinningCell) + 3;
    constexpr std::size_t kRows = static_cast<std::size_t>(kPlotHeight / kThinningCell) + 3;
    std::vector<bool> taken(thin ? kColumns * kRows : 0);
    std::size_t drawn = 0;
    out += "<path class=\"points\" d=\"";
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
      out += "M" + num_1(x) + " " + num_1(y) + "h0";
      ++drawn;
    }
    out += "\"/>\n";
    return drawn;
  }

  void map_cell(int lead, const FitResult* f, const ColourRange& range) {
    const int r = (lead - 1) / kMapSide;
    const int c = (lead - 1) % kMapSide;
    const double x = kMapLeft + c * kMapCell;
    const double y = kMapTop + r * kMapCell;
    std::string fill = kGrey;
    std::string tip = "lead " + num_i(lead) + ": ";
    std::string value;
    bool dark = false;
    Clip clip = Clip::kNone;
    if (is_excluded_lead(lead)) {
      tip += "excluded lead, no block";
    } else if (f == nullptr) {
      tip += "block " + num_i(block_of_lead(lead)) + " not in the file";
    } else if (!f->estimates || !f->estimates->max_slope) {
      // No fit, or a fit curving upward (b1 < 0), whose slope at 0 is no maximum.
      tip += std::string("block ") + num_i(block_of_lead(lead)) + ", " + status_text(f->status);
      value = f->estimates ? "b1<0" : "no fit";
    } else {
      double v = *f->estimates->max_slope;
      clip = v < range.lo ? Clip::kBelow : v > range.hi ? Clip::kAbove : Clip::kNone;
      Rgb colour = ramp_colour((v - range.lo) / (range.hi - range.lo));
      fill = hex_colour(colour);
      dark = is_dark(colour);
      value = format_general(v, 3);
      tip += "block " + num_i(block_of_lead(lead)) + ", a*b1 = " + format_general(v, 6);
      if (clip == Clip::kAbove) tip += ", above the colour range";
      if (clip == Clip::kBelow) tip += ", below the colour range";
    }
    out += "<rect class=\"cell\" id=\"lead-" + num_i(lead) + "\" x=\"" + num(x) + "\" y=\"" +
           num(y) + "\" width=\"" + num_i(kMapCell) + "\" height=\"" + num_i(kMapCell) +
           "\" fill=\"" + fill + "\"><title>" + xml_escape(tip) + "</title></rect>";
    cell_marks(x, y, num_i(lead), value, dark, clip);
    out += '\n';
  }

  // What a map cell (or a legend swatch) at (x, y) shows over its fill: the lead's number, its
  // value or mark, and a triangle when its value lies beyond the colour range.
  void cell_marks(double x, double y, const std::string& lead, const std::string& value, bool dark,
                  Clip clip, double size = kMapCell) {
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

  // The colour ramp, high at the top, with ticks over the range it covers.
  void colour_scale(const ColourRange& range) {
    if (!range.any) {
      out += "<text x=\"" + num_i(kScaleLeft) + "\" y=\"" + num_i(kMapTop + 12) +
             "\" font-size=\"12\">no block has a fit</text>\n";
      return;
    }
    out += "<defs><linearGradient id=\"slope-ramp\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
    for (std::size_t i = 0; i < kRamp.size(); ++i) {
      out += "<stop offset=\"" + format_fixed(static_cast<double>(i) / (kRamp.size() - 1), 2) +
             "\" stop-color=\"" + hex_colour(kRamp[i]) + "\"/>";
    }
    out += "</linearGradient></defs>\n";
    out += "<rect x=\"" + num_i(kScaleLeft) + "\" y=\"" + num_i(kMapTop) + "\" width=\"" +
           num_i(kScaleWidth) + "\" height=\"" + num_i(kMapSize) +
           "\" fill=\"url(#slope-ramp)\" stroke=\"#999999\" stroke-width=\"0.8\"/>\n";
    out += "<text x=\"" + num_i(kScaleLeft) + "\" y=\"" + num_i(kMapTop - 12) +
           "\" font-size=\"12\">a*b1</text>\n";
    for (const Tick& tick : nice_ticks(range.lo, range.hi, 8)) {
      double y = kMapTop + kMapSize - (tick.value - range.lo) / (range.hi - range.lo) * kMapSize;
      out += "<line class=\"axis\" x1=\"" + num_i(kScaleLeft + kScaleWidth) + "\" y1=\"" + num(y) +
             "\" x2=\"" + num_i(kScaleLeft + kScaleWidth + 4) + "\" y2=\"" + num(y) +
             "\"/><text font-size=\"12\" x=\"" + num_i(kScaleLeft + kScaleWidth + 7) + "\" y=\"" +
             num(y + 4) + "\">" + tick.label + "</text>\n";
    }
  }

  // One entry for each kind of cell that is not a plain colour: how the cell looks, and what it
  // means.
  void legend(const ColourRange& range) {
    int row = 0;
    auto entry = [&](const std::string& fill, const std::string& value, bool dark, Clip clip,
                     const std::string& meaning) {
      const double y = kMapTop + row * kLegendRow;
      out += "<g class=\"legend\"><rect x=\"" + num_i(kLegendLeft) + "\" y=\"" + num(y) +
             "\" width=\"" + num_i(kLegendSwatch) + "\" height=\"" + num_i(kLegendSwatch) +
             "\" fill=\"" + fill + "\"/>";
      cell_marks(kLegendLeft, y, "", value, dark, clip, kLegendSwatch);
      out += "<text x=\"" + num_i(kLegendLeft + kLegendSwatch + 8) + "\" y=\"" +
             num(y + kLegendSwatch / 2.0 + 4) + "\">" + xml_escape(meaning) + "</text></g>\n";
      ++row;
    };
    entry(kGrey, "", false, Clip::kNone,
          "excluded lead (25, 32, 39, 46), or block not in the file");
    entry(kGrey, "no fit", false, Clip::kNone, "no fit: the table's status says why");
    entry(kGrey, "b1<0", false, Clip::kNone, "b1<0: the fit curves upward, no maximum slope");
    if (range.clipped_high) {
      Rgb top = kRamp.back();
      entry(hex_colour(top), "", is_dark(top), Clip::kAbove,
            "above the colour range: over " + format_general(kFenceIqr, 3) +
                " interquartile ranges above the upper quartile");
    }
    if (range.clipped_low) {
      Rgb bottom = kRamp.front();
      entry(hex_colour(bottom), "", is_dark(bottom), Clip::kBelow,
            "below the colour range: over " + format_general(kFenceIqr, 3) +
                " interquartile ranges below the lower quartile");
    }
  }

  static std::string num_i(long long v) { return format_integer(v); }
  // A coordinate to a tenth of a unit: finer than any screen shows the page.
  static std::string num_1(double v) { return format_fixed(std::isfinite(v) ? v : 0.0, 1); }
};

}  // namespace

std::optional<std::string> render_svg(std::span<const Block> blocks,
                                      std::span<const FitResult> fits, std::string_view caption,
                                      std::string_view partial_mark) noexcept {
  try {
    std::array<const Block*, kBlockCount + 1> block_of_number{};
    std::array<const FitResult*, kBlockCount + 1> fit_of_number{};
    std::array<const FitResult*, kLeadCount + 1> fit_of_lead{};
    std::size_t fitted = 0;
    std::size_t count = std::min(blocks.size(), fits.size());
    for (std::size_t i = 0; i < count; ++i) {
      int number = blocks[i].number;
      if (number < 1 || number > kBlockCount) continue;
      block_of_number[number] = &blocks[i];
      fit_of_number[number] = &fits[i];
      fit_of_lead[lead_of_block(number)] = &fits[i];
      if (fits[i].estimates) ++fitted;
    }
    Page page;
    page.header(caption, count, fitted, partial_mark);
    for (int number = 1; number <= kBlockCount; ++number) {
      page.panel(number, block_of_number[number], fit_of_number[number]);
    }
    page.slope_map(fit_of_lead);
    page.footer();
    return std::move(page.out);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace fit
