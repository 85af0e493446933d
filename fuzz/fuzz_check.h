// The check of the fuzz targets written since the first five: a failed condition prints the
// target, the condition, a number that tells more and the line, then aborts, so that libFuzzer
// keeps the input. Each target names itself in `kFuzzTarget` before using FUZZ_CHECK.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz_support {

[[noreturn]] inline void fail(const char* target, const char* what, long long detail, int line) {
  std::fprintf(stderr, "%s: %s (%lld), line %d\n", target, what, detail, line);
  std::abort();
}

}  // namespace fuzz_support

#define FUZZ_CHECK(condition, detail)                                                          \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      ::fuzz_support::fail(kFuzzTarget, #condition, static_cast<long long>(detail), __LINE__); \
    }                                                                                          \
  } while (0)
