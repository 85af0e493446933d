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

// The global search over z. The grid finds the minimum; what proves it, and what the proof and
// the hull may set aside between the samples, fit/bound/README.md tells. The grid decides:
//
// Where to sample. The base steps (kGridPerDecade per factor 10 of |b1|) are halved while the
// direction of g, at the speed estimated at the step's two samples, could turn by more than
// kAngleStep across the step. theta moves no faster than the direction turns, so between two
// samples theta can fall at most about kAngleStep below the lower of them before it must rise
// again: a basin lower than every sample shows as a local minimum of the samples within that
// angle, which the search refines (lowest_minimum, search.h).
//
// What to leave out. The base samples are taken one in kSparse first (with z = 0 among them),
// the level the profile limits cross is estimated from the lowest of them (at most
// `level_factor` times the minimum), and a sparse step is filled with its base samples, and
// these halved as above, only where ProfileBound::between cannot prove the profile above that
// level over the whole step. Where the profile comes near the level the grid is therefore the
// same as with every base sample; what it leaves out the proof and the hull set aside by the
// same bound.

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

  // A proven lower bound of theta over the step from sample k - 1 to k where the grid left that
  // step's base samples out by it, else 0: the proof sets the step aside by it too, without a
  // pass over the points for the weighted bound far out.
  double floor_before(int k) const { return k > 0 && k < count_ ? floors_[k] : 0; }

 private:
  static double step_turn(const Sample& l, const Sample& r);
  Sample sample(double z) const;
  BoundNode node_of(const Sample& s) const {
    return bound_.node(s.b1, s.angles, s.rates, s.g2);
  }
  // Sample s after the last, with the floor of theta over the step to it (0: none known).
  void push(const Sample& s, double floor = 0);
  // Adds the samples after the last one up to `right`, halving the step while it turns too far
  // and is not clear of the level.
  void fill_towards(const Sample& right, int depth);
  // The bound of theta over the whole step from l to r where it proves the profile above the
  // level there, else 0.
  double clear_of_level(const Sample& l, const Sample& r) const;

  const Profile& profile_;
  const ProfileBound& bound_;
  // While the grid is built: the angle of the level the steps left out must clear (none: every
  // step is examined).
  bool leaving_out_ = false;
  double level_angle_ = 0;
  std::array<Sample, kMaxSamples> samples_;
  std::array<double, kMaxSamples> floors_;  // each set where its sample is pushed
  int count_ = 0;
  int base_left_ = 0;
  bool in_double_double_ = false;
};

}  // namespace fit
