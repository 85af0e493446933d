#include "fit/fitter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/student_t.h"

namespace fit {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Grid of the one-dimensional search: points per decade of b1.
constexpr int kGridPerDecade = 4;
// The grid starts where b1 * max|x| = 1e-6: below that the curve is a straight line through the
// origin to within a relative 1e-6 and the search has nothing left to find.
constexpr double kLowestScaledB1 = 1e-6;
// exp(-40) is below half the double epsilon: for b1 * x >= 40 the factor 1 - exp(-b1 x) is 1.
constexpr double kSaturatedExponent = 40;
// For x < 0 the factor grows like exp(b1 |x|); its square must stay finite.
constexpr double kGrowthExponentLimit = 300;
// Sums of squares that differ by less than this fraction of sum(y^2) are taken as equal: below
// the rounding of the grid's double-precision sums, and far below anything the data can tell.
constexpr double kTieFraction = 1e-12;

constexpr int kMaxRefineIterations = 200;
// The refinement stops when a Gauss-Newton step changes both parameters by less than this
// relative amount ...
constexpr long double kStepTolerance = 1e-15L;
// ... or when the steps stop shrinking (rounding) while moving the fitted values by less than
// this fraction of the residual sum of squares (a 1e-10 of a standard error), or the
// parameters by less than a relative kRoundingStep (an exact fit, where the residuals are
// rounding themselves).
constexpr long double kConvergedOffset = 1e-20L;
constexpr long double kRoundingStep = 1e-12L;
// Close to the optimum: steps below this relative size, or moving the fitted values by less
// than this fraction of the residual sum of squares.
constexpr long double kFinalPhase = 1e-6L;
constexpr long double kFinalPhaseOffset = 1e-8L;
// Rounding level of a sum of squares, as a fraction of sum(y^2): the model is evaluated in
// double precision.
constexpr long double kRoundingFloor = 1e-28L;

// 1 - exp(-t) to full precision: through expm1 near 0, where the difference would cancel, and
// through the plain exponential elsewhere, where that is exact enough and faster.
double one_minus_exp(double t) {
  return (t > -0.5 && t < 0.5) ? -std::expm1(-t) : 1 - std::exp(-t);
}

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
    for (const Point& p : points_) {
      syy_ += static_cast<long double>(p.y) * p.y;
      syy_double_ += p.y * p.y;
    }
  }

  double sum_of_y_squares() const { return syy_double_; }

  // The same in double precision, for the coarse grid, which only ranks far-apart values.
  double coarse(double b1) const {
    double sgg = 0;
    double syg = 0;
    for (const Point& p : points_) {
      double g = one_minus_exp(b1 * p.x);
      sgg += g * g;
      syg += p.y * g;
    }
    if (!(sgg > 0) || !std::isfinite(sgg) || !std::isfinite(syg)) return kInf;
    return std::max(0.0, syy_double_ - syg * (syg / sgg));
  }

  Profiled at(double b1) const {
    long double sgg = 0;
    long double syg = 0;
    for (const Point& p : points_) {
      double g = one_minus_exp(b1 * p.x);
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
  double syy_double_ = 0;
};

// Brent's minimization of f on [lo, hi], starting from x0 inside it.
template <class F>
double brent_minimize(F f, double lo, double hi, double x0, double f0) {
  constexpr double kGolden = 0.3819660112501051;  // (3 - sqrt(5)) / 2
  constexpr double kRelTol = 1e-7;
  constexpr double kAbsTol = 1e-10;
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

// Residuals and derivatives of the model at (a, b1), reduced to the normal equations.
struct Linearized {
  long double sse = 0;
  long double g1 = 0, g2 = 0;        // J'r
  double j11 = 0, j12 = 0, j22 = 0;  // J'J
  // The second-derivative part of the Hessian of sse/2: H = J'J - sum(r * d2 model).
  long double h12 = 0, h22 = 0;      // H12 = j12 - h12, H22 = j22 + h22
  bool finite = false;
};

Linearized linearize(std::span<const Point> points, long double a, long double b1) {
  Linearized l;
  const double a_double = static_cast<double>(a);
  for (const Point& p : points) {
    // The exponential in double precision (to about 1 ulp, and many times faster than in long
    // double). The residuals, their squares and J'r in long double: they carry the digits that
    // cancel near the optimum. J'J needs no more than double.
    double bx = static_cast<double>(b1 * p.x);
    double e = std::exp(-bx);
    double g = (bx > -0.5 && bx < 0.5) ? -std::expm1(-bx) : 1 - e;
    long double r = p.y - a * g;
    double d_a = g;                   // d model / d a
    double d_b = a_double * p.x * e;  // d model / d b1
    double xe = p.x * e;              // d2 model / da db; d2 model / db2 = -a x^2 e
    l.sse += r * r;
    l.g1 += d_a * r;
    l.g2 += d_b * r;
    l.j11 += d_a * d_a;
    l.j12 += d_a * d_b;
    l.j22 += d_b * d_b;
    l.h12 += r * xe;
    l.h22 += r * xe * p.x;
  }
  l.h22 *= a;
  l.finite = std::isfinite(l.sse) && std::isfinite(l.j11) && std::isfinite(l.j12) &&
             std::isfinite(l.j22) && std::isfinite(l.h12) && std::isfinite(l.h22);
  return l;
}

// Solves the symmetric 2 x 2 system [m11 m12; m12 m22] step = rhs; false unless the matrix is
// positive definite.
bool solve_2x2(long double m11, long double m12, long double m22, long double rhs1,
               long double rhs2, long double& da, long double& db) {
  long double det = m11 * m22 - m12 * m12;
  if (!(m11 > 0) || !(det > 0) || !std::isfinite(det)) return false;
  da = (m22 * rhs1 - m12 * rhs2) / det;
  db = (m11 * rhs2 - m12 * rhs1) / det;
  return std::isfinite(da) && std::isfinite(db);
}

// The Levenberg-Marquardt step (J'J + lambda diag(J'J)) step = J'r; lambda = 0 gives the
// Gauss-Newton step.
bool damped_step(const Linearized& l, long double lambda, long double& da, long double& db) {
  return solve_2x2(l.j11 * (1 + lambda), l.j12, l.j22 * (1 + lambda), l.g1, l.g2, da, db);
}

// Newton's step with the whole Hessian, where it is positive definite.
bool newton_step(const Linearized& l, long double& da, long double& db) {
  return solve_2x2(l.j11, l.j12 - l.h12, l.j22 + l.h22, l.g1, l.g2, da, db);
}

long double relative_size(long double da, long double db, long double a, long double b1) {
  return std::max(std::fabs(da) / std::fabs(a), std::fabs(db) / std::fabs(b1));
}

// How far a step moves the fitted values, |J step|^2, against the size of the residuals: in
// units of the squared standard errors, roughly, divided by n - 2. `floor` keeps an exact fit
// (no residuals) from dividing by zero: it is the rounding level of the data.
long double offset(const Linearized& l, long double da, long double db, long double floor) {
  long double moved = l.j11 * da * da + 2 * l.j12 * da * db + l.j22 * db * db;
  return moved / (l.sse + floor);
}

enum class Refined { kConverged, kSingular, kNotConverged };

// From (a, b1) to the least-squares optimum.
//
// Away from it, Gauss-Newton steps that must lower the sum of squares, damped
// (Levenberg-Marquardt) until they do. Close to it, Newton steps with the whole Hessian, taken
// as long as they keep shrinking: there the sum of squares changes by less than its own
// rounding and cannot judge a step, while the step, from J'r, still can; and the whole Hessian
// converges fast also where large residuals make Gauss-Newton crawl. The end is a step below
// a relative 1e-15, or steps that have stopped shrinking (rounding) while moving the fitted
// values by a negligible fraction of a standard error or the parameters by a negligible
// relative amount.
Refined refine(std::span<const Point> points, long double sum_y2, long double& a,
               long double& b1, int& iterations) {
  const long double floor = kRoundingFloor * sum_y2;
  Linearized cur = linearize(points, a, b1);
  if (!cur.finite) return Refined::kNotConverged;
  long double lambda = 0;
  long double last_final_step = kInf;
  iterations = 0;
  while (iterations < kMaxRefineIterations) {
    ++iterations;
    long double gn_da = 0, gn_db = 0;
    if (!damped_step(cur, 0, gn_da, gn_db)) return Refined::kSingular;
    long double da = gn_da, db = gn_db;
    bool close = relative_size(gn_da, gn_db, a, b1) <= kFinalPhase ||
                 offset(cur, gn_da, gn_db, floor) <= kFinalPhaseOffset;
    if (close) {
      long double n_da = 0, n_db = 0;
      if (newton_step(cur, n_da, n_db)) {
        da = n_da;
        db = n_db;
      }
    }
    long double size = relative_size(da, db, a, b1);
    if (size <= kStepTolerance) {
      a += da;
      b1 += db;
      return Refined::kConverged;
    }
    if (close && size < last_final_step) {
      Linearized next = linearize(points, a + da, b1 + db);
      if (next.finite) {
        a += da;
        b1 += db;
        cur = next;
        last_final_step = size;
        continue;
      }
    }
    // The steps have stopped shrinking: what is left is rounding.
    if (close && (offset(cur, da, db, floor) <= kConvergedOffset || size <= kRoundingStep)) {
      return Refined::kConverged;
    }
    for (;;) {
      da = gn_da;
      db = gn_db;
      if (lambda > 0 && !damped_step(cur, lambda, da, db)) return Refined::kSingular;
      Linearized trial = linearize(points, a + da, b1 + db);
      if (trial.finite && trial.sse < cur.sse) {
        a += da;
        b1 += db;
        cur = trial;
        lambda = lambda < 1e-9L ? 0 : lambda / 10;
        last_final_step = kInf;
        break;
      }
      lambda = lambda == 0 ? 1e-6L : lambda * 10;
      if (lambda > 1e12L) return Refined::kNotConverged;
    }
  }
  return Refined::kNotConverged;
}

// t(0.975, dof), remembered for the small dof that the blocks of one file share.
double t_975(int dof) {
  constexpr int kRemembered = 256;
  thread_local double known[kRemembered + 1] = {};
  if (dof > kRemembered) return student_t_quantile(0.975, dof);
  if (known[dof] == 0) known[dof] = student_t_quantile(0.975, dof);
  return known[dof];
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
  double first_sse = kInf;
  double last_sse = kInf;
  for (int k = 0; k <= steps; ++k) {
    double s = profile.coarse(std::exp(u_lo + k * h));
    if (s < best_sse) {
      best_sse = s;
      best = k;
    }
    if (k == 0) first_sse = s;
    last_sse = s;
  }
  // An end of the range that comes within rounding of the minimum takes it: towards the top the
  // factor saturates for every x and the sum of squares goes flat, so a tie there means
  // b1 -> infinity; at the bottom the curve is a straight line.
  const double tie = kTieFraction * profile.sum_of_y_squares();
  if (last_sse <= best_sse + tie) {
    best = steps;
  } else if (first_sse <= best_sse + tie) {
    best = 0;
  }
  double centre = u_lo + best * h;
  bool from_start = false;
  if (std::isfinite(start_b1) && start_b1 > b_lo && start_b1 < b_hi) {
    double u0 = std::log(start_b1);
    double s0 = profile.coarse(start_b1);
    if (s0 < best_sse - tie) {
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
                                 centre, sse_at_u(centre));
  long double b1 = std::exp(u_best);
  long double a = profile.at(static_cast<double>(b1)).a;

  Refined refined = refine(points, profile.sum_of_y_squares(), a, b1, result.iterations);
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
  const long double j11 = at.j11, j12 = at.j12, j22 = at.j22;
  long double det = j11 * j22 - j12 * j12;
  // A determinant lost in the rounding of its two products means rank 1: a and b1 move
  // together and no standard error can be given.
  if (!at.finite || !(det > 1e-13L * j11 * j22)) {
    result.status = FitStatus::kSingular;
    return result;
  }
  const int dof = result.n - 2;
  long double variance = at.sse / dof;
  Estimates est;
  est.a = static_cast<double>(a);
  est.b1 = static_cast<double>(b1);
  est.sse = static_cast<double>(at.sse);
  est.se_a = static_cast<double>(std::sqrt(variance * j22 / det));
  est.se_b1 = static_cast<double>(std::sqrt(variance * j11 / det));
  est.t_quantile = t_975(dof);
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
