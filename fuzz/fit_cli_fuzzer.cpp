// ari-fit's command line and outputs: run_cli with arguments from the input, in a folder of the
// target's own holding the input file in.sas and an empty folder sub.
//
// Input: the first line is the command line, words between blanks (or zero bytes); the rest is the
// bytes of in.sas. A first word "compare" stays the command's name. Every other word that can name
// a file is a name in the folder: a word that does not begin with '-', the value of an output
// option given with '=' and every word after "--" get the folder's name before them, and a ".."
// step becomes "__", so that nothing outside the folder is ever read or written; "-" stays "-":
// standard input, which the run reads from in.sas, or standard output, which the target catches.
// Inputs whose file holds more than kMostFittedBlocks blocks to fit or a block of more than
// kMostPoints points are passed over, so that each run stays short.
//
// Checks, against the usage's rules and what the folder holds: the exit status is 2 exactly for a
// bad command line (an unknown option, a file name missing or given as an option, an option given
// twice, no input, an input given twice ("-" twice too), several inputs with an output other than
// --long, an output that reaches an input, two outputs one file ("-" is none)); for `compare` its
// own rules (--csv and --svg only, no --version, exactly two inputs, not "-" for both), with the
// message and the advice to try its --help; --help and --version print and write nothing;
// otherwise 0 exactly when every input reads as a whole file (or, with --partial, a damaged one
// with a complete block), with --summary a block has a fit, and every output can be made, and 1
// with a message otherwise. The input is never changed. After the run the folder holds in.sas, sub
// and, only after status 0, the outputs named: no new file is left behind; standard output holds,
// only after status 0, the outputs named "-" in the order they are written. Status 0 prints the
// table (a header and one row per block, with the partial mark first where there is one; for
// several inputs each after "# FILE" with the mark, a blank line between); the CSV has CR LF line
// ends, the header of its 25 columns and one row per block whose lead, block and n are the
// block's, every number finite and read back whole, and the block's warning; the points a row per
// point with its block's lead and number; the summary a row per figure, `a` over every block with
// a fit; the long table four rows per input and block, the input as given, the block's lead and
// number, the figures in order; the page is well-formed without a non-finite number. Of
// `compare`, the table, the CSV's CR LF lines and the page.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fit/app/cli.h"
#include "fit/fit_result.h"
#include "fit/fitter.h"
#include "fit/input/block_coverage.h"
#include "fit/input/sas_reader.h"
#include "fit/input/series_check.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/page_check.h"
#include "fuzz/private_folder.h"

namespace {

constexpr char kFuzzTarget[] = "fit command line fuzzer";

// The fit of a block of three points or more takes most of a run's time: at most this many such
// blocks, of at most kMostPoints points (a whole file of 60 blocks has the rest of too few points
// to fit).
constexpr std::size_t kMostFittedBlocks = 6;
constexpr std::size_t kMostPoints = 64;
constexpr std::size_t kFewestFitted = 3;
constexpr std::size_t kMostCommandLine = 512;
constexpr std::size_t kLongestName = 255;  // bytes of one step of a path (NAME_MAX)
constexpr char kInput[] = "in.sas";
constexpr char kSubfolder[] = "sub";

// The CSV's header, its columns as format_csv names them, and the columns that are no numbers.
constexpr char kCsvHeader[] =
    "lead,block,n,a,se_a,a_lo95,a_hi95,b1,se_b1,b1_lo95,b1_hi95,sse,iterations,max_slope,"
    "x_at_slope_1,status,b1_profile_lo95,b1_profile_hi95,se_max_slope,max_slope_lo95,"
    "max_slope_hi95,residual_se,corr_a_b1,b1_profile_gaps,warning";
constexpr std::size_t kCsvColumnCount = 25;
constexpr std::size_t kStatusColumn = 15;
constexpr std::size_t kWarningColumn = 24;
constexpr char kPointsHeader[] = "lead,block,x,y,yhat,yhat_lo95,yhat_hi95,residual";
constexpr char kSummaryHeader[] =
    "figure,leads,median,q1,q3,mean,sd,cv,min,max,above_1,lo95_above_1,hi95_below_1";
constexpr char kLongHeader[] = "file,lead,block,figure,estimate,se,lo95,hi95,status";

fuzz_support::PrivateFolder& folder() { return fuzz_support::PrivateFolder::of_process("fit-cli"); }

// --- The folder as the run starts: what a name in it reaches ------------------------------------

enum class Reaches { kInput, kFolder, kSubfolder, kNothing, kNoPath };

struct Place {
  Reaches what = Reaches::kNothing;
  std::string path;  // the steps that reach it, without "." or empty steps ("sub/x.csv")
};

// Where `name` (a path below the folder) leads in the folder as the run starts.
Place place_of(std::string_view name) {
  Place place{Reaches::kFolder, ""};
  std::size_t begin = 0;
  const bool ends_with_slash = !name.empty() && name.back() == '/';
  while (begin <= name.size()) {
    std::size_t end = name.find('/', begin);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view step = name.substr(begin, end - begin);
    begin = end + 1;
    if (step.empty()) continue;  // "a//b", or the end of "a/"
    if (step == ".") {
      // A file, or something missing, is no folder to stay in.
      if (place.what == Reaches::kInput || place.what == Reaches::kNothing) {
        return {Reaches::kNoPath, ""};
      }
      continue;
    }
    if (step.size() > kLongestName || place.what == Reaches::kInput) return {Reaches::kNoPath, ""};
    if (place.what == Reaches::kNothing) return {Reaches::kNoPath, ""};
    if (place.what == Reaches::kSubfolder) {
      place.what = Reaches::kNothing;
    } else if (step == kInput) {
      place.what = Reaches::kInput;
    } else if (step == kSubfolder) {
      place.what = Reaches::kSubfolder;
    } else {
      place.what = Reaches::kNothing;
    }
    place.path += (place.path.empty() ? "" : "/") + std::string(step);
  }
  if (ends_with_slash && place.what != Reaches::kFolder && place.what != Reaches::kSubfolder) {
    return {Reaches::kNoPath, ""};
  }
  return place;
}

bool exists(const Place& place) {
  return place.what != Reaches::kNothing && place.what != Reaches::kNoPath;
}

// An output that can be made: a new or existing file, in a folder that exists.
bool can_make(std::string_view name) {
  if (name.empty() || name.back() == '/') return false;
  const Place place = place_of(name);
  return place.what == Reaches::kNothing || place.what == Reaches::kInput;
}

// Both names would replace one file: the same existing file, or one name in one folder.
bool one_output(std::string_view a, std::string_view b) {
  const Place pa = place_of(a), pb = place_of(b);
  if (exists(pa) && exists(pb) && pa.what == pb.what) return true;
  const std::size_t slash_a = a.rfind('/'), slash_b = b.rfind('/');
  const std::string_view base_a = slash_a == std::string_view::npos ? a : a.substr(slash_a + 1);
  const std::string_view base_b = slash_b == std::string_view::npos ? b : b.substr(slash_b + 1);
  if (base_a.empty() || base_a != base_b) return false;
  const Place folder_a = place_of(slash_a == std::string_view::npos ? "" : a.substr(0, slash_a));
  const Place folder_b = place_of(slash_b == std::string_view::npos ? "" : b.substr(0, slash_b));
  return exists(folder_a) && folder_a.what == folder_b.what;
}

// --- The command line ---------------------------------------------------------------------------

// The name that stands for standard input among the inputs and for standard output among the
// outputs; the run reads in.sas as its standard input.
constexpr char kStandard[] = "-";

// The options that name an output, in the order the outputs are written.
enum Out : std::size_t { kCsv, kSvg, kPoints, kSummary, kLong, kOutCount };
constexpr std::array<const char*, kOutCount> kOutOptions = {"--csv", "--svg", "--points",
                                                            "--summary", "--long"};

struct Word {
  std::string argument;  // as run_cli gets it
  std::string name;      // the file name it holds, below the folder, or "-" ("" for an option)
};

bool looks_like_option(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

std::string in_folder(std::string name) {
  for (std::size_t at = 0; (at = name.find("..", at)) != std::string::npos;) {
    const bool starts = at == 0 || name[at - 1] == '/';
    const bool ends = at + 2 == name.size() || name[at + 2] == '/';
    if (starts && ends) name.replace(at, 2, "__");
    at += 2;
  }
  return name;
}

// A word that names a file, as run_cli gets it: "-" as it is, any other name in the folder.
Word file_word(const std::string& word, const std::string& option = "") {
  const std::string name = word == kStandard ? word : in_folder(word);
  const std::string path = name == kStandard ? name : folder().prefix() + name;
  return {option.empty() ? path : option + "=" + path, name};
}

bool is_output_option(std::string_view option) {
  return std::find(kOutOptions.begin(), kOutOptions.end(), option) != kOutOptions.end();
}

// The words of the command line; a first word "compare" stays the command's name.
std::vector<Word> words_of(const std::string& line) {
  std::vector<Word> words;
  bool only_files = false;
  std::size_t begin = 0;
  while (begin < line.size()) {
    std::size_t end = line.find_first_of(std::string_view(" \0", 2), begin);
    if (end == std::string::npos) end = line.size();
    const std::string word = line.substr(begin, end - begin);
    begin = end + 1;
    if (word.empty()) continue;
    if (words.empty() && word == "compare") {
      words.push_back({word, ""});
      continue;
    }
    if (only_files || !looks_like_option(word)) {
      words.push_back(file_word(word));
      continue;
    }
    only_files = word == "--";
    const std::string option = word.substr(0, word.find('='));
    if (is_output_option(option) && option.size() + 1 < word.size()) {
      words.push_back(file_word(word.substr(option.size() + 1), option));
      continue;
    }
    words.push_back({word, ""});
  }
  return words;
}

struct Expected {
  bool compare = false;  // `ari-fit compare`
  bool bad = false;
  bool help_or_version = false;
  bool partial = false;
  std::vector<Word> inputs;
  std::array<std::optional<Word>, kOutCount> outputs;
};

bool is_standard(const Word& word) { return word.name == kStandard; }

// Where an input leads: standard input reads in.sas.
Reaches input_reaches(const Word& input) {
  return is_standard(input) ? Reaches::kInput : place_of(input.name).what;
}

// Both inputs one: "-" twice, one name, or one existing file or folder.
bool one_input(const Word& a, const Word& b) {
  if (is_standard(a) || is_standard(b)) return is_standard(a) && is_standard(b);
  const Place pa = place_of(a.name), pb = place_of(b.name);
  return a.name == b.name || (exists(pa) && pa.what == pb.what);
}

// The output would replace the input: the same name, or the file the input reaches.
bool replaces_input(const Word& out, const Word& input) {
  if (is_standard(out)) return false;  // standard output replaces nothing
  const Place place = place_of(out.name);
  if (is_standard(input)) return place.what == Reaches::kInput;
  return out.name == input.name || (exists(place) && place.what == input_reaches(input));
}

// The command line by the usage's rules: of `ari-fit` or, after "compare", of `ari-fit compare`
// (outputs --csv and --svg only, no --version, exactly two inputs, not "-" for both).
Expected expected_of(const std::vector<Word>& words) {
  Expected e;
  e.compare = !words.empty() && words[0].argument == "compare";
  bool only_files = false;
  auto bad = [&e] {
    e.bad = true;
    return e;
  };
  for (std::size_t i = e.compare ? 1 : 0; i < words.size(); ++i) {
    const std::string& arg = words[i].argument;
    if (only_files || !looks_like_option(arg)) {
      e.inputs.push_back(words[i]);
      continue;
    }
    if (arg == "--") {
      only_files = true;
    } else if (arg == "--help" || arg == "-h" || (arg == "--version" && !e.compare)) {
      e.help_or_version = true;
    } else if (arg == "--partial") {
      e.partial = true;
    } else {
      const std::string option = arg.substr(0, arg.find('='));
      std::optional<Word>* target = nullptr;
      for (std::size_t k = 0; k < (e.compare ? kSvg + 1 : kOutCount); ++k) {
        if (option == kOutOptions[k]) target = &e.outputs[k];
      }
      if (target == nullptr) return bad();
      std::optional<Word> value;
      if (option.size() < arg.size()) {
        if (option.size() + 1 == arg.size()) return bad();
        value = words[i];
      } else {
        if (i + 1 == words.size() || looks_like_option(words[i + 1].argument)) return bad();
        value = words[++i];
      }
      if (target->has_value()) return bad();
      *target = value;
    }
  }
  if (e.help_or_version) return e;
  if (e.compare) {
    if (e.inputs.size() != 2 || (is_standard(e.inputs[0]) && is_standard(e.inputs[1]))) {
      return bad();
    }
  } else {
    if (e.inputs.empty()) return bad();
    if (e.inputs.size() > 1) {
      for (std::size_t k = 0; k < kOutCount; ++k) {
        if (k != kLong && e.outputs[k]) return bad();
      }
      for (std::size_t i = 0; i < e.inputs.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if (one_input(e.inputs[i], e.inputs[j])) return bad();
        }
      }
    }
  }
  for (const std::optional<Word>& out : e.outputs) {
    if (!out) continue;
    for (const Word& input : e.inputs) {
      if (replaces_input(*out, input)) return bad();
    }
  }
  for (std::size_t i = 0; i < kOutCount; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const std::optional<Word>&a = e.outputs[j], &b = e.outputs[i];
      if (a && b && !is_standard(*a) && !is_standard(*b) && one_output(a->name, b->name)) {
        return bad();
      }
    }
  }
  return e;
}

// --- The run ------------------------------------------------------------------------------------

std::string read_all(std::FILE* stream) {
  std::string text;
  std::rewind(stream);
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) {
    text.append(buffer, got);
  }
  std::fclose(stream);
  return text;
}

std::string file_text(const std::string& path) {
  std::ifstream in(folder().prefix() + path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Run {
  int status = 0;
  std::string out, err;
  std::string standard_output;  // what reached the process's standard output: the outputs "-"
};

// Runs the command with in.sas as standard input and standard output caught in a file.
Run run(const std::vector<Word>& words) {
  std::vector<const char*> argv{"ari-fit"};
  for (const Word& word : words) argv.push_back(word.argument.c_str());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::FILE* standard = std::tmpfile();
  FUZZ_CHECK(out != nullptr && err != nullptr && standard != nullptr, 0);
  FUZZ_CHECK(std::freopen((folder().prefix() + kInput).c_str(), "rb", stdin) != nullptr, 0);
  std::fflush(stdout);
  const int kept = dup(STDOUT_FILENO);
  FUZZ_CHECK(kept >= 0 && dup2(fileno(standard), STDOUT_FILENO) == STDOUT_FILENO, kept);
  Run result;
  result.status = fit::run_cli(static_cast<int>(argv.size()), argv.data(), out, err);
  std::fflush(stdout);
  FUZZ_CHECK(dup2(kept, STDOUT_FILENO) == STDOUT_FILENO && close(kept) == 0, 0);
  result.out = read_all(out);
  result.err = read_all(err);
  result.standard_output = read_all(standard);
  return result;
}

// --- The outputs --------------------------------------------------------------------------------

std::vector<std::string> lines_ending_in(const std::string& text, std::string_view end) {
  std::vector<std::string> lines;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t at = text.find(end, begin);
    FUZZ_CHECK(at != std::string::npos, begin);
    lines.push_back(text.substr(begin, at - begin));
    begin = at + end.size();
  }
  return lines;
}

// The fields of one CSV row; a quoted field may hold commas and doubled quotes.
std::vector<std::string> csv_fields(const std::string& row) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const char c = row[i];
    if (quoted) {
      if (c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
        FUZZ_CHECK(i + 1 == row.size() || row[i + 1] == ',', i);
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      FUZZ_CHECK(i == 0 || row[i - 1] == ',', i);
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  FUZZ_CHECK(!quoted, row.size());
  return fields;
}

// A number field: empty, or a finite number that reads back whole.
void check_number(const std::string& field, std::size_t column) {
  if (field.empty()) return;
  char* end = nullptr;
  const double value = std::strtod(field.c_str(), &end);
  FUZZ_CHECK(end == field.c_str() + field.size() && std::isfinite(value), column);
}

// The rows of a CSV under `header`, each of `columns` fields.
std::vector<std::vector<std::string>> csv_rows(const std::string& csv, std::string_view header,
                                               std::size_t columns) {
  const std::vector<std::string> lines = lines_ending_in(csv, "\r\n");
  FUZZ_CHECK(!lines.empty() && lines[0] == header, lines.size());
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    rows.push_back(csv_fields(lines[i]));
    FUZZ_CHECK(rows.back().size() == columns, rows.back().size());
  }
  return rows;
}

void check_csv(const std::string& csv, const std::vector<fit::Block>& blocks) {
  const auto rows = csv_rows(csv, kCsvHeader, kCsvColumnCount);
  FUZZ_CHECK(rows.size() == blocks.size(), rows.size());
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const std::vector<std::string>& row = rows[b];
    const fit::Block& block = blocks[b];
    FUZZ_CHECK(row[0] == std::to_string(block.lead), b);
    FUZZ_CHECK(row[1] == std::to_string(block.number), b);
    FUZZ_CHECK(row[2] == std::to_string(block.points.size()), b);
    for (std::size_t c = 3; c < kCsvColumnCount; ++c) {
      if (c != kStatusColumn && c != kWarningColumn) check_number(row[c], c);
    }
    FUZZ_CHECK(!row[kStatusColumn].empty(), b);
    FUZZ_CHECK(row[kWarningColumn] == fit::convention_warning(block), b);
  }
}

// A row per point, the block's lead and number and the point's x and y.
void check_points(const std::string& csv, const std::vector<fit::Block>& blocks) {
  const auto rows = csv_rows(csv, kPointsHeader, 8);
  std::size_t r = 0;
  for (const fit::Block& block : blocks) {
    for (std::size_t p = 0; p < block.points.size(); ++p, ++r) {
      FUZZ_CHECK(r < rows.size(), r);
      FUZZ_CHECK(rows[r][0] == std::to_string(block.lead), r);
      FUZZ_CHECK(rows[r][1] == std::to_string(block.number), r);
      for (std::size_t c = 2; c < 8; ++c) check_number(rows[r][c], c);
    }
  }
  FUZZ_CHECK(r == rows.size(), rows.size());
}

// A row per figure; `a` over every fitted block.
void check_summary(const std::string& csv, std::size_t fitted) {
  const auto rows = csv_rows(csv, kSummaryHeader, 13);
  constexpr std::array<const char*, 5> kFigures = {"a", "b1", "max_slope", "x_at_slope_1",
                                                   "residual_se"};
  FUZZ_CHECK(rows.size() == kFigures.size(), rows.size());
  for (std::size_t f = 0; f < kFigures.size(); ++f) {
    FUZZ_CHECK(rows[f][0] == kFigures[f], f);
    for (std::size_t c = 1; c < 13; ++c) check_number(rows[f][c], c);
  }
  FUZZ_CHECK(rows[0][1] == std::to_string(fitted), fitted);
}

// Four rows per file and block: the file as the command line names it, the block's lead and
// number, the figures in their order.
void check_long(const std::string& csv, const std::vector<Word>& inputs,
                const std::vector<fit::Block>& blocks) {
  const auto rows = csv_rows(csv, kLongHeader, 9);
  constexpr std::array<const char*, 4> kFigures = {"a", "b1", "max_slope", "b1_profile"};
  FUZZ_CHECK(rows.size() == inputs.size() * blocks.size() * kFigures.size(), rows.size());
  std::size_t r = 0;
  for (const Word& input : inputs) {
    for (const fit::Block& block : blocks) {
      for (const char* figure : kFigures) {
        const std::vector<std::string>& row = rows[r++];
        FUZZ_CHECK(row[0] == input.argument && row[3] == figure, r);
        FUZZ_CHECK(row[1] == std::to_string(block.lead), r);
        FUZZ_CHECK(row[2] == std::to_string(block.number), r);
        for (std::size_t c = 4; c < 8; ++c) check_number(row[c], c);
        FUZZ_CHECK(!row[8].empty(), r);
      }
    }
  }
}

void check_page(const std::string& page) {
  const std::string fault = fuzz_support::svg_fault(page);
  if (!fault.empty()) fuzz_support::fail(kFuzzTarget, fault.c_str(), 0, __LINE__);
}

// The table of the run: one input's as it is, with the partial mark first where there is one;
// several, each after "# FILE" (with the mark), a blank line between.
void check_table(const std::string& out, const Expected& e, const fit::SasProgram& program) {
  const std::vector<std::string> lines = lines_ending_in(out, "\n");
  const bool partial = program.cut || !fit::holds_every_block(program.blocks);
  const std::size_t one = program.blocks.size() + 1;
  if (e.inputs.size() == 1) {
    FUZZ_CHECK(lines.size() == one + (partial ? 1 : 0), lines.size());
    if (partial) FUZZ_CHECK(lines[0].starts_with("# partial file: "), 0);
    return;
  }
  FUZZ_CHECK(lines.size() == e.inputs.size() * (one + 2) - 1, lines.size());
  for (std::size_t i = 0; i < e.inputs.size(); ++i) {
    const std::size_t at = i * (one + 2);
    if (i > 0) FUZZ_CHECK(lines[at - 1].empty(), i);
    const std::string file = "# " + (is_standard(e.inputs[i]) ? std::string("standard input")
                                                              : e.inputs[i].argument);
    FUZZ_CHECK(partial ? lines[at].starts_with(file + ": partial file: ") : lines[at] == file, i);
  }
}

// The beginning of each output's text, and of the compare command's two.
const char* text_start(const Expected& e, std::size_t k) {
  if (k == kSvg) return "<";
  if (e.compare) return "lead,block_base,";
  constexpr std::array<const char*, kOutCount> kStarts = {kCsvHeader, "<", kPointsHeader,
                                                          kSummaryHeader, kLongHeader};
  return kStarts[k];
}

// Standard output holds the outputs named "-" after status 0, in the order they are written,
// and nothing else.
void check_standard_output(const Run& r, const Expected& e) {
  std::size_t from = 0;
  bool any = false;
  for (std::size_t k = 0; k < kOutCount; ++k) {
    if (r.status != fit::kExitDone || !e.outputs[k] || !is_standard(*e.outputs[k])) continue;
    const std::size_t at = r.standard_output.find(text_start(e, k), from);
    FUZZ_CHECK(at != std::string::npos && (any || at == 0), k);
    FUZZ_CHECK(at > from || !any, at);
    from = at + 1;
    any = true;
  }
  FUZZ_CHECK(any || r.standard_output.empty(), r.standard_output.size());
}

// The text of output k: its file, or standard output when it is the only "-".
std::optional<std::string> output_text(const Run& r, const Expected& e, std::size_t k) {
  if (!e.outputs[k]) return std::nullopt;
  if (!is_standard(*e.outputs[k])) return file_text(place_of(e.outputs[k]->name).path);
  std::size_t standard = 0;
  for (const std::optional<Word>& out : e.outputs) standard += out && is_standard(*out);
  if (standard == 1) return r.standard_output;
  return std::nullopt;
}

// The entries of the folder after a run: what it held, and the outputs where they were made.
std::set<std::string> entries_after(const Expected& e, bool outputs_made) {
  std::set<std::string> entries{kInput, std::string(kSubfolder) + "/"};
  if (outputs_made) {
    for (const std::optional<Word>& out : e.outputs) {
      if (out && !is_standard(*out)) entries.insert(place_of(out->name).path);
    }
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::FuzzInput input(data, size);
  const std::string command_line = input.line().substr(0, kMostCommandLine);
  const std::string text = input.rest();
  const auto program = fit::read_sas_program(text);
  if (program.ok()) {
    std::size_t fitted_blocks = 0;
    for (const fit::Block& block : program.value().blocks) {
      if (block.points.size() > kMostPoints) return 0;
      fitted_blocks += block.points.size() >= kFewestFitted;
    }
    if (fitted_blocks > kMostFittedBlocks) return 0;
  }
  const std::vector<Word> words = words_of(command_line);
  const Expected e = expected_of(words);

  folder().clear();
  {
    std::ofstream(folder().prefix() + kInput, std::ios::binary) << text;
    std::filesystem::create_directory(folder().path() / kSubfolder);
  }
  const Run r = run(words);
  const std::string advice = e.compare ? "\nTry 'ari-fit compare --help'.\n"
                                       : "\nTry 'ari-fit --help'.\n";

  FUZZ_CHECK(file_text(kInput) == text, text.size());
  if (e.bad) {
    FUZZ_CHECK(r.status == fit::kExitBadCommandLine, r.status);
    FUZZ_CHECK(r.err.compare(0, 9, "ari-fit: ") == 0 ||
                   (e.compare && r.err.starts_with("ari-fit compare: ")),
               r.err.size());
    FUZZ_CHECK(r.err.ends_with(advice), r.err.size());
    FUZZ_CHECK(r.out.empty() && r.standard_output.empty(), r.out.size());
    FUZZ_CHECK(folder().entries() == entries_after(e, false), 0);
    return 0;
  }
  if (e.help_or_version) {
    FUZZ_CHECK(r.status == fit::kExitDone, r.status);
    FUZZ_CHECK(r.out.starts_with("Usage: ari-fit ") || r.out.starts_with("ari-fit "), 0);
    FUZZ_CHECK(r.err.empty() && r.standard_output.empty(), r.err.size());
    FUZZ_CHECK(folder().entries() == entries_after(e, false), 0);
    return 0;
  }

  // Every input as the run reads it (each reaching in.sas reads `text`), and whether it is
  // fitted.
  bool fitted = program.ok();
  for (const Word& in : e.inputs) fitted = fitted && input_reaches(in) == Reaches::kInput;
  if (fitted) {
    const fit::SasProgram& read = program.value();
    const bool damaged = read.cut || read.stopped || !fit::holds_every_block(read.blocks);
    fitted = !damaged || (e.partial && !read.blocks.empty());
  }
  // --summary needs a block with a fit.
  std::size_t with_fit = 0;
  if (fitted && e.outputs[kSummary] && !e.compare) {
    for (const fit::Block& block : program.value().blocks) {
      with_fit += fit::has_estimates(fit::fit_exponential_rise(block.points).status);
    }
    fitted = with_fit > 0;
  }
  bool writable = true;
  for (const std::optional<Word>& out : e.outputs) {
    if (out && !is_standard(*out)) writable = writable && can_make(out->name);
  }
  FUZZ_CHECK(r.status == (fitted && writable ? fit::kExitDone : fit::kExitFailed), r.status);
  for (const std::string& line : lines_ending_in(r.err, "\n")) {
    FUZZ_CHECK(line.compare(0, 9, "ari-fit: ") == 0, line.size());
  }
  FUZZ_CHECK(folder().entries() == entries_after(e, r.status == fit::kExitDone), r.status);
  check_standard_output(r, e);
  if (r.status != fit::kExitDone) {
    FUZZ_CHECK(!r.err.empty() && r.out.empty(), r.out.size());
    return 0;
  }

  const std::vector<fit::Block>& blocks = program.value().blocks;
  if (e.compare) {
    FUZZ_CHECK(!r.out.empty(), 0);
    lines_ending_in(r.out, "\n");
    if (auto csv = output_text(r, e, kCsv)) lines_ending_in(*csv, "\r\n");
    if (auto page = output_text(r, e, kSvg)) check_page(*page);
    return 0;
  }
  check_table(r.out, e, program.value());
  if (auto csv = output_text(r, e, kCsv)) check_csv(*csv, blocks);
  if (auto page = output_text(r, e, kSvg)) check_page(*page);
  if (auto points = output_text(r, e, kPoints)) check_points(*points, blocks);
  if (auto summary = output_text(r, e, kSummary)) check_summary(*summary, with_fit);
  if (auto long_csv = output_text(r, e, kLong)) check_long(*long_csv, e.inputs, blocks);
  return 0;
}
