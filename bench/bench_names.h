// The benchmarks' names, shared by their registration and the ratio table of the run.
#pragma once

#include <cstddef>
#include <string>

#include "bench/bench_files.h"

namespace bench {

// The ways of doing the same work: the program's own path and the references. The reference of
// record output is one bare write call per record, that of the fit a local Levenberg-Marquardt
// iteration from the SAS program's starting values.
enum class Way { kProgram, kFromChars, kStrtof, kFscanf, kBareWrite, kLocalFit };

inline const char* way_name(Way way) {
  switch (way) {
    case Way::kProgram:
      return "ari";
    case Way::kFromChars:
      return "from_chars";
    case Way::kStrtof:
      return "strtof";
    case Way::kFscanf:
      return "fscanf";
    case Way::kBareWrite:
      return "write";
    case Way::kLocalFit:
      return "levenberg_marquardt";
  }
  return "";
}

inline std::string layout_name(Layout layout) {
  switch (layout) {
    case Layout::kEightALine:
      return "8_a_line";
    case Layout::kOneLine:
      return "one_line";
    case Layout::kOneALine:
      return "one_a_line";
  }
  return "";
}

inline std::string reader_name(Layout layout, Way way) {
  return "reader/2M/" + layout_name(layout) + "/" + way_name(way);
}
inline std::string ari_files_name(Way way) { return std::string("ari_files/") + way_name(way); }
// Opening and closing the same files without reading them: by the program (way kProgram) and by
// bare POSIX calls (any other way).
inline std::string open_close_name(Way way) {
  return std::string("ari_files/open_close/") + (way == Way::kProgram ? "ari" : "posix");
}
inline std::string scaling_name(Layout layout, std::size_t count) {
  return "scaling/" + layout_name(layout) + "/" + std::to_string(count);
}
inline std::string output_name(Way way) { return std::string("sas_output/") + way_name(way); }

// The fit: 60 blocks of 20 points, as one job's SAS program holds them; ordinary blocks, blocks
// whose curve is flat to rounding over the far points (saturating), or a job with both.
constexpr int kFitBlocks = 60;
enum class FitBlocks { kOrdinary, kSaturating, kMixed };
inline std::string fit_name(FitBlocks kind, Way way) {
  const char* folder = kind == FitBlocks::kOrdinary     ? "fit/60x20/"
                       : kind == FitBlocks::kSaturating ? "fit/60x20_saturating/"
                                                        : "fit/60x20_mixed/";
  return folder + std::string(way_name(way));
}

void register_fit_benchmarks();
void register_reader_benchmarks();
void register_output_benchmarks();

}  // namespace bench
