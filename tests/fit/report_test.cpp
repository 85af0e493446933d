#include "fit/report/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "fit/fitter.h"
#include "fit/input/leads.h"
#include "fit/numeric/number_format.h"

namespace {

// Empty parts are kept, and the checks rely on it: text ending in the separator gives a last part
// "", and "a,,b" gives three parts. The separator must not be empty, or `start` would not move on.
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

// Points on the curve, each moved by `disturbance` times a fixed pattern of -3 to 3.
fit::Block curve_block(int number, double a, double b1, double disturbance) {
  fit::Block block;
  block.number = number;
  block.lead = fit::lead_of_block(number);
  for (int i = 1; i <= 15; ++i) {
    double x = 20.0 * i;
    // The factor runs 2, 0, -2, 3, 1, -1, -3 and repeats, summing to zero over seven points; a
    // disturbance of 0.25 lifts the first point by 0.5.
    block.points.push_back({x, -a * std::expm1(-b1 * x) + disturbance * ((i * 5) % 7 - 3)});
  }
  // The origin lies on the curve whatever a and b1 are, so it stays undisturbed. It makes n 16.
  block.points.push_back({0, 0});
  return block;
}

// Block 1 fitted (slope above 1), block 25 (lead 26) with two points and no fit, block 60
// (lead 64) an exact fit with a slope below 1, block 61 curving upward.
struct ThreeBlocks {
  std::vector<fit::Block> blocks;
  std::vector<fit::FitResult> fits;
  // The slope at x = 0 is a * b1: 45 * 0.05 = 2.25 for block 1, 2 * 0.01 = 0.02 for block 60.
  // Fitting in the order of the blocks keeps the two vectors in step.
  ThreeBlocks() {
    blocks.push_back(curve_block(1, 45, 0.05, 0.25));
    fit::Block few;
    few.number = 25;
    few.lead = 26;
    few.points = {{100, 5}, {0, 0}};
    blocks.push_back(few);
    blocks.push_back(curve_block(60, 2, 0.01, 0));
    // With a and b1 both negative the curve is 4 * (exp(0.005 x) - 1), which gets steeper as it
    // rises, to about 13.9 at x = 300.
    blocks.push_back(curve_block(61, -4, -0.005, 0.1));
    for (const fit::Block& b : blocks) {
      fits.push_back(fit::fit_exponential_rise(b.points));
    }
  }
};

const char* const kHeader =
    "lead,block,n,a,se_a,a_lo95,a_hi95,b1,se_b1,b1_lo95,b1_hi95,sse,iterations,max_slope,"
    "x_at_slope_1,status,b1_profile_lo95,b1_profile_hi95,se_max_slope,max_slope_lo95,"
    "max_slope_hi95,residual_se,corr_a_b1,b1_profile_gaps,warning";
// The number of names in kHeader; the two must change together. Rows are held against it before
// they are indexed.
constexpr std::size_t kColumnCount = 25;

TEST(Csv, HeaderRowsAndEmptyResults) {
  ThreeBlocks t;
  ASSERT_TRUE(t.fits[0].estimates && !t.fits[1].estimates && t.fits[2].estimates &&
              t.fits[3].estimates);
  std::optional<std::string> csv = fit::format_csv(t.blocks, t.fits);
  ASSERT_TRUE(csv.has_value());
  std::vector<std::string> lines = split(*csv, "\r\n");
  ASSERT_EQ(lines.size(), 6u);  // header, four rows, and nothing after the last CR LF
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_EQ(lines[5], "");

  // Numbers read back exactly, each in its column.
  std::vector<std::string> ok = split(lines[1], ",");
  // Splitting at commas knows nothing of quoting, so a comma inside a field would show up here as
  // a wrong count.
  ASSERT_EQ(ok.size(), kColumnCount);
  const fit::Estimates& e = *t.fits[0].estimates;
  ASSERT_TRUE(e.errors && e.max_slope && e.errors->se_max_slope);
  const fit::Uncertainty& u = *e.errors;
  EXPECT_EQ(ok[0], "1");
  EXPECT_EQ(ok[1], "1");
  EXPECT_EQ(ok[2], "16");
  // An empty field reads as 0 and so fails against a nonzero value. The comparisons have no
  // tolerance.
  auto value = [](const std::string& field) { return std::strtod(field.c_str(), nullptr); };
  EXPECT_EQ(value(ok[3]), e.a);
  EXPECT_EQ(value(ok[4]), u.se_a);
  EXPECT_EQ(value(ok[7]), e.b1);
  EXPECT_EQ(value(ok[9]), u.b1_lo);
  EXPECT_EQ(value(ok[11]), e.sse);
  EXPECT_EQ(value(ok[13]), *e.max_slope);
  // The slope a * b1 * exp(-b1 x) falls to 1 at x = ln(a * b1) / b1, for the undisturbed curve
  // ln(2.25) / 0.05, about 16.2.
  EXPECT_EQ(value(ok[14]), *e.x_slope_1);
  EXPECT_EQ(ok[15], "ok");
  EXPECT_EQ(value(ok[16]), u.b1_profile_lo.value);
  EXPECT_EQ(value(ok[17]), u.b1_profile_hi.value);
  EXPECT_EQ(value(ok[18]), *u.se_max_slope);
  EXPECT_EQ(value(ok[19]), u.max_slope_lo);
  EXPECT_EQ(value(ok[20]), u.max_slope_hi);
  EXPECT_EQ(value(ok[21]), u.residual_se);
  EXPECT_EQ(value(ok[22]), e.corr_a_b1);
  EXPECT_EQ(ok[23], std::to_string(u.b1_profile_gaps));
  EXPECT_EQ(ok[24], "") << "no warning";

  // No fit: lead, block, n and the reason; every result empty.
  std::vector<std::string> none = split(lines[2], ",");
  ASSERT_EQ(none.size(), kColumnCount);
  EXPECT_EQ(none[0], "26");
  EXPECT_EQ(none[1], "25");
  EXPECT_EQ(none[2], "2");
  for (std::size_t i = 3; i < kColumnCount; ++i) {
    if (i != 15) {
      EXPECT_EQ(none[i], "") << "column " << i;
    }
  }
  EXPECT_EQ(none[15], "no fit: fewer than 3 points");

  // An exact fit: estimates without errors. A slope of at most 1 never falls to 1.
  std::vector<std::string> flat = split(lines[3], ",");
  ASSERT_EQ(flat.size(), kColumnCount);
  EXPECT_EQ(flat[0], "64");
  EXPECT_LT(*t.fits[2].estimates->max_slope, 1);
  EXPECT_EQ(flat[15], "ok: exact fit (no error estimate)");
  // Columns 11 (sse) and 22 (corr_a_b1) are not in the list: they come from the estimates, not
  // from the errors. Column 14 is empty because of the slope, not because the fit is exact.
  for (std::size_t i : {4, 5, 6, 8, 9, 10, 14, 16, 17, 18, 19, 20, 21, 23}) {
    EXPECT_EQ(flat[i], "") << "column " << i;
  }
  EXPECT_NE(flat[3], "");
  EXPECT_NE(flat[13], "");

  // Curving upward: errors, but no slope figures.
  std::vector<std::string> up = split(lines[4], ",");
  ASSERT_EQ(up.size(), kColumnCount);
  EXPECT_EQ(up[15], "ok: curves upward (b1 < 0)");
  EXPECT_LT(value(up[7]), 0);
  EXPECT_NE(up[8], "");
  for (std::size_t i : {13, 14, 18, 19, 20}) EXPECT_EQ(up[i], "") << "column " << i;
  // A count of no gaps is a result and is written as 0, where the exact fit, without errors, has
  // an empty field.
  EXPECT_EQ(up[23], "0");
}

// A side of the profile interval without an end: an empty CSV field, "unbounded" in the table.
TEST(ProfileLimits, AnUnboundedSideIsSaidInTheTable) {
  fit::Block block;
  block.number = 1;
  block.lead = 1;
  // From x = 10 on y is nearly level, so a larger b1 hardly worsens the fit: the curve tends to a
  // step of height 41.5, the mean of the four, with a sum of squares of 5.
  block.points = {{10, 40}, {30, 42}, {60, 41}, {150, 43}, {0, 0}};
  std::vector<fit::Block> blocks{block};
  std::vector<fit::FitResult> fits{fit::fit_exponential_rise(block.points)};
  ASSERT_TRUE(fits[0].estimates && fits[0].estimates->errors);
  ASSERT_FALSE(fits[0].estimates->errors->b1_profile_hi.bounded);
  std::vector<std::string> row = split(split(*fit::format_csv(blocks, fits), "\r\n")[1], ",");
  ASSERT_EQ(row.size(), kColumnCount);
  EXPECT_NE(row[16], "");
  EXPECT_EQ(row[17], "");
  std::vector<std::string> words;
  // Padding gives empty parts, dropped here. Word i is column i only while each cell is one word,
  // which the count below makes sure of.
  for (const std::string& w : split(split(*fit::format_table(blocks, fits), "\n")[1], " ")) {
    if (!w.empty()) words.push_back(w);
  }
  ASSERT_EQ(words.size(), kColumnCount);
  EXPECT_EQ(words[17], "unbounded");
  EXPECT_EQ(words[23], "0");
}

// A side the hull could not settle within its budget (here none: without samples) is not shown,
// in the table nor in the CSV, nor are the gaps between the hull's ends; the estimates are.
TEST(ProfileLimits, ASideNotProvenIsLeftEmpty) {
  fit::Block block;
  block.number = 7;
  block.lead = 7;
  block.points = {{621, 78}, {424, 75}, {237, 62}, {151, 48}, {68, 31}, {0, 0}};
  std::vector<fit::Block> blocks{block};
  std::vector<fit::FitResult> fits{
      fit::fit_exponential_rise(block.points, {{fit::kMaxProofSamples}, {0}})};
  ASSERT_EQ(fits[0].status, fit::FitStatus::kOkProfileLimitsNotProven);
  const fit::Uncertainty& u = *fits[0].estimates->errors;
  ASSERT_FALSE(u.b1_profile_lo.proven && u.b1_profile_hi.proven);
  std::vector<std::string> row = split(split(*fit::format_csv(blocks, fits), "\r\n")[1], ",");
  ASSERT_EQ(row.size(), kColumnCount);
  EXPECT_EQ(row[15], "ok: profile limits not proven (search budget spent)");
  EXPECT_NE(row[7], "");  // b1
  EXPECT_NE(row[9], "");  // its Wald limits
  EXPECT_EQ(row[16] == "", !u.b1_profile_lo.proven);
  EXPECT_EQ(row[17] == "", !u.b1_profile_hi.proven);
  EXPECT_EQ(row[23], "");
  const std::string table_row = split(*fit::format_table(blocks, fits), "\n")[1];
  EXPECT_EQ(table_row.find("unbounded"), std::string::npos) << table_row;
}

TEST(Table, AlignedColumnsWithSixDigits) {
  ThreeBlocks t;
  std::optional<std::string> table = fit::format_table(t.blocks, t.fits);
  ASSERT_TRUE(table.has_value());
  std::vector<std::string> lines = split(*table, "\n");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], "");
  std::size_t status_at = lines[0].find("status");
  std::size_t after_status = lines[0].find("b1_profile_lo95");
  ASSERT_NE(status_at, std::string::npos);
  ASSERT_NE(after_status, std::string::npos);
  EXPECT_EQ(lines[0].rfind("lead block", 0), 0u) << lines[0];
  // Every column has a fixed width in the table, the status as wide as its longest text, so
  // every column starts at the same place on every line.
  auto status_of = [&](const std::string& line) {
    std::string s = line.substr(status_at, after_status - status_at);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(status_of(lines[1]), "ok");
  EXPECT_EQ(status_of(lines[2]), "no fit: fewer than 3 points");
  EXPECT_EQ(status_of(lines[3]), "ok: exact fit (no error estimate)");
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(lines[i].size(), lines[0].size()) << lines[i];

  std::vector<std::string> ok;
  for (const std::string& w : split(lines[1].substr(0, status_at), " ")) {
    if (!w.empty()) ok.push_back(w);
  }
  // Columns 0 to 14 stand before the status, so the indices are those of the CSV.
  ASSERT_EQ(ok.size(), 15u) << lines[1];
  const fit::Estimates& e = *t.fits[0].estimates;
  EXPECT_EQ(ok[3], fit::format_general(e.a, 6));
  EXPECT_EQ(ok[7], fit::format_general(e.b1, 6));
  EXPECT_EQ(ok[13], fit::format_general(*e.max_slope, 6));
  std::vector<std::string> exact;
  for (const std::string& w : split(lines[3].substr(0, status_at), " ")) {
    if (!w.empty()) exact.push_back(w);
  }
  ASSERT_EQ(exact.size(), 15u) << lines[3];
  EXPECT_EQ(exact[3], "2");     // a, exact to far more than 6 digits
  EXPECT_EQ(exact[7], "0.01");  // b1
  EXPECT_EQ(exact[4], "-");     // no standard error

  std::vector<std::string> none;
  for (const std::string& w : split(lines[2].substr(0, status_at), " ")) {
    if (!w.empty()) none.push_back(w);
  }
  ASSERT_EQ(none.size(), 15u) << lines[2];
  EXPECT_EQ(none[0], "26");
  // A cell left blank would vanish in the split and shift the ones after it, so a missing value
  // needs its "-".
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
