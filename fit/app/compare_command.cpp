/*
 * Turns the arguments after "compare" into options, refuses a bad command line before either input
 * is read, then runs the one-file command once for each input. The second run is nested in the
 * callback of the first, so that the innermost callback has the blocks and fits of both files at
 * hand. There the comparisons feed the warnings, the mark for partial files, the table and the
 * optional CSV and SVG page. The chosen outputs are committed together before the table is
 * printed, and the status of that innermost step travels back out through both runs.
 */
#include "fit/app/compare_command.h"

#include <array>
#include <cstddef>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fit/app/cli.h"
#include "fit/app/command_text.h"
#include "fit/app/output_file.h"
#include "fit/compare/series_comparison.h"
#include "fit/input/block_coverage.h"
#include "fit/numeric/number_format.h"
#include "fit/report/compare_page.h"
#include "fit/report/compare_table.h"
#include "fit/report/page_text.h"
#include "platform/native_path.h"
#include "platform/output_files.h"
#include "platform/standard_input.h"

namespace fit {

namespace {

// The column list restates the order in which the table and the CSV are written, so a column
// added, renamed or moved there has to change here as well.
constexpr const char* kCompareUsage =
    "Usage: ari-fit compare BASE.sas OTHER.sas [--csv OUT.csv] [--svg OUT.svg]\n"
    "                       [--partial]\n"
    "       ari-fit compare --help\n"
    "\n"
    "Compares two series of one heart lead by lead: BASE, the reference (before the\n"
    "intervention), and OTHER, the one compared with it, both SAS program files that\n"
    "ari writes ('-': standard input, for one of them). For each lead with a fit in\n"
    "both: both fits, the fit of both series' points together (the same proven\n"
    "global optimum), the F test that one curve (a, b1) fits both, its p adjusted\n"
    "over the leads tested, and the differences OTHER - BASE of a, b1 and the\n"
    "maximum slope a*b1 with 95% limits. One row per lead.\n"
    "\n"
    "Columns of the table and the CSV, in this order:\n"
    "  lead, block_base, block_other, n_base, n_other\n"
    "                    the lead, its block and points in each file\n"
    "  sse_base, sse_other, sse_pooled\n"
    "                    the residual sums of squares of each fit and the pooled one\n"
    "  f, df_num, df_den, p\n"
    "                    F = ((sse_pooled - sse_base - sse_other)/2)\n"
    "                    / ((sse_base + sse_other)/(n_base + n_other - 4)),\n"
    "                    2, n_base + n_other - 4, and P(F(2, df_den) > f)\n"
    "  p_holm, q_bh      p adjusted by Holm, and the Benjamini-Hochberg q\n"
    "  d_a, d_a_lo95, d_a_hi95\n"
    "                    a of OTHER - a of BASE and its 95% limits (from the two\n"
    "                    standard errors, Welch-Satterthwaite degrees of freedom)\n"
    "  d_b1, d_b1_lo95, d_b1_hi95\n"
    "                    the same for b1\n"
    "  d_max_slope, d_max_slope_lo95, d_max_slope_hi95\n"
    "                    the same for a*b1 (b1 > 0 in both)\n"
    "  status            \"ok\", \"no F test: ...\" or \"not compared: ...\" and why\n"
    "  df_d_a, df_d_b1, df_d_max_slope\n"
    "                    the degrees of freedom of the three differences' limits\n"
    "  a_base, se_a_base, b1_base, se_b1_base\n"
    "                    the fit of BASE, as ari-fit FILE.sas gives it\n"
    "  max_slope_base, se_max_slope_base, status_base\n"
    "                    its maximum slope with its standard error, its status\n"
    "  a_other, se_a_other, b1_other, se_b1_other\n"
    "  max_slope_other, se_max_slope_other, status_other\n"
    "                    the same for OTHER\n"
    "  a_pooled, b1_pooled\n"
    "                    the fit of both series' points together\n"
    "  warning           \"x ranges barely overlap\": the two share less than a\n"
    "                    quarter of the x range they span together\n"
    "A result a lead does not have is \"-\" in the table and empty in the CSV.\n"
    "\n"
    "Options:\n"
    "  --csv OUT.csv  also write the same results as CSV\n"
    "  --svg OUT.svg  also draw one SVG page: both series' points and curves of every\n"
    "                 lead and a map of the difference in maximum slope\n"
    "  --partial      compare the complete blocks of damaged files\n"
    "  --help         show this help and exit\n"
    "An output named '-' is standard output, written before the table.\n"
    "\n"
    "Exit status as for ari-fit FILE.sas (ari-fit --help); also 2 for an output that\n"
    "is either input, or for '-' given for both.\n";

// Matched exactly: "./-" is not this name and is treated as a file.
constexpr std::string_view kStandardInputName = "-";

enum class Action { kCompare, kHelp };
// One choice for both inputs: kPartial puts --partial on the command line of each of the two runs.
enum class Damaged { kRefused, kPartial };

// Filled by parse. When parse reports no problem and the action is kCompare, inputs holds exactly
// two names, which is why later code indexes [0] and [1] without a check. A csv or svg that is set
// is never an empty string.
struct CompareOptions {
  Action action = Action::kCompare;
  Damaged damaged = Damaged::kRefused;
  std::vector<std::string> inputs;  // BASE, OTHER
  std::optional<std::string> csv;
  std::optional<std::string> svg;
};

// The options that name an output, and where the name goes.
struct OutputOption {
  std::string_view name;
  // A pointer to member, so that parse, check_outputs and compare can each loop over
  // kOutputOptions and reach the matching field of the options object they were given.
  std::optional<std::string> CompareOptions::*target;
};
// The CSV first, then the page, in the order they are written.
constexpr std::array<OutputOption, 2> kOutputOptions = {{
    {"--csv", &CompareOptions::csv},
    {"--svg", &CompareOptions::svg},
}};

// The text is written by length and not used as a format, so a '%' in a file name comes out
// unchanged.
void say(std::FILE* err, const std::string& text) { std::fwrite(text.data(), 1, text.size(), err); }

// A lone "-" is a name, for a standard stream, hence the test for more than one character. "--"
// does count as an option here, and parse gives it its meaning.
bool is_option(std::string_view arg) { return arg.size() > 1 && arg.front() == '-'; }

// The command line after "compare"; a problem's text, or nullopt.
std::optional<std::string> parse(std::span<const char* const> args, CompareOptions& options) {
  // Set by "--": every argument after it is an input, even one spelt "--csv".
  bool names_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A null pointer is read as an empty argument. That is no option, so it counts as an input
    // name.
    const std::string_view arg = args[i] != nullptr ? args[i] : "";
    if (names_only || !is_option(arg)) {
      options.inputs.emplace_back(arg);
    } else if (arg == "--") {
      names_only = true;
    } else if (arg == "--help" || arg == "-h") {
      // The scan goes on, so "--help --bogus" is still refused for the unknown option.
      options.action = Action::kHelp;
    } else if (arg == "--partial") {
      options.damaged = Damaged::kPartial;
    } else {
      // In "--csv=out.csv" the '=' is at index 5, which leaves the name "--csv". Without a '=',
      // find gives npos and substr keeps the whole argument. "--partial=x" also lands here and is
      // refused as unknown, since "--partial" is not in kOutputOptions.
      const std::string_view name = arg.substr(0, arg.find('='));
      const OutputOption* output = nullptr;
      for (const OutputOption& o : kOutputOptions) {
        if (o.name == name) output = &o;
      }
      if (output == nullptr) return "unknown option '" + std::string(arg) + "'";
      const std::string shown(name);
      std::string value;
      // A name shorter than the argument means that a '=' was found. The value is then whatever
      // follows it, a leading '-' included, and "--csv=" leaves it empty without reaching for the
      // next argument.
      if (name.size() < arg.size()) {
        value = arg.substr(name.size() + 1);
      } else if (i + 1 < args.size() && args[i + 1] != nullptr && is_option(args[i + 1])) {
        return "option " + shown + " needs a file name, found the option '" + args[i + 1] +
               "' (write " + shown + "=NAME for a name that begins with '-')";
      } else if (i + 1 < args.size() && args[i + 1] != nullptr) {
        // Advancing i consumes the name; otherwise the loop would meet it again and count it as an
        // input.
        value = args[++i];
      }
      // Catches "--csv=", an empty next argument and an option at the end of the line alike.
      if (value.empty()) return "option " + shown + " needs a file name";
      std::optional<std::string>& target = options.*(output->target);
      if (target) return "option " + shown + " given twice";
      target = std::move(value);
    }
  }
  // Help needs no inputs, so their number is not checked.
  if (options.action == Action::kHelp) return std::nullopt;
  if (options.inputs.size() != 2) {
    return "compare takes two input files, BASE.sas and OTHER.sas; found " +
           format_integer(static_cast<long long>(options.inputs.size()));
  }
  // Both runs would read the same stream, and the first would leave nothing for the second.
  if (options.inputs[0] == kStandardInputName && options.inputs[1] == kStandardInputName) {
    return "standard input ('-') can be only one of the two inputs";
  }
  return std::nullopt;
}

// Where an input's name is shown: messages give it as it was typed, the page without its folder.
enum class Shown { kInMessages, kOnPage };

std::string shown(const std::string& input, Shown where) {
  if (input == kStandardInputName) return "standard input";
  return where == Shown::kOnPage ? base_name(input) : input;
}

// True when writing `output` would replace `input`: the same file, or the file standard input
// reads.
bool replaces(const std::string& output, const std::string& input) {
  // The spelling is compared first because same_existing_file is false for a name that reaches no
  // file: "x.sas" given as input and output is refused even when there is no x.sas.
  if (input != kStandardInputName) return output == input || same_existing_file(output, input);
  try {
    return platform::is_standard_input(platform::path_from_name(output));
  } catch (const std::exception&) {
    // A name that cannot be examined counts as not replacing the input.
    return false;
  }
}

// Reports the first conflict found: each given output against both inputs, then the two outputs
// against each other. It relies on parse having accepted the inputs.
std::optional<std::string> check_outputs(const CompareOptions& options) {
  for (const OutputOption& o : kOutputOptions) {
    const std::optional<std::string>& output = options.*(o.target);
    if (!output) continue;
    for (const std::string& input : options.inputs) {
      if (replaces(*output, input)) {
        return "the output '" + *output + "' would overwrite the input " +
               (input == kStandardInputName ? "(standard input)" : "'" + input + "'");
      }
    }
  }
  // same_output is false when either name is "-", so both outputs may go to standard output, the
  // CSV first.
  if (options.csv && options.svg && same_output(*options.csv, *options.svg)) {
    return "--csv '" + *options.csv + "' and --svg '" + *options.svg + "' name the same file";
  }
  return std::nullopt;
}

// Reads, checks and fits one input as `ari-fit FILE.sas` does, then hands its blocks and fits
// to `then`; the status of either.
int with_fits(const std::string& input, Damaged damaged, std::FILE* out, std::FILE* err,
              const ResultsShown& then) {
  // No output option is passed on, so the inner run has no CSV or page of its own to write. Its
  // argv[1] is "--partial" or "--", never the input, so a file named "compare" does not start this
  // command again.
  std::vector<const char*> argv = {"ari-fit"};
  if (damaged == Damaged::kPartial) argv.push_back("--partial");
  // Keeps an input such as "-old.sas" from being taken as an option.
  argv.push_back("--");
  argv.push_back(input.c_str());
  return run_cli(static_cast<int>(argv.size()), argv.data(), out, err, then);
}

std::string joined(const std::vector<int>& numbers) {
  std::string text;
  // An empty text marks the first number, so {1, 3, 4} gives "1, 3, 4" with no separator at either
  // end.
  for (int n : numbers) text += (text.empty() ? "" : ", ") + format_integer(n);
  return text;
}

// The lines on standard error for the blocks of one file only and for the leads whose x ranges
// barely overlap.
void warn(const CompareOptions& options, std::span<const LeadComparison> comparisons,
          std::FILE* err) {
  const std::string base = shown(options.inputs[0], Shown::kInMessages);
  const std::string other = shown(options.inputs[1], Shown::kInMessages);
  std::vector<int> only_base, only_other, barely;
  for (const LeadComparison& c : comparisons) {
    // The number is read from the side that has the block: a lead without a block in OTHER is
    // listed by its block in BASE, and the other way round below.
    if (c.status == ComparisonStatus::kNoBlockInOther) only_base.push_back(c.base.block->number);
    if (c.status == ComparisonStatus::kNoBlockInBase) only_other.push_back(c.other.block->number);
    // Tested apart from the status and listed by lead, not by block number.
    if (c.x_barely_overlapping) barely.push_back(c.lead);
  }
  const std::string where = "ari-fit: " + base + " and " + other + ": ";
  if (!only_base.empty() || !only_other.empty()) {
    std::string which;
    // One message serves both directions; "; " parts them when each file has blocks that the other
    // lacks.
    if (!only_base.empty()) which = blocks_named(only_base) + " only in " + base;
    if (!only_other.empty()) {
      which += (which.empty() ? "" : "; ") + blocks_named(only_other) + " only in " + other;
    }
    say(err, where + "the blocks do not match one to one: " + which + " (not compared)\n");
  }
  if (!barely.empty()) {
    say(err, where + (barely.size() == 1 ? "lead " : "leads ") + joined(barely) +
                 ": the x ranges barely overlap (less than a quarter of the range they span "
                 "together in common): the comparison extrapolates (see the column 'warning')\n");
  }
}

// The mark of the outputs for inputs that are partial files; empty for two whole files.
std::string partial_mark(const CompareOptions& options, const RunResults& base,
                         const RunResults& other) {
  std::string mark;
  // Pairs each name with the results of the same file, through pointers so that nothing is copied.
  for (const auto& [input, results] :
       {std::pair{&options.inputs[0], &base}, std::pair{&options.inputs[1], &other}}) {
    // A file with every block adds nothing, which is how two whole files come to give an empty
    // mark.
    if (holds_every_block(results->blocks)) continue;
    std::string held = blocks_found(results->blocks);
    const std::string missing = blocks_missing(results->blocks);
    // The missing blocks are named only when there are some to name; otherwise the mark gives just
    // those found.
    if (!missing.empty()) held += " (missing " + missing + ")";
    mark += (mark.empty() ? "partial file " : "; partial file ") +
            shown(*input, Shown::kInMessages) + ": " + held;
  }
  return mark;
}

// The comparison of the two fitted files, its outputs, and the table last.
int compare(const CompareOptions& options, const RunResults& base, const RunResults& other,
            std::FILE* out, std::FILE* err) {
  const std::vector<LeadComparison> comparisons = compare_series({base.blocks, base.fits},
                                                                 {other.blocks, other.fits});
  // Warned before any output is prepared, so the messages appear even when a later write fails.
  warn(options, comparisons, err);
  const std::string mark = partial_mark(options, base, other);
  // Formatted ahead of the commit, so that running out of memory here leaves the existing output
  // files as they were. An empty result is taken as lack of memory and thrown for the caller to
  // report.
  std::optional<std::string> table = format_compare_table(comparisons, mark);
  if (!table) throw std::bad_alloc();
  // Every output is written first and takes its name only when all are complete; the table
  // comes last, so that an output given standard output's descriptor lands before it.
  std::array<std::string, kOutputOptions.size()> texts;
  // Indexed by order of adding, not by position in kOutputOptions: with --svg alone, the page is
  // at index 0. The arrays have a fixed size and are declared before outputs, so the texts stay in
  // place and outlive it.
  std::array<const std::string*, kOutputOptions.size()> names{};
  platform::OutputFiles outputs;
  std::size_t added = 0;
  for (std::size_t i = 0; i < kOutputOptions.size(); ++i) {
    const std::optional<std::string>& name = options.*(kOutputOptions[i].target);
    if (!name) continue;
    // The position in kOutputOptions picks the format: entry 0 is the CSV, the other one the SVG
    // page. Reordering or extending that list means changing this choice too.
    std::optional<std::string> text =
        i == 0
            ? format_compare_csv(comparisons)
            : render_compare_svg(comparisons, page_text(shown(options.inputs[0], Shown::kOnPage)),
                                 page_text(shown(options.inputs[1], Shown::kOnPage)),
                                 page_text(mark));
    if (!text) throw std::bad_alloc();
    texts[added] = std::move(*text);
    names[added] = &*name;
    std::string reason;
    // Returning here skips the commit, so an output added earlier does not take its name either.
    if (!add_output_file(outputs, *name, texts[added], reason)) {
      say(err, "ari-fit: cannot write '" + *name + "': " + reason + "\n");
      return kExitFailed;
    }
    // Counts only outputs that were added, which keeps names in step with the index that commit
    // reports.
    ++added;
  }
  std::size_t failed = 0;
  std::string reason;
  // On failure, failed is the index of the output concerned: with both options given, 1 means the
  // SVG page.
  if (!outputs.commit(failed, reason)) {
    say(err, "ari-fit: cannot write '" + *names[failed] + "': " + reason + "\n");
    return kExitFailed;
  }
  return print_or_fail(out, err, *table);
}

}  // namespace

bool is_compare_command(int argc, const char* const* argv) noexcept {
  // The null test has to come before the comparison, which would otherwise build a string_view
  // from a null pointer.
  return argc > 1 && argv[1] != nullptr && argv[1] == kCompareCommand;
}

int run_compare(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  CompareOptions options;
  // With argc 4 the span holds two arguments. The guard keeps a smaller argc from turning into a
  // huge unsigned length.
  std::span<const char* const> args(argv + 2, argc > 2 ? static_cast<std::size_t>(argc - 2) : 0);
  std::optional<std::string> problem = parse(args, options);
  // Skipped for help, where the inputs were not checked.
  if (!problem && options.action == Action::kCompare) problem = check_outputs(options);
  if (problem) {
    say(err, "ari-fit compare: " + *problem + "\nTry 'ari-fit compare --help'.\n");
    return kExitBadCommandLine;
  }
  if (options.action == Action::kHelp) return print_or_fail(out, err, kCompareUsage);
  // BASE is read and fitted first, and OTHER is opened only from inside its callback: when BASE
  // fails, that status is returned and OTHER is not read. The base results are used only while the
  // outer callback runs.
  return with_fits(options.inputs[0], options.damaged, out, err, [&](const RunResults& base) {
    return with_fits(options.inputs[1], options.damaged, out, err, [&](const RunResults& other) {
      return compare(options, base, other, out, err);
    });
  });
}

}  // namespace fit
