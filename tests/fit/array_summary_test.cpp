// The summary over the array and its CSV, on small tables whose figures are worked out by hand.
#include "fit/report/array_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "csv_fixture.h"
#include "fit/report/summary_csv.h"
#include "result_fixture.h"

namespace {

using fit::Figure;

TEST(Quantiles, LinearBetweenOrderStatistics) {
  struct Case {
    std::vector<double> sorted;
    double q1, median, q3;
  };
  // h = (n - 1) p; x[floor h] + (h - floor h) (x[floor h + 1] - x[floor h]).
  const Case cases[] = {
      {{7}, 7, 7, 7},
      {{2, 10}, 4, 6, 8},                    // h = 0.25, 0.5, 0.75
      {{1, 2, 2, 4}, 1.75, 2, 2.5},          // ties; h = 0.75, 1.5, 2.25
      {{1, 1, 3, 4, 5, 9}, 1.5, 3.5, 4.75},  // an even count; h = 1.25, 2.5, 3.75
      {{-3, 0, 0, 0, 8}, 0, 0, 0},           // odd: h = 1, 2, 3 fall on order statistics
      {{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}, 0.3, 0.5, 0.7},
      {{-1.7976931348623157e308, 1.7976931348623157e308},
       -8.988465674311579e307,
       0,
       8.988465674311579e307},  // no overflow between the extremes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit::quantile_type7(c.sorted, 0.25), c.q1) << c.sorted.size() << " values";
    EXPECT_EQ(fit::quantile_type7(c.sorted, 0.5), c.median) << c.sorted.size() << " values";
    EXPECT_EQ(fit::quantile_type7(c.sorted, 0.75), c.q3) << c.sorted.size() << " values";
  }
}

// A fit with the given figures; `lo` and `hi` the Wald limits of the maximum slope (an error
// estimate), or none (an exact fit).
fit::FitResult fit_of(double a, double b1, std::optional<double> lo = std::nullopt,
                      std::optional<double> hi = std::nullopt) {
  fit::FitResult r = fit_test::fitted(a, b1);
  fit::Estimates& e = *r.estimates;
  if (lo) {
    fit::Uncertainty u;
    u.residual_se = a / 100;
    if (e.max_slope) u.se_max_slope = 0.1, u.max_slope_lo = *lo, u.max_slope_hi = *hi;
    e.errors = u;
  }
  return r;
}

using fit_test::no_fit;

// Slopes 0.5, 0.9, 1.2, 1.2, 2 and 3 (a = 2 each, so that a b1 is the slope exactly), a fit
// curving upward (a and b1 only), an exact fit and two blocks without a fit.
std::vector<fit::FitResult> array_of_fits() {
  return {
      fit_of(2, 0.6, 0.9, 1.5),  // slope 1.2: limits on both sides of 1
      no_fit(),
      fit_of(2, 0.25, 0.3, 0.7),  // 0.5: upper limit below 1
      fit_of(2, 1.5, 2.5, 3.5),   // 3: lower limit above 1
      fit_of(2, 0.45, 0.8, 1.0),  // 0.9: the upper limit at 1 is not below it
      fit_of(2, 1),               // 2, an exact fit: no limits, no residual_se
      fit_of(2, 0.6, 1.0, 1.4),   // 1.2: the lower limit at 1 is not above it
      fit_of(-4, -0.005, 1, 1),   // curving upward: no slope
      no_fit(),
  };
}

TEST(ArraySummary, FiguresOverTheFittedLeads) {
  const fit::ArraySummary s = fit::summarize(array_of_fits());
  EXPECT_EQ(s.fitted, 7);
  const fit::FigureSummary& slope = s.figures[static_cast<int>(Figure::kMaxSlope)];
  EXPECT_EQ(slope.leads, 6);
  // Sorted 0.5 0.9 1.2 1.2 2 3: h = 1.25, 2.5, 3.75.
  EXPECT_DOUBLE_EQ(slope.q1, 0.975);
  EXPECT_DOUBLE_EQ(slope.median, 1.2);
  EXPECT_DOUBLE_EQ(slope.q3, 1.8);
  EXPECT_DOUBLE_EQ(slope.mean, 8.8 / 6);
  // The squares of the deviations from 22/15 add up to 121/30, over 5.
  const double sd = std::sqrt(121.0 / 30 / 5);
  ASSERT_TRUE(slope.sd && slope.cv);
  EXPECT_DOUBLE_EQ(*slope.sd, sd);
  EXPECT_DOUBLE_EQ(*slope.cv, sd / (8.8 / 6));
  EXPECT_EQ(slope.min, 0.5);
  EXPECT_EQ(slope.max, 3);
  EXPECT_EQ(slope.above_1, 4);       // 1.2, 3, 2, 1.2
  EXPECT_EQ(slope.lo95_above_1, 1);  // 3
  EXPECT_EQ(slope.hi95_below_1, 1);  // 0.5

  const fit::FigureSummary& a = s.figures[static_cast<int>(Figure::kA)];
  EXPECT_EQ(a.leads, 7) << "the fit curving upward has a";
  EXPECT_EQ(a.median, 2);
  EXPECT_EQ(a.q1, 2);
  EXPECT_EQ(a.min, -4);
  // Six leads of 2 and one of -4: mean 8/7, squares 6 (6/7)^2 + (36/7)^2 = 216/7 over 6.
  EXPECT_DOUBLE_EQ(a.mean, 8.0 / 7);
  ASSERT_TRUE(a.sd && a.cv);
  EXPECT_DOUBLE_EQ(*a.sd, std::sqrt(36.0 / 7));
  EXPECT_DOUBLE_EQ(*a.cv, std::sqrt(36.0 / 7) / (8.0 / 7));
  const fit::FigureSummary& b1 = s.figures[static_cast<int>(Figure::kB1)];
  EXPECT_EQ(b1.leads, 7);
  EXPECT_EQ(b1.min, -0.005);
  EXPECT_EQ(b1.median, 0.6);
  EXPECT_EQ(b1.above_1, 0) << "counted for the maximum slope only";
  EXPECT_EQ(s.figures[static_cast<int>(Figure::kResidualSe)].leads, 6) << "not the exact fit";
  EXPECT_EQ(s.figures[static_cast<int>(Figure::kXAtSlope1)].leads, 4);
}

TEST(ArraySummary, OneLeadAndNone) {
  const fit::ArraySummary one = fit::summarize(
      std::vector<fit::FitResult>{fit_of(50, 0.01, 0.3, 0.7)});
  const fit::FigureSummary& slope = one.figures[static_cast<int>(Figure::kMaxSlope)];
  EXPECT_EQ(slope.leads, 1);
  for (double v : {slope.median, slope.q1, slope.q3, slope.mean, slope.min, slope.max}) {
    EXPECT_EQ(v, 0.5);
  }
  EXPECT_FALSE(slope.sd) << "no spread from one lead";
  EXPECT_FALSE(slope.cv);

  const fit::ArraySummary none = fit::summarize(std::vector<fit::FitResult>{no_fit(), no_fit()});
  EXPECT_EQ(none.fitted, 0);
  for (const fit::FigureSummary& f : none.figures) EXPECT_EQ(f.leads, 0);
}

TEST(ArraySummary, MeanOfLargeValuesDoesNotOverflow) {
  std::vector<fit::FitResult> fits;
  for (double a : {1.5e308, 1.7e308, 1.6e308}) fits.push_back(fit_of(a, 1e-310));
  const fit::ArraySummary s = fit::summarize(fits);
  const fit::FigureSummary& a = s.figures[static_cast<int>(Figure::kA)];
  EXPECT_DOUBLE_EQ(a.mean, 1.6e308);
  ASSERT_TRUE(a.sd && a.cv);
  EXPECT_DOUBLE_EQ(*a.sd, 1e307);
  EXPECT_DOUBLE_EQ(*a.cv, 1.0 / 16);
}

TEST(SummaryCsv, OneRowPerFigure) {
  std::vector<fit::FitResult> fits = array_of_fits();
  fits.resize(1);  // one lead: no spread
  const fit_test::CsvTable t = fit_test::parse_csv(*fit::format_summary_csv(fit::summarize(fits)));
  ASSERT_TRUE(t.well_ended);
  EXPECT_EQ(t.header,
            (std::vector<std::string>{"figure", "leads", "median", "q1", "q3", "mean", "sd", "cv",
                                      "min", "max", "above_1", "lo95_above_1", "hi95_below_1"}));
  ASSERT_EQ(t.rows.size(), 5u);
  const double x1 = *fits[0].estimates->x_slope_1;
  const std::vector<std::vector<std::string>> expected = {
      {"a", "1", "2", "2", "2", "2", "", "", "2", "2", "", "", ""},
      {"b1", "1", "0.6", "0.6", "0.6", "0.6", "", "", "0.6", "0.6", "", "", ""},
      {"max_slope", "1", "1.2", "1.2", "1.2", "1.2", "", "", "1.2", "1.2", "1", "0", "0"},
      {"x_at_slope_1", "1", "x1", "x1", "x1", "x1", "", "", "x1", "x1", "", "", ""},
      {"residual_se", "1", "0.02", "0.02", "0.02", "0.02", "", "", "0.02", "0.02", "", "", ""},
  };
  for (std::size_t r = 0; r < expected.size(); ++r) {
    ASSERT_EQ(t.rows[r].size(), expected[r].size());
    for (std::size_t c = 0; c < expected[r].size(); ++c) {
      if (expected[r][c] == "x1") {
        EXPECT_EQ(fit_test::number(t.rows[r][c]), x1) << "read back as the same double";
      } else {
        EXPECT_EQ(t.rows[r][c], expected[r][c]) << expected[r][0] << " " << t.header[c];
      }
    }
  }

  const fit_test::CsvTable none = fit_test::parse_csv(
      *fit::format_summary_csv(fit::summarize(std::vector<fit::FitResult>{no_fit()})));
  ASSERT_EQ(none.rows.size(), 5u);
  EXPECT_EQ(none.rows[2], (std::vector<std::string>{"max_slope", "0", "", "", "", "", "", "", "",
                                                    "", "0", "0", "0"}));
  EXPECT_EQ(none.rows[0],
            (std::vector<std::string>{"a", "0", "", "", "", "", "", "", "", "", "", "", ""}));
}

}  // namespace
