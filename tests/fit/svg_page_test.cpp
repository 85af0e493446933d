// The page drawn for data far from ordinary scales: legible axes, nothing that is not a number.
#include "fit/report/svg_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fit/input/leads.h"
#include "fit/numeric/number_format.h"
#include "result_fixture.h"
#include "tests/support/xml_check.h"

namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// The tick labels of the page, in order of appearance.
std::vector<std::string> tick_labels(const std::string& svg) {
  std::vector<std::string> labels;
  const std::string open = "<text class=\"tick\"";
  for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
    std::size_t from = svg.find('>', at) + 1;
    labels.push_back(svg.substr(from, svg.find('<', from) - from));
  }
  return labels;
}

// A rising curve of 12 points, x and y both multiplied by `scale`.
fit::Block scaled_block(double scale) {
  fit::Block block;
  block.number = 1;
  block.lead = fit::lead_of_block(1);
  for (int i = 0; i < 12; ++i) {
    double x = 25.0 * i;
    block.points.push_back({x * scale, -60 * std::expm1(-0.01 * x) * scale});
  }
  return block;
}

TEST(SvgPage, AxesOfExtremeScalesStayLegible) {
  struct Case {
    double scale;
    bool exponent_form;  // labels like "1e+300" rather than fixed digits
  };
  for (Case c : {Case{1, false}, Case{1e-3, false}, Case{1e6, true}, Case{1e300, true},
                 Case{-1e300, true}, Case{1e-300, true}, Case{1e-320, true}}) {
    std::vector<fit::Block> blocks{scaled_block(c.scale)};
    std::vector<fit::FitResult> fits{
        fit::fit_exponential_rise(blocks[0].points)};
    auto page = fit::render_svg(blocks, fits, "scaled.sas");
    ASSERT_TRUE(page.has_value()) << c.scale;
    std::string why;
    EXPECT_TRUE(testing_support::well_formed_xml(*page, why)) << c.scale << ": " << why;
    EXPECT_EQ(page->find("nan"), std::string::npos) << c.scale;
    EXPECT_EQ(page->find("inf"), std::string::npos) << c.scale;

    std::vector<std::string> labels = tick_labels(*page);
    ASSERT_GE(labels.size(), 4u) << c.scale;  // ticks on both axes
    double largest = 0;
    for (const fit::Point& p : blocks[0].points) {
      largest = std::max({largest, std::fabs(p.x), std::fabs(p.y)});
    }
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const std::string& label = labels[i];
      EXPECT_LE(label.size(), 10u) << c.scale << ": " << label;
      EXPECT_EQ(label.find('e') != std::string::npos, c.exponent_form && label != "0")
          << c.scale << ": " << label;
      char* end = nullptr;
      double value = std::strtod(label.c_str(), &end);
      EXPECT_EQ(*end, '\0') << c.scale << ": " << label;
      EXPECT_LE(std::fabs(value), 1.5 * largest) << c.scale << ": " << label;
      // Neighbouring ticks of one axis are told apart.
      if (i > 0) {
        EXPECT_NE(label, labels[i - 1]) << c.scale;
      }
    }
  }
}

// Where every point of the page is drawn, (cx, cy), in the coordinates of its panel: the dots of
// the paths of points, each a move to the point and a segment of no length.
std::vector<std::pair<double, double>> circles(const std::string& svg) {
  std::vector<std::pair<double, double>> at;
  const std::string open = "<path class=\"points\" d=\"";
  for (std::size_t i = svg.find(open); i != std::string::npos; i = svg.find(open, i + 1)) {
    const char* p = svg.c_str() + i + open.size();
    while (*p == 'M') {
      char* end = nullptr;
      double cx = std::strtod(p + 1, &end);
      double cy = std::strtod(end, &end);
      at.emplace_back(cx, cy);
      EXPECT_EQ(std::string(end, 2), "h0");
      p = end + 2;
    }
    EXPECT_EQ(*p, '"');
  }
  return at;
}

// A span of a few of the smallest subnormal numbers, too narrow to divide by and with no power
// of ten to step by: the panel is widened around the points, which are drawn inside its plot,
// and its ticks are computed from finite logarithms.
TEST(SvgPage, SpanOfTheSmallestNumbersIsDrawnInsideThePlot) {
  fit::Block block;
  block.number = 1;
  block.lead = fit::lead_of_block(1);
  const double tiny = std::numeric_limits<double>::denorm_min();
  block.points = {{0, 0}, {tiny, tiny}, {2 * tiny, tiny}};
  std::vector<fit::Block> blocks{block};
  std::vector<fit::FitResult> fits{fit::fit_exponential_rise(block.points)};
  auto page = fit::render_svg(blocks, fits, "tiny.sas");
  ASSERT_TRUE(page.has_value());
  std::string why;
  EXPECT_TRUE(testing_support::well_formed_xml(*page, why)) << why;
  auto points = circles(*page);
  ASSERT_EQ(points.size(), 3u);
  for (auto [cx, cy] : points) {
    // The plot of a panel spans x 50..170 and y 24..112 of the panel.
    EXPECT_GT(cx, 50);
    EXPECT_LT(cx, 170);
    EXPECT_GT(cy, 24);
    EXPECT_LT(cy, 112);
  }
  for (const std::string& label : tick_labels(*page)) EXPECT_LE(label.size(), 10u) << label;
}

// The panel of a block, from its group's start to its end.
std::string panel_of(const std::string& svg, int number) {
  std::size_t from = svg.find("id=\"panel-" + std::to_string(number) + "\"");
  return from == std::string::npos ? std::string()
                                   : svg.substr(from, svg.find("</g>", from) - from);
}

// A panel of up to kPointsDrawnInFull points draws every one; one more, and it is thinned.
TEST(SvgPage, ThinnedOnlyAboveTheLimit) {
  for (std::size_t n : {fit::kPointsDrawnInFull, fit::kPointsDrawnInFull + 1}) {
    fit::Block block;
    block.number = 1;
    block.lead = fit::lead_of_block(1);
    // Points on a few x values, so that many fall in one square of the plot.
    for (std::size_t i = 0; i < n; ++i) {
      double x = 50.0 * static_cast<double>(i % 9);
      block.points.push_back({x, -60 * std::expm1(-0.01 * x) + static_cast<double>(i % 3)});
    }
    std::vector<fit::Block> blocks{block};
    std::vector<fit::FitResult> fits{fit::fit_exponential_rise(block.points)};
    auto page = fit::render_svg(blocks, fits, "many.sas");
    ASSERT_TRUE(page.has_value());
    const std::string panel = panel_of(*page, 1);
    const std::size_t drawn = circles(panel).size();
    if (n <= fit::kPointsDrawnInFull) {
      EXPECT_EQ(drawn, n);
      EXPECT_EQ(panel.find(" drawn<"), std::string::npos);
    } else {
      EXPECT_LT(drawn, 100u);
      EXPECT_NE(panel.find(std::to_string(n) + " points, " + std::to_string(drawn) + " drawn<"),
                std::string::npos);
    }
  }
}

// The panel of a block whose points lie far below 0 carries a mark under its plot, with the
// warning as its tooltip; the others none.
TEST(SvgPage, PanelOfABlockFarBelowZeroIsMarked) {
  std::vector<fit::Block> blocks(2);
  const double xs[] = {606, 413, 226, 145, 68, 0};
  const double ys[] = {93, 86, 73, 54, 31, 0};
  for (int k = 0; k < 2; ++k) {
    blocks[k].number = k + 1;
    blocks[k].lead = fit::lead_of_block(k + 1);
    const double sign = k == 0 ? 1 : -1;  // the second typed in the opposite order
    for (int i = 0; i < 6; ++i) blocks[k].points.push_back({sign * xs[i], sign * ys[i]});
  }
  std::vector<fit::FitResult> fits;
  for (const fit::Block& b : blocks) fits.push_back(fit::fit_exponential_rise(b.points));
  auto page = fit::render_svg(blocks, fits, "reversed.sas");
  ASSERT_TRUE(page.has_value());
  std::string why;
  EXPECT_TRUE(testing_support::well_formed_xml(*page, why)) << why;
  EXPECT_EQ(panel_of(*page, 1).find("class=\"warning\""), std::string::npos);
  EXPECT_NE(panel_of(*page, 2).find("<text class=\"warning\""), std::string::npos)
      << panel_of(*page, 2);
  EXPECT_NE(panel_of(*page, 2).find("<title>5 of 6 points below 0</title>"), std::string::npos);
}

// The value of attribute `name` in the first element at or after `at`.
std::string attribute(const std::string& svg, std::size_t at, const std::string& name) {
  std::size_t from = svg.find(" " + name + "=\"", at);
  if (from == std::string::npos) return "";
  from += name.size() + 3;
  return svg.substr(from, svg.find('"', from) - from);
}

// The text of every panel, from its <g> to its </g>.
std::vector<std::string> panels(const std::string& svg) {
  std::vector<std::string> out;
  const std::string open = "<g class=\"panel\"";
  for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
    out.push_back(svg.substr(at, svg.find("</g>", at) - at));
  }
  return out;
}

using fit_test::block_of;
using fit_test::fitted;
using fit_test::no_fit;

// Points on the rising curve a*(1-exp(-b1*x)) for x = 0..600, `count` of them, with a regular
// scatter of +-`scatter` around it.
std::vector<fit::Point> rising(int count, double scatter) {
  std::vector<fit::Point> points;
  for (int i = 0; i < count; ++i) {
    double x = 600.0 * i / (count - 1);
    double wobble = scatter * ((i * 7919 % 101) / 50.0 - 1);
    points.push_back({x, -90 * std::expm1(-0.006 * x) + wobble});
  }
  return points;
}

// On a dense panel the points would hide the curve drawn before them: in every panel the curve
// comes after the points.
TEST(SvgPage, CurveIsDrawnAboveThePoints) {
  std::vector<fit::Block> blocks{block_of(1, rising(12, 2)), block_of(2, rising(5000, 8))};
  std::vector<fit::FitResult> fits;
  for (const fit::Block& b : blocks) fits.push_back(fit::fit_exponential_rise(b.points));
  auto page = fit::render_svg(blocks, fits, "dense.sas");
  ASSERT_TRUE(page.has_value());
  std::string why;
  EXPECT_TRUE(testing_support::well_formed_xml(*page, why)) << why;
  int checked = 0;
  for (const std::string& panel : panels(*page)) {
    std::size_t curve = panel.find("class=\"curve\"");
    if (curve == std::string::npos) continue;
    std::size_t points = panel.find("class=\"points\"");
    ASSERT_NE(points, std::string::npos) << panel.substr(0, 60);
    EXPECT_GT(curve, points) << panel.substr(0, 60);
    ++checked;
  }
  EXPECT_EQ(checked, 2);
}

// "no fit" is written where no point of its panel can be: its box clears every dot.
TEST(SvgPage, NoFitLabelStaysClearOfThePoints) {
  // All x equal (a vertical line through the middle of the plot), and points over the whole
  // plot, a grid of 25 x 25.
  std::vector<fit::Point> line, grid;
  for (int i = 0; i < 40; ++i) line.push_back({5, 2.5 * i});
  for (int i = 0; i < 25; ++i) {
    for (int k = 0; k < 25; ++k) grid.push_back({4.0 * i, 4.0 * k});
  }
  std::vector<fit::Block> blocks{block_of(1, line), block_of(2, grid)};
  std::vector<fit::FitResult> fits{fit::fit_exponential_rise(line), no_fit()};
  ASSERT_FALSE(fits[0].estimates.has_value());
  auto page = fit::render_svg(blocks, fits, "nofit.sas");
  ASSERT_TRUE(page.has_value());
  std::vector<std::string> drawn = panels(*page);
  ASSERT_GE(drawn.size(), 2u);
  for (int p = 0; p < 2; ++p) {
    const std::string& panel = drawn[p];
    std::size_t label = panel.find(">no fit</text>");
    ASSERT_NE(label, std::string::npos) << p;
    std::size_t open = panel.rfind("<text", label);
    double x = std::stod(attribute(panel, open, "x"));
    double y = std::stod(attribute(panel, open, "y"));
    // The box of "no fit" at a font size of 12 (its class), generously: 6 characters of up to
    // 0.7 em, from the ascent above the baseline to the descent below it.
    const double width = 6 * 0.7 * 12;
    std::string anchor =
        panel.substr(open, label - open).find("text-anchor=\"middle\"") != std::string::npos
            ? "middle"
        : panel.substr(open, label - open).find("text-anchor=\"end\"") != std::string::npos
            ? "end"
            : "start";
    double left = anchor == "start" ? x : anchor == "middle" ? x - width / 2 : x - width;
    double top = y - 12, bottom = y + 4;
    auto dots = circles(panel);
    ASSERT_EQ(dots.size(), p == 0 ? line.size() : grid.size());
    for (auto [cx, cy] : dots) {
      constexpr double kRadius = 2;  // half the dots' stroke width
      bool apart = cx + kRadius < left || cx - kRadius > left + width || cy + kRadius < top ||
                   cy - kRadius > bottom;
      EXPECT_TRUE(apart) << "panel " << p + 1 << ": dot at " << cx << "," << cy
                         << " under \"no fit\" at " << x << "," << y;
    }
  }
}

// XML text with its "&lt;" read back, the only escape the map's texts hold.
std::string unescaped(std::string text) {
  for (std::size_t at = text.find("&lt;"); at != std::string::npos; at = text.find("&lt;", at)) {
    text.replace(at, 4, "<");
  }
  return text;
}

// What a map cell or a legend swatch shows: its fill and the mark written over it ("" when
// none).
struct Look {
  std::string fill;
  std::string mark;
  bool operator<(const Look& o) const { return std::tie(fill, mark) < std::tie(o.fill, o.mark); }
};

// The look of the element at `at`, up to the end of its line: the fill of its first element and
// the text of its centred text, the mark.
Look look_at(const std::string& svg, std::size_t at) {
  std::string line = svg.substr(at, svg.find('\n', at) - at);
  Look look{attribute(line, 0, "fill"), ""};
  std::size_t centred = line.find("text-anchor=\"middle\"");
  if (centred != std::string::npos) {
    std::size_t from = line.find('>', centred) + 1;
    look.mark = unescaped(line.substr(from, line.find('<', from) - from));
  }
  return look;
}

// Every kind of grey cell has a legend entry that looks like it and says what it means.
TEST(SvgPage, LegendNamesEveryKindOfGreyCell) {
  // Block 1 has no fit, block 2 curves upward, block 60 is not in the file; leads 25, 32, 39
  // and 46 have no block.
  std::vector<fit::Block> blocks;
  std::vector<fit::FitResult> fits;
  for (int number = 1; number < fit::kBlockCount; ++number) {
    blocks.push_back(block_of(number, rising(6, 1)));
    fits.push_back(number == 1 ? no_fit() : number == 2 ? fitted(-5, -0.01) : fitted(90, 0.006));
  }
  auto page = fit::render_svg(blocks, fits, "grey.sas");
  ASSERT_TRUE(page.has_value());
  std::string why;
  EXPECT_TRUE(testing_support::well_formed_xml(*page, why)) << why;

  std::map<Look, std::string> legend;  // look -> meaning
  const std::string entry = "<g class=\"legend\">";
  for (std::size_t at = page->find(entry); at != std::string::npos;
       at = page->find(entry, at + 1)) {
    std::size_t end = page->find("</g>", at);
    std::size_t meaning = page->rfind("\">", page->rfind("</text>", end)) + 2;
    legend[look_at(*page, at)] = unescaped(
        page->substr(meaning, page->rfind("</text>", end) - meaning));
  }
  const std::string grey = look_at(*page, page->find("id=\"lead-25\"")).fill;
  std::map<std::string, std::vector<int>> grey_leads;  // mark -> leads
  for (int lead = 1; lead <= fit::kLeadCount; ++lead) {
    std::size_t at = page->find("<rect class=\"cell\" id=\"lead-" + std::to_string(lead) + "\"");
    ASSERT_NE(at, std::string::npos) << lead;
    Look look = look_at(*page, at);
    if (look.fill != grey) continue;
    grey_leads[look.mark].push_back(lead);
    ASSERT_EQ(legend.count(look), 1u)
        << "lead " << lead << ": no legend entry for \"" << look.mark << "\"";
  }
  EXPECT_EQ(grey_leads[""], (std::vector<int>{25, 32, 39, 46, 64}));
  EXPECT_EQ(grey_leads["no fit"], std::vector<int>{1});
  EXPECT_EQ(grey_leads["b1<0"], std::vector<int>{2});
  EXPECT_EQ(grey_leads.size(), 3u);
  const std::string blank = legend[Look{grey, ""}];
  EXPECT_NE(blank.find("excluded lead (25, 32, 39, 46)"), std::string::npos) << blank;
  EXPECT_NE(blank.find("not in the file"), std::string::npos) << blank;
  const std::string no_fit_meaning = legend[Look{grey, "no fit"}];
  const std::string upward_meaning = legend[Look{grey, "b1<0"}];
  EXPECT_NE(no_fit_meaning.find("no fit"), std::string::npos) << no_fit_meaning;
  EXPECT_NE(upward_meaning.find("curves upward"), std::string::npos) << upward_meaning;
}

// Slopes a few of the smallest subnormal numbers apart: the colour scale's step, an eighth of
// their span, is 0, and its ticks are left out rather than taken from the logarithm of 0.
TEST(SvgPage, ColourScaleOfSlopesTheSmallestNumbersApart) {
  const double tiny = std::numeric_limits<double>::denorm_min();
  std::vector<fit::Block> blocks{block_of(1, rising(6, 1)), block_of(2, rising(6, 1))};
  std::vector<fit::FitResult> fits{fitted(2 * tiny, 1), fitted(5 * tiny, 1)};
  ASSERT_EQ(*fits[1].estimates->max_slope - *fits[0].estimates->max_slope, 3 * tiny);
  auto page = fit::render_svg(blocks, fits, "tiny-slopes.sas");
  ASSERT_TRUE(page.has_value());
  std::string why;
  EXPECT_TRUE(testing_support::well_formed_xml(*page, why)) << why;
  EXPECT_EQ(page->find("inf"), std::string::npos);
  EXPECT_EQ(page->find("nan"), std::string::npos);
}

// One far slope does not squeeze the others into one end of the colour range: they spread over
// the whole ramp, and the far one is drawn in the end colour, marked, and named in the legend.
TEST(SvgPage, FarSlopeIsClippedAndMarked) {
  struct Case {
    const char* name;
    double far_slope;  // of block 30; 0 for none
    bool above;
  };
  for (Case c : {Case{"none", 0, false}, Case{"high", 19.5, true}, Case{"low", -5, false}}) {
    std::vector<fit::Block> blocks;
    std::vector<fit::FitResult> fits;
    std::vector<double> slope(fit::kBlockCount + 1);
    std::vector<int> rank(fit::kBlockCount + 1);
    for (int number = 1; number <= fit::kBlockCount; ++number) {
      blocks.push_back(block_of(number, rising(6, 1)));
      // Slopes from 0.5 to 0.795, as a series' slopes vary, in no order over the leads.
      rank[number] = (number * 37) % fit::kBlockCount;
      slope[number] = 0.5 + 0.005 * rank[number];
      if (number == 30 && c.far_slope != 0) slope[number] = c.far_slope;
      fits.push_back(fitted(slope[number] / 0.006, 0.006));
    }
    auto page = fit::render_svg(blocks, fits, "far.sas");
    ASSERT_TRUE(page.has_value()) << c.name;
    std::string why;
    EXPECT_TRUE(testing_support::well_formed_xml(*page, why)) << c.name << ": " << why;

    auto stop = [&](const char* offset) {
      std::size_t at = page->find("<stop offset=\"" + std::string(offset) + "\"");
      return attribute(*page, at, "stop-color");
    };
    const std::string low_end = stop("0.00"), high_end = stop("1.00");
    ASSERT_FALSE(low_end.empty()) << c.name;
    std::set<std::string> fills;
    std::string fill_of_lowest, fill_of_highest;
    for (int number = 1; number <= fit::kBlockCount; ++number) {
      int lead = fit::lead_of_block(number);
      std::size_t at = page->find("<rect class=\"cell\" id=\"lead-" + std::to_string(lead) + "\"");
      std::string line = page->substr(at, page->find('\n', at) - at);
      std::string fill = attribute(line, 0, "fill");
      bool far = number == 30 && c.far_slope != 0;
      EXPECT_EQ(line.find("class=\"clipped\"") != std::string::npos, far) << c.name << number;
      if (far) {
        EXPECT_EQ(fill, c.above ? high_end : low_end) << c.name;
        continue;
      }
      fills.insert(fill);
      if (rank[number] == 0) fill_of_lowest = fill;
      if (rank[number] == fit::kBlockCount - 1) fill_of_highest = fill;
    }
    EXPECT_EQ(fill_of_lowest, low_end) << c.name;
    EXPECT_EQ(fill_of_highest, high_end) << c.name;
    EXPECT_GE(fills.size(), 40u) << c.name;  // 59 or 60 slopes spread over the ramp
    EXPECT_EQ(page->find("above the colour range") != std::string::npos,
              c.far_slope != 0 && c.above)
        << c.name;
    EXPECT_EQ(page->find("below the colour range") != std::string::npos,
              c.far_slope != 0 && !c.above)
        << c.name;
  }
}

// The page's size has a bound whatever the size of the file: a thinned panel draws fewer points
// than a panel drawn in full, and a page of 60 panels of the most points drawn in full, each
// with the longest numbers, a curve and labels in exponent form, under a long name, stays under
// 1 MB (what the README promises).
TEST(SvgPage, PageSizeHasABoundWhateverTheFileSize) {
  // Points on a fine grid reach every square of the plot that data can reach.
  std::vector<fit::Point> dense;
  for (int i = 0; i < 400; ++i) {
    for (int k = 0; k < 300; ++k) dense.push_back({1.0 * i, 1.0 * k});
  }
  std::vector<fit::Block> one{block_of(1, dense)};
  std::vector<fit::FitResult> one_fit{fitted(300, 0.01)};
  auto thinned = fit::render_svg(one, one_fit, "dense.sas");
  ASSERT_TRUE(thinned.has_value());
  std::size_t drawn = circles(*thinned).size();
  EXPECT_LT(drawn, fit::kPointsDrawnInFull);
  EXPECT_GT(drawn, fit::kPointsDrawnInFull / 2);  // the thinning leaves the cloud visible
  EXPECT_NE(thinned->find("120000 points, " + std::to_string(drawn) + " drawn"), std::string::npos);

  // Every dot at x and y of three digits ("M160 105h0"): all points but one at the far corner of
  // the range. Every fit with its errors: the curve's band, and the slope's limits on the maps.
  std::vector<fit::Block> blocks;
  std::vector<fit::FitResult> fits;
  for (int number = 1; number <= fit::kBlockCount; ++number) {
    std::vector<fit::Point> points(fit::kPointsDrawnInFull, {1.23e300, -4.56e300});
    points[0] = {-1.11e300, 7.77e300};
    blocks.push_back(block_of(number, points));
    fits.push_back(fitted(1.23456789e300, 1.23456789e-300 * (1 + number / 1e3)));
    fit::Estimates& e = *fits.back().estimates;
    fit::Uncertainty u;
    u.se_a = 1.2345678e299;
    u.se_b1 = 1.2345678e-301;
    u.residual_se = 1.2345678e299;
    u.se_max_slope = 0.123456789;
    u.max_slope_lo = *e.max_slope - 0.25;
    u.max_slope_hi = *e.max_slope + 0.25;
    e.corr_a_b1 = -0.9;
    e.t_quantile = 2.5;
    e.errors = u;
  }
  const std::string long_name(255, '&');
  auto page = fit::render_svg(blocks, fits, long_name, "partial file: blocks 1 to 60 of 60");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(circles(*page).size(), fit::kBlockCount * fit::kPointsDrawnInFull);
  EXPECT_EQ(count_of(*page, "<polyline class=\"curve\""),
            static_cast<std::size_t>(fit::kBlockCount));
  EXPECT_EQ(count_of(*page, "<path class=\"band\""), static_cast<std::size_t>(fit::kBlockCount));
  EXPECT_LT(page->size(), 1'000'000u);
}

}  // namespace

namespace {

// The numbers of an SVG path or point list, in order ("M1.5 2L3 4Z" gives 1.5, 2, 3, 4).
std::vector<double> numbers_of(const std::string& list) {
  std::vector<double> values;
  const char* p = list.c_str();
  while (*p != '\0') {
    if (std::strchr("-0123456789.", *p) == nullptr) {
      ++p;
      continue;
    }
    char* end = nullptr;
    values.push_back(std::strtod(p, &end));
    p = end;
  }
  return values;
}

std::string attribute_of(const std::string& svg, const std::string& element,
                         const std::string& name) {
  std::size_t at = svg.find(element);
  if (at == std::string::npos) return "";
  std::size_t from = svg.find(" " + name + "=\"", at) + name.size() + 3;
  return svg.substr(from, svg.find('"', from) - from);
}

// Each panel: the band under the points, the curve over them, the band around the curve; under
// the plot the block's a, b1 and maximum slope with the half width of its limits, or why it has
// no fit; axis titles that say what x and y are.
TEST(SvgPage, PanelShowsTheBandAndTheFiguresOfItsBlock) {
  std::vector<fit::Block> blocks{block_of(1, rising(12, 2)), block_of(2, rising(12, 0)),
                                 block_of(3, rising(12, 2)), block_of(4, rising(12, 2))};
  std::vector<fit::FitResult> fits{fit::fit_exponential_rise(blocks[0].points),
                                   fit::fit_exponential_rise(blocks[1].points), no_fit(),
                                   fitted(-5, -0.01)};
  ASSERT_TRUE(fits[0].estimates && fits[0].estimates->errors);
  ASSERT_EQ(fits[1].status, fit::FitStatus::kOkExactFit);
  auto page = fit::render_svg(blocks, fits, "band.sas");
  ASSERT_TRUE(page.has_value());
  std::string why;
  EXPECT_TRUE(testing_support::well_formed_xml(*page, why)) << why;

  const std::string first = panel_of(*page, 1);
  const std::size_t band_at = first.find("<path class=\"band\"");
  ASSERT_NE(band_at, std::string::npos);
  EXPECT_LT(band_at, first.find("class=\"points\"")) << "the band under the points";
  const std::vector<double> curve = numbers_of(
      attribute_of(first, "<polyline class=\"curve\"", "points"));
  const std::vector<double> band = numbers_of(attribute_of(first, "<path class=\"band\"", "d"));
  ASSERT_EQ(band.size(), 2 * curve.size()) << "lower limits, then the upper ones back";
  const std::size_t n = curve.size() / 2;
  double widest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = curve[2 * i], y = curve[2 * i + 1];
    const double lower_x = band[2 * i], lower_y = band[2 * i + 1];
    const double upper_x = band[2 * (2 * n - 1 - i)], upper_y = band[2 * (2 * n - 1 - i) + 1];
    EXPECT_EQ(lower_x, x);
    EXPECT_EQ(upper_x, x);
    // y grows downward: the lower limit lies below the curve, the upper one above it.
    EXPECT_GE(lower_y + 0.05, y) << "at " << x;
    EXPECT_LE(upper_y - 0.05, y) << "at " << x;
    widest = std::max(widest, lower_y - upper_y);
  }
  EXPECT_GT(widest, 1) << "a band that shows";
  const fit::Estimates& e = *fits[0].estimates;
  for (const std::string& figure : std::vector<std::string>{
           ">a " + fit::format_general(e.a, 3) + ", b1 " + fit::format_general(e.b1, 3) + "<",
           ">max. slope " + fit::format_general(*e.max_slope, 3) + " \xC2\xB1 " +
               fit::format_general(e.t_quantile * *e.errors->se_max_slope, 2) + "<",
           ">rest \xE2\x88\x92 last, ms<", ">ARI \xE2\x88\x92 last, ms<"}) {
    EXPECT_NE(first.find(figure), std::string::npos) << figure;
  }

  const std::string exact = panel_of(*page, 2);
  EXPECT_EQ(exact.find("class=\"band\""), std::string::npos) << "no error estimate, no band";
  EXPECT_NE(exact.find(" (exact fit)<"), std::string::npos);
  const std::string none = panel_of(*page, 3);
  EXPECT_NE(none.find(">no fit</text>"), std::string::npos);
  EXPECT_NE(none.find(">fewer than 3 points<"), std::string::npos);
  EXPECT_EQ(none.find("class=\"band\""), std::string::npos);
  EXPECT_NE(panel_of(*page, 4).find(">no max. slope: curves upward<"), std::string::npos);
}

// Beside the map of the slope: the maps of a, b1 and the width of the slope's limits, and the
// summary over the array, its median, quartiles and leads above 1 worked out here.
TEST(SvgPage, MapsOfTheFiguresAndTheSummary) {
  std::vector<fit::Block> blocks;
  std::vector<fit::FitResult> fits;
  for (int number = 1; number < fit::kBlockCount; ++number) {
    blocks.push_back(block_of(number, rising(6, 1)));
    // Slopes 0.5, 0.51, ... 1.08 (a = 100), the lead's number in their order.
    fit::FitResult f = fitted(100, (0.5 + 0.01 * (number - 1)) / 100);
    fit::Uncertainty u;
    u.se_max_slope = 0.01;
    u.max_slope_lo = *f.estimates->max_slope - 0.02 * number;
    u.max_slope_hi = *f.estimates->max_slope + 0.02 * number;
    if (number != 3) f.estimates->errors = u;  // block 3 an exact fit: no limits
    fits.push_back(f);
  }
  fits[1] = fitted(-5, -0.01);  // block 2 curves upward
  fits[3] = no_fit();           // block 4
  auto page = fit::render_svg(blocks, fits, "maps.sas");
  ASSERT_TRUE(page.has_value());
  std::string why;
  EXPECT_TRUE(testing_support::well_formed_xml(*page, why)) << why;
  for (const char* map : {"a-", "b1-", "width-"}) {
    EXPECT_EQ(count_of(*page, "id=\"" + std::string(map) + "lead-"), 64u) << map;
  }
  // The value a cell shows: its centred text.
  auto shown = [&](const std::string& id) {
    std::size_t at = page->find("id=\"" + id + "\"");
    std::size_t centred = page->find("text-anchor=\"middle\"", at);
    std::size_t from = page->find('>', centred) + 1;
    return page->substr(from, page->find('<', from) - from);
  };
  EXPECT_EQ(shown("a-lead-5"), "100");
  EXPECT_EQ(shown("a-lead-2"), "-5") << "a fit curving upward has a and b1";
  EXPECT_EQ(shown("b1-lead-2"), "-0.01");
  EXPECT_EQ(shown("b1-lead-10"), "0.0059");
  EXPECT_EQ(shown("width-lead-10"), "0.4") << "hi - lo of block 10";
  EXPECT_EQ(shown("width-lead-2"), "b1&lt;0");
  EXPECT_EQ(shown("a-lead-4"), "no fit");
  EXPECT_EQ(shown("width-lead-3"), "exact");
  EXPECT_NE(page->find(">exact fit: no error estimate, no limits<"), std::string::npos);

  // 57 slopes, blocks 2 and 4 without: 0.5, 0.52, then 0.54 to 1.08 by 0.01; h = 14, 28, 42.
  const std::size_t summary = page->find("<g id=\"summary\">");
  ASSERT_NE(summary, std::string::npos);
  const std::string table = page->substr(summary, page->find("</g>", summary) - summary);
  EXPECT_NE(table.find(">across the array: 58 fitted leads<"), std::string::npos) << table;
  for (const char* figure :
       {">57<", ">0.8<", ">0.66 to 0.94<", ">max. slope above 1: 8 of 57 leads<"}) {
    EXPECT_NE(table.find(figure), std::string::npos) << figure << "\n" << table;
  }
}

}  // namespace
