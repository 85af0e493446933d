#include "fit/fitter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/student_t.h"

namespace fit {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Grid of the one-dimensional search: points per decade of b1.
constexpr int kGridPerDecade = 8;
// The grid starts where b1 * max|x| = 1e-6: below that the curve is a straight line through the
// origin to within a relative 1e-6 and the search has nothing left to find.
constexpr double kLowestScaledB1 = 1e-6;
// exp(-40) is below half the double epsilon: for b1 * x >= 40 the factor 1 - exp(-b1 x) is 1.
constexpr double kSaturatedExponent = 40;
// For x < 0 the factor grows like exp(b1 |x|); its square must stay finite.
constexpr double kGrowthExponentLimit = 300;

constexpr int kMaxRefineIterations = 200;
// The refinement stops when a Gauss-Newton step changes both parameters by less than this
// relative amount.
constexpr long double kStepTolerance = 1e-15L;
// When no step lowers the sum of squares any more, rounding has the last word; the point is
// accepted as the optimum if the full Gauss-Newton step is already this small.
constexpr long double kNoiseStepTolerance = 1e-9L;

// S(b1) with a eliminated: for fixed b1 the best a is sum(y g) / sum(g^2), g = 1 - exp(-b1 x),
// and S = sum(y^2) - sum(y g)^2 / sum(g^2). The sums are accumulated in long double so that
// the difference keeps its digits.
struct Profiled {
  long double sse = kInf;
  long double a = 0;
};

class Profile {
 public:
  explicit Profile(std::span<const Point> points) : points_(points) {
    for (const Point& p : points_) syy_ += static_cast<long double>(p.y) * p.y;
  }

  Profiled at(double b1) const {
    long double sgg = 0;
    long double syg = 0;
    for (const Point& p : points_) {
      double g = -std::expm1(-b1 * p.x);
      sgg += static_cast<long double>(g) * g;
      syg += static_cast<long double>(p.y) * g;
    }
    Profiled out;
    if (!(sgg > 0) || !std::isfinite(sgg) || !std::isfinite(syg)) return out;
    out.a = syg / sgg;
    out.sse = std::max(0.0L, syy_ - syg * out.a);
    return out;
  }

 private:
  std::span<const Point> points_;
  long double syy_ = 0;
};

// Brent's minimization of f on [lo, hi], starting from x0 inside it.
template <class F>
double brent_minimize(F f, double lo, double hi, double x0, double f0) {
  constexpr double kGolden = 0.3819660112501051;  // (3 - sqrt(5)) / 2
  constexpr double kRelTol = 1e-9;
  constexpr double kAbsTol = 1e-12;
  double x = x0, w = x0, v = x0;
  double fx = f0, fw = f0, fv = f0;
  double d = 0, e = 0;
  for (int iter = 0; iter < 200; ++iter) {
    double m = 0.5 * (lo + hi);
    double tol = kRelTol * std::fabs(x) + kAbsTol;
    double t2 = 2 * tol;
    if (std::fabs(x - m) <= t2 - 0.5 * (hi - lo)) break;
    bool golden = true;
    if (std::fabs(e) > tol) {
      double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2 * (q - r);
      if (q > 0) {
        p = -p;
      } else {
        q = -q;
      }
      double e_prev = e;
      if (std::fabs(p) < std::fabs(0.5 * q * e_prev) && p > q * (lo - x) && p < q * (hi - x)) {
        e = d;
        d = p / q;
        double u = x + d;
        if (u - lo < t2 || hi - u < t2) d = x < m ? tol : -tol;
        golden = false;
      }
    }
    if (golden) {
      e = (x < m ? hi : lo) - x;
      d = kGolden * e;
    }
    double u = x + (std::fabs(d) >= tol ? d : (d > 0 ? tol : -tol));
    double fu = f(u);
    if (fu <= fx) {
      if (u < x) {
        hi = x;
      } else {
        lo = x;
      }
      v = w;
      fv = fw;
      w = x;
      fw = fx;
      x = u;
      fx = fu;
    } else {
      if (u < x) {
        lo = u;
      } else {
        hi = u;
      }
      if (fu <= fw || w == x) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }
  }
  return x;
}

// Residuals and Jacobian of the model at (a, b1), reduced to the normal equations.
struct Linearized {
  long double sse = 0;
  long double j11 = 0, j12 = 0, j22 = 0;  // J'J
  long double g1 = 0, g2 = 0;             // J'r
  bool finite = false;
};

Linearized linearize(std::span<const Point> points, long double a, long double b1) {
  Linearized l;
  for (const Point& p : points) {
    long double x = p.x;
    long double e = std::exp(-b1 * x);
    long double g = -std::expm1(-b1 * x);
    long double r = p.y - a * g;
    long double d_a = g;          // d model / d a
    long double d_b = a * x * e;  // d model / d b1
    l.sse += r * r;
    l.j11 += d_a * d_a;
    l.j12 += d_a * d_b;
    l.j22 += d_b * d_b;
    l.g1 += d_a * r;
    l.g2 += d_b * r;
  }
  l.finite = std::isfinite(l.sse) && std::isfinite(l.j11) && std::isfinite(l.j12) &&
             std::isfinite(l.j22);
  return l;
}

// Solves (J'J + lambda diag(J'J)) step = J'r; false when the matrix is singular.
bool solve_step(const Linearized& l, long double lambda, long double& da, long double& db) {
  long double m11 = l.j11 * (1 + lambda);
  long double m22 = l.j22 * (1 + lambda);
  long double det = m11 * m22 - l.j12 * l.j12;
  if (!(det > 0) || !std::isfinite(det)) return false;
  da = (m22 * l.g1 - l.j12 * l.g2) / det;
  db = (m11 * l.g2 - l.j12 * l.g1) / det;
  return std::isfinite(da) && std::isfinite(db);
}

bool step_is_small(long double da, long double db, long double a, long double b1,
                   long double tolerance) {
  return std::fabs(da) <= tolerance * std::fabs(a) && std::fabs(db) <= tolerance * std::fabs(b1);
}

enum class Refined { kConverged, kSingular, kNotConverged };

// Gauss-Newton from (a, b1), with Levenberg-Marquardt damping whenever a full step would raise
// the sum of squares.
Refined refine(std::span<const Point> points, long double& a, long double& b1, int& iterations) {
  Linearized cur = linearize(points, a, b1);
  if (!cur.finite) return Refined::kNotConverged;
  long double lambda = 0;
  iterations = 0;
  while (iterations < kMaxRefineIterations) {
    ++iterations;
    long double full_da = 0, full_db = 0;
    if (!solve_step(cur, 0, full_da, full_db)) return Refined::kSingular;
    if (step_is_small(full_da, full_db, a, b1, kStepTolerance)) {
      a += full_da;
      b1 += full_db;
      return Refined::kConverged;
    }
    for (;;) {
      long double da = full_da, db = full_db;
      if (lambda > 0 && !solve_step(cur, lambda, da, db)) return Refined::kSingular;
      Linearized trial = linearize(points, a + da, b1 + db);
      if (trial.finite && trial.sse < cur.sse) {
        a += da;
        b1 += db;
        cur = trial;
        lambda = lambda < 1e-9L ? 0 : lambda / 10;
        break;
      }
      // No step lowers the sum of squares. With the full step this small, that is rounding:
      // the point is the optimum to within it.
      if (step_is_small(full_da, full_db, a, b1, kNoiseStepTolerance)) return Refined::kConverged;
      lambda = lambda == 0 ? 1e-6L : lambda * 10;
      if (lambda > 1e12L) return Refined::kNotConverged;
    }
  }
  return Refined::kNotConverged;
}

}  // namespace

const char* status_text(FitStatus status) noexcept {
  switch (status) {
    case FitStatus::kOk:
      return "ok";
    case FitStatus::kTooFewPoints:
      return "no fit: fewer than 3 points";
    case FitStatus::kNonFiniteData:
      return "no fit: a value is not a finite number";
    case FitStatus::kAllXEqual:
      return "no fit: all x equal";
    case FitStatus::kOneXBesideZero:
      return "no fit: only one x value besides 0 (a and b1 not separable)";
    case FitStatus::kAllYZero:
      return "no fit: all y are 0 (b1 undetermined)";
    case FitStatus::kNoOptimumB1ToZero:
      return "no fit: no finite optimum (b1 -> 0; the data rise without bound)";
    case FitStatus::kNoOptimumB1ToInfinity:
      return "no fit: no finite optimum (b1 -> infinity)";
    case FitStatus::kSingular:
      return "no fit: singular Jacobian at the optimum";
    case FitStatus::kNotConverged:
      return "no fit: the iteration did not converge";
  }
  return "no fit";
}

FitResult fit_exponential_rise(std::span<const Point> points, double start_a,
                               double start_b1) noexcept {
  (void)start_a;  // a is eliminated; its starting value has no part in the search
  FitResult result;
  result.n = static_cast<int>(points.size());
  if (points.size() < 3) {
    result.status = FitStatus::kTooFewPoints;
    return result;
  }

  double max_abs_x = 0;
  double min_abs_nonzero_x = kInf;
  double max_negative_abs_x = 0;
  bool all_x_equal = true;
  bool two_nonzero_x = false;
  bool any_nonzero_x = false;
  double first_nonzero_x = 0;
  bool all_y_zero = true;
  for (const Point& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
      result.status = FitStatus::kNonFiniteData;
      return result;
    }
    if (p.x != points[0].x) all_x_equal = false;
    if (p.y != 0) all_y_zero = false;
    if (p.x == 0) continue;
    double ax = std::fabs(p.x);
    max_abs_x = std::max(max_abs_x, ax);
    min_abs_nonzero_x = std::min(min_abs_nonzero_x, ax);
    if (p.x < 0) max_negative_abs_x = std::max(max_negative_abs_x, ax);
    if (!any_nonzero_x) {
      any_nonzero_x = true;
      first_nonzero_x = p.x;
    } else if (p.x != first_nonzero_x) {
      two_nonzero_x = true;
    }
  }
  if (all_x_equal) {
    result.status = FitStatus::kAllXEqual;
    return result;
  }
  if (!two_nonzero_x) {
    result.status = FitStatus::kOneXBesideZero;
    return result;
  }
  if (all_y_zero) {
    result.status = FitStatus::kAllYZero;
    return result;
  }

  // The range of b1 worth searching, on a logarithmic grid (u = ln b1).
  double b_lo = kLowestScaledB1 / max_abs_x;
  double b_hi = kSaturatedExponent / min_abs_nonzero_x;
  if (max_negative_abs_x > 0) b_hi = std::min(b_hi, kGrowthExponentLimit / max_negative_abs_x);
  const double u_lo = std::log(b_lo);
  const double u_hi = std::log(b_hi);
  const int steps =
      std::max(2, static_cast<int>(std::ceil((u_hi - u_lo) / std::log(10.0) * kGridPerDecade)));
  const double h = (u_hi - u_lo) / steps;

  Profile profile(points);
  auto sse_at_u = [&](double u) { return static_cast<double>(profile.at(std::exp(u)).sse); };

  int best = 0;
  double best_sse = kInf;
  double last_sse = kInf;
  for (int k = 0; k <= steps; ++k) {
    double s = sse_at_u(u_lo + k * h);
    if (s < best_sse) {
      best_sse = s;
      best = k;
    }
    last_sse = s;
  }
  // Where the factor has saturated for every x the sum of squares stays flat; a minimum shared
  // with the top end of the range belongs to b1 -> infinity.
  if (last_sse == best_sse) best = steps;
  double centre = u_lo + best * h;
  bool from_start = false;
  if (std::isfinite(start_b1) && start_b1 > b_lo && start_b1 < b_hi) {
    double u0 = std::log(start_b1);
    double s0 = sse_at_u(u0);
    if (s0 < best_sse) {
      best_sse = s0;
      centre = u0;
      from_start = true;
    }
  }
  if (!from_start && best == 0) {
    result.status = FitStatus::kNoOptimumB1ToZero;
    return result;
  }
  if (!from_start && best == steps) {
    result.status = FitStatus::kNoOptimumB1ToInfinity;
    return result;
  }
  if (!std::isfinite(best_sse)) {
    result.status = FitStatus::kNotConverged;
    return result;
  }

  double u_best = brent_minimize(sse_at_u, std::max(u_lo, centre - h), std::min(u_hi, centre + h),
                                 centre, best_sse);
  long double b1 = std::exp(u_best);
  long double a = profile.at(static_cast<double>(b1)).a;

  Refined refined = refine(points, a, b1, result.iterations);
  if (refined == Refined::kSingular) {
    result.status = FitStatus::kSingular;
    return result;
  }
  if (refined == Refined::kNotConverged) {
    result.status = FitStatus::kNotConverged;
    return result;
  }
  if (!(b1 > b_lo)) {
    result.status = FitStatus::kNoOptimumB1ToZero;
    return result;
  }
  if (!(b1 < b_hi)) {
    result.status = FitStatus::kNoOptimumB1ToInfinity;
    return result;
  }

  Linearized at = linearize(points, a, b1);
  long double det = at.j11 * at.j22 - at.j12 * at.j12;
  if (!at.finite || !(det > 0)) {
    result.status = FitStatus::kSingular;
    return result;
  }
  const int dof = result.n - 2;
  long double variance = at.sse / dof;
  Estimates est;
  est.a = static_cast<double>(a);
  est.b1 = static_cast<double>(b1);
  est.sse = static_cast<double>(at.sse);
  est.se_a = static_cast<double>(std::sqrt(variance * at.j22 / det));
  est.se_b1 = static_cast<double>(std::sqrt(variance * at.j11 / det));
  est.t_quantile = student_t_quantile(0.975, dof);
  est.a_lo = est.a - est.t_quantile * est.se_a;
  est.a_hi = est.a + est.t_quantile * est.se_a;
  est.b1_lo = est.b1 - est.t_quantile * est.se_b1;
  est.b1_hi = est.b1 + est.t_quantile * est.se_b1;
  long double slope = a * b1;
  est.max_slope = static_cast<double>(slope);
  if (slope > 1) est.x_slope_1 = static_cast<double>(std::log(slope) / b1);
  result.estimates = est;
  result.status = FitStatus::kOk;
  return result;
}

}  // namespace fit
