// Generated blocks that are hard for the fit, the same on every platform: for the tests that hold
// the fit to the dense reference (dense_reference.h).
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "fit/block.h"

namespace fit_test {

// Uniform draws from a fixed generator's raw 64-bit values, alike on every platform: what the
// generated blocks below are made of.
class SeededDraws {
 public:
  explicit SeededDraws(unsigned seed) : engine_(seed) {}

 protected:
  double uniform(double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(engine_() >> 11) * 0x1p-53;
  }

 private:
  std::mt19937_64 engine_;
};

// Blocks whose profile has two basins or an optimum near the edge of its basin: curves under
// noise as large as the signal, two rises of very different rates, x in two far clusters, data
// that curve upward. Deterministic: the raw 64-bit draws of a fixed generator.
class BlockMaker : public SeededDraws {
 public:
  using SeededDraws::SeededDraws;

  std::vector<fit::Point> make(int kind) {
    std::vector<fit::Point> points;
    const int n = 3 + static_cast<int>(uniform(0, 18));
    for (int i = 0; i < n; ++i) {
      double x = 0;
      switch (kind) {
        case 2:  // two clusters of x
          x = uniform(0, 1) < 0.5 ? uniform(5, 25) : uniform(250, 400);
          break;
        case 3:
          x = uniform(-100, 300);
          break;
        default:
          x = uniform(-60, 400);
      }
      x = std::round(x);
      double y = 0;
      switch (kind) {
        case 0: {  // noise as large as the signal
          y = -60 * std::expm1(-0.01 * x) + uniform(-30, 30);
          break;
        }
        case 1: {  // two phases
          y = -40 * std::expm1(-0.2 * x) + 30 * std::expm1(-0.003 * x) + uniform(-2, 2);
          break;
        }
        case 2: {
          y = -80 * std::expm1(-0.006 * x) + uniform(-15, 15);
          break;
        }
        default: {  // curving upward
          y = 5 * std::expm1(0.008 * x) + uniform(-4, 4);
        }
      }
      points.push_back({x, std::round(y * 100) / 100});
    }
    points.push_back({0, 0});
    return points;
  }
};

}  // namespace fit_test
