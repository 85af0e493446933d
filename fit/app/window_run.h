// ari-fit started on its own in a console window that closes when it ends (on Windows from
// Explorer, see platform/launch_mode.h), where nobody can type options and the window would go
// before anything in it could be read.
//
// - No argument (a double-click on the program): the one SAS program (*.sas) of the current
//   folder, the program's own folder, is fitted. With none, or several, the window says so and
//   the exit status is 2, as for a bad command line.
// - One argument that is a file name (a file dropped on the program: its full path): that file is
//   fitted.
// A file is fitted as `ari-fit FILE --csv NAME.csv --svg NAME.svg` fits it, NAME the file's
// path without its extension: the outputs beside it, written whole or not at all, never over
// the input, the same messages and exit status; instead of the table (too wide for the window)
// a summary shows how many blocks have a fit, those without one and where the outputs went.
// - Any other command line (a shortcut's, the Run box's) runs as it would from a shell.
// In every case the window then asks for Enter and the program ends when a line (or the end of
// the input) comes.
#pragma once

#include <cstdio>

namespace fit {

// Returns the exit status; the summary and the question go to `out`, messages to `err`, the
// typed line comes from `in`.
int run_in_own_window(int argc, const char* const* argv, std::FILE* in, std::FILE* out,
                      std::FILE* err) noexcept;

}  // namespace fit
