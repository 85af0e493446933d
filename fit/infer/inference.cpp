#include "fit/infer/inference.h"

#include <algorithm>
#include <cmath>

#include "fit/infer/polish.h"
#include "fit/infer/profile_hull.h"
#include "fit/numeric/elementary.h"
#include "fit/numeric/student_t.h"

namespace fit {

namespace {

// A residual sum of squares below this fraction of sum(y^2) is rounding: the fit is exact.
constexpr double kExactFitFraction = 1e-24;

// t(0.975, dof), remembered for the small dof that the blocks of one file share.
double t_975(int dof) {
  constexpr int kRemembered = 256;
  thread_local double known[kRemembered + 1] = {};
  if (dof > kRemembered) return student_t_quantile(0.975, dof);
  if (known[dof] == 0) known[dof] = student_t_quantile(0.975, dof);
  return known[dof];
}

// The power of two, 2^k, that `scale` is.
int exponent_of(double scale) {
  int e = 0;
  std::frexp(scale, &e);
  return e - 1;
}

// v 2^exponent as a double, without the intermediate overflow or underflow of a product of
// scales.
double in_units(const DoubleDouble& v, int exponent) {
  return elementary::ldexp(static_cast<double>(v), exponent);
}

}  // namespace

double profile_level_factor(int n) {
  const double t = t_975(n - 2);
  return 1 + t * t / (n - 2);
}

std::optional<Estimates> estimates_at(const ScaledData& data, const Profile& profile,
                                      const Grid& grid, const ProfileBound& bound,
                                      const LimitSums& limits, const DoubleDouble& a,
                                      const DoubleDouble& b1, const Linearized& at, const Gram& jj,
                                      int n, bool& singular, ProofSamples* proof,
                                      const WalkBudget& hull_budget) {
  singular = singular_jacobian(at);
  if (singular) return std::nullopt;
  // The inverse of J'J from its sums in double-double (see Gram).
  const DoubleDouble det = jj.j11 * jj.j22 - jj.j12 * jj.j12;
  singular = !(det > 0) || !isfinite(det);
  if (singular) return std::nullopt;

  // Back to the data's units: y = y' / sy, x = x' / sx, so a = a' / sy and b1 = b1' * sx.
  // Both are powers of two: the units are exponents. J'J's b1 column is that of the parameter
  // b1' 2^-column (Linearized::b1_exponent), and so are the figures of b1 formed from it: its
  // standard error and b1_c, b1 in the same unit, for the slope's; so none of them overflows
  // where b1' is large and only a figure in the data's units can leave the range.
  const int a_unit = -exponent_of(data.sy);
  const int b1_unit = exponent_of(data.sx);
  const int column = at.b1_exponent;
  const DoubleDouble b1_c = b1 * DoubleDouble(elementary::ldexp(1, -column));
  const int dof = n - 2;
  Estimates est;
  est.a = in_units(a, a_unit);
  est.b1 = in_units(b1, b1_unit);
  est.sse = in_units(at.sse, 2 * a_unit);
  est.t_quantile = t_975(dof);
  est.corr_a_b1 = static_cast<double>(-jj.j12 / (sqrt(jj.j11) * sqrt(jj.j22)));
  const DoubleDouble slope = a * b1_c;
  if (b1 > 0) {
    est.max_slope = in_units(slope, a_unit + b1_unit + column);
    // Only where the slope given is above 1: a slope above 1 by less than its last digit would
    // put the point where it falls to 1 at a distance that is rounding alone.
    if (*est.max_slope > 1) est.x_slope_1 = elementary::log(*est.max_slope) / est.b1;
  }

  if (at.sse > kExactFitFraction * profile.sum_of_y_squares()) {
    Uncertainty u;
    const DoubleDouble variance = at.sse / dof;
    const double t = est.t_quantile;
    // (J'J)^-1 = [j22 -j12; -j12 j11] / det, for a / a_scale and b1 (see Linearized): the
    // covariance of a is a_scale^2 c11, of a and b1 a_scale c12.
    const DoubleDouble c11 = jj.j22 / det, c12 = -jj.j12 / det, c22 = jj.j11 / det;
    const double a_scale = at.a_scale;
    u.se_a = in_units(sqrt(variance * c11) * a_scale, a_unit);
    u.se_b1 = in_units(sqrt(variance * c22), b1_unit + column);
    u.a_lo = est.a - t * u.se_a;
    u.a_hi = est.a + t * u.se_a;
    u.b1_lo = est.b1 - t * u.se_b1;
    u.b1_hi = est.b1 + t * u.se_b1;
    u.residual_se = in_units(sqrt(variance), a_unit);
    if (est.max_slope) {
      // Delta method: the gradient of a*b1 is (b1, a).
      const DoubleDouble b1_scaled = b1_c * a_scale;
      DoubleDouble v = variance * (b1_scaled * b1_scaled * c11 +
                                   DoubleDouble(2) * a * b1_scaled * c12 + a * a * c22);
      // Given even where it overflows: the check of the whole result then says so, rather than
      // a row that shows the slope with its error left out.
      const double se = in_units(sqrt(max(DoubleDouble(0), v)), a_unit + b1_unit + column);
      u.se_max_slope = se;
      u.max_slope_lo = *est.max_slope - t * se;
      u.max_slope_hi = *est.max_slope + t * se;
    }
    // F(0.95; 1, n-2) = t(0.975, n-2)^2.
    const DoubleDouble level = at.sse * (DoubleDouble(1) + two_product(t, t) / dof);
    const double z_star = z_of(static_cast<double>(b1));
    const ProfileHull hull = profile_hull(profile, bound, grid, limits, z_star, level, proof,
                                          hull_budget);
    auto in_data_units = [b1_unit](const ProfileLimit& side) {
      return ProfileLimit{side.bounded, side.bounded ? elementary::ldexp(side.value, b1_unit) : 0,
                          side.proven};
    };
    u.b1_profile_lo = in_data_units(hull.lo);
    u.b1_profile_hi = in_data_units(hull.hi);
    u.b1_profile_gaps = hull.gaps;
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
