// The extended-precision samples the proof of the minimum takes, kept for the profile limits'
// hull: it examines the same stretches of b1 against a higher level, and starts from these
// samples where it would otherwise halve the grid's steps again at nearly the same places.
#pragma once

#include <algorithm>
#include <array>

#include "fit/bound/profile_bound.h"
#include "fit/numeric/double_double.h"
#include "fit/search/grid.h"

namespace fit {

struct ProofSample {
  double z = 0;
  DoubleDouble sse = 0;  // as Profile::at_z gives it
  BoundNode node;        // with the extended-precision rounding
};

class ProofSamples {
 public:
  // More than the proof takes on every block tested (a few dozen); beyond it samples are not
  // kept, which costs the hull time and nothing else.
  static constexpr int kCapacity = 256;

  void clear() {
    count_ = 0;
    ++stamp_;
  }
  void add(const ProofSample& s) {
    if (count_ < kCapacity) samples_[count_++] = s;
  }
  // Orders the samples by increasing z, for the hull's walk: in_order(k) is the index of the
  // k-th. The samples themselves stay where they are (each is large).
  void sort() {
    for (int k = 0; k < count_; ++k) order_[k] = k;
    std::sort(order_.begin(), order_.begin() + count_,
              [this](int a, int b) { return samples_[a].z < samples_[b].z; });
  }
  int in_order(int k) const { return order_[k]; }
  int size() const { return count_; }
  const ProofSample& operator[](int k) const { return samples_[k]; }

  // A proven lower bound of the angle theta over grid interval k (from sample k - 1 to k),
  // where the proof set the interval aside whole by one; 0 where it did not.
  void set_interval_floor(int k, double lo) {
    if (k >= 0 && k < kMaxSamples) interval_floors_[k] = {lo, stamp_};
  }
  double interval_floor(int k) const {
    if (k < 0 || k >= kMaxSamples || interval_floors_[k].stamp != stamp_) return 0;
    return interval_floors_[k].lo;
  }

 private:
  std::array<ProofSample, kCapacity> samples_{};
  std::array<int, kCapacity> order_{};
  int count_ = 0;
  struct Floor {
    double lo = 0;
    unsigned stamp = 0;
  };
  std::array<Floor, kMaxSamples> interval_floors_{};
  unsigned stamp_ = 1;
};

}  // namespace fit
