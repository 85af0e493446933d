// Proven bounds of the profile sum of squares S(b1) between the values computed at samples, for
// the global search: what lets the search set an interval of b1 aside without looking inside it.
// Everything here works on the scaled data (x and y in the unit range) and in double precision,
// with the rounding of each step bounded. fit/bound/README.md tells the argument, each bound and
// which file derives it.
#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "fit/block.h"
#include "fit/model/turn_rates.h"

namespace fit {

// What an interval bound needs to know of one sample of b1: the computed angle's bounds and the
// spread of the points' turning rates there.
struct BoundNode {
  double b = 0;
  double theta_lo = 0, theta_hi = 0;  // the true angle lies between
  // The turning rate of point i is k_i = x_i / (exp(b x_i) - 1) = d ln|g_i| / d b1; its spread
  // over the points is what turns the direction. k_i falls with b1, and v_i = k_i - 1/b1 (the same
  // spread, finite at b1 = 0) rises with it. Smallest and largest over the points with x != 0,
  // each widened by its rounding.
  double k_min = 0, k_max = 0;  // not used at b1 = 0
  double v_min = 0, v_max = 0;
  SquareSum g2;  // sum(g_i^2), g unscaled; at b = 0 its sum is 0
  // For the second-order bound, where it applies (taylor.valid): the sums that S and its first
  // two derivatives are made of, and sums of magnitudes that bound how fast they change.
  struct Taylor {
    bool valid = false;
    double v[7] = {}, err[7] = {};
    // For the third derivative: y.g''', g'.g'', g.g''', each with the bound of its rounding.
    double third[3] = {}, third_err[3] = {};
    // What the bound needs of the points whose magnitudes are largest over an interval at
    // this end: those with x > 0 where the node is the left end ([0]), those with x < 0 where it
    // is the right end ([1]). With a = |y|, h0 = |g| and hk = |g^(k)|, each rounded up by its
    // rounding: sums of a hk (k = 1..4), h0 hk (k = 1..4), h1 hk (k = 1..4) and h2 h2.
    struct Magnitudes {
      double y_h[4] = {}, g_h[4] = {}, h1_h[4] = {}, h2_h2 = 0;
    } magnitudes[2];
    // What the bound takes from this end alone, from the enclosures of its sums: the slope dS/db
    // (its lower and upper bound), the least curvature d2S/db2, and the floor of S here.
    double slope_lo = 0, slope_hi = 0, curvature_lo = 0, floor = 0;
  } taylor;
};

// The bound of the direction's turn between two samples: from the spread of the rates at the
// two ends alone, or also (the lower of the two) with the points weighted by their share of
// sum(g^2), which costs a pass over the points with four exponentials each.
enum class TurnBound { kFromEnds, kWeighted };

// Bounds of theta over an interval, or a limit's side.
struct AngleRange {
  double lo = 0, hi = 0;
};

class ProfileBound {
 public:
  // `points` with x multiplied by sx and y by sy are the scaled data; `sum_y2` is sum(y^2) of the
  // scaled y as computed (within a relative (n + 2) eps of the true sum).
  ProfileBound(std::span<const Point> points, double sx, double sy, double sum_y2) noexcept;

  // The nodes (profile_bound.cpp).
  //
  // A sample at b with the sum of squares `sse` as computed, whose error is at most
  // `sum_rounding` times sum(y^2) beyond the rounding of the exponentials (which this adds).
  BoundNode node(double b, double sse, double sum_rounding) const noexcept;
  // The same from a sample whose pass gathered the rates and sum(g^2) (unscaled) already.
  BoundNode node(double b, double sse, double sum_rounding, const RateSpread& rates,
                 const SquareSum& g2) const noexcept;
  // The same with the sample's angles (theta_lo, theta_hi) known: what sample_angles gave.
  BoundNode node(double b, const AngleRange& angles, const RateSpread& rates,
                 const SquareSum& g2) const noexcept;

  // The roundings (profile_bound.cpp).
  //
  // The relative rounding of a sum of squares computed over the points in a precision whose unit
  // roundoff is `unit`: (4n + 8) unit.
  double sum_rounding(double unit) const noexcept;
  // The rounding of the profile's sums, as sum_rounding gives it, in double precision
  // (Profile::in_double) and in double-double (Profile::at, then rounded to double for the
  // comparisons) of a sum of squares `sse` (profile_bound.cpp).
  double double_sum_rounding() const noexcept { return sum_rounding(0x1p-53); }
  double double_double_sum_rounding(double sse) const noexcept;
  // How far the computed direction of g at b may lie from the true one, in radians.
  double direction_rounding(double b) const noexcept;

  // The angles of a sample (sample_angles.cpp).
  //
  // The angles of a sample, as a node holds them.
  AngleRange sample_angles(double b, double sse, double sum_rounding) const noexcept;
  // The angle of a computed sum of squares, rounded down or up by its rounding.
  double angle_below(double sse, double sum_rounding, double b) const noexcept;
  double angle_above(double sse, double sum_rounding, double b) const noexcept;
  // The same before the rounding of the direction at b is taken off or added: for a value
  // compared at many b, whose arc sine is then taken once. angle_below(sse, r, b) is
  // lowered(bare_angle_below(sse, r), b), angle_above(sse, r, b) raised(bare_angle_above(sse, r), b).
  double bare_angle_below(double sse, double sum_rounding) const noexcept;
  double bare_angle_above(double sse, double sum_rounding) const noexcept;
  // A bare angle less or plus the rounding of the direction at b, within [0, pi/2].
  double lowered(double bare_angle, double b) const noexcept;
  double raised(double bare_angle, double b) const noexcept;
  // sum(y^2) sin^2(theta), rounded down: S where theta is a lower bound of the angle.
  double sse_below(double theta) const noexcept;

  // The first-order bounds (turn_bound.cpp).
  //
  // How far theta can lie from its values at the two samples anywhere between them: the range
  // of theta over [l.b, r.b] (l.b < r.b, both of one sign or one of them 0), from the bound of
  // the direction's turn that `turn` names.
  AngleRange between(const BoundNode& l, const BoundNode& r, TurnBound turn) const noexcept;
  // The range of theta over the whole tail beyond `end` (towards b1 -> +infinity for end.b > 0,
  // -infinity for end.b < 0), from the distance of the direction to its limit.
  AngleRange beyond(const BoundNode& end) const noexcept;
  // Whether at |b| every exponent b x of a point spans 600 or more: the points far behind the
  // one that leads have weights below exp(-1200) there.
  bool far_out(double b) const noexcept { return std::fabs(b) * largest_x_ >= kFarOut; }

  // The second-order bound (second_order.cpp).
  //
  // A lower bound of S over [l.b, r.b] from the second-order Taylor expansion about either end,
  // with the second derivative bounded over the whole interval (interval arithmetic, and the
  // curvature at the ends carried across by a bound of the third derivative): where the profile
  // is convex this proves a basin's bottom, where the turn bound cannot. -infinity where it does
  // not apply (an end at b1 = 0, or exponentials beyond kTaylorReach).
  double taylor_floor(const BoundNode& l, const BoundNode& r) const noexcept;
  bool within_taylor_reach(const BoundNode& l, const BoundNode& r) const noexcept;
  // The same bound in the tails' coordinates (g scaled by the exponential that leads towards
  // b1 -> +-infinity), from sums it takes in a pass over the points at each end: where no sum
  // of g unscaled can be taken (beyond kTaylorReach, or across it), and within it where an
  // exponent grows, whose unscaled sums lose to rounding what S differs by near the limit.
  // -infinity where the ends are of two signs or one is 0, or where the coordinates are those
  // of taylor_floor (within reach, no exponent growing).
  double tail_floor(const BoundNode& l, const BoundNode& r) const noexcept;
  // The same bound in the coordinates near b1 = 0 (g / b1, whose direction at 0 is that of x),
  // from sums it takes in a pass over the points at each end: where every |b1 x| is at most
  // kNearZeroReach, the ends of either sign or 0, and where g's own sums vanish with b1.
  // -infinity beyond kNearZeroReach.
  double near_zero_floor(const BoundNode& l, const BoundNode& r) const noexcept;

 private:
  // The largest angle between two lines.
  static constexpr double kHalfPi = 1.5707963267948966;
  // The exponents |b x| up to which the second-order bound evaluates g unscaled.
  static constexpr double kTaylorReach = 30;
  static constexpr double kFarOut = 600;
  // The exponents |b x| up to which the second-order bound near b1 = 0 takes its series.
  static constexpr double kNearZeroReach = 0.25;

  // The node's theta_lo and theta_hi from a computed sum of squares: theta_lo as angle_below
  // gives it, theta_hi as angle_above or, for small angles, from the same arc sine
  // (sample_angles.cpp).
  void angles(BoundNode& node, double sse, double sum_rounding) const noexcept;

  // The node's rates and sum(g^2) from a pass over the points, where the second-order pass does
  // not give them (turn_bound.cpp).
  void add_rates(BoundNode& node) const noexcept;
  double turn(const BoundNode& l, const BoundNode& r, TurnBound which) const noexcept;
  double weighted_turn(const BoundNode& l, const BoundNode& r) const noexcept;

  // The node's Taylor part, its rates and sum(g^2), from one pass over the points
  // (second_order.cpp).
  void add_taylor(BoundNode& node) const noexcept;
  // The Taylor part of a node at b != 0 in the tails' coordinates, with b in units of `scale`
  // (a power of two, 1 <= scale <= |b|) and x in its inverse (second_order.cpp).
  BoundNode::Taylor tail_taylor(const BoundNode& node, double scale) const noexcept;
  // tail_taylor, or what it gave for the same node and scale among the last few asked for:
  // tail_floor asks for both ends of a piece, and the ends of a piece's halves are its own and
  // the sample between them.
  const BoundNode::Taylor& kept_tail_taylor(const BoundNode& node, double scale) const noexcept;
  // The Taylor part of a node within kNearZeroReach in the coordinates near 0.
  BoundNode::Taylor near_zero_taylor(const BoundNode& node) const noexcept;
  // What both Taylor parts end with: the slope, curvature and floor at the node from its sums.
  void finish_taylor(BoundNode::Taylor& t, const BoundNode& node) const noexcept;
  // S at the end from below, from its theta_lo.
  double floor_from(const BoundNode& end) const noexcept;

  std::span<const Point> points_;
  double sx_ = 1, sy_ = 1;
  double sum_y2_ = 0;
  double largest_x_ = 0;
  int n_ = 0;
  // The limits b1 -> +-infinity: how many points lead there, and the rate at which the others
  // fall behind (the smallest exponent gap, per unit of |b1|).
  int lead_count_plus_ = 0, lead_count_minus_ = 0;
  double lead_gap_plus_ = 0, lead_gap_minus_ = 0;
  // The x whose exponent -b1 x grows fastest for b1 > 0 (the most negative, or 0 where no x is
  // negative) and for b1 < 0 (the largest, or 0): the tails' coordinates scale g by its
  // exponential.
  double scale_x_plus_ = 0, scale_x_minus_ = 0;
  // The x with the largest rate k for b1 > 0 (the smallest x) and for b1 < 0 (the largest),
  // and how many points share it.
  double lead_x_plus_ = 0, lead_x_minus_ = 0;
  int same_x_plus_ = 0, same_x_minus_ = 0;
  // The last tails' Taylor parts taken, by what tail_taylor reads of the node (its b and its
  // theta_lo) and the scale; replaced oldest first.
  struct KeptTailTaylor {
    bool held = false;
    double b = 0, theta_lo = 0, scale = 0;
    BoundNode::Taylor taylor;
  };
  static constexpr int kKeptTailTaylors = 4;
  mutable std::array<KeptTailTaylor, kKeptTailTaylors> kept_tail_{};
  mutable int next_kept_tail_ = 0;
};

}  // namespace fit
