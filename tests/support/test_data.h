// Test data kept outside the repository, in the folder ARI_TEST_DATA_DIR (a CMake cache
// variable). A developer's clone may lack it: the tests that read it are then skipped. A CI run
// (the environment variable CI set) expects it: there a missing file fails the test, so that the
// run cannot pass while quietly checking less.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace testing_support {

inline bool test_data_required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

}  // namespace testing_support

// Ends the test for missing test data `what` (a string): skipped, or failed in a CI run.
#define MISSING_TEST_DATA(what)                                                        \
  do {                                                                                 \
    const std::string missing_ = (what);                                               \
    if (::testing_support::test_data_required()) {                                     \
      FAIL() << missing_ << " is missing, and this CI run (variable CI set) needs it"; \
    }                                                                                  \
    GTEST_SKIP() << missing_ << " is not present";                                     \
  } while (false)
