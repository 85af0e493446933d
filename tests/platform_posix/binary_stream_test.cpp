/*
 * Hands the shared text, a temporary file name and platform::make_stream_binary to a support
 * helper, and expects the text that comes back to equal the text given.
 */
#include "platform/binary_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/binary_stream_case.h"

namespace {

TEST(BinaryStream, WritesTheBytesGiven) {
  const std::string name =
      (std::filesystem::path(testing::TempDir()) / "binary_stream_test.txt").string();
  const std::string written = testing_support::written_through_text_stream(
      name.c_str(), testing_support::kBinaryStreamText, platform::make_stream_binary);
  EXPECT_EQ(written, testing_support::kBinaryStreamText);
}

}  // namespace
