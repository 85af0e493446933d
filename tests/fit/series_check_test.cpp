// The warning for a block whose points break the conventions of the series, and where the
// outputs show it.
#include "fit/input/series_check.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fit/fitter.h"
#include "fit/report/report.h"

namespace {

fit::Block block_of(const std::vector<std::pair<double, double>>& xy) {
  fit::Block block;
  block.number = 1;
  block.lead = 1;
  for (const auto& [x, y] : xy) block.points.push_back({x, y});
  return block;
}

// A block's points and the warning they must give ("" for none).
struct WarningCase {
  const char* name;
  std::vector<std::pair<double, double>> points;
  const char* warning;
};

void expect_warnings(std::span<const WarningCase> cases) {
  for (const WarningCase& c : cases) {
    EXPECT_EQ(fit::convention_warning(block_of(c.points)), c.warning) << c.name;
  }
}

TEST(ConventionWarning, PointsFarBelowZeroAreNamedNoiseIsNot) {
  const WarningCase cases[] = {
      // Lead 1 of the example series: CL 1000 to 300, the shortest last.
      {"as the conventions say",
       {{606, 93}, {413, 86}, {226, 73}, {145, 54}, {68, 31}, {0, 0}},
       ""},
      // The shortest CL repeated: noise puts the repeat a few milliseconds below 0.
      {"noise of a repeated CL", {{606, 93}, {413, 86}, {226, 73}, {-4, -2}, {0, 0}}, ""},
      // The largest value is 606: a tenth of it, 60.6, below 0 is still noise; beyond, not.
      {"a tenth below 0", {{606, 93}, {-60.6, -60.6}, {0, 0}}, ""},
      {"beyond a tenth below 0", {{606, 93}, {-60.7, 5}, {0, 0}}, "1 of 3 points below 0"},
      {"y alone far below 0", {{606, 93}, {300, -80}, {0, 0}}, "1 of 3 points below 0"},
      // Typed in the opposite order: CL 300 first, 1000 last.
      {"reversed series",
       {{-606, -93}, {-538, -61}, {-461, -39}, {-380, -19}, {-193, -6}, {0, 0}},
       "5 of 6 points below 0"},
      // The first CL typed "1,000" and read as 1.
      {"mistyped CL",
       {{-392, 93}, {413, 86}, {226, 73}, {145, 54}, {68, 31}, {0, 0}},
       "1 of 6 points below 0"},
      {"all points at 0", {{0, 0}, {0, 0}}, ""},
      {"no points", {}, ""},
  };
  expect_warnings(cases);
}

// The limit is a tenth of the largest |x| or |y| of the block, whichever coordinate holds it and
// whatever its sign; a point exactly on it is not below it. The largest value 640 makes the limit
// exactly -64: the pairs just above and below it pin the share on both sides.
TEST(ConventionWarning, TheLimitIsATenthOfTheLargestValueOfEitherCoordinate) {
  const WarningCase cases[] = {
      // y above x, as where the ARI values span more than the rest values.
      {"x within a tenth of the largest y",
       {{100, 640}, {60, 500}, {30, 300}, {-63.9, 100}, {0, 0}},
       ""},
      {"x beyond a tenth of the largest y",
       {{100, 640}, {60, 500}, {30, 300}, {-64.1, 100}, {0, 0}},
       "1 of 5 points below 0"},
      {"y within a tenth of the largest y", {{100, 640}, {50, -63.9}, {0, 0}}, ""},
      {"y beyond a tenth of the largest y",
       {{100, 640}, {50, -64.1}, {0, 0}},
       "1 of 3 points below 0"},
      {"x within a tenth of the largest x", {{640, 100}, {-63.9, 50}, {0, 0}}, ""},
      {"x beyond a tenth of the largest x",
       {{640, 100}, {-64.1, 50}, {0, 0}},
       "1 of 3 points below 0"},
      {"exactly a tenth below 0", {{640, 100}, {-64, -64}, {0, 0}}, ""},
      // The largest magnitude belongs to a point below 0: it sets the limit and lies beyond it.
      {"the largest value itself below 0",
       {{-640, 10}, {-63.9, 5}, {0, 0}},
       "1 of 3 points below 0"},
      {"the largest y itself below 0", {{10, -640}, {5, -64.1}, {0, 0}}, "2 of 3 points below 0"},
  };
  expect_warnings(cases);
}

// The table and the CSV end each row with the warning: the table's "-" and the CSV's empty field
// where there is none.
TEST(ConventionWarning, LastColumnOfTheTableAndTheCsv) {
  std::vector<fit::Block> blocks = {
      block_of({{606, 93}, {413, 86}, {226, 73}, {145, 54}, {68, 31}, {0, 0}}),
      block_of({{-606, -93}, {-538, -61}, {-461, -39}, {-380, -19}, {-193, -6}, {0, 0}})};
  blocks[1].number = 2;
  blocks[1].lead = 2;
  std::vector<fit::FitResult> fits;
  for (const fit::Block& b : blocks) fits.push_back(fit::fit_exponential_rise(b.points));

  std::optional<std::string> csv = fit::format_csv(blocks, fits);
  ASSERT_TRUE(csv.has_value());
  std::vector<std::string> lines;
  for (std::size_t from = 0, to; (to = csv->find("\r\n", from)) != std::string::npos;
       from = to + 2) {
    lines.push_back(csv->substr(from, to - from));
  }
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(",corr_a_b1,b1_profile_gaps,warning")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(",")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(",5 of 6 points below 0")) << lines[2];

  std::optional<std::string> table = fit::format_table(blocks, fits);
  ASSERT_TRUE(table.has_value());
  const std::size_t first_row = table->find('\n') + 1;
  const std::size_t second_row = table->find('\n', first_row) + 1;
  const std::string header = table->substr(0, first_row - 1);
  const std::string good = table->substr(first_row, second_row - first_row - 1);
  const std::string reversed = table->substr(second_row,
                                             table->find('\n', second_row) - second_row);
  const std::size_t column = header.rfind(" warning") + 1;
  EXPECT_EQ(good.substr(column, good.find_last_not_of(' ') + 1 - column), "-") << good;
  EXPECT_EQ(reversed.substr(column), "5 of 6 points below 0") << reversed;
}

}  // namespace
