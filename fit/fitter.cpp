#include "fit/fitter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "fit/student_t.h"

namespace fit {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------------------------
// The search runs on a coordinate z that covers every b1, both signs and zero:
// b1 = kBeta * sinh(z) (in the scaled units, where the largest |x| lies in [0.5, 1)). Far from
// 0 it is logarithmic in |b1|, near 0 linear, and z = 0 is b1 = 0, the limit where the curve is
// a straight line through the origin.
constexpr double kBeta = 1e-6;
// Base grid: points per factor 10 of |b1|; the steps are then halved where the curve's shape
// changes fast (kAngleStep).
constexpr int kGridPerDecade = 4;
// exp(-40) is below half the double epsilon: once every exponent that still moves is 40 or more
// beyond the leading one, the curve's shape no longer changes.
constexpr double kSaturatedExponent = 40;
// Between two grid points the direction of the fitted curve (the vector of its values at the
// data's x) may turn by at most this angle, in radians; a grid step where it could turn more is
// halved, down to kMaxSubdivision halvings.
constexpr double kAngleStep = 0.05;
constexpr int kMaxSubdivision = 12;
constexpr int kMaxSamples = 2048;
// Below this fraction of sum(y^2) the lowest sample is too close to 0 for the double-precision
// sums: the samples and the refinement then use the extended-precision ones.
constexpr double kCoarseSearch = 1e-6;
// A local minimum of the samples is refined unless even a basin as deep as the grid allows
// (kAngleSafety times the turning bound) could not reach below the lowest sample.
constexpr double kAngleSafety = 2;
// Grid values (double-precision sums) within this fraction of sum(y^2) of the lowest sample are
// close enough to it that their basins are refined too.
constexpr double kGridTieFraction = 1e-12;
// A limit of the model (b1 -> 0, +-infinity) is the answer where its sum of squares comes within
// rounding of the lowest value found: within a relative kLimitTie of it, or within the rounding
// of the profile's extended-precision sums (kSumRounding of sum(y^2)) and of the double-precision
// exponentials (kDirectionRounding of sqrt(S sum(y^2)), how far a relative 1e-16 turn of the
// curve's direction moves S).
constexpr long double kLimitTie = 1e-10L;
constexpr long double kSumRounding = 1e-17L;
constexpr long double kDirectionRounding = 1e-15L;
// A residual sum of squares below this fraction of sum(y^2) is rounding: the fit is exact.
constexpr long double kExactFitFraction = 1e-24L;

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
// A determinant of J'J below this fraction of the product of its diagonal is rounding: rank 1.
constexpr long double kSingularFraction = 1e-13L;
// The profile limits are found to this width in z (about the same relative width in b1).
constexpr double kLimitTolerance = 1e-12;
constexpr int kMaxLimitIterations = 200;
constexpr double kCoarseCrossing = 1e-4;

// The points as the fit sees them: x and y multiplied by powers of two, which is exact, so that
// the largest |x| and the largest |y| lie in [0.5, 1). Data at any scale then fit as the same
// shape at scale 1, and no sum of squares can overflow or underflow.
struct ScaledData {
  std::span<const Point> points;
  double sx = 1;
  double sy = 1;
  Point scaled(const Point& p) const { return {p.x * sx, p.y * sy}; }
};

// The power of two that brings `largest` (> 0) into [0.5, 1), kept within the normal range.
double unit_scale(double largest) {
  int exponent = 0;
  std::frexp(largest, &exponent);
  constexpr int kLimit = std::numeric_limits<double>::max_exponent - 3;
  return std::ldexp(1.0, -std::clamp(exponent, -kLimit, kLimit));
}

double b1_of(double z) { return kBeta * std::sinh(z); }
double z_of(double b1) { return std::asinh(b1 / kBeta); }

// What the search needs to know about the x values (scaled): the extremes, and on each side of
// 0 the smallest |x| and the gap from the extreme to the next distinct value.
struct XLayout {
  double min = 0, max = 0;                          // the most negative and the largest x
  double min_positive = kInf, min_negative = kInf;  // smallest |x| on each side
  double gap_positive = kInf, gap_negative = kInf;  // extreme minus the next distinct value
};

XLayout x_layout(const ScaledData& data) {
  XLayout l;
  double second_max = 0, second_min = 0;  // next distinct values; 0 when there is none
  for (const Point& q : data.points) {
    double x = q.x * data.sx;
    if (x > 0) {
      l.min_positive = std::min(l.min_positive, x);
      if (x > l.max) {
        if (l.max > 0) second_max = l.max;
        l.max = x;
      } else if (x < l.max && x > second_max) {
        second_max = x;
      }
    } else if (x < 0) {
      l.min_negative = std::min(l.min_negative, -x);
      if (x < l.min) {
        if (l.min < 0) second_min = l.min;
        l.min = x;
      } else if (x > l.min && x < second_min) {
        second_min = x;
      }
    }
  }
  if (second_max > 0) l.gap_positive = l.max - second_max;
  if (second_min < 0) l.gap_negative = second_min - l.min;
  return l;
}

// The ends of the search in z. For b1 > 0 the points with x < 0 grow like exp(b1 |x|) and the
// one with the most negative x leads; the shape stops changing once every other point is
// exp(-40) behind it (the curve is then a spike there). Without such points every factor
// 1 - exp(-b1 x) saturates at 1 once b1 x >= 40 for the smallest x (a step at 0). b1 < 0 is the
// mirror image. At the ends the sum of squares is that of the limit b1 -> +-infinity.
struct SearchRange {
  double z_lo = 0;  // b1 -> -infinity
  double z_hi = 0;  // b1 -> +infinity
};

SearchRange search_range(const XLayout& l) {
  double lead_positive = l.min < 0 ? std::min(-l.min, l.gap_negative) : l.min_positive;
  double lead_negative = l.max > 0 ? std::min(l.max, l.gap_positive) : l.min_negative;
  return {-z_of(kSaturatedExponent / lead_negative), z_of(kSaturatedExponent / lead_positive)};
}

// Whether b1 is finite over the whole range. It is not when the x values span some 300 decades
// (the smallest |x| or gap is below about 1e-301 of the largest): the b1 where the shape stops
// changing lies beyond the largest double, and such a block cannot be searched.
bool representable(const SearchRange& range) {
  return std::isfinite(b1_of(range.z_lo)) && std::isfinite(b1_of(range.z_hi));
}

// The profile S(b1) = min over a of the sum of squares: for fixed b1 the best a is
// sum(y g) / sum(g^2), g = 1 - exp(-b1 x), and S = sum(y^2) - sum(y g)^2 / sum(g^2). S depends
// on the direction of g only, so g is scaled by exp(-m), m the largest exponent -b1 x, and no
// factor can overflow however large |b1| is. At b1 = 0 the direction of g is that of x.
struct Profiled {
  long double sse = kInf;
  long double a = 0;  // in the scaled units; 0 at b1 = 0, where it is infinite
};

struct Sampled {
  double sse = kInf;
  double speed = 0;  // how fast the direction of g turns: d angle / d ln|b1|
};

class Profile {
 public:
  Profile(const ScaledData& data, const XLayout& layout) : data_(data), layout_(layout) {
    for (const Point& q : data_.points) {
      double y = q.y * data_.sy;
      syy_ += static_cast<long double>(y) * y;
      syy_double_ += y * y;
    }
  }

  double sum_of_y_squares() const { return syy_double_; }

  // In double precision, for the grid, which only ranks values, with the turning speed: the
  // angle between g and the data can change no faster than g's direction turns, which is the
  // standard deviation of d ln|g_i| / d ln|b1| = t / (exp(t) - 1), t = b1 x_i, weighted by
  // g_i^2.
  Sampled coarse(double b1) const {
    double sgg = 0, syg = 0, sgtp = 0, stp2 = 0;
    const double m = shift(b1);
    const double scale = std::exp(-m);
    for (const Point& q : data_.points) {
      const Point p = data_.scaled(q);
      if (p.x == 0) continue;
      double t = b1 * p.x;
      double g = 0, e = 0;  // g scaled, e = exp(-t) scaled alike
      if (b1 == 0) {
        g = p.x;
      } else if (t > -0.5 && t < 0.5) {
        const double em1 = std::expm1(-t);  // exp(-t) - 1, exact near 0; exp(-t) follows from it
        g = -em1 * scale;
        e = (1 + em1) * scale;
      } else {
        e = std::exp(-t - m);
        g = scale - e;
      }
      sgg += g * g;
      syg += p.y * g;
      double te = t * e;  // g^2 times t / (exp(t) - 1) is t e g; its square over g^2 is te^2
      sgtp += te * g;
      stp2 += te * te;
    }
    Sampled out;
    if (!(sgg > 0) || !std::isfinite(sgg) || !std::isfinite(syg)) return out;
    out.sse = std::max(0.0, syy_double_ - syg * (syg / sgg));
    if (b1 != 0) {
      double mean = sgtp / sgg;
      out.speed = std::sqrt(std::max(0.0, stp2 / sgg - mean * mean));
    }
    return out;
  }

  // In extended precision, for the refinement and the limits.
  Profiled at(double b1) const {
    long double sgg = 0, syg = 0;
    const double m = shift(b1);
    const double scale = std::exp(-m);
    for (const Point& q : data_.points) {
      const Point p = data_.scaled(q);
      double t = b1 * p.x;
      double g = 0;
      if (b1 == 0) {
        g = p.x;
      } else if (t > -0.5 && t < 0.5) {
        g = -std::expm1(-t) * scale;
      } else {
        g = scale - std::exp(-t - m);
      }
      sgg += static_cast<long double>(g) * g;
      syg += static_cast<long double>(p.y) * g;
    }
    Profiled out;
    if (!(sgg > 0) || !std::isfinite(sgg) || !std::isfinite(syg)) return out;
    out.sse = std::max(0.0L, syy_ - syg * (syg / sgg));
    out.a = b1 == 0 ? 0 : syg / sgg * scale;
    return out;
  }

  long double at_z(double z) const { return at(b1_of(z)).sse; }

 private:
  // The largest exponent -b1 x over the points, or 0 when none is positive.
  double shift(double b1) const {
    return std::max(0.0, b1 > 0 ? -b1 * layout_.min : -b1 * layout_.max);
  }

  ScaledData data_;
  XLayout layout_;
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
  long double h12 = 0, h22 = 0;  // H12 = j12 - h12, H22 = j22 + h22
  bool finite = false;
};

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

// t(0.975, dof), remembered for the small dof that the blocks of one file share.
double t_975(int dof) {
  constexpr int kRemembered = 256;
  thread_local double known[kRemembered + 1] = {};
  if (dof > kRemembered) return student_t_quantile(0.975, dof);
  if (known[dof] == 0) known[dof] = student_t_quantile(0.975, dof);
  return known[dof];
}

// ---------------------------------------------------------------------------------------------
// The global search over z.
//
// Why nothing better can hide between the samples: S = sum(y^2) sin^2(theta), theta the angle
// between the data y and the direction of g(b1). theta changes no faster than g's direction
// turns, and that speed (per unit of ln|b1|) is the g^2-weighted standard deviation of
// t / (exp(t) - 1) over the points, t = b1 x: at most 1/2 where no factor grows (t >= 0), and
// about b1 times the spread of the growing points' x where some do. Every grid step is halved
// until the direction turns by at most kAngleStep across it, so between two samples theta can
// fall at most about kAngleStep below the lower of them before it must rise again. A basin
// whose bottom lies lower than every sample must therefore show as a local minimum of the
// samples within that angle, and every such local minimum is refined by Brent's method on its
// bracket; those that even a basin of twice that depth could not bring below the lowest sample
// are skipped. The lowest refined value is the global minimum, unless an end of the range (the
// limits b1 -> +-infinity) or b1 = 0 (a straight line) comes within rounding of it.

struct Sample {
  double z = 0;
  double sse = kInf;
  double speed = 0;  // d angle / dz
};

class Grid {
 public:
  explicit Grid(const Profile& profile) : profile_(profile) {}

  // Samples [z_lo, z_hi] with z = 0 among the base points, refining steps where the curve's
  // direction turns fast.
  void build(const SearchRange& range) {
    constexpr double kBaseStep = 2.302585092994046 / kGridPerDecade;  // ln(10) / per decade
    int below = std::max(1, static_cast<int>(std::ceil(-range.z_lo / kBaseStep)));
    int above = std::max(1, static_cast<int>(std::ceil(range.z_hi / kBaseStep)));
    base_left_ = below + above + 1;
    push(sample(range.z_lo));
    for (int k = 1; k <= below + above; ++k) {
      double z = k <= below ? range.z_lo * (below - k) / below : range.z_hi * (k - below) / above;
      --base_left_;
      fill_towards(sample(z), 0);
    }
  }

  // Replaces the samples' double-precision sums by extended-precision ones, for fits so close
  // that the rounding of the former hides the profile's shape.
  void make_precise() {
    for (int k = 0; k < count_; ++k) {
      samples_[k].sse = static_cast<double>(profile_.at_z(samples_[k].z));
    }
  }

  int size() const { return count_; }
  const Sample& operator[](int k) const { return samples_[k]; }

  // The largest turn across the steps on either side of sample k.
  double turn_beside(int k) const {
    double turn = 0;
    if (k > 0) turn = std::max(turn, step_turn(samples_[k - 1], samples_[k]));
    if (k + 1 < count_) turn = std::max(turn, step_turn(samples_[k], samples_[k + 1]));
    return turn;
  }

 private:
  static double step_turn(const Sample& l, const Sample& r) {
    return (r.z - l.z) * std::max(l.speed, r.speed);
  }

  Sample sample(double z) const {
    Sampled s = profile_.coarse(b1_of(z));
    double speed = z == 0 ? 0 : s.speed * std::fabs(std::cosh(z) / std::sinh(z));
    return {z, s.sse, std::isfinite(speed) ? speed : 0};
  }

  void push(const Sample& s) {
    if (count_ < kMaxSamples) samples_[count_++] = s;
  }

  // Adds the samples after the last one up to `right`, halving the step while it turns too far.
  void fill_towards(const Sample& right, int depth) {
    const Sample left = samples_[count_ - 1];
    bool room = count_ + base_left_ + 2 * (kMaxSubdivision - depth) + 2 < kMaxSamples;
    if (step_turn(left, right) > kAngleStep && depth < kMaxSubdivision && room) {
      Sample mid = sample(0.5 * (left.z + right.z));
      fill_towards(mid, depth + 1);
      fill_towards(right, depth + 1);
      return;
    }
    push(right);
  }

  const Profile& profile_;
  std::array<Sample, kMaxSamples> samples_;
  int count_ = 0;
  int base_left_ = 0;
};

struct Minimum {
  double z = 0;
  long double sse = kInf;
};

// Refines every local minimum of the samples that could hold the lowest value (see above) and
// returns the lowest.
Minimum lowest_minimum(const Profile& profile, Grid& grid) {
  const double syy = profile.sum_of_y_squares();
  double lowest_sample = kInf;
  for (int k = 0; k < grid.size(); ++k) lowest_sample = std::min(lowest_sample, grid[k].sse);
  const bool precise = lowest_sample < kCoarseSearch * syy;
  if (precise) {
    grid.make_precise();
    lowest_sample = kInf;
    for (int k = 0; k < grid.size(); ++k) lowest_sample = std::min(lowest_sample, grid[k].sse);
  }
  const double tie = kGridTieFraction * syy;
  // Brent's method only has to land in the basin's bottom for the polish: the grid's
  // double-precision sums do, unless the lowest sample is so close to 0 that their rounding
  // hides the basin's shape; each result is then compared in extended precision.
  auto sse_at_z = [&](double z) {
    return precise ? static_cast<double>(profile.at_z(z)) : profile.coarse(b1_of(z)).sse;
  };
  Minimum best;
  for (int k = 0; k < grid.size(); ++k) {
    const double s = grid[k].sse;
    bool falls_to = k == 0 || s < grid[k - 1].sse;
    bool rises_after = k + 1 == grid.size() || s <= grid[k + 1].sse;
    if (!falls_to || !rises_after || !std::isfinite(s)) continue;
    double theta = std::asin(std::sqrt(std::min(1.0, s / syy)));
    double deepest = std::sin(std::max(0.0, theta - kAngleSafety * grid.turn_beside(k)));
    if (syy * deepest * deepest > lowest_sample + tie) continue;
    double lo = grid[std::max(0, k - 1)].z;
    double hi = grid[std::min(grid.size() - 1, k + 1)].z;
    double z = brent_minimize(sse_at_z, lo, hi, grid[k].z, s);
    long double sse = profile.at_z(z);
    if (profile.at_z(grid[k].z) < sse) {
      z = grid[k].z;
      sse = profile.at_z(z);
    }
    if (sse < best.sse) best = {z, sse};
  }
  return best;
}

// How far above `lowest` a sum of squares is still equal to it: a relative kLimitTie, or the
// rounding of the sums.
long double rounding_tie(long double lowest, long double syy) {
  return kLimitTie * lowest + kSumRounding * syy +
         kDirectionRounding * std::sqrt(std::max(0.0L, lowest) * syy);
}

// Where a limit of the model comes within rounding of the lowest value found, that limit is the
// answer: the sum of squares only approaches it.
std::optional<FitStatus> limit_reached(const Profile& profile, const SearchRange& range,
                                       long double lowest) {
  const long double tie = rounding_tie(lowest, profile.sum_of_y_squares());
  if (profile.at_z(range.z_hi) <= lowest + tie) return FitStatus::kNoOptimumB1ToInfinity;
  if (profile.at_z(range.z_lo) <= lowest + tie) return FitStatus::kNoOptimumB1ToMinusInfinity;
  if (profile.at(0).sse <= lowest + tie) return FitStatus::kNoOptimumB1ToZero;
  return std::nullopt;
}

// One side of the profile interval: from the optimum z_star along the samples in `direction`
// to the first that lies above `level`, then the crossing between by the Illinois variant of
// regula falsi. Unbounded when no sample up to the end of the range rises above the level.
std::optional<double> profile_crossing(const Profile& profile, const Grid& grid, double z_star,
                                       long double level, int direction) {
  double inside = z_star;
  double outside = 0;
  bool found = false;
  if (direction > 0) {
    for (int k = 0; k < grid.size() && !found; ++k) {
      if (grid[k].z <= z_star) continue;
      if (grid[k].sse > level) {
        outside = grid[k].z;
        found = true;
      } else {
        inside = grid[k].z;
      }
    }
  } else {
    for (int k = grid.size() - 1; k >= 0 && !found; --k) {
      if (grid[k].z >= z_star) continue;
      if (grid[k].sse > level) {
        outside = grid[k].z;
        found = true;
      } else {
        inside = grid[k].z;
      }
    }
  }
  if (!found) return std::nullopt;
  // Where the minimum lies well above the rounding of the double-precision sums (a relative
  // kCoarseCrossing of sum(y^2)), they place the crossing to far better than 1e-9; below that
  // the extended-precision sums are needed.
  const bool coarse = level > kCoarseCrossing * profile.sum_of_y_squares();
  auto sse_at_z = [&](double z) -> long double {
    return coarse ? profile.coarse(b1_of(z)).sse : profile.at_z(z);
  };
  double z0 = inside, z1 = outside;
  long double f0 = sse_at_z(z0) - level;
  long double f1 = sse_at_z(z1) - level;
  if (!(f1 > 0)) return std::nullopt;
  int kept = 0;  // which end stayed last time: Illinois halves its value when it stays twice
  for (int i = 0; i < kMaxLimitIterations; ++i) {
    if (std::fabs(z1 - z0) <= kLimitTolerance * std::max(1.0, std::fabs(z0))) break;
    double z = static_cast<double>(z0 - f0 * (z1 - z0) / (f1 - f0));
    if (!(z > std::min(z0, z1) && z < std::max(z0, z1))) z = 0.5 * (z0 + z1);
    long double f = sse_at_z(z) - level;
    if (f > 0) {
      z1 = z;
      f1 = f;
      if (kept == 0) f0 /= 2;
      kept = 0;
    } else {
      z0 = z;
      f0 = f;
      if (kept == 1) f1 /= 2;
      kept = 1;
    }
    if (f == 0) break;
  }
  return b1_of(z0 + (z1 - z0) / 2);
}

// The estimates at the optimum (a, b1) of the scaled data, in the data's own units.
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

// Every number of a result must be finite; data at the edge of the double range could
// otherwise carry an overflow into a derived figure.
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

// The checks that need no fit: enough points, finite values, x that can separate a and b1.
std::optional<FitStatus> unfit_data(std::span<const Point> points) {
  if (points.size() < 3) return FitStatus::kTooFewPoints;
  bool all_x_equal = true;
  bool any_nonzero_x = false;
  bool two_nonzero_x = false;
  double first_nonzero_x = 0;
  bool all_y_zero = true;
  for (const Point& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return FitStatus::kNonFiniteData;
  }
  for (const Point& p : points) {
    if (p.x != points[0].x) all_x_equal = false;
    if (p.y != 0) all_y_zero = false;
    if (p.x == 0) continue;
    if (!any_nonzero_x) {
      any_nonzero_x = true;
      first_nonzero_x = p.x;
    } else if (p.x != first_nonzero_x) {
      two_nonzero_x = true;
    }
  }
  if (all_x_equal) return FitStatus::kAllXEqual;
  if (!two_nonzero_x) return FitStatus::kOneXBesideZero;
  if (all_y_zero) return FitStatus::kAllYZero;
  return std::nullopt;
}

ScaledData scaled_data(std::span<const Point> points) {
  double max_x = 0, max_y = 0;
  for (const Point& p : points) {
    max_x = std::max(max_x, std::fabs(p.x));
    max_y = std::max(max_y, std::fabs(p.y));
  }
  return {points, unit_scale(max_x), unit_scale(max_y)};
}

FitStatus ok_status(const Estimates& e) {
  bool upward = e.b1 < 0;
  if (!e.errors) return upward ? FitStatus::kOkExactFitCurvesUpward : FitStatus::kOkExactFit;
  return upward ? FitStatus::kOkCurvesUpward : FitStatus::kOk;
}

}  // namespace

const char* status_text(FitStatus status) noexcept {
  switch (status) {
    case FitStatus::kOk:
      return "ok";
    case FitStatus::kOkCurvesUpward:
      return "ok: curves upward (b1 < 0)";
    case FitStatus::kOkExactFit:
      return "ok: exact fit (no error estimate)";
    case FitStatus::kOkExactFitCurvesUpward:
      return "ok: exact fit curving upward (b1 < 0; no error estimate)";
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
      return "no fit: no finite optimum (b1 -> 0; a straight line fits best)";
    case FitStatus::kNoOptimumB1ToInfinity:
      return "no fit: no finite optimum (b1 -> infinity)";
    case FitStatus::kNoOptimumB1ToMinusInfinity:
      return "no fit: no finite optimum (b1 -> -infinity)";
    case FitStatus::kSingular:
      return "no fit: singular Jacobian at the optimum";
    case FitStatus::kNotConverged:
      return "no fit: the iteration did not converge";
    case FitStatus::kOutOfRange:
      return "no fit: a result lies outside the range of numbers";
  }
  return "no fit";
}

bool has_estimates(FitStatus status) noexcept {
  return status == FitStatus::kOk || status == FitStatus::kOkCurvesUpward ||
         status == FitStatus::kOkExactFit || status == FitStatus::kOkExactFitCurvesUpward;
}

FitResult fit_exponential_rise(std::span<const Point> points, double start_a,
                               double start_b1) noexcept {
  (void)start_a;  // the search is global: the starting values have no part in it
  (void)start_b1;
  FitResult result;
  result.n = static_cast<int>(points.size());
  if (std::optional<FitStatus> why = unfit_data(points)) {
    result.status = *why;
    return result;
  }

  const ScaledData data = scaled_data(points);
  const XLayout layout = x_layout(data);
  const SearchRange range = search_range(layout);
  if (!representable(range)) {
    result.status = FitStatus::kOutOfRange;
    return result;
  }
  const Profile profile(data, layout);
  Grid grid(profile);
  grid.build(range);
  const Minimum lowest = lowest_minimum(profile, grid);
  if (!std::isfinite(lowest.sse)) {
    result.status = FitStatus::kNotConverged;
    return result;
  }
  if (std::optional<FitStatus> limit = limit_reached(profile, range, lowest.sse)) {
    result.status = *limit;
    return result;
  }

  long double b1 = b1_of(lowest.z);
  long double a = profile.at(static_cast<double>(b1)).a;
  Refined refined = refine(data, profile.sum_of_y_squares(), a, b1, result.iterations);
  if (refined != Refined::kConverged) {
    result.status = refined == Refined::kSingular ? FitStatus::kSingular : FitStatus::kNotConverged;
    return result;
  }
  // On a profile flat to rounding the Newton steps can drift off the bottom the search found;
  // the polish must never end higher than where it started.
  if (linearize(data, a, b1).sse >
      lowest.sse + rounding_tie(lowest.sse, profile.sum_of_y_squares())) {
    b1 = b1_of(lowest.z);
    a = profile.at(static_cast<double>(b1)).a;
  }
  if (!(b1 < b1_of(range.z_hi))) {
    result.status = FitStatus::kNoOptimumB1ToInfinity;
    return result;
  }
  if (!(b1 > b1_of(range.z_lo))) {
    result.status = FitStatus::kNoOptimumB1ToMinusInfinity;
    return result;
  }
  if (b1 == 0) {
    result.status = FitStatus::kNoOptimumB1ToZero;
    return result;
  }

  bool singular = false;
  std::optional<Estimates> est = estimates_at(data, profile, grid, a, b1, result.n, singular);
  if (singular) {
    result.status = FitStatus::kSingular;
    return result;
  }
  if (!est || !all_finite(*est)) {
    result.status = FitStatus::kOutOfRange;
    return result;
  }
  result.status = ok_status(*est);
  result.estimates = est;
  return result;
}

}  // namespace fit
