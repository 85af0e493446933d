#include "fit/search/grid.h"

#include <algorithm>
#include <cmath>

#include "fit/numeric/elementary.h"

namespace fit {

namespace {

// Base grid: points per factor 10 of |b1|; the steps are then halved where the curve's shape
// changes fast (kAngleStep).
constexpr int kGridPerDecade = 4;
// One base sample in this many is taken first; the others only in steps not clear of the level.
constexpr int kSparse = 6;
// How far the level a step must clear lies above the largest the profile limits can take: a
// relative kLevelMargin, and kDirectionMargin times the rounding of the direction.
constexpr double kLevelMargin = 1.01;
constexpr double kDirectionMargin = 4;

}  // namespace

void Grid::build(const SearchRange& range, double level_factor) {
  constexpr double kBaseStep = 2.302585092994046 / kGridPerDecade;  // ln(10) / per decade
  const int below = std::max(1, static_cast<int>(std::ceil(-range.z_lo / kBaseStep)));
  const int above = std::max(1, static_cast<int>(std::ceil(range.z_hi / kBaseStep)));
  const int base = below + above + 1;
  auto base_z = [&](int k) {
    return k <= below ? range.z_lo * (below - k) / below : range.z_hi * (k - below) / above;
  };
  auto sparse = [&](int k) { return k % kSparse == 0 || k == below || k == base - 1; };
  count_ = 0;
  base_left_ = base;
  in_double_double_ = false;
  leaving_out_ = false;
  int held = 0;
  for (int k = 0; k < base; ++k) held += sparse(k) ? 1 : 0;
  if (held > kMaxSamples / 2) {
    // So wide a range leaves no room to hold the sparse samples first: every base sample is
    // taken, and every step that turns too far is halved.
    push(sample(range.z_lo));
    for (int k = 1; k < base; ++k) {
      --base_left_;
      fill_towards(sample(base_z(k)), 0);
    }
    return;
  }
  // The sparse samples wait at the end of the storage; the grid grows from the front and never
  // reaches one not yet read, as fill_towards keeps room for every base sample left.
  Sample* const sparse_samples = samples_.data() + (kMaxSamples - held);
  double lowest = kInf;
  for (int k = 0, h = 0; k < base; ++k) {
    if (!sparse(k)) continue;
    sparse_samples[h] = sample(base_z(k));
    lowest = std::min(lowest, sparse_samples[h].sse);
    ++h;
  }
  // The level lies level_factor times above the minimum, itself at most the lowest sample (its
  // computed value within the sums' rounding).
  leaving_out_ = true;
  level_angle_ = bound_.bare_angle_above(
      (lowest + profile_.double_rounding()) * level_factor * kLevelMargin,
      bound_.double_sum_rounding());
  push(sparse_samples[0]);
  int from = 0;  // the base index of the last sparse sample placed
  for (int h = 1; h < held; ++h) {
    int to = from + 1;
    while (!sparse(to)) ++to;
    const Sample right = sparse_samples[h];
    if (const double floor = clear_of_level(samples_[count_ - 1], right); floor > 0) {
      base_left_ -= to - from;
      push(right, floor);
    } else {
      for (int k = from + 1; k <= to; ++k) {
        --base_left_;
        fill_towards(k == to ? right : sample(base_z(k)), 0);
      }
    }
    from = to;
  }
  leaving_out_ = false;
}

double Grid::clear_of_level(const Sample& l, const Sample& r) const {
  if (!leaving_out_ || !std::isfinite(l.sse) || !std::isfinite(r.sse)) return 0;
  // Above the level's angle raised by the rounding of the direction, as the hull takes it, with
  // room to spare.
  const double b_far = std::max(std::fabs(l.b1), std::fabs(r.b1));
  const double level = level_angle_ + kDirectionMargin * bound_.direction_rounding(b_far);
  const BoundNode nl = node_of(l), nr = node_of(r);
  if (const double lo = bound_.between(nl, nr, TurnBound::kFromEnds).lo; lo > level) return lo;
  // So far out that every point but those beside the one that leads has fallen behind it by
  // exp(-600), the rates at the ends lie as far apart as the x (each k_i near -x_i for b1 < 0)
  // while the direction hardly turns: there the weighted bound, a pass over the points, clears
  // the step where the bound from the ends cannot.
  const double nearer = std::min(std::fabs(l.b1), std::fabs(r.b1));
  if (!(l.b1 > 0 || r.b1 < 0) || !bound_.far_out(nearer)) return 0;
  const double lo = bound_.between(nl, nr, TurnBound::kWeighted).lo;
  return lo > level ? lo : 0;
}

void Grid::take_double_double_sums() {
  for (int k = 0; k < count_; ++k) {
    Sample& s = samples_[k];
    s.sse = static_cast<double>(profile_.at_z(s.z));
    s.angles = bound_.sample_angles(s.b1, s.sse, bound_.double_double_sum_rounding(s.sse));
  }
  in_double_double_ = true;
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
  // Beyond the overflow of sinh(z) (search_range.h) d ln|b1| / dz = coth(z) is 1.
  const bool large = !std::isfinite(sinh_z);
  const double b1 = large ? b1_of_large(z) : b1_of_sinh(sinh_z);
  Sampled s = profile_.in_double(b1);
  const double rate = large ? 1 : std::fabs(elementary::cosh(z) / sinh_z);
  double speed = z == 0 ? 0 : s.speed * rate;
  return {z,        b1,       s.sse, std::isfinite(speed) ? speed : 0,
          s.rates,  s.g2,     bound_.sample_angles(b1, s.sse, bound_.double_sum_rounding())};
}

void Grid::push(const Sample& s, double floor) {
  if (count_ < kMaxSamples) {
    floors_[count_] = floor;
    samples_[count_++] = s;
  }
}

void Grid::fill_towards(const Sample& right, int depth) {
  const Sample left = samples_[count_ - 1];
  bool room = count_ + base_left_ + 2 * (kMaxSubdivision - depth) + 2 < kMaxSamples;
  double floor = 0;
  if (step_turn(left, right) > kAngleStep && depth < kMaxSubdivision && room) {
    floor = clear_of_level(left, right);
    if (!(floor > 0)) {
      Sample mid = sample(0.5 * (left.z + right.z));
      fill_towards(mid, depth + 1);
      fill_towards(right, depth + 1);
      return;
    }
  }
  push(right, floor);
}

}  // namespace fit
