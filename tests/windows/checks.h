// The checks of the Windows test programs: each failed check prints where, what and the values;
// summary() prints "N passed, N failed" and gives the program's exit code.
#pragma once

#include <cstdio>
#include <string>
#include <type_traits>

namespace win32_tests {

inline int g_passed = 0;
inline int g_failed = 0;
inline const char* g_case = "";  // the table row being checked, for the failure message

inline void record(bool ok, const char* what, const std::string& got, const std::string& want,
                   const char* file, int line) {
  if (ok) {
    ++g_passed;
    return;
  }
  ++g_failed;
  std::printf("FAILED %s:%d [%s] %s\n  got:  \"%s\"\n  want: \"%s\"\n", file, line, g_case, what,
              got.c_str(), want.c_str());
}

inline std::string shown(long long value) { return std::to_string(value); }
inline std::string shown(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    char escaped[8];
    if (c >= 32 && c < 127 && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

template <typename A, typename B>
void check_eq(const A& got, const B& want, const char* what, const char* file, int line) {
  if constexpr (std::is_convertible_v<A, std::string>) {
    record(std::string(got) == std::string(want), what, shown(std::string(got)),
           shown(std::string(want)), file, line);
  } else {
    record(got == static_cast<A>(want), what, shown(static_cast<long long>(got)),
           shown(static_cast<long long>(want)), file, line);
  }
}

// 0 when every check passed, 1 otherwise.
inline int summary() {
  std::printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}

}  // namespace win32_tests

#define CHECK_EQ(got, want) win32_tests::check_eq((got), (want), #got, __FILE__, __LINE__)
#define CHECK(condition) \
  win32_tests::record((condition), #condition, "false", "true", __FILE__, __LINE__)
