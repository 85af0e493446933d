// ari-fit's command line and outputs: run_cli with arguments from the input, in a folder of the
// target's own holding the input file in.sas and an empty folder sub.
//
// Input: the first line is the command line, words between blanks (or zero bytes); the rest is the
// bytes of in.sas. Every word that can name a file is a name in the folder: a word that does not
// begin with '-', "-" itself, the value of --csv=/--svg= and every word after "--" get the
// folder's name before them, and a ".." step becomes "__", so that nothing outside the folder is
// ever read or written. Inputs whose file holds more than kMostFittedBlocks blocks to fit or a
// block of more than kMostPoints points are passed over, so that each run stays short.
//
// Checks, against the usage's rules and what the folder holds: the exit status is 2 exactly for a
// bad command line (an unknown option, a file name missing or given as an option, an option or
// the input given twice, no input, an output that reaches the input or both outputs one file),
// with the message and the advice to try --help; --help and --version print and write nothing;
// otherwise 0 exactly when the input reads as a whole file (or, with --partial, a damaged one with
// a complete block) and every output can be made, and 1 with a message otherwise. The input is
// never changed. After the run the folder holds in.sas, sub and, only after status 0, the outputs
// named: no new file is left behind. Status 0 prints the table (a header and one row per block,
// with the partial mark first where there is one); the CSV has CR LF line ends, the header of its
// 25 columns and one row per block whose lead, block and n are the block's, every number finite
// and read back whole, and the block's warning; the page is well-formed without a non-finite
// number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fit/app/cli.h"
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

struct Word {
  std::string argument;  // as run_cli gets it
  std::string name;      // the file name it holds, below the folder ("" for an option alone)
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
    if (only_files || !looks_like_option(word)) {
      const std::string name = in_folder(word);
      words.push_back({folder().prefix() + name, name});
      continue;
    }
    only_files = word == "--";
    const std::string option = word.substr(0, word.find('='));
    if ((option == "--csv" || option == "--svg") && option.size() + 1 < word.size()) {
      const std::string name = in_folder(word.substr(option.size() + 1));
      words.push_back({option + "=" + folder().prefix() + name, name});
      continue;
    }
    words.push_back({word, ""});
  }
  return words;
}

struct Expected {
  bool bad = false;
  bool help_or_version = false;
  bool partial = false;
  std::optional<Word> input, csv, svg;
};

// The command line by the usage's rules.
Expected expected_of(const std::vector<Word>& words) {
  Expected e;
  bool only_files = false;
  auto bad = [&e] {
    e.bad = true;
    return e;
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& arg = words[i].argument;
    if (only_files || !looks_like_option(arg)) {
      if (e.input) return bad();
      e.input = words[i];
      continue;
    }
    if (arg == "--") {
      only_files = true;
    } else if (arg == "--help" || arg == "-h" || arg == "--version") {
      e.help_or_version = true;
    } else if (arg == "--partial") {
      e.partial = true;
    } else {
      const std::string option = arg.substr(0, arg.find('='));
      std::optional<Word>* target = option == "--csv"   ? &e.csv
                                    : option == "--svg" ? &e.svg
                                                        : nullptr;
      if (target == nullptr || target->has_value()) return bad();
      if (option.size() < arg.size()) {
        if (option.size() + 1 == arg.size()) return bad();
        *target = words[i];
      } else {
        if (i + 1 == words.size() || looks_like_option(words[i + 1].argument)) return bad();
        *target = words[++i];
      }
    }
  }
  if (e.help_or_version) return e;
  if (!e.input) return bad();
  for (const std::optional<Word>* out : {&e.csv, &e.svg}) {
    if (!out->has_value()) continue;
    const Place place = place_of((*out)->name);
    if ((*out)->name == e.input->name ||
        (exists(place) && place.what == place_of(e.input->name).what)) {
      return bad();
    }
  }
  if (e.csv && e.svg && one_output(e.csv->name, e.svg->name)) return bad();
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
};

Run run(const std::vector<Word>& words) {
  std::vector<const char*> argv{"ari-fit"};
  for (const Word& word : words) argv.push_back(word.argument.c_str());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  FUZZ_CHECK(out != nullptr && err != nullptr, 0);
  Run result;
  result.status = fit::run_cli(static_cast<int>(argv.size()), argv.data(), out, err);
  result.out = read_all(out);
  result.err = read_all(err);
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

void check_csv(const std::string& csv, const std::vector<fit::Block>& blocks) {
  const std::vector<std::string> lines = lines_ending_in(csv, "\r\n");
  FUZZ_CHECK(lines.size() == blocks.size() + 1, lines.size());
  FUZZ_CHECK(lines[0] == kCsvHeader, lines[0].size());
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const std::vector<std::string> row = csv_fields(lines[b + 1]);
    FUZZ_CHECK(row.size() == kCsvColumnCount, row.size());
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

// The entries of the folder after a run: what it held, and the outputs where they were made.
std::set<std::string> entries_after(const Expected& e, bool outputs_made) {
  std::set<std::string> entries{kInput, std::string(kSubfolder) + "/"};
  if (outputs_made) {
    for (const std::optional<Word>* out : {&e.csv, &e.svg}) {
      if (out->has_value()) entries.insert(place_of((*out)->name).path);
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

  folder().clear();
  {
    std::ofstream(folder().prefix() + kInput, std::ios::binary) << text;
    std::filesystem::create_directory(folder().path() / kSubfolder);
  }
  const std::vector<Word> words = words_of(command_line);
  const Expected e = expected_of(words);
  const Run r = run(words);

  FUZZ_CHECK(file_text(kInput) == text, text.size());
  if (e.bad) {
    FUZZ_CHECK(r.status == fit::kExitBadCommandLine, r.status);
    FUZZ_CHECK(r.err.compare(0, 9, "ari-fit: ") == 0, r.err.size());
    FUZZ_CHECK(r.err.ends_with("\nTry 'ari-fit --help'.\n"), r.err.size());
    FUZZ_CHECK(r.out.empty(), r.out.size());
    FUZZ_CHECK(folder().entries() == entries_after(e, false), 0);
    return 0;
  }
  if (e.help_or_version) {
    FUZZ_CHECK(r.status == fit::kExitDone, r.status);
    FUZZ_CHECK(r.out.starts_with("Usage: ari-fit ") || r.out.starts_with("ari-fit "), 0);
    FUZZ_CHECK(r.err.empty(), r.err.size());
    FUZZ_CHECK(folder().entries() == entries_after(e, false), 0);
    return 0;
  }

  // The input as the run reads it, and whether it is fitted.
  bool fitted = place_of(e.input->name).what == Reaches::kInput && program.ok();
  if (fitted) {
    const fit::SasProgram& read = program.value();
    const bool damaged = read.cut || !fit::holds_every_block(read.blocks);
    fitted = !damaged || (e.partial && !read.blocks.empty());
  }
  bool writable = true;
  for (const std::optional<Word>* out : {&e.csv, &e.svg}) {
    if (out->has_value()) writable = writable && can_make((*out)->name);
  }
  FUZZ_CHECK(r.status == (fitted && writable ? fit::kExitDone : fit::kExitFailed), r.status);
  for (const std::string& line : lines_ending_in(r.err, "\n")) {
    FUZZ_CHECK(line.compare(0, 9, "ari-fit: ") == 0, line.size());
  }
  FUZZ_CHECK(folder().entries() == entries_after(e, r.status == fit::kExitDone), r.status);
  if (r.status != fit::kExitDone) {
    FUZZ_CHECK(!r.err.empty() && r.out.empty(), r.out.size());
    return 0;
  }

  const std::vector<fit::Block>& blocks = program.value().blocks;
  const bool partial = program.value().cut || !fit::holds_every_block(blocks);
  const std::vector<std::string> table = lines_ending_in(r.out, "\n");
  FUZZ_CHECK(table.size() == blocks.size() + 1 + (partial ? 1 : 0), table.size());
  if (partial) FUZZ_CHECK(table[0].starts_with("# partial file: "), 0);
  if (e.csv) check_csv(file_text(place_of(e.csv->name).path), blocks);
  if (e.svg) {
    const std::string fault = fuzz_support::svg_fault(file_text(place_of(e.svg->name).path));
    if (!fault.empty()) fuzz_support::fail(kFuzzTarget, fault.c_str(), 0, __LINE__);
  }
  return 0;
}
