#include "fit/sas_reader.h"

#include <gtest/gtest.h>

#include <cctype>

#include <string>
#include <vector>

#include "fit/leads.h"
#include "sas_fixture.h"

namespace {

using fit_test::data_line;
using fit_test::data_lines;
using fit_test::sas_block;

TEST(Leads, BlocksSkipTheFourExcludedLeads) {
  struct Case {
    int block, lead;
  };
  for (Case c : {Case{1, 1}, Case{24, 24}, Case{25, 26}, Case{30, 31}, Case{31, 33},
                 Case{36, 38}, Case{37, 40}, Case{42, 45}, Case{43, 47}, Case{60, 64}}) {
    EXPECT_EQ(fit::lead_of_block(c.block), c.lead) << "block " << c.block;
    EXPECT_EQ(fit::block_of_lead(c.lead), c.block) << "lead " << c.lead;
  }
  for (int lead : {25, 32, 39, 46, 0, 65}) EXPECT_EQ(fit::block_of_lead(lead), 0) << lead;
  for (int block : {0, 61}) EXPECT_EQ(fit::lead_of_block(block), 0) << block;
  // Every lead but the excluded four has exactly one block.
  int with_block = 0;
  for (int lead = 1; lead <= fit::kLeadCount; ++lead) {
    int block = fit::block_of_lead(lead);
    if (block == 0) continue;
    ++with_block;
    EXPECT_EQ(fit::lead_of_block(block), lead);
  }
  EXPECT_EQ(with_block, fit::kBlockCount);
}

// Three blocks as ari writes them, the last the block of lead 64.
std::string three_block_file() {
  return sas_block(1, data_lines({{187, 12}, {94, 5}, {0, 0}})) +
         sas_block(2, data_lines({{-15, -3}, {250, 31}, {0, 0}})) +
         sas_block(60, data_lines({{123456, -12345}, {0, 0}}));
}

TEST(SasReader, ReadsBlocksAsAriWritesThem) {
  auto result = fit::read_sas_program(three_block_file());
  ASSERT_TRUE(result.ok()) << fit::describe(result.error());
  const std::vector<fit::Block>& blocks = result.value();
  ASSERT_EQ(blocks.size(), 3u);

  EXPECT_EQ(blocks[0].number, 1);
  EXPECT_EQ(blocks[0].lead, 1);
  EXPECT_EQ(blocks[0].line, 1);
  EXPECT_EQ(blocks[0].start_a, 50);
  EXPECT_EQ(blocks[0].start_b1, 0.001);
  ASSERT_EQ(blocks[0].points.size(), 3u);
  EXPECT_EQ(blocks[0].points[0].x, 187);
  EXPECT_EQ(blocks[0].points[0].y, 12);
  EXPECT_EQ(blocks[0].points[2].x, 0);

  ASSERT_EQ(blocks[1].points.size(), 3u);
  EXPECT_EQ(blocks[1].points[0].x, -15);
  EXPECT_EQ(blocks[1].points[0].y, -3);
  EXPECT_EQ(blocks[1].line, 19);  // 18 lines per block of three data lines

  EXPECT_EQ(blocks[2].number, 60);
  EXPECT_EQ(blocks[2].lead, 64);
  EXPECT_EQ(blocks[2].ordinal, 3);
  // Both fields full: the two values touch.
  ASSERT_EQ(blocks[2].points.size(), 2u);
  EXPECT_EQ(blocks[2].points[0].x, 123456);
  EXPECT_EQ(blocks[2].points[0].y, -12345);
}

TEST(SasReader, LineFeedsAloneReadTheSame) {
  std::string crlf = three_block_file();
  std::string lf;
  for (char c : crlf) {
    if (c != '\r') lf += c;
  }
  auto a = fit::read_sas_program(crlf);
  auto b = fit::read_sas_program(lf);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_EQ(a.value().size(), b.value().size());
  for (std::size_t i = 0; i < a.value().size(); ++i) {
    ASSERT_EQ(a.value()[i].points.size(), b.value()[i].points.size());
    for (std::size_t j = 0; j < a.value()[i].points.size(); ++j) {
      EXPECT_EQ(a.value()[i].points[j].x, b.value()[i].points[j].x);
      EXPECT_EQ(a.value()[i].points[j].y, b.value()[i].points[j].y);
    }
  }
}

TEST(SasReader, ReadsDecimalsAndOtherParmsLayouts) {
  std::string text =
      sas_block(5, {"  187.5  12.25", "   -2.5e1 -0.75", "  .5 +3.", "     0     0"},
                "b1=0.002 a=40;") +
      // parms on one line with blanks around '=', a in front, the model without blanks.
      " data d;\n input x y;\n cards;\n 10 1\n 20 2\n 30 3\n ;\n proc nlin;\n"
      " parms a = 7.5   b1 =1e-3;\n model y=a*(1-exp(-b1*x));\n TITLE 'no. 6';\n run;\n";
  auto result = fit::read_sas_program(text);
  ASSERT_TRUE(result.ok()) << fit::describe(result.error());
  const auto& blocks = result.value();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].start_b1, 0.002);
  EXPECT_EQ(blocks[0].start_a, 40);
  ASSERT_EQ(blocks[0].points.size(), 4u);
  EXPECT_EQ(blocks[0].points[0].x, 187.5);
  EXPECT_EQ(blocks[0].points[0].y, 12.25);
  EXPECT_EQ(blocks[0].points[1].x, -25);
  EXPECT_EQ(blocks[0].points[1].y, -0.75);
  EXPECT_EQ(blocks[0].points[2].x, 0.5);
  EXPECT_EQ(blocks[0].points[2].y, 3);
  EXPECT_EQ(blocks[1].number, 6);
  EXPECT_EQ(blocks[1].start_a, 7.5);
  EXPECT_EQ(blocks[1].start_b1, 0.001);
  EXPECT_EQ(blocks[1].points.size(), 3u);
}

TEST(SasReader, BlockWithoutDataLinesHasNoPoints) {
  auto result = fit::read_sas_program(sas_block(1, {}) + sas_block(2, {data_line(0, 0)}));
  ASSERT_TRUE(result.ok()) << fit::describe(result.error());
  EXPECT_TRUE(result.value()[0].points.empty());
  EXPECT_EQ(result.value()[1].points.size(), 1u);
}

TEST(SasReader, BlocksComeBackInBlockOrder) {
  auto result = fit::read_sas_program(sas_block(9, {}) + sas_block(3, {}));
  ASSERT_TRUE(result.ok()) << fit::describe(result.error());
  EXPECT_EQ(result.value()[0].number, 3);
  EXPECT_EQ(result.value()[0].ordinal, 2);
  EXPECT_EQ(result.value()[1].number, 9);
}

struct BadInput {
  const char* name;
  std::string text;
  int line;   // expected line of the error, 0 for none
  int block;  // expected block, 0 for none
  const char* says;
};

class SasReaderErrors : public testing::TestWithParam<BadInput> {};

TEST_P(SasReaderErrors, NameTheLineAndBlock) {
  const BadInput& c = GetParam();
  auto result = fit::read_sas_program(c.text);
  ASSERT_FALSE(result.ok()) << c.name;
  const fit::ReadError& e = result.error();
  EXPECT_EQ(e.line, c.line) << c.name << ": " << fit::describe(e);
  EXPECT_EQ(e.block, c.block) << c.name << ": " << fit::describe(e);
  EXPECT_NE(e.message.find(c.says), std::string::npos) << c.name << ": " << fit::describe(e);
  std::string described = fit::describe(e);
  if (c.line > 0) {
    EXPECT_NE(described.find("line " + std::to_string(c.line)), std::string::npos) << described;
  }
  if (c.block > 0) {
    EXPECT_NE(described.find("block " + std::to_string(c.block)), std::string::npos)
        << described;
  }
}

// The first block of each file below takes 18 lines with three data lines (4 + data + 11); the
// second block's data lines begin at line 22.
const std::string kGoodBlock = sas_block(1, data_lines({{187, 12}, {94, 5}, {0, 0}}));

INSTANTIATE_TEST_SUITE_P(
    Cases, SasReaderErrors,
    testing::Values(
        BadInput{"word in a data line",
                 kGoodBlock + sas_block(2, {data_line(10, 1), "   187   abc", data_line(0, 0)}),
                 23, 2, "data line 2: expected two numbers"},
        BadInput{"three numbers", kGoodBlock + sas_block(2, {"  1  2  3"}), 22, 2,
                 "data line 1: expected two numbers"},
        BadInput{"one number", sas_block(1, {data_line(5, 5), "    94"}), 5, 1,
                 "data line 2: expected two numbers"},
        BadInput{"overflowed x field",
                 kGoodBlock + sas_block(2, {data_line(10, 1), data_line(1234567, 12)}), 23, 2,
                 "too wide for its field (\"******\")"},
        BadInput{"overflowed y field", sas_block(1, {data_line(10, -123456)}), 4, 1,
                 "too wide"},
        BadInput{"not a SAS program", "ARI 1.0\r\n12 13 14\r\n", 1, 0,
                 "not a SAS program of the shape ari writes"},
        BadInput{"another SAS program", "proc print;\r\n run;\r\n", 1, 0,
                 "not a SAS program of the shape ari writes"},
        BadInput{"empty file", "", 0, 0, "no block found"},
        BadInput{"data not ended by ';'",
                 " data d;\r\n input x y;\r\n cards;\r\n     1     2\r\n", 3, 1,
                 "not ended by a line holding ';'"},
        BadInput{"file ends inside the block",
                 " data d;\r\n input x y;\r\n cards;\r\n ;\r\n proc nlin;\r\n", 5, 1,
                 "missing"},
        BadInput{"statement without ';'", kGoodBlock + " data d\r\n", 19, 0, "not ended by ';'"},
        BadInput{"missing title",
                 " data d;\n input x y;\n cards;\n ;\n proc nlin;\n parms b1=0.001 a=50;\n"
                 " model y = a * (1-exp(-b1*x));\n run;\n",
                 8, 1, "without a title"},
        BadInput{"block number out of range", sas_block(61, {}), 13, 1, "outside 1..60"},
        BadInput{"block number twice", kGoodBlock + sas_block(1, {}), 19, 2, "appears twice"},
        BadInput{"another model",
                 " data d;\n input x y;\n cards;\n ;\n proc nlin;\n parms b1=0.001 a=50;\n"
                 " model y = a * exp(-b1*x);\n title 'No. 1';\n run;\n",
                 7, 1, "expected the model"},
        BadInput{"parms without a", sas_block(1, {}, "b1=0.001;"), 6, 1, "both b1 and a"},
        BadInput{"parms value not a number", sas_block(1, {}, "b1=abc a=50;"), 6, 1,
                 "expected name=number"},
        BadInput{"unknown statement",
                 " data d;\n input x y;\n cards;\n ;\n proc nlin;\n parms b1=0.001 a=50;\n"
                 " model y = a * (1-exp(-b1*x));\n bounds b1>0;\n title 'No. 1';\n run;\n",
                 8, 1, "unexpected statement"},
        BadInput{"input of other variables",
                 " data d;\n input t v;\n cards;\n ;\n", 2, 1, "expected 'input x y;'"}),
    [](const testing::TestParamInfo<BadInput>& info) {
      std::string name;
      for (const char* p = info.param.name; *p != '\0'; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });

TEST(ParseNumber, AcceptsPlainDecimalsOnly) {
  double v = 0;
  EXPECT_TRUE(fit::parse_number("-12.5e-1", v));
  EXPECT_EQ(v, -1.25);
  EXPECT_TRUE(fit::parse_number("+7", v));
  EXPECT_EQ(v, 7);
  for (const char* bad : {"", "-", "inf", "nan", "0x10", "1e999", "1.2.3", "12a", "--1", "."}) {
    EXPECT_FALSE(fit::parse_number(bad, v)) << bad;
  }
}

}  // namespace
