// The ari-fit command: arguments, reading the SAS program file, fitting, and the outputs.
#pragma once

#include <cstdio>
#include <functional>
#include <span>

#include "fit/block.h"
#include "fit/fit_result.h"

namespace fit {

inline constexpr int kExitOk = 0;
inline constexpr int kExitInputError = 1;  // input unreadable, malformed or damaged; an output or
                                           // standard output not writable
inline constexpr int kExitUsage = 2;       // bad command line

// Runs `ari-fit` with argv[1..argc-1]; the table goes to `out`, messages to `err`. Returns the
// exit status.
int run_cli(int argc, const char* const* argv, std::FILE* out, std::FILE* err) noexcept;

// The blocks of a run and their fits (`fits[i]` belongs to `blocks[i]`), every output written.
struct RunResults {
  std::span<const Block> blocks;
  std::span<const FitResult> fits;
};
using ResultsShown = std::function<int(const RunResults&)>;

// Runs as run_cli above, except where it would print the table: there it hands the results to
// `show` and returns the exit status `show` returns (an empty `show`: prints the table).
int run_cli(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
            const ResultsShown& show) noexcept;

// "1.0.0": the version of the project this program belongs to.
const char* version_string() noexcept;

}  // namespace fit
