// The long table against the results' CSV of the same fits: every row's numbers are the CSV's
// fields of its figure.
#include "fit/report/long_csv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "csv_fixture.h"
#include "fit/fitter.h"
#include "fit/input/leads.h"
#include "fit/report/report.h"
#include "result_fixture.h"

namespace {

using fit_test::block_of;

std::vector<fit::Point> rise(double a, double b1, double noise) {
  std::vector<fit::Point> points;
  for (int i = 1; i <= 10; ++i) {
    const double x = 30.0 * i;
    points.push_back({x, -a * std::expm1(-b1 * x) + noise * ((i * 3) % 5 - 2)});
  }
  points.push_back({0, 0});
  return points;
}

// Two files: the first with an ordinary fit, one whose profile interval has no upper end, an
// exact fit and a block without a fit; the second with a fit curving upward and another rise.
struct TwoFiles {
  std::vector<fit::Block> first = {
      block_of(1, rise(60, 0.01, 0.8)),
      block_of(2, {{10, 40}, {30, 42}, {60, 41}, {150, 43}, {0, 0}}),
      block_of(25, rise(3, 0.02, 0)),
      block_of(26, {{100, 5}, {0, 0}}),
  };
  std::vector<fit::Block> second = {
      block_of(60, rise(-4, -0.005, 0.1)),
      block_of(1, rise(80, 0.02, 1.5)),
  };
  std::vector<fit::FitResult> first_fits, second_fits;
  TwoFiles() {
    for (const fit::Block& b : first) first_fits.push_back(fit::fit_exponential_rise(b.points));
    for (const fit::Block& b : second) second_fits.push_back(fit::fit_exponential_rise(b.points));
  }
};

TEST(LongCsv, EveryRowIsTheCsvsFieldsOfItsFigure) {
  TwoFiles t;
  ASSERT_FALSE(t.first_fits[1].estimates->errors->b1_profile_hi.bounded);
  ASSERT_FALSE(t.first_fits[2].estimates->errors) << "an exact fit";
  ASSERT_FALSE(t.first_fits[3].estimates);
  const std::vector<fit::FileFits> files = {{"heart 1.sas", t.first, t.first_fits},
                                            {"h2.sas", t.second, t.second_fits}};
  const fit_test::CsvTable long_table = fit_test::parse_csv(*fit::format_long_csv(files));
  ASSERT_TRUE(long_table.well_ended);
  EXPECT_EQ(long_table.header,
            (std::vector<std::string>{"file", "lead", "block", "figure", "estimate", "se", "lo95",
                                      "hi95", "status"}));
  // The CSV's columns of each figure: estimate, se, lo95, hi95 ("" for a column it has not).
  const std::map<std::string, std::vector<std::string>> columns = {
      {"a", {"a", "se_a", "a_lo95", "a_hi95"}},
      {"b1", {"b1", "se_b1", "b1_lo95", "b1_hi95"}},
      {"max_slope", {"max_slope", "se_max_slope", "max_slope_lo95", "max_slope_hi95"}},
      {"b1_profile", {"b1", "", "b1_profile_lo95", "b1_profile_hi95"}},
  };
  const std::vector<std::string> order = {"a", "b1", "max_slope", "b1_profile"};
  std::size_t row = 0;
  for (const fit::FileFits& file : files) {
    const fit_test::CsvTable csv = fit_test::parse_csv(*fit::format_csv(file.blocks, file.fits));
    for (std::size_t b = 0; b < csv.rows.size(); ++b) {
      for (const std::string& figure : order) {
        ASSERT_LT(row, long_table.rows.size());
        const std::string where = std::string(file.name) + " block " + csv.field(b, "block") + " " +
                                  figure;
        EXPECT_EQ(long_table.field(row, "file"), file.name) << where;
        EXPECT_EQ(long_table.field(row, "lead"), csv.field(b, "lead")) << where;
        EXPECT_EQ(long_table.field(row, "block"), csv.field(b, "block")) << where;
        EXPECT_EQ(long_table.field(row, "figure"), figure) << where;
        EXPECT_EQ(long_table.field(row, "status"), csv.field(b, "status")) << where;
        const std::vector<std::string>& from = columns.at(figure);
        const std::vector<std::string> mine = {"estimate", "se", "lo95", "hi95"};
        for (std::size_t k = 0; k < mine.size(); ++k) {
          const std::string expected = from[k].empty() ? "" : csv.field(b, from[k]);
          EXPECT_EQ(long_table.field(row, mine[k]), expected) << where << " " << mine[k];
        }
        ++row;
      }
    }
  }
  EXPECT_EQ(row, long_table.rows.size());
  EXPECT_EQ(row, 4u * 6u);
  // A file name that holds a comma is quoted, and read back whole.
  const std::vector<fit::FileFits> comma = {{"a,b.sas", t.second, t.second_fits}};
  EXPECT_EQ(fit_test::parse_csv(*fit::format_long_csv(comma)).field(0, "file"), "a,b.sas");
}

}  // namespace
