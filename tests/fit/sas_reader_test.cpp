/*
 * Checks how the text of a SAS program becomes numbered blocks of points, and which message, line
 * and block come back when it does not. Most texts are built by sas_block, spoiled in one place
 * and given to read_sas_program, either as a string or through a ByteSource. A read ends in an
 * error, or in a program whose blocks may come with a cut (the text ends too early) or a stop
 * (other text follows the blocks). The tests on pieces, endless input and trailing text turn that
 * outcome into one string with summary and compare it whole. Expected line numbers are counted
 * from the layout sas_block writes, 15 lines plus the data lines, so a change to that layout
 * shifts them.
 */
#include "fit/input/sas_reader.h"

#include <gtest/gtest.h>

#include <cctype>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fit/input/byte_source.h"
#include "fit/input/leads.h"
#include "fit/input/read_limits.h"
#include "sas_fixture.h"

namespace {

using fit_test::data_line;
using fit_test::data_lines;
using fit_test::sas_block;

// The excluded leads are 25, 32, 39 and 46, so the lead runs ahead of the block number by one more
// after each of them: block 31 is past two and gives lead 33, block 60 is past all four and gives
// 64.
TEST(Leads, BlocksSkipTheFourExcludedLeads) {
  struct Case {
    int block, lead;
  };
  // The pairs sit on both sides of each gap, such as blocks 24 and 25 around lead 25, where an
  // offset wrong by one would show.
  for (Case c : {Case{1, 1}, Case{24, 24}, Case{25, 26}, Case{30, 31}, Case{31, 33}, Case{36, 38},
                 Case{37, 40}, Case{42, 45}, Case{43, 47}, Case{60, 64}}) {
    EXPECT_EQ(fit::lead_of_block(c.block), c.lead) << "block " << c.block;
    EXPECT_EQ(fit::block_of_lead(c.lead), c.block) << "lead " << c.lead;
  }
  // 0 is the answer both for an excluded lead and for a number outside the range, so a caller has
  // one value to test for.
  for (int lead : {25, 32, 39, 46, 0, 65}) EXPECT_EQ(fit::block_of_lead(lead), 0) << lead;
  for (int block : {0, 61}) EXPECT_EQ(fit::lead_of_block(block), 0) << block;
  // Every lead but the excluded four has exactly one block.
  int with_block = 0;
  for (int lead = 1; lead <= fit::kLeadCount; ++lead) {
    int block = fit::block_of_lead(lead);
    if (block == 0) continue;
    ++with_block;
    // The way back must give the same lead. As a block leads back to one lead only, no two leads
    // can share a block, and the count below then shows that no block is left over.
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
  const std::vector<fit::Block>& blocks = result.value().blocks;
  EXPECT_FALSE(result.value().cut);
  ASSERT_EQ(blocks.size(), 3u);

  EXPECT_EQ(blocks[0].number, 1);
  EXPECT_EQ(blocks[0].lead, 1);
  EXPECT_EQ(blocks[0].line, 1);
  EXPECT_EQ(blocks[0].start_a, 50);
  // Exact comparison is meant: the text 0.001 has to convert to the same double as the literal
  // here.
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
  // The ordinal is the place of the block in the file, 3 here, and is independent of the number 60
  // in its title.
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
    // Dropping each CR leaves the same lines ended by LF alone, so the two reads must agree point
    // by point.
    if (c != '\r') lf += c;
  }
  auto a = fit::read_sas_program(crlf);
  auto b = fit::read_sas_program(lf);
  ASSERT_TRUE(a.ok() && b.ok());
  const auto& blocks_a = a.value().blocks;
  const auto& blocks_b = b.value().blocks;
  // An ASSERT, because the loops below index both lists with the bounds of the first.
  ASSERT_EQ(blocks_a.size(), blocks_b.size());
  for (std::size_t i = 0; i < blocks_a.size(); ++i) {
    ASSERT_EQ(blocks_a[i].points.size(), blocks_b[i].points.size());
    for (std::size_t j = 0; j < blocks_a[i].points.size(); ++j) {
      EXPECT_EQ(blocks_a[i].points[j].x, blocks_b[i].points[j].x);
      EXPECT_EQ(blocks_a[i].points[j].y, blocks_b[i].points[j].y);
    }
  }
}

TEST(SasReader, ReadsDecimalsAndOtherParmsLayouts) {
  // The first data line is 14 columns wide and its values cross the 6-column fields, so it can
  // only be read by the blanks between the numbers. The other lines bring an exponent (-2.5e1 is
  // -25), a missing leading digit, a plus sign and a point without decimals.
  std::string text =
      sas_block(5, {"  187.5  12.25", "   -2.5e1 -0.75", "  .5 +3.", "     0     0"},
                "b1=0.002 a=40;") +
      // parms on one line with blanks around '=', a in front, the model without blanks.
      " data d;\n input x y;\n cards;\n 10 1\n 20 2\n 30 3\n ;\n proc nlin;\n"
      " parms a = 7.5   b1 =1e-3;\n model y=a*(1-exp(-b1*x));\n TITLE 'no. 6';\n run;\n";
  auto result = fit::read_sas_program(text);
  ASSERT_TRUE(result.ok()) << fit::describe(result.error());
  const auto& blocks = result.value().blocks;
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
  // The number comes from TITLE 'no. 6', in another case than the title sas_block writes and
  // without its padding.
  EXPECT_EQ(blocks[1].number, 6);
  EXPECT_EQ(blocks[1].start_a, 7.5);
  EXPECT_EQ(blocks[1].start_b1, 0.001);
  EXPECT_EQ(blocks[1].points.size(), 3u);
}

// No line between 'cards;' and ';' is valid and gives an empty list, while a line of two zeros is
// a point and not an end mark.
TEST(SasReader, BlockWithoutDataLinesHasNoPoints) {
  auto result = fit::read_sas_program(sas_block(1, {}) + sas_block(2, {data_line(0, 0)}));
  ASSERT_TRUE(result.ok()) << fit::describe(result.error());
  EXPECT_TRUE(result.value().blocks[0].points.empty());
  EXPECT_EQ(result.value().blocks[1].points.size(), 1u);
}

TEST(SasReader, BlocksComeBackInBlockOrder) {
  auto result = fit::read_sas_program(sas_block(9, {}) + sas_block(3, {}));
  ASSERT_TRUE(result.ok()) << fit::describe(result.error());
  // Blocks are sorted by number, so block 3 comes first although it is second in the file; its
  // ordinal still tells the file position.
  EXPECT_EQ(result.value().blocks[0].number, 3);
  EXPECT_EQ(result.value().blocks[0].ordinal, 2);
  EXPECT_EQ(result.value().blocks[1].number, 9);
}

// Some editors end a file with the end-of-file mark 0x1A; it is not part of the program.
TEST(SasReader, EndOfFileMarkEndsTheText) {
  const std::string file = three_block_file();
  // The third text loses its final CR LF, so the mark directly follows the blanks of the last
  // line, which has no line end of its own.
  for (const std::string& marked :
       {file + "\x1a", file + "\x1a\x1a", file.substr(0, file.size() - 2) + "\x1a"}) {
    auto result = fit::read_sas_program(marked);
    ASSERT_TRUE(result.ok()) << fit::describe(result.error());
    // The dereference in the message is evaluated only when the check fails, and then the cut is
    // there to describe.
    EXPECT_FALSE(result.value().cut) << fit::describe(*result.value().cut);
    EXPECT_EQ(result.value().blocks.size(), 3u);
  }
  // Anywhere else it is a byte like any other: here, in a data line.
  auto inside = fit::read_sas_program(sas_block(1, {"    10\x1a    2"}));
  ASSERT_FALSE(inside.ok());
  EXPECT_NE(inside.error().message.find("expected two numbers"), std::string::npos);
}

// Editors may put a UTF-8 byte order mark at the start of a file; it is not part of the program.
TEST(SasReader, ByteOrderMarkIsReadAsIfAbsent) {
  auto result = fit::read_sas_program("\xEF\xBB\xBF" + three_block_file());
  ASSERT_TRUE(result.ok()) << fit::describe(result.error());
  ASSERT_EQ(result.value().blocks.size(), 3u);
  EXPECT_EQ(result.value().blocks[0].line, 1);
  EXPECT_EQ(result.value().blocks[0].points.size(), 3u);
}

// A ';' inside quotes is text, not the end of the statement: the plot symbol may be ';'.
TEST(SasReader, SemicolonInQuotesDoesNotEndAStatement) {
  std::string block = sas_block(1, data_lines({{187, 12}, {94, 5}, {0, 0}}));
  // Old and new text are both 12 characters long, so only the plot symbol changes.
  block.replace(block.find("plot y*x='a'"), 12, "plot y*x=';'");
  // The second block shows that the reader is back at a statement boundary after the quoted ';'.
  auto result = fit::read_sas_program(block + sas_block(2, {}));
  ASSERT_TRUE(result.ok()) << fit::describe(result.error());
  EXPECT_EQ(result.value().blocks.size(), 2u);
}

// A file cut short inside a block keeps the complete blocks before the cut and says where the
// cut fell.
struct CutCase {
  const char* name;
  std::string text;
  // May be 0: a file cut inside its first block is still a successful read, with no blocks and the
  // cut set.
  std::size_t blocks_kept;
  int line;  // of the cut
  // The place of the unfinished block in the file, or 0 when the text ends before a 'data d;' is
  // complete.
  int block;
  const char* says;
};

TEST(SasReader, CutFileKeepsTheCompleteBlocks) {
  const std::string two = sas_block(1, data_lines({{187, 12}, {94, 5}, {0, 0}})) +
                          sas_block(2, data_lines({{200, 20}, {100, 11}, {0, 0}}));
  const std::string third = sas_block(3, data_lines({{150, 14}, {60, 7}, {0, 0}}));
  // Keeps the third block up to the first occurrence of the piece. If the piece were not found,
  // substr would keep the whole block and the check for a cut below would fail, so a changed
  // fixture cannot pass unnoticed.
  auto cut_at = [&](const std::string& piece) { return two + third.substr(0, third.find(piece)); };
  const CutCase cases[] = {
      {"inside the data", cut_at("    60"), 2, 39, 3, "not ended by a line holding ';'"},
      {"in the middle of a data line", cut_at("     7\r\n"), 2, 41, 3, "expected two numbers"},
      {"inside the plot statement", cut_at("';"), 2, 50, 3, "not ended by ';'"},
      {"before run;", cut_at(" run;"), 2, 52, 3, "'run;' missing"},
      {"after a complete block", two + " data", 2, 37, 0, "not ended by ';'"},
      {"inside the first block", third.substr(0, 60), 0, 3, 1, "not ended by a line holding"},
      {"inside the first word of a block", two + " da", 2, 37, 0, "not ended by ';'"},
  };
  for (const CutCase& c : cases) {
    auto result = fit::read_sas_program(c.text);
    ASSERT_TRUE(result.ok()) << c.name << ": " << fit::describe(result.error());
    const fit::SasProgram& program = result.value();
    EXPECT_EQ(program.blocks.size(), c.blocks_kept) << c.name;
    // An ASSERT, since the checks below dereference the cut.
    ASSERT_TRUE(program.cut.has_value()) << c.name;
    EXPECT_EQ(program.cut->line, c.line) << c.name << ": " << fit::describe(*program.cut);
    EXPECT_EQ(program.cut->block, c.block) << c.name << ": " << fit::describe(*program.cut);
    EXPECT_NE(program.cut->message.find(c.says), std::string::npos)
        << c.name << ": " << fit::describe(*program.cut);
  }
  // A cut data line is never taken for a value: its block is left out whole.
  auto result = fit::read_sas_program(cut_at("     7\r\n"));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().blocks.back().number, 2);
}

struct BadInput {
  const char* name;
  std::string text;
  int line;   // expected line of the error, 0 for none
  // Counts blocks by their place in the file, not by the number in the title: a second block that
  // repeats number 1 expects 2 here, and block number 61 alone in a file expects 1.
  int block;  // expected block, 0 for none
  const char* says;
};

class SasReaderErrors : public testing::TestWithParam<BadInput> {};

// The message is searched for a part only, so the table can leave out the rest of the wording.
// Line and block are checked twice, as fields and as they appear in the described text, where a 0
// is not looked for.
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
    EXPECT_NE(described.find("block " + std::to_string(c.block)), std::string::npos) << described;
  }
}

// The first block of each file below takes 18 lines with three data lines (4 + data + 11); the
// second block's data lines begin at line 22.
const std::string kGoodBlock = sas_block(1, data_lines({{187, 12}, {94, 5}, {0, 0}}));

INSTANTIATE_TEST_SUITE_P(
    Cases, SasReaderErrors,
    testing::Values(
        BadInput{"word in a data line",
                 kGoodBlock + sas_block(2, {data_line(10, 1), "   187   abc", data_line(0, 0)}), 23,
                 2, "data line 2: expected two numbers"},
        BadInput{"three numbers", kGoodBlock + sas_block(2, {"  1  2  3"}), 22, 2,
                 "data line 1: expected two numbers"},
        BadInput{"one number", sas_block(1, {data_line(5, 5), "    94"}), 5, 1,
                 "data line 2: expected two numbers"},
        BadInput{"overflowed x field",
                 kGoodBlock + sas_block(2, {data_line(10, 1), data_line(1234567, 12)}), 23, 2,
                 "too wide for its field (\"******\")"},
        BadInput{"overflowed y field", sas_block(1, {data_line(10, -123456)}), 4, 1, "too wide"},
        BadInput{"number too large",
                 kGoodBlock + sas_block(2, {data_line(10, 1), "   1e309    93", data_line(0, 0)}),
                 23, 2, "data line 2: the number \"1e309\" is out of range"},
        BadInput{"number too small", sas_block(1, {"    10 -1e-999"}), 4, 1,
                 "data line 1: the number \"-1e-999\" is out of range"},
        BadInput{"parms value out of range", sas_block(1, {}, "b1=1e999 a=50;"), 6, 1,
                 "parms statement: the number \"1e999\" is out of range"},
        BadInput{"lines ending in CR alone",
                 [] {
                   // The constant is copied so that its LFs can be removed, which leaves each line
                   // ended by CR alone. The expected error names neither line nor block.
                   std::string text = kGoodBlock;
                   std::erase(text, '\n');
                   return text;
                 }(),
                 0, 0, "the lines end in CR alone"},
        BadInput{"not a SAS program", "ARI 1.0\r\n12 13 14\r\n", 1, 0,
                 "not a SAS program of the shape ari writes"},
        BadInput{"another SAS program", "proc print;\r\n run;\r\n", 1, 0,
                 "not a SAS program of the shape ari writes"},
        BadInput{"empty file", "", 0, 0, "no block found"},
        BadInput{"text after cards; on its line",
                 " data d;\r\n input x y;\r\n cards;     1     2\r\n     3     4\r\n ;\r\n", 3, 1,
                 "text after 'cards;' on the same line"},
        BadInput{"missing title",
                 " data d;\n input x y;\n cards;\n ;\n proc nlin;\n parms b1=0.001 a=50;\n"
                 " model y = a * (1-exp(-b1*x));\n run;\n",
                 8, 1, "without a title"},
        BadInput{"block number out of range", sas_block(61, {}), 13, 1, "outside 1..60"},
        BadInput{"block number twice", kGoodBlock + sas_block(1, {}), 19, 2,
                 "block number 1 appears twice (first in the block at line 1)"},
        // Blocks 5, 3, 5, 3: the first repeat in file order is the third block, number 5.
        BadInput{"first repeat in file order",
                 sas_block(5, {}) + sas_block(3, {}) + sas_block(5, {}) + sas_block(3, {}), 31, 3,
                 "block number 5 appears twice (first in the block at line 1)"},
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
        BadInput{"input of other variables", " data d;\n input t v;\n cards;\n ;\n", 2, 1,
                 "expected 'input x y;'"}),
    [](const testing::TestParamInfo<BadInput>& info) {
      // GoogleTest wants unique test names of letters, digits and underscores, so other characters
      // become '_': "three numbers" gives three_numbers. Two case names that differ only in such
      // characters would clash.
      std::string name;
      for (const char* p = info.param.name; *p != '\0'; ++p) {
        // isalnum is undefined for negative values other than EOF, which a plain char can hold,
        // hence the cast.
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });

// The bytes of a text, at most `piece` at a time.
class TextInPieces final : public fit::ByteSource {
 public:
  // Only a view is kept, so the text must outlive the source. A piece of 0 would look like the end
  // of the bytes at once.
  TextInPieces(std::string_view text, std::size_t piece) : rest_(text), piece_(piece) {}
  std::size_t read(char* data, std::size_t size) override {
    // The smallest of the room offered, the piece and what is left; once nothing is left this
    // gives 0, which marks the end.
    const std::size_t n = std::min({size, piece_, rest_.size()});
    std::memcpy(data, rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
  std::size_t piece_;
};

// `head`, then `piece` again and again without end; counts the bytes it gave.
class EndlessBytes final : public fit::ByteSource {
 public:
  EndlessBytes(std::string head, std::string piece)
      : head_(std::move(head)), piece_(std::move(piece)) {}
  // Fills the whole buffer each time and so never reports an end: a read from this source finishes
  // only if the reader stops by itself.
  std::size_t read(char* data, std::size_t size) override {
    for (std::size_t n = 0; n < size; ++n, ++given_) {
      // The count runs on across calls, so the repetition does not restart with each buffer. With
      // an empty head and the piece "y\n", byte 5 is piece_[1], the line feed. The piece must not
      // be empty, as the remainder would divide by zero.
      data[n] = given_ < head_.size() ? head_[given_]
                                      : piece_[(given_ - head_.size()) % piece_.size()];
    }
    return size;
  }
  // Includes bytes the reader has taken into its buffer but not used, so limits on it need some
  // slack.
  std::size_t given() const { return given_; }

 private:
  std::string head_;
  std::string piece_;
  std::size_t given_ = 0;
};

// What a read gives, in words: the error, or the blocks with their points and where it stopped.
std::string summary(const fit::Expected<fit::SasProgram, fit::ReadError>& result) {
  if (!result.ok()) return "error " + fit::describe(result.error());
  std::string out;
  for (const fit::Block& b : result.value().blocks) {
    out += "block " + std::to_string(b.number) + " at line " + std::to_string(b.line) + ": " +
           std::to_string(b.points.size()) + " points";
    // front and back need at least one point. The y of the last point and the points between are
    // not part of the text, so two reads that differ only there compare equal.
    if (!b.points.empty()) {
      out += " from " + std::to_string(b.points.front().x) + " " +
             std::to_string(b.points.front().y) + " to " + std::to_string(b.points.back().x);
    }
    out += "\n";
  }
  if (result.value().cut) out += "cut " + fit::describe(*result.value().cut) + "\n";
  // Cut and stop each add a line of their own, so a result that has the wrong one of the two does
  // not match.
  if (result.value().stopped) out += "stopped " + fit::describe(*result.value().stopped) + "\n";
  return out;
}

// A file is read line by line as its bytes come: however they are split, the same blocks and the
// same errors.
TEST(SasReader, ReadsTheSameWhateverPiecesTheBytesComeIn) {
  const std::string file = three_block_file();
  std::string lf = file;
  std::erase(lf, '\r');
  std::string cr_alone = file;
  std::erase(cr_alone, '\n');
  const std::string texts[] = {
      file,
      lf,
      "\xEF\xBB\xBF" + file,
      file + "\x1a\x1a",
      file.substr(0, file.size() - 2) + "\x1a",
      file.substr(0, file.find("    94     5") + 8),  // cut inside a data line
      cr_alone,
      file + "notes\r\n",
      "\n\n ARI 1.0\r\n",
  };
  for (const std::string& text : texts) {
    // Reading the text as one string gives the reference, be it blocks, a cut, a stop or an error.
    const std::string whole = summary(fit::read_sas_program(text));
    // Pieces of 1 byte split each CR LF and the three bytes of the byte order mark; 4096 takes
    // each of these texts in one go.
    for (std::size_t piece : {1, 2, 3, 7, 4096}) {
      // A source is used up by reading, so each read needs a new one.
      TextInPieces source(text, piece);
      EXPECT_EQ(summary(fit::read_sas_program(source)), whole)
          << "pieces of " << piece << " bytes of " << text.substr(0, 20);
    }
  }
  // A last line without a line end, longer than the lines before it, read whole or in pieces.
  const std::string unended = "\n\nexported by the instrument, 12 May";
  for (std::size_t piece : {1, 5, 4096}) {
    TextInPieces source(unended, piece);
    EXPECT_EQ(summary(fit::read_sas_program(source)),
              "error line 3: expected 'data d;' to begin a block, found \"exported by the "
              "instrument, 12 May\": not a SAS program of the shape ari writes")
        << "pieces of " << piece;
  }
}

// A line of up to kLineLimit bytes (its CR LF not counted) is read; a longer one stops the
// reading, named by its line.
TEST(SasReader, LinesUpToTheLimitAreRead) {
  // Pads the 12 columns of a normal data line with blanks to the wanted length, so that only the
  // length can be at fault. sas_block adds the CR LF after it.
  auto with_data_line = [](std::size_t length) {
    std::string line = data_line(187, 12);
    line.resize(length, ' ');
    return sas_block(1, {line, data_line(0, 0)});
  };
  auto at_limit = fit::read_sas_program(with_data_line(fit::kLineLimit));
  ASSERT_TRUE(at_limit.ok()) << fit::describe(at_limit.error());
  EXPECT_EQ(at_limit.value().blocks[0].points.size(), 2u);

  auto beyond = fit::read_sas_program(with_data_line(fit::kLineLimit + 1));
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(fit::describe(beyond.error()),
            "line 4, block 1: the line is longer than 8192 bytes (ari writes lines of at most 80)");
}

// A block of kPointLimit points is read; one point more stops the reading.
TEST(SasReader, BlocksUpToThePointLimitAreRead) {
  const std::vector<std::string> most(fit::kPointLimit, data_line(187, 12));
  auto full = fit::read_sas_program(sas_block(1, most));
  ASSERT_TRUE(full.ok()) << fit::describe(full.error());
  EXPECT_EQ(full.value().blocks[0].points.size(), fit::kPointLimit);

  std::vector<std::string> more = most;
  more.push_back(data_line(0, 0));
  auto over = fit::read_sas_program(sas_block(1, more));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(fit::describe(over.error()),
            "line 1000004, block 1: data line 1000001: a block holds at most 1000000 points");
}

// Input without end stops at the first limit it reaches, with the usual message form, having read
// no more than that limit takes.
struct EndlessCase {
  const char* name;
  std::string head;
  std::string piece;
  const char* error;      // the whole error, described
  // An upper bound with room for reading ahead, not the exact count.
  std::size_t most_read;  // bytes
};

TEST(SasReader, EndlessInputStopsAtTheLimitItReaches) {
  const std::string block_start = " data d;\r\n input x y;\r\n cards;\r\n";
  // The bounds follow from the limits: 1000001 data lines of 14 bytes are about 14 million, below
  // 20 MiB. In the open statement each 3-byte line adds "y" and a blank, so 4194304 bytes are
  // reached after about 6.3 million, below 10 MiB. The empty lines need one byte each, just over
  // 100 million, below 200 MiB.
  const EndlessCase cases[] = {
      {"zero bytes", "", std::string(1, '\0'),
       "line 1: the line is longer than 8192 bytes (ari writes lines of at most 80): not a SAS "
       "program of the shape ari writes",
       1 << 20},
      {"one line of digits", "", "1234567890",
       "line 1: the line is longer than 8192 bytes (ari writes lines of at most 80): not a SAS "
       "program of the shape ari writes",
       1 << 20},
      {"lines of y", "", "y\n",
       "line 1: expected 'data d;' to begin a block, found \"y\": not a SAS program of the shape "
       "ari writes",
       1 << 20},
      {"data lines", block_start, "   187    12\r\n",
       "line 1000004, block 1: data line 1000001: a block holds at most 1000000 points",
       std::size_t{20} << 20},
      {"a statement without ';'", block_start + " ;\r\n proc nlin;\r\n title No. 1\r\n", "y\r\n",
       "line 6, block 1: statement \"title No. 1 y y y y y y y y y y y y y y y y y y ...\" is "
       "longer than 4194304 bytes",
       std::size_t{10} << 20},
      {"empty lines", "", "\n",
       "line 100000001: the file has more than 100000000 lines: not a SAS program of the shape ari "
       "writes",
       std::size_t{200} << 20},
  };
  for (const EndlessCase& c : cases) {
    EndlessBytes source(c.head, c.piece);
    auto result = fit::read_sas_program(source);
    EXPECT_EQ(summary(result), std::string("error ") + c.error) << c.name;
    EXPECT_LE(source.given(), c.most_read) << c.name;
  }
}

// A first statement that does not begin with the word "data" cannot begin a block: the reading
// stops at its line (the first that is not blank), which the error shows, whatever follows.
TEST(SasReader, FirstLineThatCannotBeginABlockStopsTheReading) {
  struct Case {
    std::string first;
    int line;
    const char* found;
  };
  // The text shown is the first statement without the blanks around it, up to a ';' outside
  // quotes, so 'a;b' stays whole. "database" has the right first letters but is another word.
  const Case cases[] = {
      {"Restitution results", 1, "Restitution results"},
      {"\r\n   \r\n\tARI 1.0 ", 3, "ARI 1.0"},
      {"\xEF\xBB\xBFx = 1", 1, "x = 1"},
      {"proc print; run;", 1, "proc print"},
      {"title 'a;b' ;", 1, "title 'a;b'"},
      {"database;", 1, "database"},
  };
  for (const Case& c : cases) {
    // Endless 'data d;' lines follow, so the test also shows that a later start of a block does
    // not rescue the file and that the reader does not go on looking for more.
    EndlessBytes source(c.first + "\r\n", " data d;\r\n");
    EXPECT_EQ(summary(fit::read_sas_program(source)),
              "error line " + std::to_string(c.line) +
                  ": expected 'data d;' to begin a block, found \"" + c.found +
                  "\": not a SAS program of the shape ari writes")
        << c.first;
    EXPECT_LE(source.given(), std::size_t{1} << 20) << c.first;
  }
}

// After the last complete block, text that begins no block stops the reading: the blocks before
// it are kept, and where it begins is told. When a block follows it, the file is malformed.
struct AfterCase {
  const char* name;
  std::string after;  // what follows the three blocks (53 lines)
  std::string read;   // the summary of the read
};

TEST(SasReader, TextAfterTheLastBlockStopsTheReading) {
  const std::string file = three_block_file();
  const std::string blocks = summary(fit::read_sas_program(file));
  // Zero bytes are shown as '?', and the long text is shortened to 48 characters and three dots.
  const std::string nul_echo = "\"" + std::string(48, '?') + "...\"";
  // Plain trailing text stops the read at its first line that is not blank, hence 55 after an
  // empty line. A started block that does not finish is a cut instead, and a complete 'data d;'
  // after other text makes the whole read an error. Without a ';' of its own, "hello" runs on into
  // the next line, which is why "hello  data d" is shown as one statement. A word before an
  // overlong line is reported rather than the length of that line.
  const AfterCase cases[] = {
      {"a word", "hello\r\n", blocks + "stopped line 54: text after the last block: \"hello\"\n"},
      {"a word without a line end", "hello",
       blocks + "stopped line 54: text after the last block: \"hello\"\n"},
      {"a statement", "hello;\r\n",
       blocks + "stopped line 54: text after the last block: \"hello\"\n"},
      {"notes over two lines", "\r\nsee lab book\r\n  page 7\r\n",
       blocks + "stopped line 55: text after the last block: \"see lab book   page 7\"\n"},
      {"zero bytes", std::string(4000, '\0'),
       blocks + "stopped line 54: text after the last block: " + nul_echo + "\n"},
      {"zero bytes beyond the line limit", std::string(20000, '\0') + "\r\n",
       blocks + "stopped line 54: the line is longer than 8192 bytes (ari writes lines of at most "
                "80)\n"},
      {"a word, then a line beyond the limit", "hello\r\n" + std::string(20000, 'x'),
       blocks + "stopped line 54: text after the last block: \"hello\"\n"},
      {"a block without end", " data d;\r\n input x y;\r\n cards;\r\n" + data_line(1, 2),
       blocks + "cut line 56, block 4: the data after 'cards;' are not ended by a line holding "
                "';'\n"},
      {"a statement, then a block", "hello;\r\n" + sas_block(4, {}),
       "error line 54: expected 'data d;' to begin a block, found \"hello\""},
      {"a word, then a block", "hello\r\n" + sas_block(4, {}),
       "error line 54: expected 'data d;' to begin a block, found \"hello  data d\""},
      {"statements, then a block on a line of its own", "hello; world\r\n, again;\r\n data d;",
       "error line 54: expected 'data d;' to begin a block, found \"hello\""},
      {"a word, then a block that the file ends inside", "hello\r\n data d",
       blocks + "cut line 54: statement \"hello  data d\" is not ended by ';'\n"},
  };
  for (const AfterCase& c : cases) {
    EXPECT_EQ(summary(fit::read_sas_program(file + c.after)), c.read) << c.name;
  }
}

// The whole text must be one finite decimal number. The C function strtod would take "inf", "nan"
// and "0x10", and the leading part of "12a", so it could not be used here without further checks.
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
