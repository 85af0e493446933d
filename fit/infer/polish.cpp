#include "fit/infer/polish.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fit/numeric/double_double_exp.h"
#include "fit/numeric/elementary.h"

namespace fit {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr int kMaxRefineIterations = 200;
// The refinement stops when a Gauss-Newton step changes both parameters by less than this
// relative amount ...
constexpr double kStepTolerance = 1e-15;
// ... or when the steps stop shrinking (rounding) while moving the fitted values by less than
// this fraction of the residual sum of squares (a 1e-10 of a standard error), or the
// parameters by less than a relative kRoundingStep (an exact fit, where the residuals are
// rounding themselves).
constexpr double kConvergedOffset = 1e-20;
constexpr double kRoundingStep = 1e-12;
// Close to the optimum: steps below this relative size, or moving the fitted values by less
// than this fraction of the residual sum of squares.
constexpr double kFinalPhase = 1e-6;
constexpr double kFinalPhaseOffset = 1e-8;
// Rounding level of a sum of squares, as a fraction of sum(y^2): the model is evaluated in
// double precision.
constexpr double kRoundingFloor = 1e-28;

}  // namespace

namespace {

// Below this fraction of sum(y^2) the sum of squares is computed again with the exponentials in
// double-double. In double each g_i is within 2 units in the last place of the true one, so
// each residual within 2^-52 |a g_i| (a g_i about y_i near the optimum) of the exact one, and
// the sum of squares within 2 sqrt(S) 2^-52 sqrt(sum(y^2)) plus rounding: a relative
// 4.5e-16 sqrt(sum(y^2) / S), below 1e-11 above this fraction. Below it, in double-double, the
// same bound at 2^-100 instead: 1e-20 even at S = 1e-24 sum(y^2).
constexpr double kExtendedBelow = 0x1p-28;

// Adds the terms of one point, the factor g = 1 - e, e = exp(-b1 x), with g to the precision
// the caller needs.
void add_point(Linearized& l, Gram* gram, const Point& p, const DoubleDouble& a, double a_double,
               const DoubleDouble& g_exact, double e) {
  DoubleDouble r = DoubleDouble(p.y) - a * g_exact;
  const double r_double = static_cast<double>(r);
  const double g = static_cast<double>(g_exact);
  double d_a = g;                   // d model / d a
  double d_b = a_double * p.x * e;  // d model / d b1
  double xe = p.x * e;              // d2 model / da db; d2 model / db2 = -a x^2 e
  l.sse += r * r;
  l.g1 += r * d_a;
  l.g2 += r * d_b;
  l.j11 += d_a * d_a;
  l.j12 += d_a * d_b;
  l.j22 += d_b * d_b;
  if (gram != nullptr) {
    gram->j11 += two_product(d_a, d_a);
    gram->j12 += two_product(d_a, d_b);
    gram->j22 += two_product(d_b, d_b);
  }
  l.h12 += r_double * xe;
  l.h22 += r_double * xe * p.x;
}

void finish(Linearized& l, double a_double) {
  l.h22 *= a_double;
  l.finite = isfinite(l.sse) && isfinite(l.g1) && isfinite(l.g2) && std::isfinite(l.j11) &&
             std::isfinite(l.j12) && std::isfinite(l.j22) && std::isfinite(l.h12) &&
             std::isfinite(l.h22);
}

}  // namespace

Linearized linearize(const ScaledData& data, const DoubleDouble& a, const DoubleDouble& b1,
                     Gram* gram) {
  Linearized l;
  if (gram != nullptr) *gram = Gram{};
  const double a_double = static_cast<double>(a);
  double syy = 0;
  for (const Point& q : data.points) {
    const Point p = data.scaled(q);
    // The exponential in double precision (to about 1 ulp). The residuals, their squares and J'r
    // in double-double: they carry the digits that cancel near the optimum. J'J and the second
    // derivatives need no more than double for the steps.
    double bx = static_cast<double>(b1 * p.x);
    double e = elementary::exp(-bx);
    double g = (bx > -0.5 && bx < 0.5) ? -elementary::expm1(-bx) : 1 - e;
    add_point(l, gram, p, a, a_double, g, e);
    syy += p.y * p.y;
  }
  finish(l, a_double);
  if (!l.finite || !(l.sse.hi < kExtendedBelow * syy)) return l;
  // So close a fit that the exponentials' rounding would show in the residuals: again, with
  // b1 x and g in double-double.
  l = Linearized{};
  if (gram != nullptr) *gram = Gram{};
  for (const Point& q : data.points) {
    const Point p = data.scaled(q);
    const DoubleDouble g = -expm1(-(b1 * p.x));
    add_point(l, gram, p, a, a_double, g, static_cast<double>(DoubleDouble(1) - g));
  }
  finish(l, a_double);
  return l;
}

namespace {

// Solves the symmetric 2 x 2 system [m11 m12; m12 m22] step = rhs; false unless the matrix is
// positive definite. The determinant from exact products, in double-double: it is the
// difference of two close numbers where a and b1 are strongly correlated.
bool solve_2x2(double m11, double m12, double m22, const DoubleDouble& rhs1,
               const DoubleDouble& rhs2, double& da, double& db) {
  const DoubleDouble det = two_product(m11, m22) - two_product(m12, m12);
  if (!(m11 > 0) || !(det > 0) || !isfinite(det)) return false;
  da = static_cast<double>((rhs1 * m22 - rhs2 * m12) / det);
  db = static_cast<double>((rhs2 * m11 - rhs1 * m12) / det);
  return std::isfinite(da) && std::isfinite(db);
}

// The Levenberg-Marquardt step (J'J + lambda diag(J'J)) step = J'r; lambda = 0 gives the
// Gauss-Newton step.
bool damped_step(const Linearized& l, double lambda, double& da, double& db) {
  return solve_2x2(l.j11 * (1 + lambda), l.j12, l.j22 * (1 + lambda), l.g1, l.g2, da, db);
}

// Newton's step with the whole Hessian, where it is positive definite.
bool newton_step(const Linearized& l, double& da, double& db) {
  return solve_2x2(l.j11, l.j12 - l.h12, l.j22 + l.h22, l.g1, l.g2, da, db);
}

double relative_size(double da, double db, const DoubleDouble& a, const DoubleDouble& b1) {
  return std::max(std::fabs(da) / std::fabs(a.hi), std::fabs(db) / std::fabs(b1.hi));
}

// How far a step moves the fitted values, |J step|^2, against the size of the residuals: in
// units of the squared standard errors, roughly, divided by n - 2. `floor` keeps an exact fit
// (no residuals) from dividing by zero: it is the rounding level of the data.
double offset(const Linearized& l, double da, double db, double floor) {
  double moved = l.j11 * da * da + 2 * l.j12 * da * db + l.j22 * db * db;
  return moved / (static_cast<double>(l.sse) + floor);
}

}  // namespace

Refined refine(const ScaledData& points, double sum_y2, DoubleDouble& a, DoubleDouble& b1,
               int& iterations) {
  const double floor = kRoundingFloor * sum_y2;
  Linearized cur = linearize(points, a, b1);
  if (!cur.finite) return Refined::kNotConverged;
  double lambda = 0;
  double last_final_step = kInf;
  iterations = 0;
  while (iterations < kMaxRefineIterations) {
    ++iterations;
    double gn_da = 0, gn_db = 0;
    if (!damped_step(cur, 0, gn_da, gn_db)) return Refined::kSingular;
    double da = gn_da, db = gn_db;
    bool close = relative_size(gn_da, gn_db, a, b1) <= kFinalPhase ||
                 offset(cur, gn_da, gn_db, floor) <= kFinalPhaseOffset;
    if (close) {
      double n_da = 0, n_db = 0;
      if (newton_step(cur, n_da, n_db)) {
        da = n_da;
        db = n_db;
      }
    }
    double size = relative_size(da, db, a, b1);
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
        lambda = lambda < 1e-9 ? 0 : lambda / 10;
        last_final_step = kInf;
        break;
      }
      lambda = lambda == 0 ? 1e-6 : lambda * 10;
      if (lambda > 1e12) return Refined::kNotConverged;
    }
  }
  return Refined::kNotConverged;
}

}  // namespace fit
