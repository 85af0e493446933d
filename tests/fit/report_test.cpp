#include "fit/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "fit/leads.h"
#include "fit/number_format.h"

namespace {

std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

fit::Block exact_block(int number, double a, double b1) {
  fit::Block block;
  block.number = number;
  block.lead = fit::lead_of_block(number);
  for (double x = 20; x <= 300; x += 20) block.points.push_back({x, -a * std::expm1(-b1 * x)});
  block.points.push_back({0, 0});
  return block;
}

// Block 1 fitted (slope above 1), block 25 (lead 26) with two points and no fit, block 60
// (lead 64) fitted with a slope below 1.
struct ThreeBlocks {
  std::vector<fit::Block> blocks;
  std::vector<fit::FitResult> fits;
  ThreeBlocks() {
    blocks.push_back(exact_block(1, 45, 0.05));
    fit::Block few;
    few.number = 25;
    few.lead = 26;
    few.points = {{100, 5}, {0, 0}};
    blocks.push_back(few);
    blocks.push_back(exact_block(60, 2, 0.01));
    for (const fit::Block& b : blocks) {
      fits.push_back(fit::fit_exponential_rise(b.points, b.start_a, b.start_b1));
    }
  }
};

const char* const kHeader =
    "lead,block,n,a,se_a,a_lo95,a_hi95,b1,se_b1,b1_lo95,b1_hi95,sse,iterations,max_slope,"
    "x_at_slope_1,status";

TEST(Csv, HeaderRowsAndEmptyResults) {
  ThreeBlocks t;
  ASSERT_TRUE(t.fits[0].estimates && !t.fits[1].estimates && t.fits[2].estimates);
  std::optional<std::string> csv = fit::format_csv(t.blocks, t.fits);
  ASSERT_TRUE(csv.has_value());
  std::vector<std::string> lines = split(*csv, "\r\n");
  ASSERT_EQ(lines.size(), 5u);  // header, three rows, and nothing after the last CR LF
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_EQ(lines[4], "");

  // Numbers read back exactly.
  std::vector<std::string> ok = split(lines[1], ",");
  ASSERT_EQ(ok.size(), 16u);
  const fit::Estimates& e = *t.fits[0].estimates;
  EXPECT_EQ(ok[0], "1");
  EXPECT_EQ(ok[1], "1");
  EXPECT_EQ(ok[2], "16");
  EXPECT_EQ(std::strtod(ok[3].c_str(), nullptr), e.a);
  EXPECT_EQ(std::strtod(ok[7].c_str(), nullptr), e.b1);
  EXPECT_EQ(std::strtod(ok[9].c_str(), nullptr), e.b1_lo);
  EXPECT_EQ(std::strtod(ok[11].c_str(), nullptr), e.sse);
  EXPECT_EQ(std::strtod(ok[13].c_str(), nullptr), e.max_slope);
  EXPECT_EQ(std::strtod(ok[14].c_str(), nullptr), *e.x_slope_1);
  EXPECT_EQ(ok[15], "ok");

  // No fit: lead, block, n and the reason; every result empty.
  std::vector<std::string> none = split(lines[2], ",");
  ASSERT_EQ(none.size(), 16u);
  EXPECT_EQ(none[0], "26");
  EXPECT_EQ(none[1], "25");
  EXPECT_EQ(none[2], "2");
  for (std::size_t i = 3; i < 15; ++i) EXPECT_EQ(none[i], "") << "column " << i;
  EXPECT_EQ(none[15], "no fit: fewer than 3 points");

  // A slope of at most 1 never falls to 1: that column stays empty.
  std::vector<std::string> flat = split(lines[3], ",");
  ASSERT_EQ(flat.size(), 16u);
  EXPECT_EQ(flat[0], "64");
  EXPECT_LT(t.fits[2].estimates->max_slope, 1);
  EXPECT_EQ(flat[14], "");
  EXPECT_EQ(flat[15], "ok");
}

TEST(Table, AlignedColumnsWithSixDigits) {
  ThreeBlocks t;
  std::optional<std::string> table = fit::format_table(t.blocks, t.fits);
  ASSERT_TRUE(table.has_value());
  std::vector<std::string> lines = split(*table, "\n");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "");
  std::size_t status_at = lines[0].find("status");
  ASSERT_NE(status_at, std::string::npos);
  EXPECT_EQ(lines[0].rfind("lead block", 0), 0u) << lines[0];
  // Every column but the last has a fixed width, so the status starts at the same place.
  EXPECT_EQ(lines[1].substr(status_at), "ok");
  EXPECT_EQ(lines[2].substr(status_at), "no fit: fewer than 3 points");
  EXPECT_EQ(lines[3].substr(status_at), "ok");

  std::vector<std::string> ok;
  for (const std::string& w : split(lines[1], " ")) {
    if (!w.empty()) ok.push_back(w);
  }
  ASSERT_EQ(ok.size(), 16u) << lines[1];
  EXPECT_EQ(ok[3], "45");     // a, exact to far more than 6 digits
  EXPECT_EQ(ok[7], "0.05");   // b1
  EXPECT_EQ(ok[13], "2.25");  // a * b1

  std::vector<std::string> none;
  for (const std::string& w : split(lines[2].substr(0, status_at), " ")) {
    if (!w.empty()) none.push_back(w);
  }
  ASSERT_EQ(none.size(), 15u) << lines[2];
  EXPECT_EQ(none[0], "26");
  for (std::size_t i = 3; i < 15; ++i) EXPECT_EQ(none[i], "-") << "column " << i;
}

TEST(NumberFormat, FixedFormsWithoutNegativeZero) {
  EXPECT_EQ(fit::format_general(-0.0, 6), "0");
  EXPECT_EQ(fit::format_general(1234567, 6), "1.23457e+06");
  EXPECT_EQ(fit::format_general(0.000123456789, 6), "0.000123457");
  EXPECT_EQ(fit::format_shortest(-0.0), "0");
  EXPECT_EQ(fit::format_shortest(0.1), "0.1");
  EXPECT_EQ(fit::format_fixed(-0.001, 2), "0.00");
  EXPECT_EQ(fit::format_fixed(-0.006, 2), "-0.01");
  EXPECT_EQ(fit::format_fixed(12.5, 0), "12");  // round half to even, as printf does
}

}  // namespace
