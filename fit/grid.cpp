/*
 * Samples the profile's sum of squares along z, where b1 = kBeta * sinh(z). A base grid runs from
 * the low end to the high end, and each step is bisected while the estimated turn across it is too
 * large. Samples are appended in increasing z, which the neighbour lookups rely on.
 */
#include "fit/grid.h"

#include <algorithm>
#include <cmath>

#include "fit/elementary.h"

namespace fit {

namespace {

// Base grid: points per factor 10 of |b1|; the steps are then halved where the curve's shape
// changes fast (kAngleStep).
constexpr int kGridPerDecade = 4;

}  // namespace

void Grid::build(const SearchRange& range) {
  constexpr double kBaseStep = 2.302585092994046 / kGridPerDecade;  // ln(10) / per decade
  // With z_lo = -1 and z_hi = 2 the base step of about 0.576 gives below = 2 and above = 4, so
  // both sides step by 0.5 and k = below lands exactly on z = 0.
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

void Grid::make_precise() {
  for (int k = 0; k < count_; ++k) {
    samples_[k].sse = static_cast<double>(profile_.at_z(samples_[k].z));
  }
  precise_ = true;
}

double Grid::turn_beside(int k) const {
  double turn = 0;
  if (k > 0) turn = std::max(turn, step_turn(samples_[k - 1], samples_[k]));
  if (k + 1 < count_) turn = std::max(turn, step_turn(samples_[k], samples_[k + 1]));
  return turn;
}

double Grid::step_turn(const Sample& l, const Sample& r) {
  return (r.z - l.z) * std::max(l.speed, r.speed);
}

Sample Grid::sample(double z) const {
  const double sinh_z = elementary::sinh(z);
  const double b1 = kBeta * sinh_z;  // b1_of(z)
  Sampled s = profile_.coarse(b1);
  // The factor |coth z| is d ln|b1| / dz; at z = 0 it would divide by zero.
  double speed = z == 0 ? 0 : s.speed * std::fabs(elementary::cosh(z) / sinh_z);
  return {z, b1, s.sse, std::isfinite(speed) ? speed : 0, s.rates, s.log_g2};
}

void Grid::push(const Sample& s) {
  if (count_ < kMaxSamples) samples_[count_++] = s;
}

void Grid::fill_towards(const Sample& right, int depth) {
  const Sample left = samples_[count_ - 1];
  // Holds back slots for the base points still to come, so that subdivision cannot crowd out the
  // range's far end.
  bool room = count_ + base_left_ + 2 * (kMaxSubdivision - depth) + 2 < kMaxSamples;
  if (step_turn(left, right) > kAngleStep && depth < kMaxSubdivision && room) {
    Sample mid = sample(0.5 * (left.z + right.z));
    // The left half goes first: the second call takes the last sample pushed as its left end.
    fill_towards(mid, depth + 1);
    fill_towards(right, depth + 1);
    return;
  }
  push(right);
}

}  // namespace fit
