/*
 * Renders one SVG page: a grid of panels, one per block number, with the data and fitted curve,
 * and below it a map of the slopes by lead with a colour scale. render_svg is the entry: it sorts
 * blocks and fits into tables by block number and by lead, then has one Page append header,
 * panels, map and footer to a single string, in document order. Range turns data values into plot
 * positions, nice_ticks chooses and labels the ticks for panels and scale, and ramp_colour colours
 * the map. Running out of memory gives no page instead of part of one.
 */
#include "fit/svg_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "fit/elementary.h"
#include "fit/leads.h"
#include "fit/number_format.h"

namespace fit {

namespace {

// Page layout, in SVG user units (pixels).
constexpr int kMargin = 16;
constexpr int kHeaderHeight = 44;
constexpr int kPanelColumns = 10;
constexpr int kPanelRows = 6;
constexpr int kPanelWidth = 176;
constexpr int kPanelHeight = 136;
constexpr double kPlotLeft = 46;  // plot area inside a panel
constexpr double kPlotTop = 22;
constexpr double kPlotWidth = 120;
// The plot ends at 108 of the panel's 136 units. Below it stand the tick labels at 120 and the
// count of drawn points at 130, so a taller plot needs a taller panel.
constexpr double kPlotHeight = 86;
constexpr int kCurveSegments = 48;
constexpr int kMapCell = 44;
constexpr int kMapGap = 40;  // between the panels and the map's heading
constexpr int kPageWidth = 2 * kMargin + kPanelColumns * kPanelWidth;
// 44 + 6 * 136 + 40 = 900: the map starts below the last row of panels, and the page height
// follows from it.
constexpr int kMapTop = kHeaderHeight + kPanelRows * kPanelHeight + kMapGap;
constexpr int kMapLeft = kMargin + 8;
constexpr int kMapSize = kMapSide * kMapCell;
constexpr int kScaleLeft = kMapLeft + kMapSize + 32;
constexpr int kScaleWidth = 18;
constexpr int kPageHeight = kMapTop + kMapSize + 56;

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

// Each channel becomes two digits, the high four bits first, so 42 gives 2a. Channels must lie in
// 0 to 255, as the masks drop higher bits.
std::string hex_colour(Rgb c) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (int v : {c.r, c.g, c.b}) {
    out += kDigits[(v >> 4) & 15];
    out += kDigits[v & 15];
  }
  return out;
}

// Blends linearly between the two neighbouring ramp colours. For t = 0.6 the scaled position is
// 2.4, so i = 2 and f = 0.4, and red goes from 59 towards 166 and comes out as 102.
Rgb ramp_colour(double t) {
  // Has to come before the clamp, which lets a NaN through; converting that to an index would be
  // undefined.
  if (!std::isfinite(t)) t = 0;
  t = std::clamp(t, 0.0, 1.0) * (kRamp.size() - 1);
  // Stops at the last pair of colours: t = 1 scales to 4, which must give i = 3 with f = 1, as
  // entry i + 1 is read too.
  std::size_t i = std::min(static_cast<std::size_t>(t), kRamp.size() - 2);
  double f = t - static_cast<double>(i);
  auto mix = [f](int lo, int hi) { return static_cast<int>(std::lround(lo + (hi - lo) * f)); };
  return {mix(kRamp[i].r, kRamp[i + 1].r), mix(kRamp[i].g, kRamp[i + 1].g),
          mix(kRamp[i].b, kRamp[i + 1].b)};
}

// Weighs the channels by how bright they look, to choose white or dark text on a map cell. The
// first ramp colour comes to about 51 and gets white text, the fourth to about 177 and gets dark
// text.
bool is_dark(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b < 140; }

// Escapes both kinds of quote as well, so the result fits attribute values and text alike.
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
      // Where char is signed, the bytes of multi-byte UTF-8 characters are negative; without the
      // cast they would count as below 0x20 and turn into question marks.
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

// Expects step and largest above 0, as it takes their logarithms. A step of 0.05 gives 2 decimals,
// a step of 20 gives -1, which is raised to 0. With step 2e8 and largest 1e9 the exponent form is
// used, with 9 - 8 + 1 = 2 significant digits, enough to tell 8e8 from 1e9.
std::string tick_label(double v, double step, double largest) {
  // The 1e-9 keeps a power of ten whose logarithm came out just below a whole number from being
  // floored one too low, which would add a needless decimal.
  const int decimals = -static_cast<int>(std::floor(elementary::log10(step) + 1e-9));
  if (decimals <= kMostFixedDecimals && largest < kLeastExponentLabel) {
    return format_fixed(v, std::max(0, decimals));
  }
  const int top = static_cast<int>(std::floor(elementary::log10(largest) + 1e-9));
  // The upper limit is 17 digits, which tell any two doubles apart.
  return format_general(v, std::clamp(top + decimals + 1, 1,
                                      std::numeric_limits<double>::digits10 + 2));
}

// About `wanted` ticks over [lo, hi].
std::vector<Tick> nice_ticks(double lo, double hi, int wanted = 4) {
  std::vector<Tick> ticks;
  double span = hi - lo;
  // Written as a negation so that a NaN span is turned away too. A span that overflows to infinity
  // also gets no ticks.
  if (!(span > 0) || !std::isfinite(span)) return ticks;
  // The step is the first of 1, 2, 5 or 10 times a power of ten that is not below the raw one.
  // Over 0 to 7 with 4 wanted, raw is 1.75 and power is 1, so the step is 2 and the ticks stand at
  // 0, 2, 4 and 6.
  double raw = span / wanted;
  double power = elementary::pow10(static_cast<int>(std::floor(elementary::log10(raw))));
  double step = power;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * power;
    if (step >= raw) break;
  }
  // A span of a few of the smallest subnormals has no power of ten below it: no ticks.
  if (!(step > 0) || !std::isfinite(step)) return ticks;
  // The tolerance keeps a tick that falls on an end of the range: 0.3 / 0.1 computes to just under
  // 3, and a bare floor would lose the tick at 0.3.
  double first = std::ceil(lo / step - 1e-9);
  double last = std::floor(hi / step + 1e-9);
  const double largest = std::max(std::fabs(lo), std::fabs(hi));
  // Each tick is a multiple of the step, not a running sum, so rounding does not build up. The cap
  // of 20 also ends the loop where k is so large that adding 1 no longer changes it, as on a
  // narrow range far from 0.
  for (double k = first; k <= last && ticks.size() < 20; k += 1) {
    ticks.push_back({k * step, tick_label(k * step, step, largest)});
  }
  return ticks;
}

// Start it at a first data value: from the default 0 to 0, include would always keep zero in the
// range.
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
    // fraction divides by the width, so pad must run before it. A range holding only 5 becomes 4.5
    // to 5.5 here, then 4.45 to 5.55 with the margin; one holding only 0 is first widened to -1 to
    // 1.
    if (!(hi > lo)) {
      double d = lo != 0 ? std::fabs(lo) * 0.1 : 1;
      lo -= d;
      hi += d;
    }
    // A tenth of half the width is 5 % of the whole; halving first keeps the difference from
    // overflowing.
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
// point of the block that falls in it.
constexpr double kThinningCell = 2;

// Square `v` (in units of kThinningCell from the plot's corner) of a row of `count`, with one
// square to spare on each side for the points of the margin.
std::size_t cell_index(double v, std::size_t count) {
  // The + 1 shifts past the spare square: v = -0.5 lands in square 0 and v = 10.3 in square 11.
  // Clamping before the conversion keeps the index within the row, and a value that is not finite
  // goes to square 0.
  double at = std::isfinite(v) ? std::clamp(v + 1, 0.0, static_cast<double>(count - 1)) : 0.0;
  return static_cast<std::size_t>(at);
}

// a * (1 - exp(-b1 * x)), written with expm1 because for b1 * x near 0 the exponential is close to
// 1 and the subtraction would lose most digits.
double model(const Estimates& e, double x) { return -e.a * elementary::expm1(-e.b1 * x); }

// Every method appends to `out`, so the order of calls is the order in the document: header opens
// the svg element, footer closes it, and the panels and the map must come between them.
class Page {
 public:
  std::string out;

  void header(std::string_view caption, std::size_t block_count, std::size_t fit_count,
              std::string_view partial_mark) {
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num_i(kPageWidth) +
           "\" height=\"" + num_i(kPageHeight) + "\" viewBox=\"0 0 " + num_i(kPageWidth) + " " +
           num_i(kPageHeight) + "\" font-family=\"sans-serif\">\n";
    out +=
        "<style>\n"
        "text { fill: #222222; }\n"
        ".title { font-size: 10px; text-anchor: middle; }\n"
        ".tick { font-size: 8px; fill: #444444; }\n"
        ".note { font-size: 9px; fill: #777777; text-anchor: middle; }\n"
        ".frame { fill: none; stroke: #999999; stroke-width: 0.8; }\n"
        ".axis { stroke: #999999; stroke-width: 0.8; }\n"
        ".point { fill: #c0392b; }\n"
        ".curve { fill: none; stroke: #1f4e9c; stroke-width: 1.2; }\n"
        ".cell { stroke: #ffffff; stroke-width: 1; }\n"
        "</style>\n";
    // SVG paints in document order, so the white background has to come before everything else.
    out += "<rect x=\"0\" y=\"0\" width=\"" + num_i(kPageWidth) + "\" height=\"" +
           num_i(kPageHeight) + "\" fill=\"#ffffff\"/>\n";
    // The caption and the mark come from the caller, so they are escaped; an empty mark also drops
    // the dash before it.
    out += "<text x=\"" + num_i(kMargin) + "\" y=\"26\" font-size=\"16\">" + xml_escape(caption) +
           ": y = a*(1-exp(-b1*x)) per block (" +
           format_integer(static_cast<long long>(fit_count)) + " of " +
           format_integer(static_cast<long long>(block_count)) + " blocks fitted)" +
           (partial_mark.empty() ? std::string() : " - " + xml_escape(partial_mark)) + "</text>\n";
    out += "<text x=\"" + num_i(kPageWidth - kMargin) +
           "\" y=\"26\" font-size=\"11\" text-anchor=\"end\">x across, y up; dots: data, "
           "line: fitted curve over the data's x range</text>\n";
  }

  // Numbers count from 1, row by row: panel 23 stands in column 2 of row 2, at x = 16 + 2 * 176 =
  // 368 and y = 44 + 2 * 136 = 316. A null block leaves an empty frame with a note; a null fit, or
  // one without estimates, still has its data drawn.
  void panel(int number, const Block* block, const FitResult* fit) {
    int col = (number - 1) % kPanelColumns;
    int row = (number - 1) / kPanelColumns;
    double x0 = kMargin + col * kPanelWidth;
    double y0 = kHeaderHeight + row * kPanelHeight;
    // The translation makes every coordinate inside the group relative to the panel's corner.
    out += "<g class=\"panel\" id=\"panel-" + num_i(number) + "\" transform=\"translate(" +
           num(x0) + "," + num(y0) + ")\">\n";
    out += "<text class=\"title\" x=\"" + num(kPlotLeft + kPlotWidth / 2) + "\" y=\"14\">lead " +
           num_i(lead_of_block(number)) + ", block " + num_i(number) + "</text>\n";
    out += "<rect class=\"frame\" x=\"" + num(kPlotLeft) + "\" y=\"" + num(kPlotTop) +
           "\" width=\"" + num(kPlotWidth) + "\" height=\"" + num(kPlotHeight) + "\"/>\n";
    const double cx = kPlotLeft + kPlotWidth / 2;
    const double cy = kPlotTop + kPlotHeight / 2;
    // Must return before the first point is read below, and closes the group itself since the end
    // of the method is not reached.
    if (block == nullptr || block->points.empty()) {
      out += "<text class=\"note\" x=\"" + num(cx) + "\" y=\"" + num(cy) + "\">" +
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
    // The curve covers the data's own x range, without the margin that pad adds.
    const double data_x_lo = xr.lo;
    const double data_x_hi = xr.hi;
    std::vector<Point> curve;
    // The curve is computed before the y range is padded, because its values widen that range;
    // otherwise it could run out of the frame. Values that are not finite are left out, and the
    // line then joins their neighbours.
    if (est != nullptr) {
      for (int i = 0; i <= kCurveSegments; ++i) {
        double x = data_x_lo + (data_x_hi - data_x_lo) * i / kCurveSegments;
        double y = model(*est, x);
        if (std::isfinite(y)) {
          curve.push_back({x, y});
          yr.include(y);
        }
      }
    }
    xr.pad();
    yr.pad();
    // Both mappings refer to the ranges and do not copy them, so the ranges must not change from
    // here on or the ticks, curve and points would no longer agree.
    auto px = [&](double x) { return kPlotLeft + xr.fraction(x) * kPlotWidth; };
    // SVG's y grows downwards, so the value is taken up from the bottom edge: fraction 0 lies at
    // 108 and fraction 1 at 22.
    auto py = [&](double y) { return kPlotTop + kPlotHeight - yr.fraction(y) * kPlotHeight; };

    for (const Tick& tick : nice_ticks(xr.lo, xr.hi)) {
      double x = px(tick.value);
      out += "<line class=\"axis\" x1=\"" + num(x) + "\" y1=\"" + num(kPlotTop + kPlotHeight) +
             "\" x2=\"" + num(x) + "\" y2=\"" + num(kPlotTop + kPlotHeight + 3) + "\"/>";
      out += "<text class=\"tick\" text-anchor=\"middle\" x=\"" + num(x) + "\" y=\"" +
             num(kPlotTop + kPlotHeight + 12) + "\">" + tick.label + "</text>\n";
    }
    for (const Tick& tick : nice_ticks(yr.lo, yr.hi)) {
      double y = py(tick.value);
      out += "<line class=\"axis\" x1=\"" + num(kPlotLeft - 3) + "\" y1=\"" + num(y) + "\" x2=\"" +
             num(kPlotLeft) + "\" y2=\"" + num(y) + "\"/>";
      out += "<text class=\"tick\" text-anchor=\"end\" x=\"" + num(kPlotLeft - 5) + "\" y=\"" +
             num(y + 3) + "\">" + tick.label + "</text>\n";
    }

    if (!curve.empty()) {
      out += "<polyline class=\"curve\" points=\"";
      for (std::size_t i = 0; i < curve.size(); ++i) {
        if (i > 0) out += ' ';
        out += num(px(curve[i].x)) + "," + num(py(curve[i].y));
      }
      out += "\"/>\n";
    }
    // Drawn after the curve so that the dots lie on top of it.
    std::size_t drawn = points(block->points, px, py);
    out += '\n';
    if (drawn < block->points.size()) {
      out += "<text class=\"tick\" x=\"" + num(kPlotLeft) + "\" y=\"" +
             num(kPlotTop + kPlotHeight + 22) + "\">" +
             num_i(static_cast<long long>(block->points.size())) + " points, " +
             num_i(static_cast<long long>(drawn)) + " drawn</text>\n";
    }
    if (est == nullptr) {
      out += "<text class=\"note\" x=\"" + num(cx) + "\" y=\"" + num(kPlotTop + 12) +
             "\">no fit</text>\n";
    }
    out += "</g>\n";
  }

  // The map of a*b1 over the 8 x 8 leads, with its colour scale.
  void slope_map(const std::array<const FitResult*, kLeadCount + 1>& fit_of_lead) {
    // A first pass finds the lowest and highest slope, as the colour of each cell depends on both.
    // Leads without a slope do not take part; entry 0 of the table is unused because leads count
    // from 1.
    bool any = false;
    double lo = 0, hi = 0;
    for (int lead = 1; lead <= kLeadCount; ++lead) {
      const FitResult* f = fit_of_lead[lead];
      if (f == nullptr || !f->estimates || !f->estimates->max_slope) continue;
      double v = *f->estimates->max_slope;
      lo = any ? std::min(lo, v) : v;
      hi = any ? std::max(hi, v) : v;
      any = true;
    }
    // With a single slope, or all equal, the width would be 0 and the colour position 0 / 0.
    // Widened evenly, as 2 to the range 1.8 to 2.2, it puts the value at the middle of the ramp.
    if (any && !(hi > lo)) {
      double d = lo != 0 ? std::fabs(lo) * 0.1 : 1;
      lo -= d;
      hi += d;
    }

    out += "<g id=\"slope-map\">\n";
    out += "<text x=\"" + num_i(kMapLeft) + "\" y=\"" + num_i(kMapTop - 10) +
           "\" font-size=\"13\">maximum slope a*b1 (at x = 0) by lead, lead 1 top left</text>\n";
    for (int lead = 1; lead <= kLeadCount; ++lead) {
      int r = (lead - 1) / kMapSide;
      int c = (lead - 1) % kMapSide;
      double x = kMapLeft + c * kMapCell;
      double y = kMapTop + r * kMapCell;
      const FitResult* f = fit_of_lead[lead];
      std::string fill = kGrey;
      std::string tip = "lead " + num_i(lead) + ": ";
      std::string value;
      bool dark = false;
      // Excluded leads are sorted out first, so block_of_lead is asked only about the others.
      if (is_excluded_lead(lead)) {
        tip += "excluded lead, no block";
      } else if (f == nullptr) {
        tip += "block " + num_i(block_of_lead(lead)) + " not in the file";
      } else if (!f->estimates || !f->estimates->max_slope) {
        // No fit, or a fit curving upward (b1 < 0), whose slope at 0 is no maximum.
        tip += std::string("block ") + num_i(block_of_lead(lead)) + ", " + status_text(f->status);
        // This text holds a <, which is why the value is escaped when it is written below.
        value = f->estimates ? "b1<0" : "no fit";
      } else {
        double v = *f->estimates->max_slope;
        // A lead that gets here took part in the first pass, so lo and hi are set and hi is above
        // lo.
        Rgb colour = ramp_colour((v - lo) / (hi - lo));
        fill = hex_colour(colour);
        dark = is_dark(colour);
        value = format_general(v, 3);
        tip += "block " + num_i(block_of_lead(lead)) + ", a*b1 = " + format_general(v, 6);
      }
      out += "<rect class=\"cell\" id=\"lead-" + num_i(lead) + "\" x=\"" + num(x) + "\" y=\"" +
             num(y) + "\" width=\"" + num_i(kMapCell) + "\" height=\"" + num_i(kMapCell) +
             "\" fill=\"" + fill + "\"><title>" + xml_escape(tip) + "</title></rect>";
      // The colour goes into a style attribute, not a fill attribute, because the style sheet's
      // rule for text would override the latter.
      std::string text_colour = dark ? "#ffffff" : "#222222";
      out += "<text x=\"" + num(x + 3) + "\" y=\"" + num(y + 10) +
             "\" font-size=\"8\" style=\"fill: " + text_colour + "\">" + num_i(lead) + "</text>";
      if (!value.empty()) {
        out += "<text x=\"" + num(x + kMapCell / 2.0) + "\" y=\"" + num(y + 29) +
               "\" font-size=\"9\" text-anchor=\"middle\" style=\"fill: " + text_colour + "\">" +
               xml_escape(value) + "</text>";
      }
      out += '\n';
    }

    // Colour scale: high at the top.
    if (any) {
      // The gradient runs from y = 1 to y = 0, bottom to top, so the first ramp colour lies at the
      // low end. The stops are evenly spaced at 0.00, 0.25 and so on, matching how ramp_colour
      // spaces them for the cells.
      out += "<defs><linearGradient id=\"slope-ramp\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
      for (std::size_t i = 0; i < kRamp.size(); ++i) {
        out += "<stop offset=\"" + format_fixed(static_cast<double>(i) / (kRamp.size() - 1), 2) +
               "\" stop-color=\"" + hex_colour(kRamp[i]) + "\"/>";
      }
      out += "</linearGradient></defs>\n";
      out += "<rect x=\"" + num_i(kScaleLeft) + "\" y=\"" + num_i(kMapTop) + "\" width=\"" +
             num_i(kScaleWidth) + "\" height=\"" + num_i(kMapSize) +
             "\" fill=\"url(#slope-ramp)\" stroke=\"#999999\" stroke-width=\"0.8\"/>\n";
      out += "<text x=\"" + num_i(kScaleLeft) + "\" y=\"" + num_i(kMapTop - 10) +
             "\" font-size=\"11\">a*b1</text>\n";
      for (const Tick& tick : nice_ticks(lo, hi, 8)) {
        // Uses the same lo and hi as the cell colours, so a tick stands beside the colour its
        // value has on the map.
        double y = kMapTop + kMapSize - (tick.value - lo) / (hi - lo) * kMapSize;
        out += "<line class=\"axis\" x1=\"" + num_i(kScaleLeft + kScaleWidth) + "\" y1=\"" +
               num(y) + "\" x2=\"" + num_i(kScaleLeft + kScaleWidth + 4) + "\" y2=\"" + num(y) +
               "\"/><text font-size=\"10\" x=\"" + num_i(kScaleLeft + kScaleWidth + 7) + "\" y=\"" +
               num(y + 3.5) + "\">" + tick.label + "</text>\n";
      }
    } else {
      out += "<text x=\"" + num_i(kScaleLeft) + "\" y=\"" + num_i(kMapTop + 12) +
             "\" font-size=\"11\">no block has a fit</text>\n";
    }
    // The legend takes 18 + 14 = 32 of the 56 units the page height leaves below the map.
    int legend_y = kMapTop + kMapSize + 18;
    out += "<rect x=\"" + num_i(kMapLeft) + "\" y=\"" + num_i(legend_y) +
           "\" width=\"14\" height=\"14\" fill=\"" + std::string(kGrey) + "\"/>";
    out += "<text x=\"" + num_i(kMapLeft + 20) + "\" y=\"" + num_i(legend_y + 11) +
           "\" font-size=\"11\">grey: excluded lead (25, 32, 39, 46), block not in the file, "
           "or no fit</text>\n";
    out += "</g>\n";
  }

  void footer() { out += "</svg>\n"; }

  // The data points of a panel; a panel of many points draws a thinned set. Returns how many it
  // drew.
  template <class Px, class Py>
  std::size_t points(const std::vector<Point>& data, Px px, Py py) {
    // Thinning bounds the size of the page: however many points a block has, at most one circle
    // per square is written. The result depends on the order of the data, since the first point in
    // a square keeps it.
    const bool thin = data.size() > kPointsDrawnInFull;
    // 120 / 2 + 3 = 63 columns, and 86 / 2 + 3 = 46 rows. Points at x = 100.3 and 100.9 both fall
    // in column 28, so if they share a row as well, only the first is drawn.
    constexpr std::size_t kColumns = static_cast<std::size_t>(kPlotWidth / kThinningCell) + 3;
    constexpr std::size_t kRows = static_cast<std::size_t>(kPlotHeight / kThinningCell) + 3;
    std::vector<bool> taken(thin ? kColumns * kRows : 0);
    std::size_t drawn = 0;
    for (const Point& p : data) {
      double x = px(p.x);
      double y = py(p.y);
      if (thin) {
        std::size_t column = cell_index((x - kPlotLeft) / kThinningCell, kColumns);
        std::size_t row = cell_index((y - kPlotTop) / kThinningCell, kRows);
        // A vector of bool hands out a proxy for the bit, not a bool&; assigning to it marks the
        // square in `taken`.
        std::vector<bool>::reference cell = taken[row * kColumns + column];
        if (cell) continue;
        cell = true;
      }
      out += "<circle class=\"point\" cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"2\"/>";
      ++drawn;
    }
    return drawn;
  }

 private:
  static std::string num_i(long long v) { return format_integer(v); }
};

}  // namespace

// blocks[i] and fits[i] belong together by position; whatever the longer span has beyond the
// shorter is ignored. As the function is noexcept, an exception other than bad_alloc would end the
// program.
std::optional<std::string> render_svg(std::span<const Block> blocks,
                                      std::span<const FitResult> fits, std::string_view caption,
                                      std::string_view partial_mark) noexcept {
  try {
    // One entry more than there are numbers, so that a number is its own index. Entries start
    // null, which the panels and the map show as a block not in the file. The pointers lead into
    // the caller's spans, and the page is finished before the function returns.
    std::array<const Block*, kBlockCount + 1> block_of_number{};
    std::array<const FitResult*, kBlockCount + 1> fit_of_number{};
    std::array<const FitResult*, kLeadCount + 1> fit_of_lead{};
    std::size_t fitted = 0;
    std::size_t count = std::min(blocks.size(), fits.size());
    for (std::size_t i = 0; i < count; ++i) {
      int number = blocks[i].number;
      // Has to come before the tables are indexed. Where two blocks carry the same number, the
      // later one is drawn.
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
    // `out` is a member of a local, not a local itself, so without the move the whole page would
    // be copied.
    return std::move(page.out);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace fit
