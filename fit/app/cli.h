// The ari-fit command: arguments, reading the SAS program file, fitting, and the outputs.
#pragma once

#include <cstdio>
#include <functional>
#include <span>

#include "fit/block.h"
#include "fit/fit_result.h"

namespace fit {

// The exit statuses (docs/ari-fit.md and the manual page say when each is given; a signal that
// ends a run gives the shell's 128 + its number, see platform/output_files.h).
//
// The table, or the text --help or --version asks for, is written: also when some blocks have no
// fit or are warned of, and with --partial for a damaged file that holds a complete block.
inline constexpr int kExitDone = 0;
// The run could not be done: an input cannot be read, is not a SAS program of the shape ari
// writes, or is damaged (with --partial: holds no complete block); --summary of a file none of
// whose blocks has a fit; an output file cannot be written (then no output is replaced);
// standard output cannot be written (the table comes after the outputs are replaced); memory ran
// out; an internal error.
inline constexpr int kExitFailed = 1;
// The command line is refused before anything is read: an unknown option, an option without its
// file name or given twice, no input, an input given twice, several inputs with an output other
// than --long; an output that is an input, or two outputs naming one file that is not a device or
// stream.
inline constexpr int kExitBadCommandLine = 2;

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
