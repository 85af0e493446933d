// Brent's minimization of a function of one variable on a bracket.
#pragma once

#include <cmath>

namespace fit {

// Brent's minimization of f on [lo, hi], starting from x0 inside it.
template <class F>
double brent_minimize(F f, double lo, double hi, double x0, double f0) {
  constexpr double kGolden = 0.3819660112501051;  // (3 - sqrt(5)) / 2
  constexpr double kRelTol = 1e-7;
  constexpr double kAbsTol = 1e-10;
  // The caller supplies f0 as f(x0), which is never recomputed here; x keeps the lowest point
  // found, w and v earlier ones for the parabola.
  double x = x0, w = x0, v = x0;
  double fx = f0, fw = f0, fv = f0;
  double d = 0, e = 0;
  for (int iter = 0; iter < 200; ++iter) {
    double m = 0.5 * (lo + hi);
    double tol = kRelTol * std::fabs(x) + kAbsTol;
    double t2 = 2 * tol;
    // Stops once the farther end of the bracket is within t2 of x.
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
      // Testing p against multiples of q, made non-negative above, delays the division; q == 0
      // fails the first test and falls to the golden step.
      if (std::fabs(p) < std::fabs(0.5 * q * e_prev) && p > q * (lo - x) && p < q * (hi - x)) {
        e = d;
        d = p / q;
        double u = x + d;
        if (u - lo < t2 || hi - u < t2) d = x < m ? tol : -tol;
        golden = false;
      }
    }
    if (golden) {
      // Steps into the larger part: lo = 0, hi = 1, x = 0.2 give e = 0.8, d about 0.306.
      e = (x < m ? hi : lo) - x;
      d = kGolden * e;
    }
    // Moving at least tol keeps f from being sampled again almost at x.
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
      // While w still equals x, u must replace it even if worse, or the parabola lacks distinct
      // points.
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

}  // namespace fit
