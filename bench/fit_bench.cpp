// The per-block fit of ari-fit against the usual local way of fitting the same model: a
// Levenberg-Marquardt iteration in double precision from the starting values of the SAS
// program's parms statement. The fit searches the whole range of b1 of both signs; the reference
// searches nothing and stops at the nearest optimum, which on these blocks is also the global
// one (checked before timing).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/bench_names.h"
#include "fit/fitter.h"

namespace bench {

namespace {

using fit::Point;

// 60 blocks like those of a job of 19 experiments: x from 300 down to 20 by 20 ms and the final
// (0, 0), y on a restitution curve with a deterministic disturbance of about 2 %. Ordinary blocks
// have b1 from 0.005 to 0.009; saturating ones from 0.1 to 0.2 (b1 max(x) from 30 to 60), which
// leaves the curve flat to rounding over the far points; a mixed job has every fifth block
// saturating.
std::vector<std::vector<Point>> restitution_blocks(FitBlocks kind) {
  std::vector<std::vector<Point>> blocks;
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  auto uniform = [&state](double lo, double hi) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return lo + (hi - lo) * static_cast<double>(state >> 11) * 0x1p-53;
  };
  for (int block = 0; block < kFitBlocks; ++block) {
    const bool saturating = kind == FitBlocks::kSaturating ||
                            (kind == FitBlocks::kMixed && block % 5 == 4);
    double a = uniform(60, 100);
    double b1 = saturating ? uniform(0.1, 0.2) : uniform(0.005, 0.009);
    std::vector<Point> points;
    for (int x = 300; x >= 20; x -= 20) {
      double y = -a * std::expm1(-b1 * x) * (1 + uniform(-0.02, 0.02));
      points.push_back({static_cast<double>(x), std::round(y * 100) / 100});
    }
    points.push_back({0, 0});
    blocks.push_back(points);
  }
  return blocks;
}

struct LocalFit {
  double a = 0, b1 = 0, sse = 0;
  bool converged = false;
};

double sum_of_squares(const std::vector<Point>& points, double a, double b1) {
  double s = 0;
  for (const Point& p : points) {
    double r = p.y + a * std::expm1(-b1 * p.x);
    s += r * r;
  }
  return s;
}

// Levenberg-Marquardt from (a, b1), stopping when a step changes both parameters by less than a
// relative 1e-10.
LocalFit levenberg_marquardt(const std::vector<Point>& points, double a, double b1) {
  constexpr double kStop = 1e-10;
  double lambda = 1e-3;
  double sse = sum_of_squares(points, a, b1);
  for (int iteration = 0; iteration < 200; ++iteration) {
    double j11 = 0, j12 = 0, j22 = 0, g1 = 0, g2 = 0;
    for (const Point& p : points) {
      double e = std::exp(-b1 * p.x);
      double da = 1 - e;
      double db = a * p.x * e;
      double r = p.y - a * da;
      j11 += da * da;
      j12 += da * db;
      j22 += db * db;
      g1 += da * r;
      g2 += db * r;
    }
    for (;;) {
      double m11 = j11 * (1 + lambda), m22 = j22 * (1 + lambda);
      double det = m11 * m22 - j12 * j12;
      double step_a = (m22 * g1 - j12 * g2) / det;
      double step_b = (m11 * g2 - j12 * g1) / det;
      double trial = sum_of_squares(points, a + step_a, b1 + step_b);
      if (trial <= sse) {
        a += step_a;
        b1 += step_b;
        sse = trial;
        lambda = std::max(lambda / 10, 1e-12);
        if (std::fabs(step_a) <= kStop * std::fabs(a) &&
            std::fabs(step_b) <= kStop * std::fabs(b1)) {
          return {a, b1, sse, true};
        }
        break;
      }
      lambda *= 10;
      if (lambda > 1e12) return {a, b1, sse, false};
    }
  }
  return {a, b1, sse, false};
}

void fit_blocks(benchmark::State& state, FitBlocks kind, Way way) {
  const std::vector<std::vector<Point>> blocks = restitution_blocks(kind);
  // Both ways must reach the same optimum, or the comparison means nothing.
  for (const std::vector<Point>& points : blocks) {
    fit::FitResult r = fit::fit_exponential_rise(points);
    LocalFit local = levenberg_marquardt(points, 50, 0.001);
    if (!r.estimates || !local.converged ||
        std::fabs(r.estimates->sse - local.sse) > 1e-9 * local.sse) {
      state.SkipWithError("the two ways do not reach the same optimum");
      return;
    }
  }
  for (auto _ : state) {
    for (const std::vector<Point>& points : blocks) {
      if (way == Way::kProgram) {
        fit::FitResult r = fit::fit_exponential_rise(points);
        benchmark::DoNotOptimize(r);
      } else {
        LocalFit local = levenberg_marquardt(points, 50, 0.001);
        benchmark::DoNotOptimize(local);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(blocks.size()));
}

}  // namespace

void register_fit_benchmarks() {
  for (FitBlocks kind : {FitBlocks::kOrdinary, FitBlocks::kSaturating, FitBlocks::kMixed}) {
    for (Way way : {Way::kProgram, Way::kLocalFit}) {
      benchmark::RegisterBenchmark(fit_name(kind, way).c_str(), fit_blocks, kind, way)
          ->Unit(benchmark::kMicrosecond);
    }
  }
}

}  // namespace bench
