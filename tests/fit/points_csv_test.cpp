// The points' CSV against a reference of higher precision written here: every fitted value,
// residual and band recomputed from the estimates the results' CSV gives.
#include "fit/report/points_csv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "csv_fixture.h"
#include "fit/fitter.h"
#include "fit/input/leads.h"
#include "fit/report/report.h"

namespace {

using fit_test::number;
using fit_test::parse_csv;
using Real = long double;  // the reference: 64 bits of significand

constexpr double kUnit = std::numeric_limits<double>::epsilon() / 2;  // 2^-53

struct Shape {
  const char* name;
  double a, b1;
  std::vector<double> x;
  double noise;  // times a fixed pattern of -3 to 3
};

fit::Block block_of(int number, const Shape& s) {
  fit::Block block;
  block.number = number;
  block.lead = fit::lead_of_block(number);
  for (std::size_t i = 0; i < s.x.size(); ++i) {
    const double y = -s.a * std::expm1(-s.b1 * s.x[i]) +
                     s.noise * static_cast<int>((i * 5) % 7 - 3);
    block.points.push_back({s.x[i], y});
  }
  block.points.push_back({0, 0});
  return block;
}

std::vector<double> steps(double from, double step, int count) {
  std::vector<double> x;
  for (int i = 0; i < count; ++i) x.push_back(from + step * i);
  return x;
}

// Blocks of every kind a points' row can be of: ordinary rises, one whose a and b1 are strongly
// correlated (x far below 1/b1: the curve nearly straight), an exact fit, one without a fit, one
// curving upward, and one of scales far from 1.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> kShapes = {
      {"rise", 95, 0.006, {606, 413, 226, 145, 96, 47}, 1.1},
      {"steep", 45, 0.05, steps(20, 20, 15), 0.25},
      {"correlated", 400, 0.0005, steps(10, 10, 12), 0.2},
      {"exact", 2, 0.01, steps(20, 20, 15), 0},
      {"no fit", 30, 0.01, {200}, 0},
      {"upward", -4, -0.005, steps(20, 20, 15), 0.1},
      // x near 1e162 and y near 1e151: a x overflows a double, the band does not.
      {"far scales", 45e150, 0.05e-160, steps(20e160, 20e160, 15), 0.25e150},
  };
  return kShapes;
}

struct Fitted {
  std::vector<fit::Block> blocks;
  std::vector<fit::FitResult> fits;
  fit_test::CsvTable results;  // the results' CSV
  fit_test::CsvTable points;
  Fitted() {
    int number = 1;
    for (const Shape& s : shapes()) blocks.push_back(block_of(number++, s));
    for (const fit::Block& b : blocks) fits.push_back(fit::fit_exponential_rise(b.points));
    results = parse_csv(fit::format_csv(blocks, fits).value());
    points = parse_csv(fit::format_points_csv(blocks, fits).value());
  }
};

TEST(PointsCsv, OneRowPerPointInTheFilesOrder) {
  Fitted f;
  ASSERT_TRUE(f.points.well_ended);
  EXPECT_EQ(f.points.header, (std::vector<std::string>{"lead", "block", "x", "y", "yhat",
                                                       "yhat_lo95", "yhat_hi95", "residual"}));
  std::size_t row = 0;
  for (const fit::Block& block : f.blocks) {
    for (const fit::Point& p : block.points) {
      ASSERT_LT(row, f.points.rows.size());
      EXPECT_EQ(f.points.field(row, "lead"), std::to_string(block.lead));
      EXPECT_EQ(f.points.field(row, "block"), std::to_string(block.number));
      EXPECT_EQ(number(f.points.field(row, "x")), p.x) << "read back as the same double";
      EXPECT_EQ(number(f.points.field(row, "y")), p.y);
      ++row;
    }
  }
  EXPECT_EQ(row, f.points.rows.size());
}

// The fitted value and the residual of every point against the curve of the CSV's a and b1,
// and the squares of a block's residuals against its sse.
TEST(PointsCsv, ResidualsAddUpToTheSumOfSquares) {
  Fitted f;
  std::size_t row = 0;
  for (std::size_t i = 0; i < f.blocks.size(); ++i) {
    const char* name = shapes()[i].name;
    const double a = number(f.results.field(i, "a"));
    const double b1 = number(f.results.field(i, "b1"));
    const double sse = number(f.results.field(i, "sse"));
    Real squares = 0, y2 = 0;
    for (const fit::Point& p : f.blocks[i].points) {
      const double yhat = number(f.points.field(row, "yhat"));
      const double residual = number(f.points.field(row, "residual"));
      ++row;
      if (!f.fits[i].estimates) {
        EXPECT_TRUE(std::isnan(yhat) && std::isnan(residual)) << name << ": no fit, no value";
        continue;
      }
      const Real curve = -static_cast<Real>(a) * std::expm1(-static_cast<Real>(b1) * p.x);
      const Real reference = p.y - curve;
      EXPECT_NEAR(yhat, static_cast<double>(curve),
                  8 * kUnit * std::fabs(static_cast<double>(curve)))
          << name << " at x = " << p.x;
      EXPECT_NEAR(residual, static_cast<double>(reference),
                  8 * kUnit * std::fabs(static_cast<double>(curve)) +
                      kUnit * std::fabs(static_cast<double>(reference)))
          << name << " at x = " << p.x;
      squares += static_cast<Real>(residual) * residual;
      y2 += static_cast<Real>(p.y) * p.y;
    }
    if (!f.fits[i].estimates) continue;
    // docs/ari-fit.md: within a relative 1e-12 of sse and 2^-48 sqrt(sse sum(y^2)), the
    // rounding of the residuals themselves, which only a nearly exact fit notices.
    const double bound = 1e-12 * sse + std::ldexp(std::sqrt(static_cast<double>(sse * y2)), -48);
    EXPECT_NEAR(static_cast<double>(squares), sse, bound) << name;
  }
}

// The band against the covariance s^2 (J'J)^-1 computed here from the Jacobian at the CSV's a
// and b1, with t from the CSV's Wald limits: the same band, also where a and b1 are strongly
// correlated (the sum of the three terms of g'Cg cancels most of its digits there).
TEST(PointsCsv, BandIsTheDeltaMethodsWithTheFitsCovariance) {
  Fitted f;
  std::size_t row = 0;
  int banded = 0;
  for (std::size_t i = 0; i < f.blocks.size(); ++i) {
    const char* name = shapes()[i].name;
    const std::vector<fit::Point>& points = f.blocks[i].points;
    const std::size_t first = row;
    row += points.size();
    const bool has_errors = !f.results.field(i, "se_a").empty();
    if (!has_errors) {
      for (std::size_t r = first; r < row; ++r) {
        EXPECT_EQ(f.points.field(r, "yhat_lo95"), "") << name;
        EXPECT_EQ(f.points.field(r, "yhat_hi95"), "") << name;
      }
      continue;
    }
    const Real a = number(f.results.field(i, "a"));
    const Real b1 = number(f.results.field(i, "b1"));
    const Real sse = number(f.results.field(i, "sse"));
    const Real t = (number(f.results.field(i, "a_hi95")) - number(f.results.field(i, "a"))) /
                   number(f.results.field(i, "se_a"));
    auto gradient = [&](double x, Real& g1, Real& g2) {
      const Real e = std::exp(-b1 * x);
      g1 = -std::expm1(-b1 * x);
      g2 = a * x * e;
    };
    Real j11 = 0, j12 = 0, j22 = 0;
    for (const fit::Point& p : points) {
      Real g1, g2;
      gradient(p.x, g1, g2);
      j11 += g1 * g1, j12 += g1 * g2, j22 += g2 * g2;
    }
    const Real s2 = sse / static_cast<Real>(points.size() - 2);
    const Real det = j11 * j22 - j12 * j12;
    const Real c11 = s2 * j22 / det, c12 = -s2 * j12 / det, c22 = s2 * j11 / det;
    for (std::size_t r = first; r < row; ++r) {
      const fit::Point& p = points[r - first];
      Real g1, g2;
      gradient(p.x, g1, g2);
      const Real half = t * std::sqrt(g1 * g1 * c11 + 2 * g1 * g2 * c12 + g2 * g2 * c22);
      const double yhat = number(f.points.field(r, "yhat"));
      const double lo = number(f.points.field(r, "yhat_lo95"));
      const double hi = number(f.points.field(r, "yhat_hi95"));
      const double tolerance = 1e-10 * static_cast<double>(half) + 16 * kUnit * std::fabs(yhat);
      EXPECT_NEAR(hi - yhat, static_cast<double>(half), tolerance) << name << " at x = " << p.x;
      EXPECT_NEAR(yhat - lo, static_cast<double>(half), tolerance) << name << " at x = " << p.x;
      if (p.x == 0) {
        EXPECT_EQ(lo, hi) << name << ": the curve passes through 0 exactly";
      }
      ++banded;
    }
  }
  EXPECT_GT(banded, 40);
}

}  // namespace
