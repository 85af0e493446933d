// The profile sum of squares S(b1): a at its best for each b1.
#pragma once

#include "fit/model/scaling.h"
#include "fit/model/search_range.h"
#include "fit/model/turn_rates.h"
#include "fit/numeric/double_double.h"

namespace fit {

// The profile S(b1) = min over a of the sum of squares: for fixed b1 the best a is
// sum(y g) / sum(g^2), g = 1 - exp(-b1 x), and S = sum(y^2) - sum(y g)^2 / sum(g^2). S depends
// on the direction of g only, so g is scaled by exp(-m), m the largest exponent -b1 x, and no
// factor can overflow however large |b1| is. At b1 = 0 the direction of g is that of x.
struct Profiled {
  DoubleDouble sse = kInf;
  DoubleDouble a = 0;  // in the scaled units; 0 at b1 = 0, where it is infinite
};

struct Sampled {
  double sse = kInf;
  double speed = 0;  // how fast the direction of g turns: d angle / d ln|b1|
  RateSpread rates;  // for the proof's bounds between samples
  SquareSum g2;  // sum(g^2), g unscaled; at b1 = 0 its sum is 0
};

class Profile {
 public:
  Profile(const ScaledData& data, const XLayout& layout);

  double sum_of_y_squares() const { return syy_double_; }

  // How far a sum of squares from in_double() may lie from the true one beyond the rounding of
  // the exponentials: a relative (4n + 8) 2^-53 of sum(y^2).
  double double_rounding() const {
    return (4.0 * static_cast<double>(data_.points.size()) + 8) * 0x1p-53 * syy_double_;
  }

  // In double precision, for the grid, which only ranks values, with the turning speed: the
  // angle between g and the data can change no faster than g's direction turns, which is the
  // standard deviation of d ln|g_i| / d ln|b1| = t / (exp(t) - 1), t = b1 x_i, weighted by
  // g_i^2.
  Sampled in_double(double b1) const;
  // The sum of squares alone, as in_double(b1).sse gives it.
  double sse_in_double(double b1) const;

  // How far the computed g_i and exp(-t_i) may lie from the true ones, relatively: (16 |b1|
  // max|x| + 32) units of 2^-53. The exponentials err by at most 0.6 ulp (e^x) and 2.6 ulp
  // (e^x - 1: 3.7 units of 2^-53 relatively), as derived at their code (numeric/elementary.h).
  // Near t = 0 (|t| < 1/2), with t = b1 x_i rounded (1.3 units through e^-t - 1), the scale
  // exp(-m) (1.2 units) and one rounding each of the product and of 1 + (e^-t - 1) (>= 0.6),
  // g lies within 7.2 units and e within 8.5; further out e = exp(-t - m) within 1.2 units plus
  // the rounding of its exponent, at most 3 |b1| max|x| units (t and m each at most |b1| max|x|),
  // and g = exp(-m) - e (t >= 1/2: e <= 0.61 exp(-m), g >= 0.39 exp(-m)) within 6 units plus
  // 4.7 |b1| max|x| units. The constants cover both with room.
  double exponential_rounding(double b1) const;

  // In double-double, for the refinement and the limits.
  Profiled at(double b1) const;

  DoubleDouble at_z(double z) const { return at(b1_of(z)).sse; }

 private:
  // The largest exponent -b1 x over the points, or 0 when none is positive.
  double shift(double b1) const;

  ScaledData data_;
  XLayout layout_;
  DoubleDouble syy_ = 0;
  double syy_double_ = 0;
};

}  // namespace fit
