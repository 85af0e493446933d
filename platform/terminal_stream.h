// Whether a C stream shows on a terminal, for what only a person watching needs: a line that a
// program rewrites in place while it works.
//
// Contract, the same on every system:
// - shows_on_terminal(stream) is true when `stream` writes to a terminal (POSIX) or a console
//   window (Windows); false for a file, a pipe, a device such as the null device, and a stream
//   without a descriptor.
#pragma once

#include <cstdio>

namespace platform {

bool shows_on_terminal(std::FILE* stream) noexcept;

}  // namespace platform
