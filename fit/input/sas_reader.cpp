#include "fit/input/sas_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <new>
#include <optional>
#include <utility>

#include "fit/input/leads.h"
#include "fit/input/line_reader.h"
#include "fit/input/read_limits.h"

namespace fit {

namespace {

constexpr std::size_t kEchoLimit = 48;

// What a number's text holds.
enum class NumberText { kNumber, kOutOfRange, kNotANumber };

// The text of a number, and what it says of a value out of range.
constexpr const char* kOutOfRangeNote =
    "out of range (the sizes read are about 4.9e-324 to 1.8e308, and 0)";

// Reads one number (the form parse_number describes); kOutOfRange for one of that form whose
// value is too large or too small for a double.
NumberText read_number(std::string_view token, double& value) noexcept;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

bool equals_lower(std::string_view word, std::string_view lower) {
  if (word.size() != lower.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (to_lower(word[i]) != lower[i]) return false;
  }
  return true;
}

// The words of a statement, lower case, for keyword comparisons.
std::string normalized(std::string_view text) {
  std::string out;
  for (std::string_view w : split_words(text)) {
    if (!out.empty()) out += ' ';
    for (char c : w) out += to_lower(c);
  }
  return out;
}

// A piece of the input shown in a message: printable ASCII only, cut to a readable length.
std::string echo(std::string_view s) {
  std::string out = "\"";
  std::size_t shown = std::min(s.size(), kEchoLimit);
  for (std::size_t i = 0; i < shown; ++i) {
    char c = s[i];
    out += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  if (shown < s.size()) out += "...";
  out += '"';
  return out;
}

std::string decimal(long long v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, end);
}

// Two integers in fixed 6-column fields with nothing between them, as written when a value fills
// its whole field ("123456-12345").
bool parse_fixed_fields(std::string_view line, Point& p) {
  if (line.size() != 12) return false;
  auto field = [](std::string_view f, double& v) {
    f = trim(f);
    if (f.empty()) return false;
    std::size_t digits_from = (f.front() == '-' || f.front() == '+') ? 1 : 0;
    if (digits_from == f.size()) return false;
    for (std::size_t i = digits_from; i < f.size(); ++i) {
      if (!is_digit(f[i])) return false;
    }
    return parse_number(f, v);
  };
  return field(line.substr(0, 6), p.x) && field(line.substr(6, 6), p.y);
}

enum class DataLine { kOk, kOverflow, kOutOfRange, kMalformed };

// Reads a data line into `p`; for a number out of range, `culprit` is its text.
DataLine parse_data_line(std::string_view line, Point& p, std::string_view& culprit) {
  if (line.find('*') != std::string_view::npos) return DataLine::kOverflow;
  std::vector<std::string_view> words = split_words(line);
  if (words.size() == 2) {
    NumberText x = read_number(words[0], p.x);
    NumberText y = read_number(words[1], p.y);
    if (x == NumberText::kNumber && y == NumberText::kNumber) return DataLine::kOk;
    if (x != NumberText::kNotANumber && y != NumberText::kNotANumber) {
      culprit = x == NumberText::kOutOfRange ? words[0] : words[1];
      return DataLine::kOutOfRange;
    }
  }
  std::string_view right_trimmed = line;
  while (!right_trimmed.empty() && is_space(right_trimmed.back())) right_trimmed.remove_suffix(1);
  if (words.size() == 1 && parse_fixed_fields(right_trimmed, p)) return DataLine::kOk;
  return DataLine::kMalformed;
}

struct Statement {
  std::string text;  // line breaks inside the statement read as blanks; without the ';'
  int line = 0;      // line where it starts, 1-based
};

// What a statement is read as.
enum class Reading {
  kProgram,  // a statement of the program: the reading stops at one longer than kStatementLimit
  kText,     // text that is no part of the program: what lies beyond the limit is not kept, and a
             // line in it that begins with the word "data" is noted (a block may begin there)
};

// Follows the quotes of a statement's text, `quote` the one open (0 for none): true when `c` is
// the ';' that ends the statement.
bool ends_statement(char c, char& quote) {
  if (quote != 0) {
    if (c == quote) quote = 0;
    return false;
  }
  if (c == '\'' || c == '"') quote = c;
  return c == ';';
}

// The first word of a statement that begins on `text`: up to a blank or a ';'.
std::string_view first_word(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && !is_space(text[n]) && text[n] != ';') ++n;
  return text.substr(0, n);
}

bool begins_block(std::string_view word) { return equals_lower(word, "data"); }

// The start of a statement that begins a block, as a file cut short inside it may end: "d",
// "da", "dat".
bool cut_block_start(const Statement& st) {
  std::string_view word = trim(st.text);
  std::string_view data = "data";
  return word.size() < data.size() && equals_lower(word, data.substr(0, word.size()));
}

class Parser {
 public:
  explicit Parser(LineReader& lines) : lines_(lines) {}

  std::optional<ReadError> run() {
    if (lines_.stop() == LineReader::Stop::kCarriageReturnsAlone) {
      return ReadError{0, 0,
                       "the lines end in CR alone (as old Mac OS text files do): ari-fit reads "
                       "lines that end in LF or CR LF"};
    }
    std::optional<ReadError> error = read_blocks();
    if (stopped_) return error;
    if (!limit_) limit_ = limit_of_lines();
    if (!limit_) return error;
    // The reading stopped at a limit: the end of the file that the parser met there is not one.
    if (blocks_.empty()) return limit_;
    stopped_ = std::move(limit_);
    return std::nullopt;
  }

  // The complete blocks read, in increasing block number.
  std::vector<Block> take_blocks() {
    std::sort(blocks_.begin(), blocks_.end(),
              [](const Block& a, const Block& b) { return a.number < b.number; });
    return std::move(blocks_);
  }

  // Where the reading stopped after the complete blocks, if it did.
  std::optional<ReadError> take_stopped() { return std::move(stopped_); }

 private:
  enum class Got { kStatement, kEnd, kUnterminated, kTooLong };

  std::optional<ReadError> read_blocks() {
    for (;;) {
      if (!skip_blanks()) break;
      if (!begins_block(first_word(rest_of_line()))) {
        if (current_ordinal_ == 0) return not_a_block_start(first_line_statement());
        return read_text_after_blocks();
      }
      Statement st;
      Got got = next_statement(st, Reading::kProgram);
      if (got == Got::kUnterminated) return error_;
      if (got == Got::kTooLong) return limit_;
      if (auto e = read_block(st)) return e;
    }
    if (blocks_.empty()) {
      return ReadError{0, 0,
                       "no block found: not a SAS program of the shape ari writes "
                       "(expected 'data d;' ... 'run;' blocks)"};
    }
    return std::nullopt;
  }

  std::string_view rest_of_line() const {
    std::string_view l = lines_.line();
    return l.substr(std::min(col_, l.size()));
  }

  // Moves past blanks and empty lines to the next statement; false at the end.
  bool skip_blanks() {
    for (;;) {
      if (lines_.at_end()) return false;
      std::string_view l = lines_.line();
      while (col_ < l.size() && is_space(l[col_])) ++col_;
      if (col_ < l.size()) return true;
      lines_.next();
      col_ = 0;
    }
  }

  // The first statement of a file that does not begin a block, taken on its own line only: the
  // reading ends with it.
  Statement first_line_statement() {
    Statement st;
    st.line = lines_.number();
    char quote = 0;
    for (char c : rest_of_line()) {
      if (ends_statement(c, quote)) break;
      st.text += c;
    }
    return st;
  }

  // Reads up to the next ';' outside quotes, across line ends.
  Got next_statement(Statement& st, Reading reading) {
    if (!skip_blanks()) return Got::kEnd;
    st.text.clear();
    st.line = lines_.number();
    char quote = 0;
    while (!lines_.at_end()) {
      std::string_view l = lines_.line();
      while (col_ < l.size()) {
        char c = l[col_++];
        if (ends_statement(c, quote)) return Got::kStatement;
        if (!keep(st, c, reading)) return Got::kTooLong;
      }
      if (!keep(st, ' ', reading)) return Got::kTooLong;
      lines_.next();
      col_ = 0;
      if (reading == Reading::kText && begins_block(first_word(trim(lines_.line())))) {
        block_line_seen_ = true;
      }
    }
    std::string message = "statement " + echo(trim(st.text)) + " is not ended by ';'";
    if (current_ordinal_ == 0) message += ": not a SAS program of the shape ari writes";
    error_ = ReadError{st.line, block_or_none(), std::move(message)};
    // After the first block has begun, a statement that the end of the file cuts off.
    error_.cut_short = current_ordinal_ > 0;
    return Got::kUnterminated;
  }

  // Adds `c` to the statement's text; false when that makes a statement too long to be read.
  bool keep(Statement& st, char c, Reading reading) {
    if (st.text.size() < kStatementLimit) {
      st.text += c;
      return true;
    }
    if (reading == Reading::kText) return true;
    std::string message = "statement " + echo(trim(st.text)) + " is longer than " +
                          decimal(static_cast<long long>(kStatementLimit)) + " bytes";
    if (current_ordinal_ == 0) message += ": not a SAS program of the shape ari writes";
    limit_ = at(st, std::move(message));
    return false;
  }

  // After the last complete block, a statement that begins no block: unless a block follows it
  // (then it is an error in the file, or a cut where the file ends inside it), it is text after
  // the last block, and the reading stops there. The end of the file inside the first word of a
  // block is a cut.
  std::optional<ReadError> read_text_after_blocks() {
    block_line_seen_ = false;
    Statement text;
    Got got = next_statement(text, Reading::kText);
    bool block_follows = false;
    if (got == Got::kStatement) {
      Statement skipped;
      while (!block_line_seen_ && skip_blanks()) {
        block_follows = begins_block(first_word(rest_of_line()));
        if (block_follows || next_statement(skipped, Reading::kText) != Got::kStatement) break;
      }
    }
    block_follows = block_follows || block_line_seen_;
    if (got == Got::kUnterminated && (block_follows || cut_block_start(text))) return error_;
    if (block_follows) return not_a_block_start(text);
    stopped_ = ReadError{text.line, 0, "text after the last block: " + echo(trim(text.text))};
    return std::nullopt;
  }

  // The limit of fit/input/read_limits.h that stopped the lines, if one did.
  std::optional<ReadError> limit_of_lines() const {
    std::string message;
    switch (lines_.stop()) {
      case LineReader::Stop::kLineTooLong:
        message = "the line is longer than " + decimal(static_cast<long long>(kLineLimit)) +
                  " bytes (ari writes lines of at most 80)";
        break;
      case LineReader::Stop::kTooManyLines:
        message = "the file has more than " + decimal(kLineCountLimit) + " lines";
        break;
      default:
        return std::nullopt;
    }
    if (current_ordinal_ == 0) message += ": not a SAS program of the shape ari writes";
    return ReadError{lines_.number(), block_or_none(), std::move(message)};
  }

  int block_or_none() const { return in_block_ ? current_ordinal_ : 0; }

  ReadError at(const Statement& st, std::string message) const {
    return ReadError{st.line, block_or_none(), std::move(message)};
  }

  std::optional<ReadError> expect(std::string_view wanted_description, bool matches,
                                  const Statement& st) const {
    if (matches) return std::nullopt;
    return at(st,
              "expected '" + std::string(wanted_description) + "', found " + echo(trim(st.text)));
  }

  ReadError not_a_block_start(const Statement& st) const {
    std::string message = "expected 'data d;' to begin a block, found " + echo(trim(st.text));
    if (current_ordinal_ == 0) message += ": not a SAS program of the shape ari writes";
    return at(st, std::move(message));
  }

  std::optional<ReadError> read_block(const Statement& data_statement) {
    std::vector<std::string_view> words = split_words(data_statement.text);
    if (words.size() != 2 || !equals_lower(words[0], "data")) {
      return not_a_block_start(data_statement);
    }
    ++current_ordinal_;
    in_block_ = true;
    Block block;
    block.ordinal = current_ordinal_;
    block.line = data_statement.line;

    Statement st;
    if (auto e = next_required(st, "input x y;")) return e;
    if (auto e = expect("input x y;", normalized(st.text) == "input x y", st)) return e;

    if (auto e = next_required(st, "cards;")) return e;
    std::string cards = normalized(st.text);
    if (auto e = expect("cards;", cards == "cards" || cards == "datalines", st)) return e;
    if (!trim(lines_.line().substr(std::min(col_, lines_.line().size()))).empty()) {
      return ReadError{lines_.number(), current_ordinal_,
                       "text after 'cards;' on the same line: the data begin on the next line"};
    }
    if (auto e = read_data(block, st.line)) return e;

    if (auto e = next_required(st, "proc nlin;")) return e;
    std::vector<std::string_view> proc = split_words(st.text);
    if (auto e = expect("proc nlin;",
                        proc.size() >= 2 && equals_lower(proc[0], "proc") &&
                            equals_lower(proc[1], "nlin"),
                        st)) {
      return e;
    }

    bool have_parms = false;
    bool have_model = false;
    bool have_title = false;
    for (;;) {
      if (auto e = next_required(st, "run;")) return e;
      std::vector<std::string_view> w = split_words(st.text);
      std::string_view keyword = w.empty() ? std::string_view() : w[0];
      if (equals_lower(keyword, "run") && w.size() == 1) break;
      if (equals_lower(keyword, "parms") || equals_lower(keyword, "parameters")) {
        if (have_parms) return at(st, "second parms statement in the block");
        if (auto e = read_parms(st, block)) return e;
        have_parms = true;
      } else if (equals_lower(keyword, "model")) {
        if (have_model) return at(st, "second model statement in the block");
        if (auto e = check_model(st)) return e;
        have_model = true;
      } else if (equals_lower(keyword, "title")) {
        if (have_title) return at(st, "second title statement in the block");
        if (auto e = read_title(st, block)) return e;
        have_title = true;
      } else if (equals_lower(keyword, "output") || equals_lower(keyword, "plot") ||
                 (equals_lower(keyword, "proc") && w.size() >= 2 && equals_lower(w[1], "plot"))) {
        // The listing and plot statements do not affect the fit.
      } else {
        return at(st, "unexpected statement " + echo(trim(st.text)) + " before 'run;'");
      }
    }
    if (!have_parms) return at(st, "block without a parms statement");
    if (!have_model) return at(st, "block without a model statement");
    if (!have_title) return at(st, "block without a title statement (its block number)");
    int& first_line = first_line_of_number_[static_cast<std::size_t>(block.number)];
    if (first_line != 0) {
      return ReadError{block.line, block.ordinal,
                       "block number " + decimal(block.number) +
                           " appears twice (first in the block at line " + decimal(first_line) +
                           ")"};
    }
    first_line = block.line;
    blocks_.push_back(std::move(block));
    in_block_ = false;
    return std::nullopt;
  }

  std::optional<ReadError> next_required(Statement& st, std::string_view wanted) {
    Got got = next_statement(st, Reading::kProgram);
    if (got == Got::kUnterminated) return error_;
    if (got == Got::kTooLong) return limit_;
    if (got == Got::kEnd) {
      ReadError cut{lines_.number() - 1, current_ordinal_,
                    "file ends inside the block: '" + std::string(wanted) + "' missing"};
      cut.cut_short = true;
      return cut;
    }
    return std::nullopt;
  }

  std::optional<ReadError> read_data(Block& block, int cards_line) {
    int data_line = 0;
    for (lines_.next(); !lines_.at_end(); lines_.next()) {
      std::string_view line = lines_.line();
      std::string_view text = trim(line);
      if (text == ";") {
        lines_.next();
        col_ = 0;
        block.points.shrink_to_fit();  // the points are held until the outputs are written
        return std::nullopt;
      }
      if (text.empty()) continue;
      ++data_line;
      Point p;
      std::string_view culprit;
      DataLine kind = parse_data_line(line, p, culprit);
      if (kind == DataLine::kOk) {
        if (block.points.size() == kPointLimit) {
          limit_ = ReadError{lines_.number(), current_ordinal_,
                             "data line " + decimal(data_line) + ": a block holds at most " +
                                 decimal(static_cast<long long>(kPointLimit)) + " points"};
          return limit_;
        }
        block.points.push_back(p);
        continue;
      }
      std::string message = "data line " + decimal(data_line) + ": ";
      if (kind == DataLine::kOverflow) {
        message += "a value was too wide for its field (\"******\") in " + echo(line);
      } else if (kind == DataLine::kOutOfRange) {
        message += "the number " + echo(culprit) + " is " + kOutOfRangeNote;
      } else {
        message += "expected two numbers \"x y\", found " + echo(line);
      }
      ReadError error{lines_.number(), current_ordinal_, std::move(message)};
      error.cut_short = lines_.last_line_unended();
      return error;
    }
    ReadError cut{cards_line, current_ordinal_,
                  "the data after 'cards;' are not ended by a line holding ';'"};
    cut.cut_short = true;
    return cut;
  }

  std::optional<ReadError> read_parms(const Statement& st, Block& block) {
    // "parms b1=0.001 a=50": blanks around '=' are allowed.
    std::string_view body = trim(st.text);
    body.remove_prefix(std::min(body.size(), split_words(body)[0].size()));
    std::string joined;
    for (std::size_t i = 0; i < body.size(); ++i) {
      char c = body[i];
      if (!is_space(c)) {
        joined += c;
        continue;
      }
      std::size_t j = i;
      while (j < body.size() && is_space(body[j])) ++j;
      bool next_is_eq = j < body.size() && body[j] == '=';
      bool prev_is_eq = !joined.empty() && joined.back() == '=';
      if (!next_is_eq && !prev_is_eq && !joined.empty() && j < body.size()) joined += ' ';
      i = j - 1;
    }
    bool have_a = false;
    bool have_b1 = false;
    for (std::string_view item : split_words(joined)) {
      std::size_t eq = item.find('=');
      double value = 0;
      NumberText number = eq == std::string_view::npos ? NumberText::kNotANumber
                                                       : read_number(item.substr(eq + 1), value);
      if (number == NumberText::kOutOfRange) {
        return at(st, "parms statement: the number " + echo(item.substr(eq + 1)) + " is " +
                          kOutOfRangeNote);
      }
      if (number != NumberText::kNumber) {
        return at(st, "parms statement: expected name=number, found " + echo(item));
      }
      std::string_view name = item.substr(0, eq);
      if (equals_lower(name, "a") && !have_a) {
        block.start_a = value;
        have_a = true;
      } else if (equals_lower(name, "b1") && !have_b1) {
        block.start_b1 = value;
        have_b1 = true;
      } else {
        return at(st, "parms statement: unexpected or repeated parameter " + echo(name) +
                          " (expected b1 and a)");
      }
    }
    if (!have_a || !have_b1) {
      return at(st, "parms statement: starting values for both b1 and a are needed, found " +
                        echo(trim(st.text)));
    }
    return std::nullopt;
  }

  std::optional<ReadError> check_model(const Statement& st) const {
    std::string compact;
    for (char c : st.text) {
      if (!is_space(c)) compact += to_lower(c);
    }
    if (compact == "modely=a*(1-exp(-b1*x))") return std::nullopt;
    return at(st, "expected the model 'y = a * (1-exp(-b1*x))', found " + echo(trim(st.text)));
  }

  std::optional<ReadError> read_title(const Statement& st, Block& block) const {
    // title 'No.      7 '
    std::string_view text = trim(st.text);
    std::size_t open = text.find_first_of("'\"");
    std::size_t close = open == std::string_view::npos ? open : text.find(text[open], open + 1);
    std::string_view inner;
    if (close != std::string_view::npos) inner = trim(text.substr(open + 1, close - open - 1));
    bool ok = inner.size() > 3 && equals_lower(inner.substr(0, 3), "no.");
    std::string_view digits = ok ? trim(inner.substr(3)) : std::string_view();
    ok = ok && !digits.empty() && digits.size() <= 4 &&
         std::all_of(digits.begin(), digits.end(), is_digit);
    if (!ok) {
      return at(st, "expected the block number as title 'No. N', found " + echo(text));
    }
    int number = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (number < 1 || number > kBlockCount) {
      return at(st, "block number " + decimal(number) + " in the title is outside 1.." +
                        decimal(kBlockCount));
    }
    block.number = number;
    block.lead = lead_of_block(number);
    return std::nullopt;
  }

  LineReader& lines_;        // reading position: the current line
  std::size_t col_ = 0;      // and the column in it
  int current_ordinal_ = 0;  // blocks begun so far
  bool in_block_ = false;    // between a block's 'data' and its 'run'
  std::vector<Block> blocks_;
  std::array<int, kBlockCount + 1> first_line_of_number_{};  // line of the block of each number
  ReadError error_;
  bool block_line_seen_ = false;      // in text read as Reading::kText
  std::optional<ReadError> limit_;    // the limit the reading stopped at
  std::optional<ReadError> stopped_;  // where the reading stopped after the complete blocks
};

}  // namespace

std::string describe(const ReadError& error) {
  std::string out;
  if (error.line > 0) out += "line " + decimal(error.line);
  if (error.block > 0) {
    if (!out.empty()) out += ", ";
    out += "block " + decimal(error.block);
  }
  if (!out.empty()) out += ": ";
  out += error.message;
  return out;
}

namespace {

NumberText read_number(std::string_view token, double& value) noexcept {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  std::string_view body = token;
  if (!body.empty() && body.front() == '-') body.remove_prefix(1);
  // Digits or a decimal point first: no "inf", "nan" or hexadecimal forms.
  if (body.empty() || !(is_digit(body.front()) || body.front() == '.')) {
    return NumberText::kNotANumber;
  }
  if (body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    return NumberText::kNotANumber;
  }
  double v = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v,
                                   std::chars_format::general);
  if (end != token.data() + token.size()) return NumberText::kNotANumber;
  if (ec == std::errc::result_out_of_range) return NumberText::kOutOfRange;
  if (ec != std::errc() || !std::isfinite(v)) return NumberText::kNotANumber;
  value = v;
  return NumberText::kNumber;
}

}  // namespace

bool parse_number(std::string_view token, double& value) noexcept {
  return read_number(token, value) == NumberText::kNumber;
}

Expected<SasProgram, ReadError> read_sas_program(ByteSource& source) noexcept {
  try {
    LineReader lines(source);
    Parser parser(lines);
    std::optional<ReadError> error = parser.run();
    if (error && !error->cut_short) return std::move(*error);
    SasProgram program;
    program.blocks = parser.take_blocks();
    program.cut = std::move(error);
    program.stopped = parser.take_stopped();
    return program;
  } catch (const std::bad_alloc&) {
    return ReadError{0, 0, "out of memory"};
  }
}

Expected<SasProgram, ReadError> read_sas_program(std::string_view text) noexcept {
  TextBytes bytes(text);
  return read_sas_program(bytes);
}

}  // namespace fit
