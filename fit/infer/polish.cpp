#include "fit/infer/polish.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "fit/numeric/double_double_exp.h"
#include "fit/numeric/elementary.h"

namespace fit {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLn2 = 0.6931471805599453;
// exp(709.78) is the largest double.
constexpr double kLargestExponent = 709.78;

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
// double-double. In double each g_i is within a relative 3.7 units of 2^-53 of the true one (e^x
// - 1 within 2.6 ulp, numeric/elementary.h), so each residual within 3.7 2^-53 |a g_i| (a g_i
// about y_i near the optimum) of the exact one, and the sum of squares within 2 sqrt(S) 3.7
// 2^-53 sqrt(sum(y^2)) plus rounding: a relative 8.2e-16 sqrt(sum(y^2) / S), below 1.4e-11 above
// this fraction. Below it, in double-double, the
// same bound at 2^-100 instead: 1e-20 even at S = 1e-24 sum(y^2).
constexpr double kExtendedBelow = 0x1p-28;

// Adds the terms of one point, the factor g = 1 - e, e = exp(-b1 x), with g to the precision
// the caller needs.
// `x_scaled` is p.x 2^b1_exponent, `a_scale` the scale of the column for a (see Linearized).
void add_point(Linearized& l, Gram* gram, const Point& p, double x_scaled, double a_scale,
               const DoubleDouble& a, double a_double, const DoubleDouble& g_exact, double e) {
  DoubleDouble r = DoubleDouble(p.y) - a * g_exact;
  const double r_double = static_cast<double>(r);
  const double g = static_cast<double>(g_exact);
  double d_a = g * a_scale;              // d model / d (a / a_scale)
  double d_b = a_double * x_scaled * e;  // d model / d b1, scaled
  double xe = x_scaled * e * a_scale;    // d2 model / d(a / a_scale) db; d2 / db2 = -a x^2 e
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
  l.h22 += r_double * xe * x_scaled;
}

// The exponent of the b1 column's scale, from the bits of b1: |b1| 2^-exponent in [1, 2) where
// |b1| >= 1, else 0; 1023 for infinity and NaN.
int column_exponent(const DoubleDouble& b1) {
  const int biased = static_cast<int>((std::bit_cast<std::uint64_t>(b1.hi) >> 52) & 0x7ff);
  return std::clamp(biased - 1023, 0, 1023);
}

// 2^k for k in [0, 1023], from its bits.
double power_of_two(int k) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(1023 + k) << 52);
}

// `a_double_scaled` is a / a_scale.
void finish(Linearized& l, double a_double_scaled) {
  l.h22 *= a_double_scaled;
  l.finite = isfinite(l.sse) && isfinite(l.g1) && isfinite(l.g2) && std::isfinite(l.j11) &&
             std::isfinite(l.j12) && std::isfinite(l.j22) && std::isfinite(l.h12) &&
             std::isfinite(l.h22);
}

}  // namespace

// Exact: a product by a power of two of at least 1, which cannot underflow.
double b1_step(const Linearized& l, double db) { return db * l.b1_unit; }

Linearized linearize(const ScaledData& data, const DoubleDouble& a, const DoubleDouble& b1,
                     Gram* gram) {
  Linearized l;
  if (gram != nullptr) *gram = Gram{};
  const double a_double = static_cast<double>(a);
  const int b1_exponent = column_exponent(b1);
  const double column_scale = power_of_two(b1_exponent);
  l.b1_exponent = b1_exponent;
  l.b1_unit = column_scale;
  // The largest exponent -b1 x, and a_scale = 2^-k below exp(-m) by less than a factor 2: the
  // column for a is g a_scale, at most 2 in magnitude (|g| <= 1 + exp(m)). Past k = 1022 the
  // exponentials themselves overflow.
  double m = 0;
  for (const Point& q : data.points) m = std::max(m, -static_cast<double>(b1) * (q.x * data.sx));
  const double a_scale =
      elementary::ldexp(1, -std::min(static_cast<int>(std::min(m, 1e4) / kLn2), 1022));
  const bool beyond_range = !(m < kLargestExponent);
  l.a_scale = a_scale;
  l.beyond_range = beyond_range;
  const double a_double_scaled = a_double / a_scale;
  double syy = 0;
  for (const Point& q : data.points) {
    const Point p = data.scaled(q);
    // The exponential in double precision (to about 1 ulp). The residuals, their squares and J'r
    // in double-double: they carry the digits that cancel near the optimum. J'J and the second
    // derivatives need no more than double for the steps.
    double bx = static_cast<double>(b1 * p.x);
    double e = elementary::exp(-bx);
    double g = (bx > -0.5 && bx < 0.5) ? -elementary::expm1(-bx) : 1 - e;
    add_point(l, gram, p, p.x * column_scale, a_scale, a, a_double, g, e);
    syy += p.y * p.y;
  }
  finish(l, a_double_scaled);
  if (!l.finite || !(l.sse.hi < kExtendedBelow * syy)) return l;
  // So close a fit that the exponentials' rounding would show in the residuals: again, with
  // b1 x and g in double-double.
  l = Linearized{};
  l.b1_exponent = b1_exponent;
  l.b1_unit = column_scale;
  l.a_scale = a_scale;
  l.beyond_range = beyond_range;
  if (gram != nullptr) *gram = Gram{};
  for (const Point& q : data.points) {
    const Point p = data.scaled(q);
    const DoubleDouble g = -expm1(-(b1 * p.x));
    add_point(l, gram, p, p.x * column_scale, a_scale, a, a_double, g,
              static_cast<double>(DoubleDouble(1) - g));
  }
  finish(l, a_double_scaled);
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
// Both steps in a itself: the system's is in a / a_scale.
bool damped_step(const Linearized& l, double lambda, double& da, double& db) {
  const bool solved = solve_2x2(l.j11 * (1 + lambda), l.j12, l.j22 * (1 + lambda), l.g1, l.g2, da,
                                db);
  da *= l.a_scale;
  return solved;
}

// Newton's step with the whole Hessian, where it is positive definite.
bool newton_step(const Linearized& l, double& da, double& db) {
  const bool solved = solve_2x2(l.j11, l.j12 - l.h12, l.j22 + l.h22, l.g1, l.g2, da, db);
  da *= l.a_scale;
  return solved;
}

double relative_size(double da, double db, const DoubleDouble& a, const DoubleDouble& b1) {
  return std::max(std::fabs(da) / std::fabs(a.hi), std::fabs(db) / std::fabs(b1.hi));
}

// How far a step (db of the scaled parameter) moves the fitted values, |J step|^2, against the
// size of the residuals: in units of the squared standard errors, roughly, divided by n - 2. `floor` keeps an exact fit
// (no residuals) from dividing by zero: it is the rounding level of the data.
double offset(const Linearized& l, double da, double db, double floor) {
  const double dc = da / l.a_scale;  // the step in a / a_scale, which J'J is for
  double moved = l.j11 * dc * dc + 2 * l.j12 * dc * db + l.j22 * db * db;
  return moved / (static_cast<double>(l.sse) + floor);
}

}  // namespace

bool singular_jacobian(const Linearized& at) {
  // A determinant of J'J below this fraction of the product of its diagonal is rounding.
  constexpr double kSingularFraction = 1e-13;
  const DoubleDouble det = two_product(at.j11, at.j22) - two_product(at.j12, at.j12);
  return !at.finite || !(det > kSingularFraction * at.j11 * at.j22);
}

Refined refine(const ScaledData& points, double sum_y2, DoubleDouble& a, DoubleDouble& b1,
               int& iterations) {
  const double floor = kRoundingFloor * sum_y2;
  Linearized cur = linearize(points, a, b1);
  if (!cur.finite) return cur.beyond_range ? Refined::kOutOfRange : Refined::kNotConverged;
  // Steps that end without converging where J'J at the start (the minimum the search proved)
  // has no determinant left have met that: along the line where a and b1 move together they
  // are rounding.
  const Refined short_of_converging =
      singular_jacobian(cur) ? Refined::kSingular : Refined::kNotConverged;
  double lambda = 0;
  double last_final_step = kInf;
  iterations = 0;
  while (iterations < kMaxRefineIterations) {
    ++iterations;
    double gn_da = 0, gn_db = 0;
    if (!damped_step(cur, 0, gn_da, gn_db)) return Refined::kSingular;
    double da = gn_da, db = gn_db;
    bool close = relative_size(gn_da, b1_step(cur, gn_db), a, b1) <= kFinalPhase ||
                 offset(cur, gn_da, gn_db, floor) <= kFinalPhaseOffset;
    if (close) {
      double n_da = 0, n_db = 0;
      if (newton_step(cur, n_da, n_db)) {
        da = n_da;
        db = n_db;
      }
    }
    double size = relative_size(da, b1_step(cur, db), a, b1);
    if (size <= kStepTolerance) {
      a += da;
      b1 += b1_step(cur, db);
      return Refined::kConverged;
    }
    if (close && size < last_final_step) {
      Linearized next = linearize(points, a + da, b1 + b1_step(cur, db));
      if (next.finite) {
        a += da;
        b1 += b1_step(cur, db);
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
      Linearized trial = linearize(points, a + da, b1 + b1_step(cur, db));
      if (trial.finite && trial.sse < cur.sse) {
        a += da;
        b1 += b1_step(cur, db);
        cur = trial;
        lambda = lambda < 1e-9 ? 0 : lambda / 10;
        last_final_step = kInf;
        break;
      }
      lambda = lambda == 0 ? 1e-6 : lambda * 10;
      if (lambda > 1e12) return short_of_converging;
    }
  }
  return short_of_converging;
}

}  // namespace fit
