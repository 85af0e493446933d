/*
 * Holds the conversion of decimal text to single precision to known results, mostly bit for bit.
 * Text takes one of two routes: check_shape then to_real32, joined in convert, or
 * parse_plain_real32, which returns where it stopped or nullptr to decline. The corpus goes
 * through both; smaller tables cover exponent forms, declined texts and the classification of
 * shapes.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_data.h"
#include "textio/number.h"

namespace {

using namespace textio::number;

// Converts through the general path; status 59 for a malformed shape.
int convert(const std::string& text, float* out) {
  Shape shape = check_shape(text.data(), text.size());
  if (!shape.valid) return 59;
  return to_real32(text.data(), text.size(), shape, out);
}

// Every line of the public conversion corpus: the correctly rounded single-precision value, or
// status 64 where the value is too large. Both the fast path and the general path must agree.
TEST(RealConversionCorpus, EveryLineRoundsCorrectly) {
  const std::filesystem::path folder = FLOAT_CORPUS_DIR;
  if (!std::filesystem::is_directory(folder)) MISSING_TEST_DATA("float corpus " + folder.string());
  long checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".txt") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      // The text starts at column 31, so a shorter line has none to convert, and substr would
      // throw below 31 characters.
      if (line.size() < 32) continue;
      const std::uint32_t expected = static_cast<std::uint32_t>(
          std::stoul(line.substr(5, 8), nullptr, 16));
      const std::string text = line.substr(31);
      // Masking off the sign lets 7F800000 and FF800000, the two infinities, both count as too
      // large.
      const bool too_large = (expected & 0x7FFFFFFF) == 0x7F800000;
      float value = 0;
      int status = convert(text, &value);
      if (too_large) {
        EXPECT_EQ(status, 64) << text;
      } else {
        ASSERT_EQ(status, 0) << text;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(value), expected) << text;
      }
      float fast = 0;
      const char* stop = parse_plain_real32(text.data(), text.data() + text.size(), &fast);
      // Declining is allowed here, and the line then rests on the general path alone; an accepted
      // line must be consumed to its end.
      if (stop != nullptr) {
        EXPECT_FALSE(too_large) << text;
        EXPECT_EQ(stop, text.data() + text.size()) << text;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(fast), expected) << text;
      }
      ++checked;
    }
  }
  // Without a floor, a folder holding no usable lines would pass.
  EXPECT_GT(checked, 20000);
  std::printf("checked %ld corpus lines\n", checked);
}

// The reader's own exponent forms, which the corpus does not have, against the plain form.
TEST(RealConversion, ReaderExponentFormsMatchThePlainForm) {
  // D or Q stands for e, a sign alone starts an exponent (2-1 is 0.2), and a letter without digits
  // means exponent zero. The last row lies just under half the smallest subnormal, 2^-149.
  const std::pair<const char*, const char*> cases[] = {
      {"1.5D2", "1.5e2"},
      {"1.5d-2", "1.5e-2"},
      {"1.5q2", "1.5e2"},
      {"1.5Q+2", "1.5e+2"},
      {"1.5+3", "1.5e3"},
      {"2-1", "2e-1"},
      {"1.5E", "1.5"},
      {"1.5e", "1.5"},
      {"+7.25", "7.25"},
      {"-1.5-3", "-1.5e-3"},
      {"3.4028234+38", "3.4028234e38"},
      {"1.17549435-38", "1.17549435e-38"},
      {"7.006492321624085354618-46", "7.006492321624085354618e-46"},
  };
  for (const auto& [reader_form, plain] : cases) {
    // Unequal starting values make the comparison fail if neither conversion stores a result.
    float got = -1, want = -2;
    ASSERT_EQ(convert(reader_form, &got), 0) << reader_form;
    ASSERT_EQ(convert(plain, &want), 0) << plain;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want)) << reader_form;
  }
}

TEST(RealConversion, FastPathDeclinesWhatItCannotDecide) {
  const char* declined[] = {"1.5D2", "+1",   "1.5E",  "3*4",   "inf",
                            "-nan",  "1e39", "1e-50", "12abc", ".t."};
  for (const char* text : declined) {
    float value = 0;
    EXPECT_EQ(parse_plain_real32(text, text + std::strlen(text), &value), nullptr) << text;
  }
  const char* accepted = "-12.5e1,";
  float value = 0;
  // The comma at index 7 is inside the range, so the result shows that parsing stops at it.
  EXPECT_EQ(parse_plain_real32(accepted, accepted + 8, &value), accepted + 7);
  EXPECT_EQ(value, -125.0f);
}

TEST(NumberShape, IntegerFormAndExponents) {
  struct Case {
    const char* text;
    bool valid;
    bool integer_form;
  };
  // A sign alone keeps the integer form (1+2); a point or an exponent letter ends it, even without
  // digits after it.
  const Case cases[] = {
      {"12", true, true},      {"-0", true, true},     {"1+2", true, true},
      {"1.", true, false},     {".5", true, false},    {"1e", true, false},
      {"1D-7", true, false},   {"", false, false},     {"+", false, false},
      {"+-1", false, false},   {"1..2", false, false}, {"1e2e3", false, false},
      {"1-2-3", false, false}, {"e1", false, false},   {"1 2", false, false},
      {"1x", false, false},
  };
  for (const Case& c : cases) {
    Shape shape = check_shape(c.text, std::strlen(c.text));
    EXPECT_EQ(shape.valid, c.valid) << c.text;
    EXPECT_EQ(shape.integer_form(), c.integer_form) << c.text;
  }
}

}  // namespace
