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
#include <system_error>
#include <utility>
#include <vector>

#include "fit/app/command_text.h"
#include "fit/app/compare_command.h"
#include "fit/app/output_file.h"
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
    "       ari-fit compare BASE.sas OTHER.sas [--csv OUT.csv] [--svg OUT.svg] ...\n"
    "       ari-fit --help | --version\n"
    "\n"
    "Reads the SAS program file that ari writes (FILE.sas '-': standard input), fits\n"
    "y = a*(1-exp(-b1*x)) to the data of every block by least squares (the global\n"
    "optimum over b1 of both signs, proven) and prints one row per block.\n"
    "\n"
    "Columns of the table and the CSV, in this order:\n"
    "  lead, block       the lead and its block number\n"
    "  n                 points, the final (0,0) included\n"
    "  a, se_a, a_lo95, a_hi95\n"
    "                    a, its standard error and 95% (Wald) confidence limits\n"
    "  b1, se_b1, b1_lo95, b1_hi95\n"
    "                    the same for b1\n"
    "  sse               the residual sum of squares\n"
    "  iterations        steps of the final refinement\n"
    "  max_slope         a*b1, the slope at x = 0 (for b1 > 0)\n"
    "  x_at_slope_1      ln(a*b1)/b1, where the slope falls to 1 (for a*b1 > 1)\n"
    "  status            \"ok\", \"ok: ...\" with a remark, or \"no fit: ...\" and why\n"
    "  b1_profile_lo95, b1_profile_hi95\n"
    "                    the profile-likelihood 95% limits of b1 (\"unbounded\" in the\n"
    "                    table, empty in the CSV, where a side has none)\n"
    "  se_max_slope, max_slope_lo95, max_slope_hi95\n"
    "                    the standard error and 95% limits of max_slope\n"
    "  residual_se       sqrt(sse/(n-2))\n"
    "  corr_a_b1         the approximate correlation of a and b1\n"
    "  b1_profile_gaps   stretches between the profile limits where the profile lies\n"
    "                    above their level (0: the 95% set is one interval)\n"
    "  warning           points far below 0 (\"5 of 6 points below 0\": the shortest CL\n"
    "                    not typed last, or a CL mistyped)\n"
    "A result a block does not have is \"-\" in the table and empty in the CSV.\n"
    "\n"
    "Options:\n"
    "  --csv OUT.csv  also write the same results as CSV\n"
    "  --svg OUT.svg  also draw one SVG page: the data and fitted curve of every\n"
    "                 block and an 8 x 8 map of the maximum slope over the leads\n"
    "  --partial      fit the complete blocks of a damaged file (cut short, or\n"
    "                 without some of the blocks 1 to 60); the table and page say so\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "An output file is replaced only when it is complete, and never when it is the\n"
    "input.\n"
    "\n"
    "Exit status:\n"
    "  0        done (also when some blocks have no fit or are warned of)\n"
    "  1        not done: the input unreadable, not a SAS program of the shape ari\n"
    "           writes, or damaged (with --partial: without one complete block);\n"
    "           an output not writable (then no output is replaced); standard\n"
    "           output not writable; out of memory\n"
    "  2        bad command line, also an output that is the input, or --csv and\n"
    "           --svg naming one file that is not a device\n"
    "  128 + N  ended by signal N; an output not yet replaced is as it was\n"
    "\n"
    "ari-fit compare compares two series of one heart lead by lead: the F test that\n"
    "one curve fits both, and the differences of a, b1 and the maximum slope\n"
    "('ari-fit compare --help' tells the rest).\n";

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

// Appends what is left of `f` to `text`; on failure returns false with the system's reason in
// `reason`.
bool read_rest(std::FILE* f, std::string& text, std::string& reason) {
  errno = 0;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  if (std::ferror(f) == 0) return true;
  reason = errno != 0 ? std::strerror(errno) : "read error";
  return false;
}

// Reads a whole file; on failure returns false with the system's reason in `reason`.
bool read_file(const std::string& path, std::string& text, std::string& reason) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    reason = errno != 0 ? std::strerror(errno) : "cannot open";
    return false;
  }
  // The file's size, where it has one, so that the text is held once and not regrown.
  std::error_code ec;
  std::uintmax_t size = 0;
  try {
    size = std::filesystem::file_size(platform::path_from_name(path), ec);
  } catch (const std::exception&) {
    ec = std::make_error_code(std::errc::invalid_argument);
  }
  if (!ec && size < text.max_size()) text.reserve(static_cast<std::size_t>(size));
  bool ok = read_rest(f, text, reason);
  std::fclose(f);
  return ok;
}

}  // namespace

// The file name without its folder, split where the system splits it (a code page 932 character
// may end in the byte of a backslash).
std::string base_name(const std::string& path) {
  try {
    return platform::name_from_path(platform::path_from_name(path).filename());
  } catch (const std::exception&) {
    return path;
  }
}

namespace {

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

}  // namespace

int print_or_fail(std::FILE* out, std::FILE* err, const std::string& text) {
  std::string reason;
  if (print_checked(out, text, reason)) return kExitDone;
  print(err, "ari-fit: cannot write to standard output: " + reason + "\n");
  return kExitFailed;
}

namespace {

// A damaged file (cut short, or without some of the blocks 1 to 60): says what it holds. With
// --partial returns the mark for the table and page; without, or with nothing to fit, nullopt.
std::optional<std::string> accept_damage(const Options& options, const SasProgram& program,
                                         std::FILE* err) {
  const std::string where = "ari-fit: " + input_shown(options) + ": ";
  if (program.cut) print(err, where + "cut short: " + describe(*program.cut) + "\n");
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

int run(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
        const ResultsShown& show) {
  if (is_compare_command(argc, argv)) return run_compare(argc, argv, out, err);
  Options options;
  std::string problem;
  if (!parse_arguments(argc, argv, options, problem) ||
      (!options.help && !options.version && !check_output_names(options, problem))) {
    print(err, "ari-fit: " + problem + "\nTry 'ari-fit --help'.\n");
    return kExitBadCommandLine;
  }
  if (options.help) return print_or_fail(out, err, kUsage);
  if (options.version) {
    return print_or_fail(out, err, std::string("ari-fit ") + version_string() + "\n");
  }

  std::string reason;
  std::optional<SasProgram> read;
  {
    std::string text;
    bool got = reads_standard_input(options)
                   ? read_rest(platform::standard_input_bytes(), text, reason)
                   : read_file(options.input, text, reason);
    if (!got) {
      print(err,
            "ari-fit: cannot read " +
                (reads_standard_input(options) ? input_shown(options) : "'" + options.input + "'") +
                ": " + reason + "\n");
      return kExitFailed;
    }
    auto program = read_sas_program(text);
    if (!program) {
      print(err, "ari-fit: " + input_shown(options) + ": " + describe(program.error()) + "\n");
      return kExitFailed;
    }
    read = std::move(program.value());
  }  // the text is let go here: only the points are kept
  const std::vector<Block>& blocks = read->blocks;
  std::string partial_mark;
  if (read->cut || !holds_every_block(blocks)) {
    std::optional<std::string> mark = accept_damage(options, *read, err);
    if (!mark) return kExitFailed;
    partial_mark = *mark;
  }

  std::vector<FitResult> fits;
  fits.reserve(blocks.size());
  for (const Block& block : blocks) {
    fits.push_back(fit_exponential_rise(block.points));
  }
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
    if (!add_output(*options.csv, csv_text)) return kExitFailed;
  }
  if (options.svg) {
    const std::string shown = reads_standard_input(options) ? input_shown(options)
                                                            : base_name(options.input);
    svg_text = render_svg(blocks, fits, page_text(shown), partial_mark);
    if (!add_output(*options.svg, svg_text)) return kExitFailed;
  }
  std::size_t failed = 0;
  if (!outputs.commit(failed, reason)) {
    print(err, "ari-fit: cannot write '" + *names[failed] + "': " + reason + "\n");
    return kExitFailed;
  }
  if (show) return show(RunResults{blocks, fits});
  return print_or_fail(out, err, *table);
}

}  // namespace

const char* version_string() noexcept { return ARI_FIT_VERSION; }

int run_cli(int argc, const char* const* argv, std::FILE* out, std::FILE* err) noexcept {
  return run_cli(argc, argv, out, err, ResultsShown{});
}

int run_cli(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
            const ResultsShown& show) noexcept {
  try {
    return run(argc, argv, out, err, show);
  } catch (const std::bad_alloc&) {
    std::fputs("ari-fit: out of memory\n", err);
    return kExitFailed;
  } catch (const std::exception& e) {
    std::fputs("ari-fit: internal error: ", err);
    std::fputs(e.what(), err);
    std::fputs("\n", err);
    return kExitFailed;
  }
}

}  // namespace fit
