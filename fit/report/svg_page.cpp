#include "fit/report/svg_page.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fit/input/leads.h"
#include "fit/input/series_check.h"
#include "fit/numeric/number_format.h"
#include "fit/report/array_summary.h"
#include "fit/report/fitted_curve.h"
#include "fit/report/svg_parts.h"

namespace fit {

namespace {

using svg::Clip;
using svg::colour_range;
using svg::ColourRange;
using svg::CurvePoint;
using svg::hex_colour;
using svg::is_dark;
using svg::kAxisTitleBaseline;
using svg::kFenceIqr;
using svg::kGrey;
using svg::kLegendRow;
using svg::kMapGap;
using svg::kMapSize;
using svg::kMargin;
using svg::kMarkRight;
using svg::kNoteLeft;
using svg::kPageWidth;
using svg::kPanelColumns;
using svg::kPanelRows;
using svg::kPanelWidth;
using svg::kPlotBottom;
using svg::kPlotHeight;
using svg::kPlotLeft;
using svg::kPlotTop;
using svg::kPlotWidth;
using svg::kTitleBaseline;
using svg::num;
using svg::num_1;
using svg::num_i;
using svg::Range;
using svg::Rgb;
using svg::xml_escape;

// The page's layout, in SVG user units (the panel's inside, the maps' cells and the page's width
// in svg_parts.h).
constexpr int kHeaderHeight = 60;
constexpr int kPanelHeight = 206;
constexpr double kYTitleBaseline = 12;  // the y axis' title, turned upright
// The lines under the plot: the fit's figures or "no fit" and why, then the notes (how many
// points a thinned panel drew, the mark of a block that breaks the conventions).
constexpr double kFirstLineBaseline = kPlotBottom + 44;
constexpr double kLineStep = 14;
constexpr int kLinesUnderThePlot = 4;
constexpr std::size_t kLineCharacters = 28;  // of 12 units, in the panel's width
// Under the panels, three rows of two: the map of the maximum slope beside the summary over the
// array, the maps of a and b1, the map of the width of the slope's limits beside the legend.
constexpr int kMapsTop = kHeaderHeight + kPanelRows * kPanelHeight + kMapGap;
constexpr int kMapRowHeight = kMapSize + kMapGap;
constexpr int kMapRows = 3;
constexpr int kLeftColumn = kMargin + 8;
constexpr int kRightColumn = kLeftColumn + 550;
constexpr int kScaleGap = 18;  // between a map and its colour scale
constexpr int kSummaryRow = 20;
constexpr int kPageHeight = kMapsTop + kMapRows * kMapRowHeight - kMapGap + 28;

// Colour ramp of the map, low to high.
constexpr std::array<Rgb, 5> kRamp = {{
    {0x23, 0x30, 0x6e},
    {0x2a, 0x6f, 0xa8},
    {0x3b, 0xa3, 0x8f},
    {0xa6, 0xc9, 0x4f},
    {0xf2, 0xe3, 0x5a},
}};

Rgb ramp_colour(double t) { return svg::ramp_colour(kRamp, t); }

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

class Page : public svg::Drawing {
 public:
  void header(std::string_view caption, std::size_t block_count, std::size_t fit_count,
              std::string_view partial_mark) {
    svg_start(kPageHeight);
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
    background(kPageHeight);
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
    std::size_t drawn = points(block->points, xr, yr);
    polyline(curve, xr, yr);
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
    for (const MapSpec& map : kMaps) {
      figure_map(map, fit_of_lead, map.column == 0 ? kLeftColumn : kRightColumn,
                 kMapsTop + map.row * kMapRowHeight, legend);
    }
    summary_table(summary, kRightColumn, kMapsTop);
    legend_entries(legend, kRightColumn, kMapsTop + 2 * kMapRowHeight);
  }

  void footer() { out += "</svg>\n"; }

 private:
  // Which kinds of cell the maps drew, for the legend.
  struct Legend {
    bool exact = false;
    bool clipped_high = false, clipped_low = false;
  };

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

  // The ticks of both axes (Drawing::ticks), and the axes' titles.
  void axes(const Range& xr, const Range& yr) {
    ticks(xr, yr);
    // The y axis' title upright along the left edge: turned a quarter, x and y swap.
    out += "<text class=\"axis-title\" text-anchor=\"middle\" x=\"" +
           num_1(kPlotLeft + kPlotWidth / 2) + "\" y=\"" + num_1(kAxisTitleBaseline) +
           "\">rest \xE2\x88\x92 last, ms</text><text class=\"axis-title\" "
           "text-anchor=\"middle\" transform=\"rotate(-90)\" x=\"" +
           num_1(-(kPlotTop + kPlotHeight / 2)) + "\" y=\"" + num_1(kYTitleBaseline) +
           "\">ARI \xE2\x88\x92 last, ms</text>\n";
  }

  // One map of the leads at (left, top), its heading above it and its colour scale to its right.
  void figure_map(const MapSpec& map,
                  const std::array<const FitResult*, kLeadCount + 1>& fit_of_lead, int left,
                  int top, Legend& legend) {
    std::vector<double> values;
    for (int lead = 1; lead <= kLeadCount; ++lead) {
      const FitResult* f = fit_of_lead[lead];
      if (f == nullptr || !f->estimates) continue;
      const CellValue v = cell_value(map.of, *f->estimates);
      if (v.value) values.push_back(*v.value);
      legend.exact |= v.mark == kExactMark;
    }
    const ColourRange range = colour_range(std::move(values));
    legend.clipped_high |= range.clipped_high;
    legend.clipped_low |= range.clipped_low;

    out += "<g id=\"" + std::string(map.id) + "\">\n";
    out += "<text x=\"" + num_i(left) + "\" y=\"" + num_i(top - 12) + "\" font-size=\"15\">" +
           xml_escape(map.heading) + "</text>\n";
    for (int lead = 1; lead <= kLeadCount; ++lead) {
      map_cell(map, lead, fit_of_lead[lead], range, left, top);
    }
    colour_scale({kRamp, left + kMapSize + kScaleGap, top, "ramp", map.scale_title,
                  "no lead has this figure", ramp_defined_},
                 range);
    // The ramp's gradient is defined once, with the first scale.
    ramp_defined_ |= range.any;
    out += "</g>\n";
  }

  void map_cell(const MapSpec& map, int lead, const FitResult* f, const ColourRange& range,
                int left, int top) {
    std::string fill = kGrey;
    std::string tip = "lead " + num_i(lead) + ": ";
    std::string value;
    bool dark = false;
    Clip clip = Clip::kNone;
    const CellValue v = f != nullptr && f->estimates ? cell_value(map.of, *f->estimates)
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
      tip += "block " + num_i(block_of_lead(lead)) + ", " + map.scale_title + " = " +
             format_general(*v.value, 6);
      if (clip == Clip::kAbove) tip += ", above the colour range";
      if (clip == Clip::kBelow) tip += ", below the colour range";
    }
    Drawing::map_cell(lead, left, top, fill, tip, value, dark, clip, map.cell_class,
                      map.cell_prefix);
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
      legend_entry(left, top + row * kLegendRow, fill, value, dark, clip, meaning);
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
