// The benchmark run: makes the input files, runs the benchmarks (3 repetitions each, interleaved
// at random, unless the command line says otherwise), then prints the ratios against the
// references with their targets. Exit code 1 when a target is missed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "bench/bench_names.h"

namespace {

using bench::Layout;
using bench::Way;

// The two clocks of a run: the process's CPU time (user and system) and the wall clock.
enum class Clock { kCpu, kWall };

// Shows the median of the repetitions (all runs when there is only one) and keeps every run's
// times per iteration, by benchmark name.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(bool color) : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Iteration) {
        if (run.error_occurred) {
          errors_[name] = run.error_message;
        } else if (run.iterations > 0) {
          const double n = static_cast<double>(run.iterations);
          cpu_[name].push_back(run.cpu_accumulated_time / n);
          wall_[name].push_back(run.real_accumulated_time / n);
        }
        if (run.repetitions <= 1 || run.error_occurred) shown.push_back(run);
      } else if (run.aggregate_name == "median") {
        shown.push_back(run);
      }
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  // The median seconds per iteration, or a negative value when the benchmark did not run cleanly.
  double median(const std::string& name, Clock clock) const {
    const auto& times = clock == Clock::kCpu ? cpu_ : wall_;
    auto it = times.find(name);
    if (it == times.end() || it->second.empty() || errors_.count(name) != 0) return -1;
    std::vector<double> sorted = it->second;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }

 private:
  std::map<std::string, std::vector<double>> cpu_;  // one entry a repetition
  std::map<std::string, std::vector<double>> wall_;
  std::map<std::string, std::string> errors_;
};

struct Row {
  std::string what;
  double cpu;     // the ratio by CPU time, which the target applies to; negative: not measured
  double wall;    // the same ratio by the wall clock, for comparison
  double bound;   // 0: shown without a target
  bool at_least;  // the ratio must be >= bound (else <= bound)
};

class RatioTable {
 public:
  explicit RatioTable(const RatioReporter& runs) : runs_(runs) {}

  // Throughput of `subject` over throughput of `reference`: both do the same work.
  void throughput(const std::string& what, const std::string& subject, const std::string& reference,
                  double at_least) {
    add(what, at_least, true, [&](Clock clock) {
      return quotient(runs_.median(reference, clock), runs_.median(subject, clock));
    });
  }
  // Time of `subject` over time of `reference`, for the same number of values.
  void slowdown(const std::string& what, const std::string& subject, const std::string& reference,
                double at_most) {
    add(what, at_most, false, [&](Clock clock) {
      return quotient(runs_.median(subject, clock), runs_.median(reference, clock));
    });
  }
  // Throughput of the reading alone: each time less the time of opening and closing the same
  // files the same way.
  void reading_alone(const std::string& what, const std::string& subject,
                     const std::string& subject_open, const std::string& reference,
                     const std::string& reference_open) {
    add(what, 0, true, [&](Clock clock) {
      const double times[] = {runs_.median(subject, clock), runs_.median(subject_open, clock),
                              runs_.median(reference, clock), runs_.median(reference_open, clock)};
      for (double t : times) {
        if (t <= 0) return -1.0;
      }
      return quotient(times[2] - times[3], times[0] - times[1]);
    });
  }
  // How far apart the time per value of runs of different sizes lies: slowest over fastest.
  void flatness(const std::string& what, const std::vector<std::pair<std::string, double>>& runs,
                double at_most) {
    add(what, at_most, false, [&](Clock clock) {
      double low = 0, high = 0;
      for (const auto& [name, values] : runs) {
        const double t = runs_.median(name, clock);
        if (t <= 0) return -1.0;
        const double per_value = t / values;
        low = low == 0 ? per_value : std::min(low, per_value);
        high = std::max(high, per_value);
      }
      return high / low;
    });
  }

  // Prints the table; returns the number of targets missed.
  int print() const {
    std::printf(
        "\nRatios: medians of the repetitions, every ratio between two ways of doing the same "
        "work in this run.\nThe target applies to the ratio by CPU time (user + system) of "
        "the process; the wall clock ratio\nis shown beside it (on a busy machine it also "
        "counts other processes' time).\n\n");
    std::printf("%-62s %7s %7s %9s\n", "", "cpu", "wall", "target");
    int missed = 0;
    for (const Row& row : rows_) {
      char target[32] = "";
      if (row.bound > 0) {
        std::snprintf(target, sizeof target, "%s %.2f", row.at_least ? ">=" : "<=", row.bound);
      }
      if (row.cpu < 0) {
        std::printf("%-62s %7s %7s %9s  not measured\n", row.what.c_str(), "-", "-", target);
        continue;
      }
      const char* verdict = "";
      if (row.bound > 0) {
        const bool met = row.at_least ? row.cpu >= row.bound : row.cpu <= row.bound;
        if (!met) ++missed;
        verdict = met ? "met" : "MISSED";
      }
      std::printf("%-62s %7.2f %7.2f %9s  %s\n", row.what.c_str(), row.cpu, row.wall, target,
                  verdict);
    }
    return missed;
  }

 private:
  static double quotient(double a, double b) { return a > 0 && b > 0 ? a / b : -1; }

  template <typename Ratio>
  void add(const std::string& what, double bound, bool at_least, Ratio ratio) {
    rows_.push_back({what, ratio(Clock::kCpu), ratio(Clock::kWall), bound, at_least});
  }

  const RatioReporter& runs_;
  std::vector<Row> rows_;
};

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
  }
  return false;
}

// The fit searches the whole range of b1 of both signs where the local iteration searches
// nothing, and computes with its own exponential and double-double sums (the same bytes on every
// platform) where the local iteration takes the platform's: it may take this many times as long.
constexpr double kFitSlowdown = 27;
// A block whose curve is flat to rounding over its far points may take this many times as long
// as an ordinary block of the same size.
constexpr double kSaturatingSlowdown = 3;

int ratio_report(const RatioReporter& runs) {
  using bench::ari_files_name;
  using bench::output_name;
  using bench::reader_name;
  using bench::scaling_name;
  RatioTable table(runs);
  for (Layout layout : {Layout::kEightALine, Layout::kOneLine, Layout::kOneALine}) {
    const std::string program = reader_name(layout, Way::kProgram);
    const std::string tag = "reader, 2M values, " + bench::layout_name(layout);
    table.throughput(tag + ": ari / from_chars loop", program, reader_name(layout, Way::kFromChars),
                     0.75);
    table.throughput(tag + ": ari / strtof", program, reader_name(layout, Way::kStrtof), 0);
    table.throughput(tag + ": ari / fscanf", program, reader_name(layout, Way::kFscanf), 4.0);
  }
  const std::string files = ari_files_name(Way::kProgram);
  table.throughput("ARI files (100 x 132 values): ari / from_chars loop", files,
                   ari_files_name(Way::kFromChars), 0.75);
  table.throughput("ARI files (100 x 132 values): ari / strtof", files,
                   ari_files_name(Way::kStrtof), 0);
  table.throughput("ARI files (100 x 132 values): ari / fscanf", files,
                   ari_files_name(Way::kFscanf), 4.0);
  // Where the per-file time goes: opening and closing, and the reading that remains.
  const std::string program_open = bench::open_close_name(Way::kProgram);
  const std::string posix_open = bench::open_close_name(Way::kFromChars);
  table.slowdown("  ARI files, open and close alone: time ari / bare POSIX", program_open,
                 posix_open, 0);
  table.reading_alone("  ARI files, reading alone: ari / from_chars loop", files, program_open,
                      ari_files_name(Way::kFromChars), posix_open);
  table.throughput("SAS program (60 blocks x 20 data lines): ari / bare write",
                   output_name(Way::kProgram), output_name(Way::kBareWrite), 0.8);
  std::vector<std::pair<std::string, double>> sizes;
  for (std::size_t count : bench::kScalingCounts) {
    sizes.emplace_back(scaling_name(Layout::kEightALine, count), static_cast<double>(count));
  }
  using bench::fit_name;
  using bench::FitBlocks;
  table.slowdown("fit (60 blocks x 20 points): time ari / local Levenberg-Marquardt",
                 fit_name(FitBlocks::kOrdinary, Way::kProgram),
                 fit_name(FitBlocks::kOrdinary, Way::kLocalFit), kFitSlowdown);
  table.slowdown("  saturating blocks: time ari / local Levenberg-Marquardt",
                 fit_name(FitBlocks::kSaturating, Way::kProgram),
                 fit_name(FitBlocks::kSaturating, Way::kLocalFit), 0);
  table.slowdown("  mixed (12 of 60 saturating): time ari / local Levenberg-Marquardt",
                 fit_name(FitBlocks::kMixed, Way::kProgram),
                 fit_name(FitBlocks::kMixed, Way::kLocalFit), 0);
  table.slowdown("  saturating blocks / ordinary blocks: time ari",
                 fit_name(FitBlocks::kSaturating, Way::kProgram),
                 fit_name(FitBlocks::kOrdinary, Way::kProgram), kSaturatingSlowdown);
  table.flatness("scaling: time per value, slowest / fastest of 1e4..1e7", sizes, 1.2);
  table.slowdown("scaling: time per value, 1e7 on one line / on 8-value lines",
                 scaling_name(Layout::kOneLine, bench::kMostValues),
                 scaling_name(Layout::kEightALine, bench::kMostValues), 1.2);
  return table.print();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=3";
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  if (!has_flag(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions.data());
  if (!has_flag(argc, argv, "--benchmark_enable_random_interleaving")) {
    args.push_back(interleaving.data());
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

  bench::open_workspace();
  bench::register_reader_benchmarks();
  bench::register_output_benchmarks();
  bench::register_fit_benchmarks();
  RatioReporter reporter(::isatty(STDOUT_FILENO) != 0);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const int missed = ratio_report(reporter);
  bench::close_workspace();
  std::printf(missed == 0 ? "\nEvery target measured was met.\n" : "\n%d target(s) missed.\n",
              missed);
  return missed == 0 ? 0 : 1;
}
