// A fresh channel table on fake platform objects for every test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fakes.h"
#include "textio/channels.h"

namespace testing_support {

class TextioTest : public ::testing::Test {
 protected:
  // Also called inside table-driven tests to start each case afresh.
  void SetUp() override {
    host = FakeConsoleHost{};
    files = MemFileSystem{};
    textio::reset_channel_table_for_tests();
    textio::attach_platform(&files, &host);
  }
  void TearDown() override { textio::reset_channel_table_for_tests(); }

  // Runs `body`, which must end the run; returns the run's exit code, or -999 when it returned.
  template <typename Body>
  int exit_code_of(Body body) {
    try {
      body();
    } catch (const RunEnded& ended) {
      return ended.exit_code;
    }
    return -999;
  }

  // The report box's first line (the report text without its traceback).
  std::string report_line() const {
    if (host.boxes.empty()) return "";
    const std::string& text = host.boxes.back().second;
    return text.substr(0, text.find("\r\n"));
  }

  MemFileSystem files;
  FakeConsoleHost host;
};

}  // namespace testing_support
