/*
 * Reads a program text made of repeated blocks (data, input, cards, the data lines, proc nlin with
 * its statements, run) into Block records and stops at the first error, which carries its line and
 * block. The text is cut into lines, and Parser walks them with one shared position:
 * next_statement moves it to just behind a ';', while read_data goes by whole lines and leaves it
 * after the line that ends the data. Steps return an empty optional for success and a ReadError
 * otherwise. Once the blocks are read, run() sorts them by number and rejects duplicates;
 * take_blocks comes after that.
 */
#include "fit/sas_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <new>
#include <optional>
#include <utility>

#include "fit/leads.h"

namespace fit {

namespace {

// Counted in bytes of the input, without the quotes and the dots that echo adds.
constexpr std::size_t kEchoLimit = 48;

// Compares characters directly, so the result does not depend on the locale and bytes above 0x7f,
// negative where char is signed, are simply not blanks.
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

// The words are views into `s`, so the text behind it must stay alive and unchanged while they are
// used. An empty or blank text gives no words.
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

// Folds the case of `word` alone; `lower` has to be given in lower case already, or an upper case
// letter in it could not match.
bool equals_lower(std::string_view word, std::string_view lower) {
  if (word.size() != lower.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (to_lower(word[i]) != lower[i]) return false;
  }
  return true;
}

// The words of a statement, lower case, for keyword comparisons.
std::string normalized(std::string_view text) {
  // "INPUT  x\ty" becomes "input x y", so one comparison covers differences in case and in
  // spacing.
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
  // The longest 64-bit value takes 20 characters with its sign, so the conversion has room and its
  // error code can be ignored.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, end);
}

// Returns views into `text` without their line ends, LF or CR LF. An empty line is kept as an
// empty view, so index + 1 remains the line number used in messages.
std::vector<std::string_view> split_lines(std::string_view text) {
  // A trailing end-of-file mark (0x1A) that some editors append is not part of the program.
  while (!text.empty() && text.back() == '\x1a') text.remove_suffix(1);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    std::string_view line = text.substr(start, i - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = i + 1;
  }
  // The last line may lack its LF. A text that does end in LF gets no extra empty line here:
  // "a\nb\n" gives two lines.
  if (start < text.size()) {
    std::string_view line = text.substr(start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// Two integers in fixed 6-column fields with nothing between them, as written when a value fills
// its whole field ("123456-12345").
bool parse_fixed_fields(std::string_view line, Point& p) {
  // Takes exactly two fields of 6 columns: "  1234123456" is x = 1234 and y = 123456. Being one
  // word, such a line can be divided by column only.
  if (line.size() != 12) return false;
  // Accepts blanks around an optional sign and digits, but no decimal point or exponent. A blank
  // between digits fails, as it is not a digit.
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

enum class DataLine { kOk, kOverflow, kMalformed };

// On kMalformed `p` may already hold one value that did parse, so callers must use it only after
// kOk.
DataLine parse_data_line(std::string_view line, Point& p) {
  // Tested first, so that a field filled with asterisks is reported as an overflow and not as a
  // malformed line.
  if (line.find('*') != std::string_view::npos) return DataLine::kOverflow;
  std::vector<std::string_view> words = split_words(line);
  if (words.size() == 2 && parse_number(words[0], p.x) && parse_number(words[1], p.y)) {
    return DataLine::kOk;
  }
  // Only trailing blanks go: leading ones belong to the first 6-column field, and dropping them
  // would shift both fields and spoil the length test.
  std::string_view right_trimmed = line;
  while (!right_trimmed.empty() && is_space(right_trimmed.back())) right_trimmed.remove_suffix(1);
  if (words.size() == 1 && parse_fixed_fields(right_trimmed, p)) return DataLine::kOk;
  return DataLine::kMalformed;
}

struct Statement {
  std::string text;  // line breaks inside the statement read as blanks; without the ';'
  int line = 0;      // line where it starts, 1-based
};

class Parser {
 public:
  explicit Parser(std::vector<std::string_view> lines) : lines_(std::move(lines)) {}

  // Reaching the end of the text is normal here, between blocks; inside a block next_required
  // turns it into an error.
  std::optional<ReadError> run() {
    for (;;) {
      Statement st;
      Got got = next_statement(st);
      if (got == Got::kEnd) break;
      if (got == Got::kUnterminated) return error_;
      if (auto e = read_block(st)) return e;
    }
    if (blocks_.empty()) {
      return ReadError{0, 0,
                       "no block found: not a SAS program of the shape ari writes "
                       "(expected 'data d;' ... 'run;' blocks)"};
    }
    // Sorting brings equal numbers next to each other, so comparing neighbours finds a duplicate.
    // It does not keep the file order of equal numbers, which is why the ordinals decide below
    // which block is the later one: with number 7 in the third and the ninth block, the error is
    // placed at the ninth and names the line of the third.
    std::sort(blocks_.begin(), blocks_.end(),
              [](const Block& a, const Block& b) { return a.number < b.number; });
    for (std::size_t i = 1; i < blocks_.size(); ++i) {
      if (blocks_[i].number == blocks_[i - 1].number) {
        const Block& later =
            blocks_[i].ordinal > blocks_[i - 1].ordinal ? blocks_[i] : blocks_[i - 1];
        const Block& earlier =
            blocks_[i].ordinal > blocks_[i - 1].ordinal ? blocks_[i - 1] : blocks_[i];
        return ReadError{later.line, later.ordinal,
                         "block number " + decimal(later.number) +
                             " appears twice (first in the block at line " +
                             decimal(earlier.line) + ")"};
      }
    }
    return std::nullopt;
  }

  // Moves the blocks out, so call it once, after run() has returned no error.
  std::vector<Block> take_blocks() { return std::move(blocks_); }

 private:
  // With kUnterminated the details are in error_, which the caller passes on.
  enum class Got { kStatement, kEnd, kUnterminated };

  // Reads up to the next ';' outside quotes, across line ends.
  Got next_statement(Statement& st) {
    // Skip blanks and empty lines.
    for (;;) {
      if (line_ >= lines_.size()) return Got::kEnd;
      std::string_view l = lines_[line_];
      while (col_ < l.size() && is_space(l[col_])) ++col_;
      if (col_ < l.size()) break;
      ++line_;
      col_ = 0;
    }
    st.text.clear();
    st.line = static_cast<int>(line_) + 1;
    // Holds the quote character that is open, or 0 outside quotes. Inside quotes a ';' and the
    // other kind of quote are plain text. The state carries over line ends, so a quote left open
    // swallows the rest of the text and is reported as an unterminated statement at the line where
    // that statement began.
    char quote = 0;
    while (line_ < lines_.size()) {
      std::string_view l = lines_[line_];
      while (col_ < l.size()) {
        char c = l[col_++];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
          quote = c;
        } else if (c == ';') {
          // The column is already past the ';', so the next call goes on right behind it and
          // several statements can share a line.
          return Got::kStatement;
        }
        st.text += c;
      }
      st.text += ' ';
      ++line_;
      col_ = 0;
    }
    std::string message = "statement " + echo(trim(st.text)) + " is not ended by ';'";
    // The ordinal is 0 only until a first 'data' statement has been accepted, so this hint is
    // added only when no block has begun.
    if (current_ordinal_ == 0) message += ": not a SAS program of the shape ari writes";
    error_ = ReadError{st.line, block_or_none(), std::move(message)};
    return Got::kUnterminated;
  }

  // Gives 0 between blocks, which describe leaves out of the message, so a stray statement is not
  // blamed on the block before it.
  int block_or_none() const { return in_block_ ? current_ordinal_ : 0; }

  ReadError at(const Statement& st, std::string message) const {
    return ReadError{st.line, block_or_none(), std::move(message)};
  }

  // `matches` is the comparison the caller has already made; the wanted text serves the message
  // only.
  std::optional<ReadError> expect(std::string_view wanted_description, bool matches,
                                   const Statement& st) const {
    if (matches) return std::nullopt;
    return at(st, "expected '" + std::string(wanted_description) + "', found " +
                      echo(trim(st.text)));
  }

  // The statements up to 'proc nlin' must come in a fixed order; those after it may come in any
  // order until 'run;'. The block is stored only at the end, so one that fails part way never
  // reaches blocks_.
  std::optional<ReadError> read_block(const Statement& data_statement) {
    std::vector<std::string_view> words = split_words(data_statement.text);
    if (words.size() != 2 || !equals_lower(words[0], "data")) {
      std::string message = "expected 'data d;' to begin a block, found " +
                            echo(trim(data_statement.text));
      if (current_ordinal_ == 0) message += ": not a SAS program of the shape ari writes";
      return at(data_statement, std::move(message));
    }
    // Counted before the rest is read, so that errors inside the block carry its own ordinal.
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
    // The position is just behind the ';' of 'cards;'. read_data starts on the next line, so text
    // left on this one would be skipped without a word if it were not rejected here.
    if (line_ < lines_.size() && !trim(lines_[line_].substr(col_)).empty()) {
      return ReadError{static_cast<int>(line_) + 1, current_ordinal_,
                       "text after 'cards;' on the same line: the data begin on the next line"};
    }
    if (auto e = read_data(block, st.line)) return e;

    if (auto e = next_required(st, "proc nlin;")) return e;
    std::vector<std::string_view> proc = split_words(st.text);
    // Further words are accepted, so options such as "proc nlin data=d" pass.
    if (auto e = expect("proc nlin;",
                        proc.size() >= 2 && equals_lower(proc[0], "proc") &&
                            equals_lower(proc[1], "nlin"),
                        st)) {
      return e;
    }

    // As the order is free, these flags both catch a repeated statement and show at 'run;' which
    // one is absent.
    bool have_parms = false;
    bool have_model = false;
    bool have_title = false;
    for (;;) {
      if (auto e = next_required(st, "run;")) return e;
      // The words point into st.text, which the next read overwrites, so they are split afresh for
      // each statement. A lone ';' gives no words and ends up as an unexpected statement.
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
                 (equals_lower(keyword, "proc") && w.size() >= 2 &&
                  equals_lower(w[1], "plot"))) {
        // The listing and plot statements do not affect the fit.
      } else {
        return at(st, "unexpected statement " + echo(trim(st.text)) + " before 'run;'");
      }
    }
    // `st` is now the 'run;' statement, so these errors carry its line.
    if (!have_parms) return at(st, "block without a parms statement");
    if (!have_model) return at(st, "block without a model statement");
    if (!have_title) return at(st, "block without a title statement (its block number)");
    blocks_.push_back(std::move(block));
    in_block_ = false;
    return std::nullopt;
  }

  // For places where a block cannot end yet: the end of the text becomes an error at the last
  // line, and `wanted` names what was due.
  std::optional<ReadError> next_required(Statement& st, std::string_view wanted) {
    Got got = next_statement(st);
    if (got == Got::kUnterminated) return error_;
    if (got == Got::kEnd) {
      return ReadError{static_cast<int>(lines_.size()), current_ordinal_,
                       "file ends inside the block: '" + std::string(wanted) + "' missing"};
    }
    return std::nullopt;
  }

  // Goes by lines instead of statements, since data lines have no ';' of their own. Blank lines
  // are skipped, and a block with no data lines is accepted with no points.
  std::optional<ReadError> read_data(Block& block, int cards_line) {
    int data_line = 0;
    for (std::size_t l = line_ + 1; l < lines_.size(); ++l) {
      std::string_view text = trim(lines_[l]);
      // The ';' must stand alone on its line: in "1 2;" the second word is "2;", which is not a
      // number, so that line is malformed.
      if (text == ";") {
        // Hands the position back to next_statement at the start of the following line.
        line_ = l + 1;
        col_ = 0;
        return std::nullopt;
      }
      if (text.empty()) continue;
      ++data_line;
      Point p;
      DataLine kind = parse_data_line(lines_[l], p);
      if (kind == DataLine::kOk) {
        block.points.push_back(p);
        continue;
      }
      std::string message = "data line " + decimal(data_line) + ": ";
      if (kind == DataLine::kOverflow) {
        message += "a value was too wide for its field (\"******\") in " + echo(lines_[l]);
      } else {
        message += "expected two numbers \"x y\", found " + echo(lines_[l]);
      }
      return ReadError{static_cast<int>(l) + 1, current_ordinal_, std::move(message)};
    }
    return ReadError{cards_line, current_ordinal_,
                     "the data after 'cards;' are not ended by a line holding ';'"};
  }

  std::optional<ReadError> read_parms(const Statement& st, Block& block) {
    // "parms b1=0.001 a=50": blanks around '=' are allowed.
    std::string_view body = trim(st.text);
    // Drops the keyword. The caller has matched it as the first word, so index 0 exists.
    body.remove_prefix(std::min(body.size(), split_words(body)[0].size()));
    // Rebuilds the list with the blanks beside '=' removed and other runs of blanks cut to one, so
    // that each name=number is a single word: "b1 = 0.001  a=50" becomes "b1=0.001 a=50".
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
      // `j` is the next character that is not a blank; the loop's own increment then lands on it.
      i = j - 1;
    }
    bool have_a = false;
    bool have_b1 = false;
    for (std::string_view item : split_words(joined)) {
      std::size_t eq = item.find('=');
      double value = 0;
      // Splits at the first '='. In "a=1=2" the rest is "1=2", which parse_number rejects, as it
      // does the empty text after "a=".
      if (eq == std::string_view::npos || !parse_number(item.substr(eq + 1), value)) {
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
        // A second value for a name lands here too, because the tests above require that the name
        // has not been seen yet.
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

  // Compares the spelling, not the mathematics: case and blanks are ignored, but the same formula
  // with its factors swapped is rejected.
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
    // Either kind of quote may open the title and the same kind must close it. For 'No.      7 '
    // the inner text is trimmed to "No.      7", and what follows "No." is trimmed to "7". Without
    // a closing quote the inner text stays empty and the check below fails.
    std::size_t open = text.find_first_of("'\"");
    std::size_t close =
        open == std::string_view::npos ? open : text.find(text[open], open + 1);
    std::string_view inner;
    if (close != std::string_view::npos) inner = trim(text.substr(open + 1, close - open - 1));
    bool ok = inner.size() > 3 && equals_lower(inner.substr(0, 3), "no.");
    std::string_view digits = ok ? trim(inner.substr(3)) : std::string_view();
    // Four digits at most, so the conversion below cannot overflow an int and its result needs no
    // check. Leading zeros are allowed: "0007" is 7.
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
    // Set only after the range check, so lead_of_block is asked about numbers from 1 to
    // kBlockCount only.
    block.number = number;
    block.lead = lead_of_block(number);
    return std::nullopt;
  }

  // Views into the text given to read_sas_program, which must outlive the parser.
  std::vector<std::string_view> lines_;
  std::size_t line_ = 0;  // reading position: line index and column
  std::size_t col_ = 0;
  int current_ordinal_ = 0;  // blocks begun so far
  bool in_block_ = false;    // between a block's 'data' and its 'run'
  std::vector<Block> blocks_;
  // Filled by next_statement when it returns kUnterminated, and meaningful only then.
  ReadError error_;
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

// Writes `value` only on success. A leading '+' is removed first because std::from_chars does not
// accept one.
bool parse_number(std::string_view token, double& value) noexcept {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  std::string_view body = token;
  if (!body.empty() && body.front() == '-') body.remove_prefix(1);
  // Digits or a decimal point first: no "inf", "nan" or hexadecimal forms.
  if (body.empty() || !(is_digit(body.front()) || body.front() == '.')) return false;
  if (body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) return false;
  double v = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v,
                                   std::chars_format::general);
  // The whole token must be used up, so "12abc" fails although it starts with a number; 1e999
  // fails as out of range.
  if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// Since the function is noexcept, running out of memory is turned into an ordinary error without a
// line or block, and callers have one way of failure to handle.
Expected<std::vector<Block>, ReadError> read_sas_program(std::string_view text) noexcept {
  try {
    Parser parser(split_lines(text));
    if (std::optional<ReadError> error = parser.run()) return std::move(*error);
    return parser.take_blocks();
  } catch (const std::bad_alloc&) {
    return ReadError{0, 0, "out of memory"};
  }
}

}  // namespace fit
