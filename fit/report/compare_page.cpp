/*
 * Draws the SVG page that sets two series of fits against each other, lead by lead.
 * render_compare_svg() builds a ComparePage, whose constructor indexes the comparisons by lead;
 * drawn() then appends header, panels and map to the one string `out`, inherited from
 * svg::Drawing. SVG paints later elements over earlier ones, so the order of the calls is also the
 * order of the layers. The panels and the map look leads up in of_lead_, while the header takes
 * its counts and quartiles from summarize(), which goes over the comparisons as passed.
 */
#include "fit/report/compare_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "fit/input/leads.h"
#include "fit/numeric/number_format.h"
#include "fit/report/array_summary.h"
#include "fit/report/svg_page.h"
#include "fit/report/svg_parts.h"

namespace fit {

namespace {

// The page's layout, in SVG user units (the panel's inside, the map's cells and the page's width
// in svg_parts.h): a header, the panels, and the map below them with its colour scale and legend
// to its right.
constexpr int kHeaderHeight = 96;
constexpr int kPanelHeight = 168;
constexpr double kNoteBaseline = svg::kPlotBottom + 43;  // the second line under the plot
// The map begins below the last row of panels: changing the header's or a panel's height moves it,
// and the page's height with it. The scale and the legend are placed from the map's left edge in
// the same way.
constexpr int kMapTop = kHeaderHeight + svg::kPanelRows * kPanelHeight + svg::kMapGap;
constexpr int kMapLeft = svg::kMargin + 8;
constexpr int kScaleLeft = kMapLeft + svg::kMapSize + 32;
constexpr int kLegendLeft = kScaleLeft + 110;
constexpr int kPageHeight = kMapTop + svg::kMapSize + 28;

// The ramp of the differences, lower (purple) through none (white) to higher (green): a
// diverging scheme that readers with the common colour vision deficiencies tell apart, and
// apart from the two series' blue and orange.
constexpr std::array<svg::Rgb, 5> kDifferenceRamp = {{
    {0x76, 0x2a, 0x83},
    {0xaf, 0x8d, 0xc3},
    {0xf7, 0xf7, 0xf7},
    {0x7f, 0xbf, 0x7b},
    {0x1b, 0x78, 0x37},
}};

// The look of the page, by what it draws: a panel's frame and texts, its axes, the two series,
// the map.
constexpr const char* kStyle =
    "<style>\n"
    "text { fill: #222222; }\n"
    ".frame { fill: none; stroke: #999999; stroke-width: 0.8; }\n"
    ".frame.marked { stroke: #222222; stroke-width: 2.5; }\n"
    ".title { font-size: 13px; text-anchor: middle; }\n"
    ".note { font-size: 12px; fill: #666666; }\n"
    ".axis { fill: none; stroke: #999999; stroke-width: 0.8; }\n"
    ".tick { font-size: 12px; fill: #444444; }\n"
    ".axis-title { font-size: 12px; font-style: italic; fill: #444444; }\n"
    ".points { fill: none; stroke-width: 4; }\n"
    ".points.base { stroke: #0072B2; stroke-linecap: round; }\n"
    ".points.other { stroke: #E69F00; stroke-linecap: square; stroke-width: 3.6; }\n"
    ".curve { fill: none; stroke-width: 1.5; }\n"
    ".curve.base { stroke: #0072B2; }\n"
    ".curve.other { stroke: #E69F00; stroke-dasharray: 5 3; }\n"
    ".cell { stroke: #ffffff; stroke-width: 1; }\n"
    ".outline { fill: none; stroke: #000000; stroke-width: 3; }\n"
    ".legend { font-size: 12px; }\n"
    "</style>\n";

// False for a lead that has no comparison or no q, so callers can pass a null pointer.
bool is_marked(const LeadComparison* c) { return c != nullptr && c->q_bh && *c->q_bh < kMarkedQ; }

// One series of a panel: its points, the fitted curve over its data's x range, how many drawn.
struct Drawn {
  // Null where the lead has no comparison, or where this series has no block for it.
  const Block* block = nullptr;
  std::vector<svg::CurvePoint> curve;
  // What points() returned: fewer than the block's points when the cloud was thinned.
  std::size_t drawn = 0;
};

// Serves for one page: drawn() moves the string out, so a second call would not start from a
// proper state. It holds pointers into the caller's comparisons, which must outlive it.
class ComparePage : public svg::Drawing {
 public:
  explicit ComparePage(std::span<const LeadComparison> comparisons) : comparisons_(comparisons) {
    for (const LeadComparison& c : comparisons) {
      // A lead outside 1 to kLeadCount is skipped, as it would index outside the array. If a lead
      // comes twice, the later comparison is the one drawn.
      if (c.lead >= 1 && c.lead <= kLeadCount) of_lead_[c.lead] = &c;
    }
  }

  // The whole page: its header, a panel for each of the blocks 1 to 60, the map.
  std::string drawn(std::string_view base_caption, std::string_view other_caption,
                    std::string_view partial_mark) {
    header(base_caption, other_caption, partial_mark, summarize(comparisons_));
    // The panels run in block order, not in lead order; lead_of_block() gives the lead to look up.
    for (int number = 1; number <= kBlockCount; ++number) {
      panel(number, of_lead_[lead_of_block(number)]);
    }
    difference_map();
    out += "</svg>\n";
    // `out` is a member, not a local variable, so a plain return would copy the whole page.
    return std::move(out);
  }

 private:
  void header(std::string_view base_caption, std::string_view other_caption,
              std::string_view partial_mark, const ComparisonSummary& summary) {
    svg_start(kPageHeight);
    out += kStyle;
    background(kPageHeight);
    out += "<text x=\"" + svg::num_i(svg::kMargin) + "\" y=\"26\" font-size=\"18\">" +
           svg::xml_escape(other_caption) + " against " + svg::xml_escape(base_caption) +
           ": y = a*(1-exp(-b1*x)) per lead, two series" +
           (partial_mark.empty() ? std::string() : " - " + svg::xml_escape(partial_mark)) +
           "</text>\n";
    // series_key() escapes its text itself, so the caption goes in as it is; escaping it here as
    // well would show the entities on the page.
    series_key(svg::kMargin, "base", "base: " + std::string(base_caption) + " (the reference)");
    series_key(svg::kMargin + svg::kPageWidth / 2, "other",
               "other: " + std::string(other_caption) + " (compared with it)");
    std::string said = svg::num_i(summary.compared) + " leads compared (F test of one curve for " +
                       "both series), " + svg::num_i(summary.marked) +
                       " with q < 0.05 (Benjamini-Hochberg), marked *";
    // The sentence holds a "<", which has to be escaped for the page to stay well-formed XML.
    out += "<text x=\"" + svg::num_i(svg::kMargin) + "\" y=\"72\" font-size=\"13\">" +
           svg::xml_escape(said) + "</text>\n";
    said = "difference in maximum slope a*b1, other - base: ";
    // Without differences summarize() leaves the quartiles unset, and printing them would make
    // them look like results.
    if (summary.slope_differences == 0) {
      said += "none (no lead with b1 > 0 in both series)";
    } else {
      said += "median " + format_general(summary.median, 4) + ", IQR " +
              format_general(summary.q3 - summary.q1, 4) + " (" + format_general(summary.q1, 4) +
              " to " + format_general(summary.q3, 4) + ") over " +
              svg::num_i(summary.slope_differences) + " leads";
    }
    out += "<text x=\"" + svg::num_i(svg::kMargin) + "\" y=\"88\" font-size=\"13\">" +
           svg::xml_escape(said) + "</text>\n";
  }

  void panel(int number, const LeadComparison* c) {
    // Integer arithmetic gives the place in the grid: the remainder counts the columns, the
    // quotient the rows. The first row starts at y = 96, the second at 96 + 168 = 264.
    const double x0 = svg::kMargin + (number - 1) % svg::kPanelColumns * svg::kPanelWidth;
    const double y0 = kHeaderHeight + (number - 1) / svg::kPanelColumns * kPanelHeight;
    const bool marked = is_marked(c);
    // The translation puts the origin at the panel's corner, so that everything up to the closing
    // tag uses coordinates within the panel, the same for each block.
    out += "<g class=\"panel\" id=\"panel-" + svg::num_i(number) + "\" transform=\"translate(" +
           svg::num(x0) + "," + svg::num(y0) + ")\">\n";
    // A little right of the plot's middle: a title with its q is as wide as the plot.
    out += "<text class=\"title\" x=\"" + svg::num(svg::kPlotLeft + svg::kPlotWidth / 2 + 4) +
           "\" y=\"" + svg::num(svg::kTitleBaseline) + "\">" + title(number, c) + "</text>\n";
    out += std::string("<rect class=\"frame") + (marked ? " marked" : "") + "\" x=\"" +
           svg::num(svg::kPlotLeft) + "\" y=\"" + svg::num(svg::kPlotTop) + "\" width=\"" +
           svg::num(svg::kPlotWidth) + "\" height=\"" + svg::num(svg::kPlotHeight) + "\"/>\n";
    // Index 0 is the base and index 1 the other series, here as in `fits` and `kinds` below; the
    // three must keep the same order.
    std::array<Drawn, 2> series;
    if (c != nullptr) {
      series[0].block = c->base.block;
      series[1].block = c->other.block;
    }
    const FitResult* fits[2] = {c != nullptr ? c->base.fit : nullptr,
                                c != nullptr ? c->other.fit : nullptr};
    bool any_point = false;
    svg::Range xr, yr;
    for (const Drawn& s : series) {
      if (s.block == nullptr) continue;
      for (const Point& p : s.block->points) {
        // The first point sets both ranges, of whichever series it comes. Growing them from their
        // default values could take in a number that is not in the data.
        if (!any_point) xr = {p.x, p.x}, yr = {p.y, p.y};
        any_point = true;
        xr.include(p.x);
        yr.include(p.y);
      }
    }
    if (!any_point) {
      out += "<text class=\"note\" text-anchor=\"middle\" x=\"" +
             svg::num(svg::kPlotLeft + svg::kPlotWidth / 2) + "\" y=\"" +
             svg::num(svg::kPlotTop + svg::kPlotHeight / 2) + "\">" +
             (c == nullptr ? "in neither file" : "no data") + "</text>\n";
    } else {
      for (std::size_t i = 0; i < series.size(); ++i) {
        const Block* block = series[i].block;
        // A series without estimates keeps an empty curve, while its points are still drawn below.
        if (block == nullptr || block->points.empty() || fits[i] == nullptr ||
            !fits[i]->estimates) {
          continue;
        }
        // The points need not be sorted by x, so the ends are searched for. Each curve spans its
        // own series only: with the base over x from 0 to 10 and the other over 5 to 20, neither
        // is drawn out to the other's end.
        auto [lo,
              hi] = std::minmax_element(block->points.begin(), block->points.end(),
                                        [](const Point& a, const Point& b) { return a.x < b.x; });
        series[i].curve = curve_points(*fits[i]->estimates, lo->x, hi->x, yr);
      }
      // The padding comes after both series have been taken in and before anything is drawn: axes,
      // points and curves must share the same ranges to line up.
      xr.pad();
      yr.pad();
      axes(xr, yr);
      // The curves after the points, so that a dense cloud of points does not hide them.
      const char* kinds[2] = {"points base", "points other"};
      for (std::size_t i = 0; i < series.size(); ++i) {
        if (series[i].block != nullptr) {
          series[i].drawn = points(series[i].block->points, xr, yr, kinds[i]);
        }
      }
      polyline(series[0].curve, xr, yr, "curve base");
      polyline(series[1].curve, xr, yr, "curve other");
      // Needs the counts stored from points() above, so it cannot move ahead of that loop.
      thinning_note(series);
    }
    // Outside the branch, because a lead without any points can still have a status to tell.
    if (c != nullptr) notes(*c);
    out += "</g>\n";
  }

  // The map of the difference in maximum slope over the 8 x 8 leads, with its colour scale and
  // legend.
  void difference_map() {
    const std::array<const LeadComparison*, kLeadCount + 1>& of_lead = of_lead_;
    std::vector<double> values;
    // Entry 0 belongs to no lead and stays null, so the null test passes over it as well.
    for (const LeadComparison* c : of_lead) {
      if (c != nullptr && c->d_max_slope) values.push_back(c->d_max_slope->value);
    }
    svg::ColourRange range = svg::colour_range(std::move(values));
    // Centred on 0, so that white is no difference.
    const double reach = std::max(std::fabs(range.lo), std::fabs(range.hi));
    range.lo = -reach;
    range.hi = reach;

    out += "<g id=\"difference-map\">\n";
    out += "<text x=\"" + svg::num_i(kMapLeft) + "\" y=\"" + svg::num_i(kMapTop - 12) +
           "\" font-size=\"15\">other - base of the maximum slope a*b1, lead 1 top left</text>\n";
    for (int lead = 1; lead <= kLeadCount; ++lead) map_cell(lead, of_lead[lead], range);
    // A second pass, so that a neighbouring cell drawn later does not cover part of an outline. On
    // the 8 x 8 map lead 10 gives 9 % 8 = 1 and 9 / 8 = 1, the second column of the second row.
    for (int lead = 1; lead <= kLeadCount; ++lead) {
      if (is_marked(of_lead[lead])) {
        outline(kMapLeft + (lead - 1) % kMapSide * svg::kMapCell,
                kMapTop + (lead - 1) / kMapSide * svg::kMapCell, svg::kMapCell);
      }
    }
    colour_scale({kDifferenceRamp, kScaleLeft, kMapTop, "difference-ramp", "a*b1",
                  "no lead has a difference"},
                 range);
    legend(range);
    out += "</g>\n";
  }

  // The ticks of both axes (Drawing::ticks), and the axes' titles: x below the plot, y at the top
  // of its axis.
  void axes(const svg::Range& xr, const svg::Range& yr) {
    ticks(xr, yr);
    out += "<text class=\"axis-title\" text-anchor=\"middle\" x=\"" +
           svg::num_1(svg::kPlotLeft + svg::kPlotWidth / 2) + "\" y=\"" +
           svg::num_1(svg::kAxisTitleBaseline) +
           "\">x</text><text class=\"axis-title\" text-anchor=\"end\" x=\"" +
           svg::num_1(svg::kPlotLeft - 5) + "\" y=\"" + svg::num_1(svg::kTitleBaseline) +
           "\">y</text>\n";
  }

  // A sample of a series' points and curve, and what the series is.
  void series_key(int left, const char* kind, const std::string& meaning) {
    constexpr int kY = 48;
    // "h0" is a line of no length, of which only the caps show: a round dot for the base and a
    // square one for the other, as the style sets them. The two dots sit 6 units in from the ends
    // of the 40 unit line.
    out += "<path class=\"points " + std::string(kind) + "\" d=\"M" + svg::num(left + 6) + " " +
           svg::num(kY - 4) + "h0M" + svg::num(left + 34) + " " + svg::num(kY - 4) +
           "h0\"/><line class=\"curve " + kind + "\" x1=\"" + svg::num(left) + "\" y1=\"" +
           svg::num(kY - 4) + "\" x2=\"" + svg::num(left + 40) + "\" y2=\"" + svg::num(kY - 4) +
           "\"/><text x=\"" + svg::num(left + 48) + "\" y=\"" + svg::num(kY) +
           "\" font-size=\"13\">" + svg::xml_escape(meaning) + "</text>\n";
  }

  static std::string title(int number, const LeadComparison* c) {
    std::string text = "lead " + svg::num_i(lead_of_block(number));
    if (c == nullptr) return text;
    // A lead without a test says why under its plot.
    if (!c->q_bh) return text;
    // The star follows is_marked(), as do the panel's heavier frame and the map's outline, so that
    // the marks agree.
    return text + ", q=" + format_general(*c->q_bh, 3) + (is_marked(c) ? " *" : "");
  }

  // Under the plot: why a lead has no test, at the left, with the status as its tooltip; below
  // that, at the right, the mark of x ranges that barely overlap.
  void notes(const LeadComparison& c) {
    if (!c.test) {
      // With d_a but no test, there is a difference to report and only the F test is missing; with
      // neither, the series were not compared.
      const char* note = c.d_a ? "no F test" : "not compared";
      out += "<text class=\"note\" x=\"" + svg::num(svg::kNoteLeft) + "\" y=\"" +
             svg::num(svg::kAxisTitleBaseline) + "\">" + note + "<title>" +
             svg::xml_escape(comparison_status_text(c)) + "</title></text>\n";
    }
    if (c.x_barely_overlapping) {
      // Anchored at its end, the text grows leftwards from the right edge. The thinning note
      // starts from the left on the same baseline, so both have to stay short.
      out += "<text class=\"note\" text-anchor=\"end\" x=\"" + svg::num(svg::kMarkRight) +
             "\" y=\"" + svg::num(kNoteBaseline) +
             "\">(x barely overlap)<title>the x ranges of the two series barely "
             "overlap: the comparison extrapolates</title></text>\n";
    }
  }

  void thinning_note(const std::array<Drawn, 2>& series) {
    std::string note;
    for (const Drawn& s : series) {
      // A series drawn in full is left out. With 500 of 1200 points drawn for one and 300 of 900
      // for the other, the note reads "drawn 500/1200, 300/900".
      if (s.block == nullptr || s.drawn == s.block->points.size()) continue;
      if (!note.empty()) note += ", ";
      note += svg::num_i(static_cast<long long>(s.drawn)) + "/" +
              svg::num_i(static_cast<long long>(s.block->points.size()));
    }
    if (note.empty()) return;
    out += "<text class=\"note\" x=\"" + svg::num(svg::kNoteLeft) + "\" y=\"" +
           svg::num(kNoteBaseline) + "\">drawn " + note + "</text>\n";
  }

  void outline(double x, double y, double size) {
    // The stroke is 3 wide and centred on the rectangle's edge, so an inset of 1.5 on each side
    // keeps it within the cell.
    out += "<rect class=\"outline\" x=\"" + svg::num(x + 1.5) + "\" y=\"" + svg::num(y + 1.5) +
           "\" width=\"" + svg::num(size - 3) + "\" height=\"" + svg::num(size - 3) + "\"/>\n";
  }

  // Works out the look and the tooltip for the four cases of a lead, and leaves the drawing to the
  // base class. The first three cases keep the grey fill; only a lead with a difference takes a
  // colour from the ramp.
  void map_cell(int lead, const LeadComparison* c, const svg::ColourRange& range) {
    std::string fill = svg::kGrey;
    std::string tip = "lead " + svg::num_i(lead) + ": ";
    std::string value;
    bool dark = false;
    svg::Clip clip = svg::Clip::kNone;
    // Tested ahead of the null pointer: such a lead has no block, and the next branch would name
    // one in its tooltip.
    if (is_excluded_lead(lead)) {
      tip += "excluded lead, no block";
    } else if (c == nullptr) {
      tip += "block " + svg::num_i(block_of_lead(lead)) + " in neither file";
    } else if (!c->d_max_slope) {
      tip += comparison_status_text(*c);
      // d_a separates a lead that was compared but has no maximum slope in one of the series from
      // one that was not compared. The legend explains both short texts, so they must stay the
      // same there.
      value = c->d_a ? "b1<0" : "n.c.";
      if (c->d_a) tip += ", no maximum slope to compare (b1 < 0 in a series)";
    } else {
      const Difference& d = *c->d_max_slope;
      // The comparisons are strict: a value equal to an end of the range counts as within it.
      clip = d.value < range.lo   ? svg::Clip::kBelow
             : d.value > range.hi ? svg::Clip::kAbove
                                  : svg::Clip::kNone;
      // The position along the ramp, 0 at range.lo and 1 at range.hi: in a range from -5 to 5, a
      // difference of 2.5 gives 7.5 / 10 = 0.75.
      const svg::Rgb colour = svg::ramp_colour(kDifferenceRamp,
                                               (d.value - range.lo) / (range.hi - range.lo));
      fill = svg::hex_colour(colour);
      dark = svg::is_dark(colour);
      value = format_general(d.value, 2) + (is_marked(c) ? "*" : "");
      tip += "other - base of a*b1 = " + format_general(d.value, 6);
      if (d.limits) {
        tip += " (95 % limits " + format_general(d.limits->lo, 6) + " to " +
               format_general(d.limits->hi, 6) + ")";
      }
      if (c->q_bh) tip += ", q = " + format_general(*c->q_bh, 3);
      if (clip == svg::Clip::kAbove) tip += ", above the colour range";
      if (clip == svg::Clip::kBelow) tip += ", below the colour range";
    }
    // The qualifier is needed: this method hides the base class's map_cell, which takes the
    // finished look instead of the comparison.
    Drawing::map_cell(lead, kMapLeft, kMapTop, fill, tip, value, dark, clip);
  }

  // One entry for each kind of cell that is not a plain colour.
  void legend(const svg::ColourRange& range) {
    int row = 0;
    // Each call hands out a row and moves on to the next, so the optional entries at the end leave
    // no gap when they are absent.
    auto next_y = [&row] { return kMapTop + row++ * svg::kLegendRow; };
    legend_entry(kLegendLeft, next_y(), svg::kGrey, "", false, svg::Clip::kNone,
                 "excluded lead (25, 32, 39, 46), or in neither file");
    legend_entry(kLegendLeft, next_y(), svg::kGrey, "n.c.", false, svg::Clip::kNone,
                 "not compared: the table's status says why");
    legend_entry(kLegendLeft, next_y(), svg::kGrey, "b1<0", false, svg::Clip::kNone,
                 "b1<0 in a series: no maximum slope to compare");
    // Kept in a variable because the entry and its outline share one row; calling next_y() a
    // second time would put the outline a row lower.
    const double marked_y = next_y();
    legend_entry(kLegendLeft, marked_y, svg::hex_colour(kDifferenceRamp[2]), "*", false,
                 svg::Clip::kNone, "q < 0.05 (Benjamini-Hochberg): one curve does not fit both");
    outline(kLegendLeft, marked_y, svg::kLegendSwatch);
    const std::string beyond = format_general(svg::kFenceIqr, 3) + " interquartile ranges";
    // Explained only where the range was clipped on that side. The swatch takes the ramp's last
    // colour, and its text colour is chosen to suit.
    if (range.clipped_high) {
      const svg::Rgb top = kDifferenceRamp.back();
      legend_entry(kLegendLeft, next_y(), svg::hex_colour(top), "", svg::is_dark(top),
                   svg::Clip::kAbove,
                   "above the colour range: over " + beyond + " above the upper quartile");
    }
    if (range.clipped_low) {
      const svg::Rgb bottom = kDifferenceRamp.front();
      legend_entry(kLegendLeft, next_y(), svg::hex_colour(bottom), "", svg::is_dark(bottom),
                   svg::Clip::kBelow,
                   "below the colour range: over " + beyond + " below the lower quartile");
    }
  }

  std::span<const LeadComparison> comparisons_;
  // Indexed by lead number, hence the extra entry; null where no comparison was given.
  std::array<const LeadComparison*, kLeadCount + 1> of_lead_{};
};

}  // namespace

ComparisonSummary summarize(std::span<const LeadComparison> comparisons) {
  ComparisonSummary summary;
  std::vector<double> slopes;
  for (const LeadComparison& c : comparisons) {
    // Each of the three is counted on its own: a lead can have a slope difference and yet no test.
    if (c.test) ++summary.compared;
    if (is_marked(&c)) ++summary.marked;
    if (c.d_max_slope) slopes.push_back(c.d_max_slope->value);
  }
  summary.slope_differences = static_cast<int>(slopes.size());
  // quantile_type7() needs ascending values and at least one of them. For the differences 1, 2, 4
  // and 8 it gives a lower quartile of 1.75, a median of 3 and an upper quartile of 5.
  if (!slopes.empty()) {
    std::sort(slopes.begin(), slopes.end());
    summary.median = quantile_type7(slopes, 0.5);
    summary.q1 = quantile_type7(slopes, 0.25);
    summary.q3 = quantile_type7(slopes, 0.75);
  }
  return summary;
}

std::optional<std::string> render_compare_svg(std::span<const LeadComparison> comparisons,
                                              std::string_view base_caption,
                                              std::string_view other_caption,
                                              std::string_view partial_mark) noexcept {
  // Building the page allocates memory at nearly every step. Running out of it gives nullopt
  // rather than a page cut short; any other exception would end the program, as the function is
  // noexcept.
  try {
    return ComparePage(comparisons).drawn(base_caption, other_caption, partial_mark);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace fit
