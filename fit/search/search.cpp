#include "fit/search/search.h"

#include <algorithm>
#include <cmath>

#include "fit/numeric/brent.h"
#include "fit/numeric/elementary.h"

namespace fit {

namespace {

// Below this fraction of sum(y^2) the lowest sample is too close to 0 for the double-precision
// sums: the samples and the refinement then use the extended-precision ones.
constexpr double kDoubleSumsEnd = 1e-6;
// A local minimum of the samples is refined unless even a basin as deep as the grid allows
// (kAngleSafety times the turning bound) could not reach below the lowest sample.
constexpr double kAngleSafety = 2;
// Grid values (double-precision sums) within this fraction of sum(y^2) of the lowest sample are
// close enough to it that their basins are refined too.
constexpr double kGridTieFraction = 1e-12;
// A limit of the model (b1 -> 0, +-infinity) is the answer where its sum of squares comes within
// rounding of the lowest value found: within a relative kLimitTie of it, or within the rounding
// of the profile's extended-precision sums (a fraction of sum(y^2): `sum_rounding`, what
// ProfileBound::sum_rounding gives them) and of the double-precision exponentials
// (kDirectionRounding of sqrt(S sum(y^2)), how far a relative 1e-16 turn of the curve's direction
// moves S). The sums' part once was a fixed 1e-17 of sum(y^2), the rounding of a double, which
// on a fit as close as 1e-22 of sum(y^2) (four points nearly on a line) tied the straight line
// b1 -> 0 to an interior optimum 28 % below it.
constexpr double kLimitTie = 1e-10;
constexpr double kDirectionRounding = 1e-15;

}  // namespace

Minimum lowest_minimum(const Profile& profile, Grid& grid) {
  const double syy = profile.sum_of_y_squares();
  double lowest_sample = kInf;
  for (int k = 0; k < grid.size(); ++k) lowest_sample = std::min(lowest_sample, grid[k].sse);
  const bool in_double_double = lowest_sample < kDoubleSumsEnd * syy;
  if (in_double_double) {
    grid.take_double_double_sums();
    lowest_sample = kInf;
    for (int k = 0; k < grid.size(); ++k) lowest_sample = std::min(lowest_sample, grid[k].sse);
  }
  const double tie = kGridTieFraction * syy;
  // Brent's method only has to land in the basin's bottom for the polish: the grid's
  // double-precision sums do, unless the lowest sample is so close to 0 that their rounding
  // hides the basin's shape; each result is then compared in extended precision.
  auto sse_at_z = [&](double z) {
    return in_double_double ? static_cast<double>(profile.at_z(z)) : profile.sse_in_double(b1_of(z));
  };
  Minimum best;
  for (int k = 0; k < grid.size(); ++k) {
    const double s = grid[k].sse;
    bool falls_to = k == 0 || s < grid[k - 1].sse;
    bool rises_after = k + 1 == grid.size() || s <= grid[k + 1].sse;
    if (!falls_to || !rises_after || !std::isfinite(s)) continue;
    double theta = elementary::asin(std::sqrt(std::min(1.0, s / syy)));
    double deepest = elementary::sin(std::max(0.0, theta - kAngleSafety * grid.turn_beside(k)));
    if (syy * deepest * deepest > lowest_sample + tie) continue;
    double lo = grid[std::max(0, k - 1)].z;
    double hi = grid[std::min(grid.size() - 1, k + 1)].z;
    double z = brent_minimize(sse_at_z, lo, hi, grid[k].z, s);
    DoubleDouble sse = profile.at_z(z);
    if (const DoubleDouble at_sample = profile.at_z(grid[k].z); at_sample < sse) {
      z = grid[k].z;
      sse = at_sample;
    }
    if (sse < best.sse) best = {z, sse};
  }
  return best;
}

DoubleDouble rounding_tie(const DoubleDouble& lowest, double syy, double sum_rounding) {
  const double low = std::max(0.0, static_cast<double>(lowest));
  return DoubleDouble(kLimitTie * low) + DoubleDouble(sum_rounding * syy) +
         DoubleDouble(kDirectionRounding * std::sqrt(low * syy));
}

LimitSums limit_sums(const Profile& profile, const SearchRange& range) {
  return {profile.at_z(range.z_lo), profile.at_z(range.z_hi), profile.at(0).sse};
}

std::optional<FitStatus> limit_reached(const LimitSums& limits, double syy, double sum_rounding,
                                       const DoubleDouble& lowest) {
  const DoubleDouble tie = rounding_tie(lowest, syy, sum_rounding);
  if (limits.plus_infinity <= lowest + tie) return FitStatus::kNoOptimumB1ToInfinity;
  if (limits.minus_infinity <= lowest + tie) return FitStatus::kNoOptimumB1ToMinusInfinity;
  if (limits.zero <= lowest + tie) return FitStatus::kNoOptimumB1ToZero;
  return std::nullopt;
}

}  // namespace fit
