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
#include "fit/report/array_summary.h"
#include "fit/report/fitted_curve.h"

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
constexpr int kPanelHeight = 206;
constexpr double kPlotLeft = 50;  // plot area inside a panel
constexpr double kPlotTop = 24;
constexpr double kPlotWidth = 120;
constexpr double kPlotHeight = 88;
constexpr double kPlotBottom = kPlotTop + kPlotHeight;
constexpr double kTitleBaseline = 16;                    // the panel's title
constexpr double kYTitleBaseline = 12;                   // the y axis' title, turned upright
constexpr double kTickBaseline = kPlotBottom + 14;       // the x axis' tick labels
constexpr double kAxisTitleBaseline = kPlotBottom + 29;  // the x axis' title
// The lines under the plot: the fit's figures or "no fit" and why, then the notes (how many
// points a thinned panel drew, the mark of a block that breaks the conventions).
constexpr double kFirstLineBaseline = kPlotBottom + 44;
constexpr double kLineStep = 14;
constexpr int kLinesUnderThePlot = 4;
constexpr std::size_t kLineCharacters = 28;  // of 12 units, in the panel's width
constexpr double kNoteLeft = 8;
constexpr double kMarkRight = kPanelWidth - 4;  // the right end of a panel's warning mark
constexpr int kXTicksWanted = 3;  // few enough that labels of 12 units do not run together
constexpr int kYTicksWanted = 4;
constexpr int kCurveSegments = 48;
// Under the panels, three rows of two: the map of the maximum slope beside the summary over the
// array, the maps of a and b1, the map of the width of the slope's limits beside the legend.
constexpr int kMapCell = 52;
constexpr int kMapGap = 44;  // above each row's headings
constexpr int kPageWidth = 2 * kMargin + kPanelColumns * kPanelWidth;
constexpr int kMapsTop = kHeaderHeight + kPanelRows * kPanelHeight + kMapGap;
constexpr int kMapSize = kMapSide * kMapCell;
constexpr int kMapRowHeight = kMapSize + kMapGap;
constexpr int kMapRows = 3;
constexpr int kLeftColumn = kMargin + 8;
constexpr int kRightColumn = kLeftColumn + 550;
constexpr int kScaleGap = 18;  // between a map and its colour scale
constexpr int kScaleWidth = 20;
constexpr int kLegendSwatch = 34;
constexpr int kLegendRow = 42;
constexpr int kSummaryRow = 20;
constexpr int kPageHeight = kMapsTop + kMapRows * kMapRowHeight - kMapGap + 28;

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

// The mark of a block whose points break the conventions of the series, on a line under the
// plot, with the warning of the outputs as its tooltip; empty for a block that keeps them.
std::string convention_mark(const Block* block, double baseline, bool at_the_right) {
  std::string warning = block != nullptr ? convention_warning(*block) : std::string();
  if (warning.empty()) return {};
  return std::string("<text class=\"warning\"") +
         (at_the_right ? " text-anchor=\"end\" x=\"" + num(kMarkRight) : " x=\"" + num(kNoteLeft)) +
         "\" y=\"" + num(baseline) + "\">(below 0)<title>" + xml_escape(warning) +
         "</title></text>\n";
}

// `text` in lines of at most `width` characters, broken at blanks (a word longer than a line
// stands alone on its line).
std::vector<std::string> wrapped(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  while (!text.empty()) {
    std::size_t end = text.find(' ');
    std::string_view word = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The colours of a map: the values of its cells spread over the ramp from `lo` to `hi`. One far
// outlier must not squeeze every other cell into one end of the ramp, so the range leaves out the
// values farther than kFenceIqr interquartile ranges below the lower quartile or above the upper
// one; such cells are drawn in the ramp's end colour and marked as clipped.
constexpr double kFenceIqr = 3;
constexpr std::size_t kFewestForQuartiles = 4;

struct ColourRange {
  bool any = false;  // some cell has a value
  double lo = 0, hi = 0;
  bool clipped_low = false, clipped_high = false;
};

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

// What a map cell shows for a lead that has a block and a fit: its value, or the mark of a grey
// cell that has none.
struct CellValue {
  std::optional<double> value;
  const char* mark = "";
};

// The four maps of the page.
enum class MapOf { kMaxSlope, kA, kB1, kSlopeWidth };

struct MapSpec {
  MapOf of;
  const char* id;           // of the map's group; its cells are "<prefix>lead-N"
  const char* cell_prefix;  // "" for the map of the slope, whose cells are "lead-N"
  const char* cell_class;
  const char* heading;
  const char* scale_title;  // over the colour scale, and in the tooltips
  int column, row;          // where under the panels
};

constexpr std::array<MapSpec, 4> kMaps = {{
    {MapOf::kMaxSlope, "slope-map", "", "cell",
     "maximum slope a*b1 (at x = 0) by lead, lead 1 top left", "a*b1", 0, 0},
    {MapOf::kA, "a-map", "a-", "map-cell", "a, where the curve levels off (ms), by lead", "a", 0,
     1},
    {MapOf::kB1, "b1-map", "b1-", "map-cell", "b1, the curve's rate (1/ms), by lead", "b1", 1, 1},
    {MapOf::kSlopeWidth, "width-map", "width-", "map-cell",
     "width of the maximum slope's 95 % limits by lead", "width", 0, 2},
}};

// The marks of the grey cells of a fitted block: a fit curving upward has no maximum slope, an
// exact fit no limits.
constexpr const char* kUpwardMark = "b1<0";
constexpr const char* kExactMark = "exact";

CellValue cell_value(MapOf of, const Estimates& e) {
  switch (of) {
    case MapOf::kMaxSlope:
      if (!e.max_slope) return {std::nullopt, kUpwardMark};
      return {*e.max_slope};
    case MapOf::kA:
      return {e.a};
    case MapOf::kB1:
      return {e.b1};
    case MapOf::kSlopeWidth:
      if (!e.max_slope) return {std::nullopt, kUpwardMark};
      if (!e.errors || !e.errors->se_max_slope) return {std::nullopt, kExactMark};
      return {e.errors->max_slope_hi - e.errors->max_slope_lo};
  }
  return {};
}

// The figures of the summary, as the page names them.
constexpr std::array<const char*, kFigureCount> kFigureTitles = {"a", "b1", "max slope",
                                                                 "x at slope 1", "residual se"};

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
        ".figures { font-size: 12px; fill: #333333; }\n"
        ".note { font-size: 12px; fill: #666666; }\n"
        ".nofit { font-size: 12px; font-weight: bold; fill: #8e2a1f; }\n"
        ".warning { font-size: 12px; font-weight: bold; fill: #b03000; }\n"
        ".frame { fill: none; stroke: #999999; stroke-width: 0.8; }\n"
        ".axis { fill: none; stroke: #999999; stroke-width: 0.8; }\n"
        ".band { fill: #7f9fd6; fill-opacity: 0.35; stroke: none; }\n"
        ".points { fill: none; stroke: #c0392b; stroke-width: 4; stroke-linecap: round; }\n"
        ".curve { fill: none; stroke: #0d2f75; stroke-width: 1.5; }\n"
        ".cell, .map-cell { stroke: #ffffff; stroke-width: 1; }\n"
        ".legend { font-size: 12px; }\n"
        ".summary { font-size: 13px; }\n"
        ".summary-head { font-size: 13px; font-weight: bold; }\n"
        "</style>\n";
    out += "<rect x=\"0\" y=\"0\" width=\"" + num_i(kPageWidth) + "\" height=\"" +
           num_i(kPageHeight) + "\" fill=\"#ffffff\"/>\n";
    out += "<text x=\"" + num_i(kMargin) + "\" y=\"26\" font-size=\"18\">" + xml_escape(caption) +
           ": y = a*(1-exp(-b1*x)) per block (" +
           format_integer(static_cast<long long>(fit_count)) + " of " +
           format_integer(static_cast<long long>(block_count)) + " blocks fitted)" +
           (partial_mark.empty() ? std::string() : " - " + xml_escape(partial_mark)) + "</text>\n";
    out += "<text x=\"" + num_i(kMargin) +
           "\" y=\"46\" font-size=\"13\">x: the rest value minus the last experiment's, y: the "
           "ARI value minus the last experiment's, in ms; dots: data, line: fitted curve, "
           "shade: its 95 % confidence band</text>\n";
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
    std::vector<CurvePoint> curve;
    if (est != nullptr) curve = curve_points(*est, xr.lo, xr.hi, yr);
    xr.pad();
    yr.pad();
    auto px = [&](double x) { return kPlotLeft + xr.fraction(x) * kPlotWidth; };
    auto py = [&](double y) { return kPlotBottom - yr.fraction(y) * kPlotHeight; };

    axes(xr, yr);
    // The band under the points, the curve after them, so that a dense cloud of points does not
    // hide it.
    band(curve, px, [&](double y) { return py(std::clamp(y, yr.lo, yr.hi)); });
    std::size_t drawn = points(block->points, px, py);
    if (!curve.empty()) {
      out += "<polyline class=\"curve\" points=\"";
      for (std::size_t i = 0; i < curve.size(); ++i) {
        if (i > 0) out += ' ';
        out += num_1(px(curve[i].x)) + "," + num_1(py(curve[i].y));
      }
      out += "\"/>\n";
    }
    // The lines under the plot, where no point is drawn.
    int line = 0;
    auto next_line = [&line] { return kFirstLineBaseline + kLineStep * line++; };
    if (est != nullptr) {
      figure_lines(*est, next_line);
    } else {
      // "no fit" and why; the mark of a block that breaks the conventions beside it.
      const double baseline = next_line();
      out += "<text class=\"nofit\" x=\"" + num(kNoteLeft) + "\" y=\"" + num(baseline) +
             "\">no fit</text>\n";
      out += convention_mark(block, baseline, true);
      reason_lines(fit != nullptr ? fit->status : FitStatus::kNotConverged, next_line);
    }
    if (drawn < block->points.size() && line < kLinesUnderThePlot) {
      out += "<text class=\"note\" x=\"" + num(kNoteLeft) + "\" y=\"" + num(next_line()) + "\">" +
             num_i(static_cast<long long>(block->points.size())) + " points, " +
             num_i(static_cast<long long>(drawn)) + " drawn</text>\n";
    }
    if (est != nullptr && line < kLinesUnderThePlot) {
      out += convention_mark(block, next_line(), false);
    }
    out += "</g>\n";
  }

  // The four maps over the 8 x 8 leads with their colour scales, the summary over the array
  // beside the map of the slope, and the legend of the maps' grey and clipped cells.
  void maps(const std::array<const FitResult*, kLeadCount + 1>& fit_of_lead,
            const ArraySummary& summary) {
    Legend legend;
    for (const MapSpec& spec : kMaps) {
      figure_map(spec, fit_of_lead, spec.column == 0 ? kLeftColumn : kRightColumn,
                 kMapsTop + spec.row * kMapRowHeight, legend);
    }
    summary_table(summary, kRightColumn, kMapsTop);
    legend_entries(legend, kRightColumn, kMapsTop + 2 * kMapRowHeight);
  }

  void footer() { out += "</svg>\n"; }

 private:
  struct CurvePoint {
    double x, y;
    std::optional<Band> band;
  };

  // Which kinds of cell the maps drew, for the legend.
  struct Legend {
    bool exact = false;
    bool clipped_high = false, clipped_low = false;
  };

  // The fitted curve over the data's x range [lo, hi], in data units, with its band; `yr` grows
  // to hold the curve (the band is drawn clipped to the plot).
  static std::vector<CurvePoint> curve_points(const Estimates& est, double lo, double hi,
                                              Range& yr) {
    std::vector<CurvePoint> curve;
    for (int i = 0; i <= kCurveSegments; ++i) {
      double x = lo + (hi - lo) * i / kCurveSegments;
      const CurveValue v = curve_at(est, x);
      if (std::isfinite(v.yhat)) {
        curve.push_back({x, v.yhat, v.band});
        yr.include(v.yhat);
      }
    }
    return curve;
  }

  // The band as one closed path: along its lower limits, back along its upper ones.
  template <class Px, class Py>
  void band(const std::vector<CurvePoint>& curve, Px px, Py py) {
    std::string lower, upper;
    for (const CurvePoint& c : curve) {
      if (!c.band) return;
      lower += (lower.empty() ? "M" : "L") + num_1(px(c.x)) + " " + num_1(py(c.band->lo));
    }
    for (auto c = curve.rbegin(); c != curve.rend(); ++c) {
      upper += "L" + num_1(px(c->x)) + " " + num_1(py(c->band->hi));
    }
    if (!lower.empty()) out += "<path class=\"band\" d=\"" + lower + upper + "Z\"/>\n";
  }

  // A fitted block's figures: a and b1, then the maximum slope with the half width of its 95 %
  // limits, or why it has none.
  template <class NextLine>
  void figure_lines(const Estimates& e, NextLine next_line) {
    out += "<text class=\"figures\" x=\"" + num(kNoteLeft) + "\" y=\"" + num(next_line()) +
           "\">a " + format_general(e.a, 3) + ", b1 " + format_general(e.b1, 3) + "</text>\n";
    std::string slope;
    if (!e.max_slope) {
      slope = "no max. slope: curves upward";
    } else {
      slope = "max. slope " + format_general(*e.max_slope, 3);
      if (e.errors && e.errors->se_max_slope) {
        slope += " \xC2\xB1 " + format_general(e.t_quantile * *e.errors->se_max_slope, 2);
      } else {
        slope += " (exact fit)";
      }
    }
    out += "<text class=\"figures\" x=\"" + num(kNoteLeft) + "\" y=\"" + num(next_line()) + "\">" +
           xml_escape(slope) + "</text>\n";
  }

  // Why a block has no fit, in the words of its status, over the lines left under "no fit".
  template <class NextLine>
  void reason_lines(FitStatus status, NextLine next_line) {
    std::string_view reason = status_text(status);
    constexpr std::string_view kPrefix = "no fit: ";
    if (reason.substr(0, kPrefix.size()) == kPrefix) reason.remove_prefix(kPrefix.size());
    for (const std::string& text : wrapped(reason, kLineCharacters)) {
      out += "<text class=\"note\" x=\"" + num(kNoteLeft) + "\" y=\"" + num(next_line()) + "\">" +
             xml_escape(text) + "</text>\n";
    }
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
    // The y axis' title upright along the left edge: turned a quarter, x and y swap.
    out += "<text class=\"axis-title\" text-anchor=\"middle\" x=\"" +
           num_1(kPlotLeft + kPlotWidth / 2) + "\" y=\"" + num_1(kAxisTitleBaseline) +
           "\">rest \xE2\x88\x92 last, ms</text><text class=\"axis-title\" "
           "text-anchor=\"middle\" transform=\"rotate(-90)\" x=\"" +
           num_1(-(kPlotTop + kPlotHeight / 2)) + "\" y=\"" + num_1(kYTitleBaseline) +
           "\">ARI \xE2\x88\x92 last, ms</text>\n";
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
      // To a whole unit: a dot is 4 units wide, and the page's size has a bound (svg_page.h).
      out += "M" + num_0(x) + " " + num_0(y) + "h0";
      ++drawn;
    }
    out += "\"/>\n";
    return drawn;
  }

  // One map of the leads at (left, top), its heading above it and its colour scale to its right.
  void figure_map(const MapSpec& spec,
                  const std::array<const FitResult*, kLeadCount + 1>& fit_of_lead, int left,
                  int top, Legend& legend) {
    std::vector<double> values;
    for (int lead = 1; lead <= kLeadCount; ++lead) {
      const FitResult* f = fit_of_lead[lead];
      if (f == nullptr || !f->estimates) continue;
      const CellValue v = cell_value(spec.of, *f->estimates);
      if (v.value) values.push_back(*v.value);
      legend.exact |= v.mark == kExactMark;
    }
    const ColourRange range = colour_range(std::move(values));
    legend.clipped_high |= range.clipped_high;
    legend.clipped_low |= range.clipped_low;

    out += "<g id=\"" + std::string(spec.id) + "\">\n";
    out += "<text x=\"" + num_i(left) + "\" y=\"" + num_i(top - 12) + "\" font-size=\"15\">" +
           xml_escape(spec.heading) + "</text>\n";
    for (int lead = 1; lead <= kLeadCount; ++lead) {
      map_cell(spec, lead, fit_of_lead[lead], range, left, top);
    }
    colour_scale(spec, range, left + kMapSize + kScaleGap, top);
    out += "</g>\n";
  }

  void map_cell(const MapSpec& spec, int lead, const FitResult* f, const ColourRange& range,
                int left, int top) {
    const int r = (lead - 1) / kMapSide;
    const int c = (lead - 1) % kMapSide;
    const double x = left + c * kMapCell;
    const double y = top + r * kMapCell;
    std::string fill = kGrey;
    std::string tip = "lead " + num_i(lead) + ": ";
    std::string value;
    bool dark = false;
    Clip clip = Clip::kNone;
    const CellValue v = f != nullptr && f->estimates ? cell_value(spec.of, *f->estimates)
                                                     : CellValue{std::nullopt, "no fit"};
    if (is_excluded_lead(lead)) {
      tip += "excluded lead, no block";
    } else if (f == nullptr) {
      tip += "block " + num_i(block_of_lead(lead)) + " not in the file";
    } else if (!v.value) {
      // No fit, or a fit without this figure (curving upward: no maximum slope; exact: no limits).
      tip += std::string("block ") + num_i(block_of_lead(lead)) + ", " + status_text(f->status);
      value = v.mark;
    } else {
      clip = *v.value < range.lo ? Clip::kBelow : *v.value > range.hi ? Clip::kAbove : Clip::kNone;
      Rgb colour = ramp_colour((*v.value - range.lo) / (range.hi - range.lo));
      fill = hex_colour(colour);
      dark = is_dark(colour);
      value = format_general(*v.value, 3);
      tip += "block " + num_i(block_of_lead(lead)) + ", " + spec.scale_title + " = " +
             format_general(*v.value, 6);
      if (clip == Clip::kAbove) tip += ", above the colour range";
      if (clip == Clip::kBelow) tip += ", below the colour range";
    }
    out += "<rect class=\"" + std::string(spec.cell_class) + "\" id=\"" + spec.cell_prefix +
           "lead-" + num_i(lead) + "\" x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" +
           num_i(kMapCell) + "\" height=\"" + num_i(kMapCell) + "\" fill=\"" + fill + "\"><title>" +
           xml_escape(tip) + "</title></rect>";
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

  // The colour ramp at (left, top), high at the top, with ticks over the range it covers. The
  // ramp's gradient is defined once, with the first scale.
  void colour_scale(const MapSpec& spec, const ColourRange& range, int left, int top) {
    if (!range.any) {
      out += "<text x=\"" + num_i(left) + "\" y=\"" + num_i(top + 12) +
             "\" font-size=\"12\">no lead has this figure</text>\n";
      return;
    }
    if (!ramp_defined_) {
      out += "<defs><linearGradient id=\"ramp\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
      for (std::size_t i = 0; i < kRamp.size(); ++i) {
        out += "<stop offset=\"" + format_fixed(static_cast<double>(i) / (kRamp.size() - 1), 2) +
               "\" stop-color=\"" + hex_colour(kRamp[i]) + "\"/>";
      }
      out += "</linearGradient></defs>\n";
      ramp_defined_ = true;
    }
    out += "<rect x=\"" + num_i(left) + "\" y=\"" + num_i(top) + "\" width=\"" +
           num_i(kScaleWidth) + "\" height=\"" + num_i(kMapSize) +
           "\" fill=\"url(#ramp)\" stroke=\"#999999\" stroke-width=\"0.8\"/>\n";
    out += "<text x=\"" + num_i(left) + "\" y=\"" + num_i(top - 12) + "\" font-size=\"12\">" +
           xml_escape(spec.scale_title) + "</text>\n";
    for (const Tick& tick : nice_ticks(range.lo, range.hi, 8)) {
      double y = top + kMapSize - (tick.value - range.lo) / (range.hi - range.lo) * kMapSize;
      out += "<line class=\"axis\" x1=\"" + num_i(left + kScaleWidth) + "\" y1=\"" + num(y) +
             "\" x2=\"" + num_i(left + kScaleWidth + 4) + "\" y2=\"" + num(y) +
             "\"/><text font-size=\"12\" x=\"" + num_i(left + kScaleWidth + 7) + "\" y=\"" +
             num(y + 4) + "\">" + tick.label + "</text>\n";
    }
  }

  // The summary over the array (--summary's figures) as a small table at (left, top): per figure
  // the leads, the median, the interquartile range and the coefficient of variation; then how
  // many leads have a maximum slope above 1.
  void summary_table(const ArraySummary& summary, int left, int top) {
    constexpr std::array<int, 5> kColumnsAt = {0, 110, 165, 255, 420};
    out += "<g id=\"summary\">\n";
    out += "<text x=\"" + num_i(left) + "\" y=\"" + num_i(top - 12) +
           "\" font-size=\"15\">across the array: " + num_i(summary.fitted) +
           " fitted leads</text>\n";
    auto row = [&](int index, const std::array<std::string, 5>& cells, const char* style) {
      const int baseline = top + 14 + index * kSummaryRow;
      for (std::size_t c = 0; c < cells.size(); ++c) {
        out += "<text class=\"" + std::string(style) + "\" x=\"" + num_i(left + kColumnsAt[c]) +
               "\" y=\"" + num_i(baseline) + "\">" + xml_escape(cells[c]) + "</text>";
      }
      out += '\n';
    };
    row(0, {"figure", "leads", "median", "IQR (q1 to q3)", "CV"}, "summary-head");
    int index = 1;
    for (const FigureSummary& f : summary.figures) {
      std::array<std::string, 5> cells = {kFigureTitles[static_cast<std::size_t>(f.figure)],
                                          num_i(f.leads), "-", "-", "-"};
      if (f.leads > 0) {
        cells[2] = format_general(f.median, 3);
        cells[3] = format_general(f.q1, 3) + " to " + format_general(f.q3, 3);
      }
      if (f.cv) cells[4] = format_general(100 * *f.cv, 2) + " %";
      row(index++, cells, "summary");
    }
    const FigureSummary& slope = summary.figures[static_cast<std::size_t>(Figure::kMaxSlope)];
    const std::string of = " of " + num_i(slope.leads) + " leads";
    const std::array<std::string, 3> lines = {
        "max. slope above 1: " + num_i(slope.above_1) + of,
        "its lower 95 % limit above 1: " + num_i(slope.lo95_above_1) + of,
        "its upper 95 % limit below 1: " + num_i(slope.hi95_below_1) + of};
    for (std::size_t i = 0; i < lines.size(); ++i) {
      out += "<text class=\"summary\" x=\"" + num_i(left) + "\" y=\"" +
             num_i(top + 24 + (index + static_cast<int>(i)) * kSummaryRow) + "\">" +
             xml_escape(lines[i]) + "</text>\n";
    }
    out += "<text class=\"note\" x=\"" + num_i(left) + "\" y=\"" +
           num_i(top + 36 + (index + 3) * kSummaryRow) +
           "\">over the fitted leads that have the figure; CV = sd / |mean|</text>\n";
    out += "</g>\n";
  }

  // One entry for each kind of cell that is not a plain colour: how the cell looks, and what it
  // means.
  void legend_entries(const Legend& kinds, int left, int top) {
    int row = 0;
    auto entry = [&](const std::string& fill, const std::string& value, bool dark, Clip clip,
                     const std::string& meaning) {
      const double y = top + row * kLegendRow;
      out += "<g class=\"legend\"><rect x=\"" + num_i(left) + "\" y=\"" + num(y) + "\" width=\"" +
             num_i(kLegendSwatch) + "\" height=\"" + num_i(kLegendSwatch) + "\" fill=\"" + fill +
             "\"/>";
      cell_marks(left, y, "", value, dark, clip, kLegendSwatch);
      out += "<text x=\"" + num_i(left + kLegendSwatch + 8) + "\" y=\"" +
             num(y + kLegendSwatch / 2.0 + 4) + "\">" + xml_escape(meaning) + "</text></g>\n";
      ++row;
    };
    entry(kGrey, "", false, Clip::kNone,
          "excluded lead (25, 32, 39, 46), or block not in the file");
    entry(kGrey, "no fit", false, Clip::kNone, "no fit: the table's status says why");
    entry(kGrey, kUpwardMark, false, Clip::kNone, "b1<0: the fit curves upward, no maximum slope");
    if (kinds.exact) {
      entry(kGrey, kExactMark, false, Clip::kNone, "exact fit: no error estimate, no limits");
    }
    if (kinds.clipped_high) {
      Rgb top_colour = kRamp.back();
      entry(hex_colour(top_colour), "", is_dark(top_colour), Clip::kAbove,
            "above the colour range: over " + format_general(kFenceIqr, 3) +
                " interquartile ranges above the upper quartile");
    }
    if (kinds.clipped_low) {
      Rgb bottom = kRamp.front();
      entry(hex_colour(bottom), "", is_dark(bottom), Clip::kBelow,
            "below the colour range: over " + format_general(kFenceIqr, 3) +
                " interquartile ranges below the lower quartile");
    }
  }

  static std::string num_i(long long v) { return format_integer(v); }
  static std::string num_0(double v) { return format_fixed(std::isfinite(v) ? v : 0.0, 0); }
  // A coordinate to a tenth of a unit: finer than any screen shows the page.
  static std::string num_1(double v) { return format_fixed(std::isfinite(v) ? v : 0.0, 1); }

  bool ramp_defined_ = false;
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
    page.maps(fit_of_lead, summarize(fits.first(count)));
    page.footer();
    return std::move(page.out);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace fit
