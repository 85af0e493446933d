// How much of a file the SAS program reader takes before it stops: the limits that keep a file
// of any size, endless input included, within bounded memory. ari writes lines of at most 80
// bytes, statements of at most two lines, and real files hold up to 60 blocks of some 120,000
// points; every limit lies far above that.
#pragma once

#include <cstddef>

namespace fit {

// Bytes of one line, its line end (LF or CR LF) not counted.
inline constexpr std::size_t kLineLimit = 8192;

// Lines of one file.
inline constexpr int kLineCountLimit = 100'000'000;

// Bytes of one statement, its lines joined by one blank each (a quote left open in a title takes
// the lines up to the next quote, some 300,000 data lines within this).
inline constexpr std::size_t kStatementLimit = 4 * 1024 * 1024;

// Points (data lines) of one block: 16 MB held.
inline constexpr std::size_t kPointLimit = 1'000'000;

}  // namespace fit
