#include "fit/app/cli.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fit/app/input_file.h"
#include "fit/app/output_file.h"
#include "fit/app/progress_line.h"
#include "fit/fitter.h"
#include "fit/input/block_coverage.h"
#include "fit/input/sas_reader.h"
#include "fit/input/series_check.h"
#include "fit/report/page_text.h"
#include "fit/report/report.h"
#include "fit/report/svg_page.h"
#include "platform/native_path.h"
#include "platform/output_files.h"
#include "platform/standard_input.h"

#ifndef ARI_FIT_VERSION
#error "ARI_FIT_VERSION must be defined by the build"
#endif

namespace fit {

namespace {

constexpr const char* kUsage =
    "Usage: ari-fit FILE.sas [--csv OUT.csv] [--svg OUT.svg] [--partial]\n"
    "\n"
    "Reads the SAS program file that ari writes (FILE.sas '-': standard input), fits\n"
    "y = a*(1-exp(-b1*x)) to the data of every block by least squares and prints one\n"
    "row per block: lead, block, n, a and b1 with standard errors and 95% confidence\n"
    "limits, the residual sum of squares, iterations, the maximum slope a*b1 and the\n"
    "x where the slope falls to 1, the status (\"ok\", \"ok: ...\" with a remark, or why\n"
    "the block has no fit), then the profile-likelihood 95% limits of b1, the\n"
    "standard error and 95% limits of the maximum slope, the residual standard error,\n"
    "the correlation of a and b1 and a warning where points lie far below 0 (the\n"
    "shortest CL not typed last, or a CL mistyped).\n"
    "\n"
    "Options:\n"
    "  --csv OUT.csv  also write the same results as CSV\n"
    "  --svg OUT.svg  also draw one SVG page: the data and fitted curve of every block\n"
    "                 and an 8 x 8 map of the maximum slope over the leads\n"
    "  --partial      fit the complete blocks of a damaged file (cut short, or without\n"
    "                 some of the blocks 1 to 60); the table and page say so\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "An output file is replaced only when it is complete, and never when it is the input.\n"
    "\n"
    "Exit status: 0 done, 1 input unreadable, malformed or damaged (with --partial:\n"
    "without one complete block), or an output not writable, 2 bad command line.\n";

// The input name that stands for standard input, and what messages and the page call it.
constexpr std::string_view kStandardInputName = "-";
constexpr const char* kStandardInputShown = "standard input";

struct Options {
  std::string input;
  std::optional<std::string> csv;
  std::optional<std::string> svg;
  bool partial = false;
  bool help = false;
  bool version = false;
};

bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// Parses the command line; on a mistake returns false with `problem` set.
bool parse_arguments(int argc, const char* const* argv, Options& options, std::string& problem) {
  bool have_input = false;
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (!only_files && looks_like_option(arg)) {
      if (arg == "--") {
        only_files = true;
        continue;
      }
      if (arg == "--help" || arg == "-h") {
        options.help = true;
        continue;
      }
      if (arg == "--version") {
        options.version = true;
        continue;
      }
      if (arg == "--partial") {
        options.partial = true;
        continue;
      }
      std::optional<std::string>* target = nullptr;
      std::string_view name = arg.substr(0, arg.find('='));
      if (name == "--csv") target = &options.csv;
      if (name == "--svg") target = &options.svg;
      if (target == nullptr) {
        problem = "unknown option '" + std::string(arg) + "'";
        return false;
      }
      std::string value;
      if (name.size() < arg.size()) {
        value = std::string(arg.substr(name.size() + 1));
      } else if (i + 1 < argc && argv[i + 1] != nullptr) {
        // "--csv --svg out.svg": the name was left out; a name that begins with '-' is given
        // as --csv=NAME.
        if (looks_like_option(argv[i + 1])) {
          problem = "option " + std::string(name) + " needs a file name, found the option '" +
                    argv[i + 1] + "' (write " + std::string(name) +
                    "=NAME for a name that begins with '-')";
          return false;
        }
        value = argv[++i];
      }
      if (value.empty()) {
        problem = "option " + std::string(name) + " needs a file name";
        return false;
      }
      if (target->has_value()) {
        problem = "option " + std::string(name) + " given twice";
        return false;
      }
      *target = value;
      continue;
    }
    if (have_input) {
      problem = "more than one input file ('" + options.input + "' and '" + std::string(arg) + "')";
      return false;
    }
    options.input = std::string(arg);
    have_input = true;
  }
  if (options.help || options.version) return true;
  if (!have_input) {
    problem = "no input file";
    return false;
  }
  return true;
}

bool reads_standard_input(const Options& options) { return options.input == kStandardInputName; }

// The input as messages name it.
std::string input_shown(const Options& options) {
  return reads_standard_input(options) ? std::string(kStandardInputShown) : options.input;
}

// True when the output `out` is the input: the file standard input reads, or the input file.
bool output_is_input(const std::string& out, const Options& options) {
  if (!reads_standard_input(options)) {
    return out == options.input || same_existing_file(out, options.input);
  }
  try {
    return platform::is_standard_input(platform::path_from_name(out));
  } catch (const std::exception&) {
    return false;
  }
}

// The outputs name neither the input nor each other, by the files they reach, not by spelling.
bool check_output_names(const Options& options, std::string& problem) {
  for (const std::optional<std::string>* out : {&options.csv, &options.svg}) {
    if (out->has_value() && output_is_input(**out, options)) {
      problem = "the output '" + **out + "' would overwrite the input " +
                (reads_standard_input(options) ? "(standard input)" : "'" + options.input + "'");
      return false;
    }
  }
  // A device, pipe or standard stream may take both: it is not replaced.
  if (options.csv && options.svg && same_output(*options.csv, *options.svg)) {
    problem = "--csv '" + *options.csv + "' and --svg '" + *options.svg + "' name the same file";
    return false;
  }
  return true;
}

// The file name without its folder, split where the system splits it (a code page 932 character
// may end in the byte of a backslash).
std::string base_name(const std::string& path) {
  try {
    return platform::name_from_path(platform::path_from_name(path).filename());
  } catch (const std::exception&) {
    return path;
  }
}

void print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// Writes to standard output and makes sure it arrived; false with the reason otherwise.
bool print_checked(std::FILE* out, const std::string& text, std::string& reason) {
  errno = 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  ok = std::fflush(out) == 0 && ok && std::ferror(out) == 0;
  if (!ok) reason = errno != 0 ? std::strerror(errno) : "write error";
  return ok;
}

int print_or_fail(std::FILE* out, std::FILE* err, const std::string& text) {
  std::string reason;
  if (print_checked(out, text, reason)) return kExitOk;
  print(err, "ari-fit: cannot write to standard output: " + reason + "\n");
  return kExitInputError;
}

// A damaged file (cut short, read up to text after its last block or up to a limit, or without
// some of the blocks 1 to 60): says what it holds. With --partial returns the mark for the table
// and page (none when every block is there and only what follows them is left out); without, or
// with nothing to fit, nullopt.
std::optional<std::string> accept_damage(const Options& options, const SasProgram& program,
                                         std::FILE* err) {
  const std::string where = "ari-fit: " + input_shown(options) + ": ";
  if (program.cut) print(err, where + "cut short: " + describe(*program.cut) + "\n");
  if (program.stopped) print(err, where + describe(*program.stopped) + "\n");
  std::string held = blocks_found(program.blocks);
  std::string missing = blocks_missing(program.blocks);
  if (!missing.empty()) held += " (missing " + missing + ")";
  if (!options.partial || program.blocks.empty()) {
    const char* advice = !program.blocks.empty() ? "; --partial fits the blocks found"
                         : options.partial       ? "; no complete block to fit"
                                                 : "";
    print(err, where + "damaged file: " + held + advice + "\n");
    return std::nullopt;
  }
  if (!program.cut && holds_every_block(program.blocks)) {
    print(err, where + "fitting " + held + ", leaving out what follows them\n");
    return std::string();
  }
  print(err, where + "partial file: fitting " + held + "\n");
  return "partial file: " + held;
}

// One line for the blocks whose points break the conventions of the series (see
// convention_warning); they are fitted all the same, and the outputs mark them.
void warn_of_conventions(const Options& options, std::span<const Block> blocks, std::FILE* err) {
  std::vector<int> marked;
  for (const Block& block : blocks) {
    if (!convention_warning(block).empty()) marked.push_back(block.number);
  }
  if (marked.empty()) return;
  print(err, "ari-fit: " + input_shown(options) + ": " + blocks_named(marked) +
                 ": points far below 0: the experiment with the shortest CL was not the last, or "
                 "a CL was mistyped; fitted all the same (see the column 'warning')\n");
}

int run(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  Options options;
  std::string problem;
  if (!parse_arguments(argc, argv, options, problem) ||
      (!options.help && !options.version && !check_output_names(options, problem))) {
    print(err, "ari-fit: " + problem + "\nTry 'ari-fit --help'.\n");
    return kExitUsage;
  }
  if (options.help) return print_or_fail(out, err, kUsage);
  if (options.version) {
    return print_or_fail(out, err, std::string("ari-fit ") + version_string() + "\n");
  }

  std::string reason;
  std::optional<SasProgram> read;
  {
    InputFile input;
    if (reads_standard_input(options)) {
      input.attach(platform::standard_input_bytes());
    } else {
      input.open(options.input);
    }
    auto program = read_sas_program(input);
    if (input.failed()) {
      print(err,
            "ari-fit: cannot read " +
                (reads_standard_input(options) ? input_shown(options) : "'" + options.input + "'") +
                ": " + input.reason() + "\n");
      return kExitInputError;
    }
    if (!program) {
      print(err, "ari-fit: " + input_shown(options) + ": " + describe(program.error()) + "\n");
      return kExitInputError;
    }
    read = std::move(program.value());
  }  // the input is closed here: only the points are kept
  const std::vector<Block>& blocks = read->blocks;
  std::string partial_mark;
  if (read->cut || read->stopped || !holds_every_block(blocks)) {
    std::optional<std::string> mark = accept_damage(options, *read, err);
    if (!mark) return kExitInputError;
    partial_mark = *mark;
  }

  std::vector<FitResult> fits;
  fits.reserve(blocks.size());
  {
    ProgressLine progress(err, progress_display(err, blocks));
    for (const Block& block : blocks) {
      progress.show(static_cast<int>(fits.size()), static_cast<int>(blocks.size()));
      fits.push_back(fit_exponential_rise(block.points));
    }
  }  // the progress line is cleared here, before any message
  warn_of_conventions(options, blocks, err);

  std::optional<std::string> table = format_table(blocks, fits, partial_mark);
  if (!table) throw std::bad_alloc();
  // Every output is written first and takes its name only when all are complete; the table
  // comes last, so that an output given standard output's descriptor lands before it.
  platform::OutputFiles outputs;
  std::optional<std::string> csv_text;
  std::optional<std::string> svg_text;
  std::vector<const std::string*> names;
  auto add_output = [&](const std::string& path, const std::optional<std::string>& text) {
    if (!text) throw std::bad_alloc();
    if (outputs.add(path, *text, reason)) {
      names.push_back(&path);
      return true;
    }
    print(err, "ari-fit: cannot write '" + path + "': " + reason + "\n");
    return false;
  };
  if (options.csv) {
    csv_text = format_csv(blocks, fits);
    if (!add_output(*options.csv, csv_text)) return kExitInputError;
  }
  if (options.svg) {
    const std::string shown = reads_standard_input(options) ? input_shown(options)
                                                            : base_name(options.input);
    svg_text = render_svg(blocks, fits, page_text(shown), partial_mark);
    if (!add_output(*options.svg, svg_text)) return kExitInputError;
  }
  std::size_t failed = 0;
  if (!outputs.commit(failed, reason)) {
    print(err, "ari-fit: cannot write '" + *names[failed] + "': " + reason + "\n");
    return kExitInputError;
  }
  return print_or_fail(out, err, *table);
}

}  // namespace

const char* version_string() noexcept { return ARI_FIT_VERSION; }

int run_cli(int argc, const char* const* argv, std::FILE* out, std::FILE* err) noexcept {
  try {
    return run(argc, argv, out, err);
  } catch (const std::bad_alloc&) {
    std::fputs("ari-fit: out of memory\n", err);
    return kExitInputError;
  } catch (const std::exception& e) {
    std::fputs("ari-fit: internal error: ", err);
    std::fputs(e.what(), err);
    std::fputs("\n", err);
    return kExitInputError;
  }
}

}  // namespace fit
