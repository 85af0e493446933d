#include "fit/polish.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fit {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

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

}  // namespace

Linearized linearize(const ScaledData& data, long double a, long double b1) {
  Linearized l;
  const double a_double = static_cast<double>(a);
  for (const Point& q : data.points) {
    const Point p = data.scaled(q);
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

namespace {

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

}  // namespace

Refined refine(const ScaledData& points, long double sum_y2, long double& a, long double& b1,
               int& iterations) {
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

}  // namespace fit
