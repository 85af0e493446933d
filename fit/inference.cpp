#include "fit/inference.h"

#include <algorithm>
#include <cmath>

#include "fit/polish.h"
#include "fit/profile_limit.h"
#include "fit/student_t.h"

namespace fit {

namespace {

// A residual sum of squares below this fraction of sum(y^2) is rounding: the fit is exact.
constexpr long double kExactFitFraction = 1e-24L;
// A determinant of J'J below this fraction of the product of its diagonal is rounding: rank 1.
constexpr long double kSingularFraction = 1e-13L;

// t(0.975, dof), remembered for the small dof that the blocks of one file share.
double t_975(int dof) {
  constexpr int kRemembered = 256;
  thread_local double known[kRemembered + 1] = {};
  if (dof > kRemembered) return student_t_quantile(0.975, dof);
  if (known[dof] == 0) known[dof] = student_t_quantile(0.975, dof);
  return known[dof];
}

}  // namespace

std::optional<Estimates> estimates_at(const ScaledData& data, const Profile& profile,
                                      const Grid& grid, long double a, long double b1, int n,
                                      bool& singular) {
  Linearized at = linearize(data, a, b1);
  const long double j11 = at.j11, j12 = at.j12, j22 = at.j22;
  const long double det = j11 * j22 - j12 * j12;
  // A determinant lost in the rounding of its two products means rank 1: a and b1 move
  // together and no standard error can be given.
  singular = !at.finite || !(det > kSingularFraction * j11 * j22);
  if (singular) return std::nullopt;

  // Back to the data's units: y = y' / sy, x = x' / sx, so a = a' / sy and b1 = b1' * sx.
  const long double a_unit = 1.0L / data.sy;
  const long double b1_unit = data.sx;
  const long double sse_unit = a_unit * a_unit;
  const int dof = n - 2;
  Estimates est;
  est.a = static_cast<double>(a * a_unit);
  est.b1 = static_cast<double>(b1 * b1_unit);
  est.sse = static_cast<double>(at.sse * sse_unit);
  est.t_quantile = t_975(dof);
  est.corr_a_b1 = static_cast<double>(-j12 / std::sqrt(j11 * j22));
  const long double slope = a * b1 * a_unit * b1_unit;
  if (b1 > 0) {
    est.max_slope = static_cast<double>(slope);
    // Only where the slope given is above 1: a slope above 1 by less than its last digit would
    // put the point where it falls to 1 at a distance that is rounding alone.
    if (*est.max_slope > 1) est.x_slope_1 = static_cast<double>(std::log(slope) / (b1 * b1_unit));
  }

  if (at.sse > kExactFitFraction * profile.sum_of_y_squares()) {
    Uncertainty u;
    const long double variance = at.sse / dof;
    const double t = est.t_quantile;
    // (J'J)^-1 = [j22 -j12; -j12 j11] / det
    const long double c11 = j22 / det, c12 = -j12 / det, c22 = j11 / det;
    u.se_a = static_cast<double>(std::sqrt(variance * c11) * a_unit);
    u.se_b1 = static_cast<double>(std::sqrt(variance * c22) * b1_unit);
    u.a_lo = est.a - t * u.se_a;
    u.a_hi = est.a + t * u.se_a;
    u.b1_lo = est.b1 - t * u.se_b1;
    u.b1_hi = est.b1 + t * u.se_b1;
    u.residual_se = static_cast<double>(std::sqrt(variance) * a_unit);
    if (est.max_slope) {
      // Delta method: the gradient of a*b1 is (b1, a).
      long double v = variance * (b1 * b1 * c11 + 2 * a * b1 * c12 + a * a * c22);
      // Given even where it overflows: the check of the whole result then says so, rather than
      // a row that shows the slope with its error left out.
      const double se = static_cast<double>(std::sqrt(std::max(0.0L, v)) * a_unit * b1_unit);
      u.se_max_slope = se;
      u.max_slope_lo = *est.max_slope - t * se;
      u.max_slope_hi = *est.max_slope + t * se;
    }
    // F(0.95; 1, n-2) = t(0.975, n-2)^2.
    const long double level = at.sse * (1 + static_cast<long double>(t) * t / dof);
    const double z_star = z_of(static_cast<double>(b1));
    for (int direction : {-1, 1}) {
      std::optional<double> b = profile_crossing(profile, grid, z_star, level, direction);
      ProfileLimit& side = direction < 0 ? u.b1_profile_lo : u.b1_profile_hi;
      if (b) side = {true, static_cast<double>(*b * b1_unit)};
    }
    est.errors = u;
  }
  return est;
}

bool all_finite(const Estimates& e) {
  auto ok = [](double v) { return std::isfinite(v); };
  if (!ok(e.a) || !ok(e.b1) || !ok(e.sse) || !ok(e.corr_a_b1)) return false;
  if (e.max_slope && !ok(*e.max_slope)) return false;
  if (e.x_slope_1 && !ok(*e.x_slope_1)) return false;
  if (e.errors) {
    const Uncertainty& u = *e.errors;
    for (double v : {u.se_a, u.se_b1, u.a_lo, u.a_hi, u.b1_lo, u.b1_hi, u.residual_se,
                     u.se_max_slope.value_or(0), u.max_slope_lo, u.max_slope_hi,
                     u.b1_profile_lo.value, u.b1_profile_hi.value}) {
      if (!ok(v)) return false;
    }
  }
  return true;
}

}  // namespace fit
