#include "fit/numeric/student_t.h"

#include <cmath>
#include <limits>

#include "fit/numeric/elementary.h"

namespace fit {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Continued fraction of I_x(a, b) (modified Lentz), converging fast for x < (a + 1)/(a + b + 2).
double beta_continued_fraction(double a, double b, double x) {
  constexpr double kTiny = 1e-300;
  constexpr double kEps = 1e-16;
  double qab = a + b;
  double qap = a + 1;
  double qam = a - 1;
  double c = 1;
  double d = 1 - qab * x / qap;
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1 / d;
  double h = d;
  for (int m = 1; m <= 10000; ++m) {
    double m2 = 2.0 * m;
    double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
    d = 1 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    h *= d * c;
    aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
    d = 1 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1 / d;
    double del = d * c;
    h *= del;
    if (std::fabs(del - 1) < kEps) break;
  }
  return h;
}

// ln(Gamma(a + b) / (Gamma(a) Gamma(b))).
double log_inverse_beta(double a, double b) {
  return elementary::lgamma(a + b) - elementary::lgamma(a) - elementary::lgamma(b);
}

}  // namespace

double regularized_incomplete_beta(double a, double b, double x, double y) noexcept {
  if (!(a > 0) || !(b > 0) || !(x >= 0) || !(y >= 0) || !(x <= 1) || !(y <= 1)) return kNaN;
  if (x == 0) return 0;
  if (y == 0) return 1;
  // x^a y^b / (a B(a, b)) times the continued fraction; for x beyond the turning point the
  // symmetry I_x(a, b) = 1 - I_y(b, a) keeps the fraction convergent.
  // ln x and ln y from whichever of the two is the smaller, which carries the full precision.
  double log_x = x > 0.5 ? elementary::log1p(-y) : elementary::log(x);
  double log_y = y > 0.5 ? elementary::log1p(-x) : elementary::log(y);
  double log_front = log_inverse_beta(a, b) + a * log_x + b * log_y;
  double front = elementary::exp(log_front);
  if (x < (a + 1) / (a + b + 2)) return front * beta_continued_fraction(a, b, x) / a;
  return 1 - front * beta_continued_fraction(b, a, y) / b;
}

double student_t_upper_tail(double t, double df) noexcept {
  if (!(df > 0) || std::isnan(t)) return kNaN;
  double t2 = t * t;
  // P(|T| > |t|) = I_{df/(df+t^2)}(df/2, 1/2); both arguments of the beta function are formed
  // directly so that neither is a difference close to 0.
  double x = df / (df + t2);
  double y = t2 / (df + t2);
  double two_tailed = std::isinf(t) ? 0 : regularized_incomplete_beta(df / 2, 0.5, x, y);
  return t >= 0 ? two_tailed / 2 : 1 - two_tailed / 2;
}

double student_t_quantile(double p, double df) noexcept {
  if (!(df > 0) || !(p > 0) || !(p < 1)) return kNaN;
  if (p == 0.5) return 0;
  // Solve P(T > t) = q for t > 0, q = min(p, 1 - p), and mirror for p < 1/2.
  double q = p < 0.5 ? p : 1 - p;
  double sign = p < 0.5 ? -1 : 1;
  // The density's constant Gamma((df+1)/2) / (sqrt(df pi) Gamma(df/2)), for Newton steps.
  const double log_c = elementary::lgamma((df + 1) / 2) - elementary::lgamma(df / 2) -
                       0.5 * elementary::log(df * 3.14159265358979323846);
  auto density = [&](double t) {
    return elementary::exp(log_c - (df + 1) / 2 * elementary::log1p(t * t / df));
  };
  double lo = 0;
  double hi = 1;
  while (student_t_upper_tail(hi, df) > q) {
    lo = hi;
    hi *= 2;
    if (hi > 1e300) return sign * std::numeric_limits<double>::infinity();
  }
  // Newton's method on the tail, kept inside the bracket [lo, hi] by bisection.
  double t = (lo + hi) / 2;
  for (int i = 0; i < 200; ++i) {
    double f = student_t_upper_tail(t, df) - q;  // decreasing in t
    if (f > 0) {
      lo = t;
    } else if (f < 0) {
      hi = t;
    } else {
      break;
    }
    double next = t + f / density(t);
    if (!(next > lo && next < hi)) next = (lo + hi) / 2;
    if (std::fabs(next - t) <= 4 * std::numeric_limits<double>::epsilon() * t) {
      t = next;
      break;
    }
    t = next;
  }
  return sign * t;
}

}  // namespace fit
