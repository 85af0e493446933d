// `ari-fit compare BASE.sas OTHER.sas [--csv OUT.csv] [--svg OUT.svg] [--partial]`: two series of
// one heart, the reference (BASE, before an intervention) and the one compared with it (OTHER),
// compared lead by lead (fit/compare/series_comparison.h).
#pragma once

#include <cstdio>
#include <string_view>

namespace fit {

// The first argument that starts the command; "ari-fit -- compare" fits a file named "compare".
inline constexpr std::string_view kCompareCommand = "compare";

// True when argv[1] is kCompareCommand.
bool is_compare_command(int argc, const char* const* argv) noexcept;

// Runs `ari-fit compare` with argv[2..argc-1] (argv[1] is kCompareCommand); the table goes to
// `out`, messages to `err`. Returns the exit status (cli.h) as the command of one file does: each
// input read, checked and fitted as that command reads one (the same messages, --partial the
// same), every output complete or none, an output that is either input refused. Called by
// run_cli, which turns what it throws into the message and status of the command of one file.
int run_compare(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace fit
