// The pieces the SVG pages are drawn with: a panel's layout, its axes, points and curve; the
// colours, cells, colour scale and legend of a map of the leads; numbers and text as the pages
// write them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fit/block.h"
#include "fit/fit_result.h"
#include "fit/input/leads.h"
#include "fit/report/fitted_curve.h"

namespace fit::svg {

// A panel's inside, in SVG user units: the same on every page, whose panels differ in height
// and in what they write under the plot. A page is as wide as the window that shows it (its width
// is 100 % and its height follows), so these units are pixels only at one scale; the sizes are
// chosen so that the smallest text (12 units) stays readable down to a window of 800 pixels,
// where a unit is about 0.7 pixel.
inline constexpr int kPanelColumns = 6;
inline constexpr int kPanelRows = 10;
inline constexpr int kPanelWidth = 180;
inline constexpr double kPlotLeft = 50;  // plot area inside a panel
inline constexpr double kPlotTop = 24;
inline constexpr double kPlotWidth = 120;
inline constexpr double kPlotHeight = 88;
inline constexpr double kPlotBottom = kPlotTop + kPlotHeight;
inline constexpr double kTitleBaseline = 16;                    // the panel's title
inline constexpr double kTickBaseline = kPlotBottom + 14;       // the x axis' tick labels
inline constexpr double kAxisTitleBaseline = kPlotBottom + 29;  // the x axis' title
inline constexpr double kNoteLeft = 8;
inline constexpr double kMarkRight = kPanelWidth - 4;  // the right end of a panel's warning mark
inline constexpr int kXTicksWanted = 3;  // few enough that labels of 12 units do not run together
inline constexpr int kYTicksWanted = 4;
inline constexpr int kCurveSegments = 48;
// A map of the leads: its cells, the colour scale beside it and the legend's swatches.
inline constexpr int kMapCell = 52;
inline constexpr int kMapSize = kMapSide * kMapCell;
inline constexpr int kMapGap = 44;  // above a map's heading
inline constexpr int kScaleWidth = 20;
inline constexpr int kLegendSwatch = 34;
inline constexpr int kLegendRow = 42;
// A page: a header, the panels of blocks 1 to 60 six to a row, and the maps below them. The whole
// page fits across a window of any width.
inline constexpr int kMargin = 12;
inline constexpr int kPageWidth = 2 * kMargin + kPanelColumns * kPanelWidth;

inline constexpr const char* kGrey = "#c8c8c8";

struct Rgb {
  int r, g, b;
};

std::string hex_colour(Rgb c);

// The colour at `t` (0 to 1, clamped; 0 where not finite) of a ramp of two or more colours,
// linear between its neighbours.
Rgb ramp_colour(std::span<const Rgb> ramp, double t);

bool is_dark(Rgb c);

// Text as XML text or an attribute's value; control characters, which XML 1.0 does not allow,
// as '?'.
std::string xml_escape(std::string_view text);

// A coordinate to two decimals. Every value passed is finite by construction; should one not be,
// it is drawn at 0 rather than written as a number that no viewer reads.
std::string num(double v);
// A coordinate to a tenth of a unit: finer than any screen shows the page.
std::string num_1(double v);
// A coordinate to a whole unit: for the dots of the data, 4 units wide.
std::string num_0(double v);
std::string num_i(long long v);

// A tick at 1, 2 or 5 times a power of ten, with its label.
struct Tick {
  double value;
  std::string label;
};

// About `wanted` ticks over [lo, hi]; none for a span that is empty, not finite, or a few of the
// smallest subnormals. Labels in fixed form while they stay short (ordinary scales); beyond that,
// in the shortest form of as many significant digits as tell the ticks apart, so that an axis of
// values near 1e300 or 1e-300 stays legible.
std::vector<Tick> nice_ticks(double lo, double hi, int wanted = 4);

struct Range {
  double lo = 0, hi = 0;
  void include(double v);
  // Gives an empty range some width and adds a margin of 5 % on each side, staying finite even
  // for values near the largest double.
  void pad();
  // Where `v` lies in the range, 0 at lo and 1 at hi; computed by halves so that the width of a
  // range across the largest doubles does not overflow.
  double fraction(double v) const { return (v / 2 - lo / 2) / (hi / 2 - lo / 2); }
};

// A point of a fitted curve, in data units, with the curve's 95 % band there (fitted_curve.h).
struct CurvePoint {
  double x, y;
  std::optional<Band> band;
};

// The colours of a map: the values of its cells spread over a ramp from `lo` to `hi`. One far
// outlier must not squeeze every other cell into one end of the ramp, so the range leaves out the
// values farther than kFenceIqr interquartile ranges below the lower quartile or above the upper
// one (given 4 values or more; the quartiles are quantile_type7's, array_summary.h); such cells
// are drawn in the ramp's end colour and marked as clipped. A range of one value is widened by a
// tenth of it on each side (by 1 for 0).
inline constexpr double kFenceIqr = 3;

struct ColourRange {
  bool any = false;  // some cell has a value
  double lo = 0, hi = 0;
  bool clipped_low = false, clipped_high = false;
};

ColourRange colour_range(std::vector<double> values);

enum class Clip { kNone, kBelow, kAbove };

// A colour scale beside a map: a ramp as high as the map, its top left corner at (left, top),
// `heading` above it; `none` in its place where no cell has a value. The ramp's gradient is
// defined with the scale unless `gradient_defined` (an earlier scale of the page defined it).
struct ColourScale {
  std::span<const Rgb> ramp;
  int left = 0;
  int top = 0;
  const char* gradient_id = "";
  std::string heading;
  const char* none = "";
  bool gradient_defined = false;
};

// A page being written: the pieces of its panels and of its map, appended to `out`.
class Drawing {
 public:
  std::string out;

  // The page's start: the XML declaration and the <svg> element of a page `height` high, as
  // wide as the window that shows it. Its <style> follows, then its background.
  void svg_start(int height);
  // The page's white background.
  void background(int height);

  // Tick marks (one path) and labels of both axes of a panel's plot; each page titles the axes.
  void ticks(const Range& xr, const Range& yr);

  // The data points of a panel's plot, one path of dots (a segment of no length, "M x y h0", to
  // a whole unit, drawn round or square by the style of `css_class`); a panel of more than
  // kPointsDrawnInFull (svg_page.h) points draws at most one for each square of kThinningCell
  // units of the plot. Returns how many it drew.
  std::size_t points(const std::vector<Point>& data, const Range& xr, const Range& yr,
                     std::string_view css_class = "points");

  // The fitted curve (curve_at) over the data's x range [lo, hi], in data units, with its band
  // where the fit has one; `yr` grows to hold the curve (a page that draws the band clips it to
  // the plot).
  static std::vector<CurvePoint> curve_points(const Estimates& est, double lo, double hi,
                                              Range& yr);

  // A curve in data units, as one polyline of the class `css_class`; nothing for no points.
  void polyline(const std::vector<CurvePoint>& curve, const Range& xr, const Range& yr,
                std::string_view css_class = "curve");

  // What a map cell (or a legend swatch) at (x, y) shows over its fill: the lead's number, its
  // value or mark, and a triangle when its value lies beyond the colour range.
  void cell_marks(double x, double y, const std::string& lead, const std::string& value, bool dark,
                  Clip clip, double size = kMapCell);

  // The cell of `lead` in a map of the leads whose top left corner is (left, top), lead 1 top left
  // and the leads along the rows: a <rect> of the class `css_class` and the id
  // "<id_prefix>lead-N", its fill, its tooltip, and its marks (cell_marks).
  void map_cell(int lead, int left, int top, const std::string& fill, const std::string& tip,
                const std::string& value, bool dark, Clip clip, std::string_view css_class = "cell",
                std::string_view id_prefix = "");

  // The ramp, high at the top, with ticks over the range it covers.
  void colour_scale(const ColourScale& scale, const ColourRange& range);

  // A legend's entry at (left, y): a swatch as a cell of the map looks, and what it means.
  void legend_entry(int left, double y, const std::string& fill, const std::string& value,
                    bool dark, Clip clip, const std::string& meaning);
};

// At most one point of a panel for each square of kThinningCell units of the plot: the first
// point of the block that falls in it. The data fill 1/1.1 of the plot's width and height (the
// range has a margin of 5 % on each side), 109.1 x 80 units, and so fall in at most 36 x 27
// squares: a thinned panel draws fewer points than kPointsDrawnInFull and no panel draws more,
// which bounds the page's size whatever the size of the file.
inline constexpr double kThinningCell = 3.2;

}  // namespace fit::svg
