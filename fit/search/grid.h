// The samples of the profile over the whole range of z, denser where the curve's shape turns
// fast.
#pragma once

#include <array>

#include "fit/bound/profile_bound.h"
#include "fit/model/profile.h"
#include "fit/model/search_range.h"

namespace fit {

// Between two grid points the direction of the fitted curve (the vector of its values at the
// data's x) may turn by at most this angle, in radians; a grid step where it could turn more is
// halved, down to kMaxSubdivision halvings.
constexpr double kAngleStep = 0.05;
constexpr int kMaxSubdivision = 12;
constexpr int kMaxSamples = 2048;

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
//
// Where the samples are not needed. Away from the minimum the profile often lies far above
// anything that matters: the minimum, and the level the profile limits cross, at most
// `level_factor` times the minimum. Where ProfileBound proves the profile above that level over a
// whole step (ProfileBound::between, from the samples at its ends), the step holds neither the
// minimum nor a crossing, and it is neither halved nor filled: the base samples are taken one in
// kSparse first (with z = 0 among them), the level is estimated from the lowest of them, and a
// sparse step is filled with its base samples, and these halved as above, only where the bound
// cannot set it aside. Everywhere the profile comes near the level the grid is therefore the
// same as with every base sample, and what the grid skips the proof of the minimum and the
// profile limits' hull set aside by the same bound.

struct Sample {
  double z = 0;
  double b1 = 0;  // b1_of(z)
  double sse = kInf;
  double speed = 0;  // d angle / dz
  RateSpread rates;  // for the proof's bounds between samples
  SquareSum g2;
  AngleRange angles;  // theta's bounds, from sse and the rounding of the sums it was taken with
};

class Grid {
 public:
  Grid(const Profile& profile, const ProfileBound& bound) : profile_(profile), bound_(bound) {}

  // Samples [z_lo, z_hi] with z = 0 among the base points, refining steps where the curve's
  // direction turns fast, and leaving out the steps that the bound proves above `level_factor`
  // times the lowest sample.
  void build(const SearchRange& range, double level_factor);

  // Replaces the samples' double-precision sums by extended-precision ones, for fits so close
  // that the rounding of the former hides the profile's shape.
  void take_double_double_sums();
  // Whether the samples hold the extended-precision sums.
  bool in_double_double() const { return in_double_double_; }

  int size() const { return count_; }
  const Sample& operator[](int k) const { return samples_[k]; }
  // Sample k as the bound takes it.
  BoundNode node(int k) const { return node_of(samples_[k]); }

  // The largest turn across the steps on either side of sample k.
  double turn_beside(int k) const;

 private:
  static double step_turn(const Sample& l, const Sample& r);
  Sample sample(double z) const;
  BoundNode node_of(const Sample& s) const {
    return bound_.node(s.b1, s.angles, s.rates, s.g2);
  }
  void push(const Sample& s);
  // Adds the samples after the last one up to `right`, halving the step while it turns too far
  // and is not clear of the level.
  void fill_towards(const Sample& right, int depth);
  // Whether the bound proves the profile above the level over the whole step from l to r.
  bool clear_of_level(const Sample& l, const Sample& r) const;

  const Profile& profile_;
  const ProfileBound& bound_;
  // While the grid is built: the angle of the level the steps left out must clear (none: every
  // step is examined).
  bool leaving_out_ = false;
  double level_angle_ = 0;
  std::array<Sample, kMaxSamples> samples_;
  int count_ = 0;
  int base_left_ = 0;
  bool in_double_double_ = false;
};

}  // namespace fit
