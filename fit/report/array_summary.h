// How the fits of one file spread over the electrode array: per figure (a, b1, the maximum
// slope, where the slope falls to 1, the residual standard error) its median, quartiles, mean,
// standard deviation, coefficient of variation and range over the leads, and how many leads
// have a maximum slope above 1.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "fit/fit_result.h"

namespace fit {

enum class Figure { kA, kB1, kMaxSlope, kXAtSlope1, kResidualSe };
inline constexpr std::size_t kFigureCount = 5;

// "a", "b1", "max_slope", "x_at_slope_1", "residual_se": the names of the table's columns.
const char* figure_name(Figure figure) noexcept;

// The figure of a fit, where it has one.
std::optional<double> figure_of(const Estimates& e, Figure figure) noexcept;

struct FigureSummary {
  Figure figure = Figure::kA;
  int leads = 0;  // the fitted blocks that have the figure; the rest is given only when > 0
  double median = 0, q1 = 0, q3 = 0;
  double mean = 0;
  double min = 0, max = 0;
  std::optional<double> sd;  // with n - 1: only for 2 leads or more
  std::optional<double> cv;  // sd / |mean|: only with sd and a mean other than 0
  // For the maximum slope only: the leads whose slope is above 1, whose lower 95 % limit is
  // above 1, and whose upper 95 % limit is below 1 (the last two need an error estimate).
  int above_1 = 0;
  int lo95_above_1 = 0;
  int hi95_below_1 = 0;
};

struct ArraySummary {
  int fitted = 0;  // the blocks with a fit (a status that begins with "ok")
  std::array<FigureSummary, kFigureCount> figures;
};

// The summary over the fits that have estimates (has_estimates). The mean and the standard
// deviation are summed in double-double (the values first scaled by a power of two, so that no
// sum overflows) and rounded once; the quartiles are quantile_type7's.
ArraySummary summarize(std::span<const FitResult> fits);

// The p-quantile of `sorted` (ascending, not empty) by linear interpolation between order
// statistics: h = (n - 1) p, x[floor h] + (h - floor h) (x[floor h + 1] - x[floor h]), evaluated
// as the convex combination (1 - f) x[j] + f x[j + 1] in double-double and rounded once (no
// overflow between values of opposite signs near the largest double).
double quantile_type7(std::span<const double> sorted, double p);

}  // namespace fit
