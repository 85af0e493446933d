// The page drawn for data far from ordinary scales: legible axes, nothing that is not a number.
#include "fit/svg_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "fit/leads.h"
#include "tests/support/xml_check.h"

namespace {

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

// Where every point of the page is drawn, (cx, cy).
std::vector<std::pair<double, double>> circles(const std::string& svg) {
  std::vector<std::pair<double, double>> at;
  const std::string open = "<circle class=\"point\" cx=\"";
  for (std::size_t i = svg.find(open); i != std::string::npos; i = svg.find(open, i + 1)) {
    const char* x = svg.c_str() + i + open.size();
    char* end = nullptr;
    double cx = std::strtod(x, &end);
    double cy = std::strtod(std::strchr(end + 1, '"') + 1, nullptr);
    at.emplace_back(cx, cy);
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
    // The plot of a panel spans x 46..166 and y 22..108 of the panel.
    EXPECT_GT(cx, 46);
    EXPECT_LT(cx, 166);
    EXPECT_GT(cy, 22);
    EXPECT_LT(cy, 108);
  }
  for (const std::string& label : tick_labels(*page)) EXPECT_LE(label.size(), 10u) << label;
}

}  // namespace
