// The polish of both parameters from the search's optimum to the least-squares optimum.
#pragma once

#include "fit/model/scaling.h"
#include "fit/numeric/double_double.h"

namespace fit {

// Residuals and derivatives of the model at (a, b1), reduced to the normal equations. The column
// of the Jacobian for a (and with it g1, j11, j12, h12 and Gram's j11, j12) is that of the model
// in a / a_scale: where an exponent -b1 x grows, g grows with its exponential, and J'J's entries
// for a with its square, beyond the range of numbers long before g or a residual is; a_scale
// (a power of two, exact: 1 where no exponent grows) brings the column near 1. A step in
// a / a_scale is a_scale times smaller than in a, and the covariance of a a_scale^2 times larger
// than the inverse of this J'J gives.
struct Linearized {
  DoubleDouble sse = 0;
  DoubleDouble g1 = 0, g2 = 0;       // J'r
  double j11 = 0, j12 = 0, j22 = 0;  // J'J
  double a_scale = 1;
  // The largest exponent -b1 x lies beyond the double's range (exp of it overflows): the model's
  // g and its derivatives do, and a = (its scale) exp(-m) lies below the range of numbers.
  bool beyond_range = false;
  // The second-derivative part of the Hessian of sse/2: H = J'J - sum(r * d2 model).
  double h12 = 0, h22 = 0;  // H12 = j12 - h12, H22 = j22 + h22
  // The b1 column is taken for the parameter b1 2^-b1_exponent: d model / d b1 times
  // 2^b1_exponent, and so g2, j12, h12 (once) and j22, h22 (twice). Where b1 is large the
  // column, some a x exp(-b1 x) with x near 1 / b1, is some 1 / b1, and its square would
  // underflow (b1 beyond 1e154); scaled it is some 1. A power of two: exact, and 0 for
  // |b1| < 1. A step db of that parameter is db 2^b1_exponent in b1 (b1_step).
  int b1_exponent = 0;
  double b1_unit = 1;  // 2^b1_exponent
  bool finite = false;
};

// The step in b1 that a step `db` of the scaled parameter of `l` is.
double b1_step(const Linearized& l, double db);

// J'J with its sums in double-double, for the standard errors, its b1 column scaled as that of
// the Linearized it comes with. Where a and b1 are
// strongly correlated the inverse of J'J cancels most of its digits: on a block with
// 1 - |corr| = 2.4e-10 the sums' rounding in double moved the standard errors by 2.4e-7. The
// Jacobian's entries need no more than double: their rounding turns its two columns by a few
// units in the last place, which moves the determinant by about that turn over the angle
// between the columns (some 1e-11 at 1 - |corr| = 1e-10).
struct Gram {
  DoubleDouble j11 = 0, j12 = 0, j22 = 0;
};

// The model linearized at (a, b1); where `gram` is given, J'J there in double-double too.
Linearized linearize(const ScaledData& data, const DoubleDouble& a, const DoubleDouble& b1,
                     Gram* gram = nullptr);

// Whether J'J at `at` has lost its determinant to rounding (below 1e-13 of the product of its
// diagonal, or the model not finite there): rank 1, a and b1 move together, and no standard
// error can be given.
bool singular_jacobian(const Linearized& at);

// kOutOfRange: the model at the start is beyond the double's range (Linearized::beyond_range):
// an optimum near the spike b1 -> -infinity (or the mirror) so far out that a lies below the
// smallest double. kSingular: a step could not be solved for, or the steps ended without
// converging from a start where J'J is singular (singular_jacobian).
enum class Refined { kConverged, kSingular, kNotConverged, kOutOfRange };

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
Refined refine(const ScaledData& points, double sum_y2, DoubleDouble& a, DoubleDouble& b1,
               int& iterations);

}  // namespace fit
