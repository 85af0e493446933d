#include "fit/report/svg_page.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "fit/input/leads.h"
#include "fit/input/series_check.h"
#include "fit/numeric/number_format.h"
#include "fit/report/svg_parts.h"

namespace fit {

namespace {

using svg::Clip;
using svg::colour_range;
using svg::ColourRange;
using svg::ColourScale;
using svg::hex_colour;
using svg::is_dark;
using svg::kAxisTitleBaseline;
using svg::kFenceIqr;
using svg::kGrey;
using svg::kLegendLeft;
using svg::kLegendRow;
using svg::kMapLeft;
using svg::kMargin;
using svg::kMarkRight;
using svg::kNoteBaseline;
using svg::kNoteLeft;
using svg::kPanelColumns;
using svg::kPanelHeight;
using svg::kPanelWidth;
using svg::kPlotHeight;
using svg::kPlotLeft;
using svg::kPlotTop;
using svg::kPlotWidth;
using svg::kScaleLeft;
using svg::kTitleBaseline;
using svg::num;
using svg::num_i;
using svg::Range;
using svg::Rgb;
using svg::xml_escape;

// The page's layout, in SVG user units (the rest in svg_parts.h).
constexpr int kHeaderHeight = 60;
constexpr int kMapTop = svg::map_top(kHeaderHeight);
constexpr int kPageHeight = svg::page_height(kHeaderHeight);

// Colour ramp of the map, low to high.
constexpr std::array<Rgb, 5> kRamp = {{
    {0x23, 0x30, 0x6e},
    {0x2a, 0x6f, 0xa8},
    {0x3b, 0xa3, 0x8f},
    {0xa6, 0xc9, 0x4f},
    {0xf2, 0xe3, 0x5a},
}};

Rgb ramp_colour(double t) { return svg::ramp_colour(kRamp, t); }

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
    background(kPageHeight);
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

    axes(xr, yr);
    // The curve after the points, so that a dense cloud of points does not hide it.
    std::size_t drawn = points(block->points, xr, yr);
    polyline(curve, xr, yr);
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
    colour_scale({kRamp, kScaleLeft, kMapTop, "slope-ramp", "a*b1", "no block has a fit"}, range);
    legend(range);
    out += "</g>\n";
  }

  void footer() { out += "</svg>\n"; }

 private:
  void map_cell(int lead, const FitResult* f, const ColourRange& range) {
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
    Drawing::map_cell(lead, kMapLeft, kMapTop, fill, tip, value, dark, clip);
  }

  // One entry for each kind of cell that is not a plain colour: how the cell looks, and what it
  // means.
  void legend(const ColourRange& range) {
    int row = 0;
    auto entry = [&](const std::string& fill, const std::string& value, bool dark, Clip clip,
                     const std::string& meaning) {
      legend_entry(kLegendLeft, kMapTop + row * kLegendRow, fill, value, dark, clip, meaning);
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
