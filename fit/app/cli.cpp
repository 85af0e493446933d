/*
 * Runs the command line: the arguments become checked options, each input is read into blocks,
 * each block gets a fit, and the fits become the table and the requested output files. Control
 * passes from the public entry, which turns exceptions into an exit status, to a driver that hands
 * the compare form to its own command and otherwise works in strict stages. All inputs are read
 * before the first fit, and all output texts are staged before a single commit. A failure in one
 * stage returns before the next begins, so a refused input or a failed format leaves the output
 * files as they were.
 */
#include "fit/app/cli.h"

#include <array>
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

#include "fit/app/command_text.h"
#include "fit/app/compare_command.h"
#include "fit/app/input_file.h"
#include "fit/app/output_file.h"
#include "fit/app/progress_line.h"
#include "fit/fitter.h"
#include "fit/input/block_coverage.h"
#include "fit/input/sas_reader.h"
#include "fit/input/series_check.h"
#include "fit/report/array_summary.h"
#include "fit/report/long_csv.h"
#include "fit/report/page_text.h"
#include "fit/report/points_csv.h"
#include "fit/report/report.h"
#include "fit/report/summary_csv.h"
#include "fit/report/svg_page.h"
#include "platform/native_path.h"
#include "platform/output_files.h"
#include "platform/standard_input.h"

#ifndef ARI_FIT_VERSION
#error "ARI_FIT_VERSION must be defined by the build"
#endif

namespace fit {

namespace {

// Adjacent literals join into one string, so each source line needs its own \n. The text states
// the column order, the limits and the exit statuses as promises to users, so a change to any of
// them has to be made here as well.
constexpr const char* kUsage =
    "Usage: ari-fit FILE.sas [--csv OUT.csv] [--svg OUT.svg] [--points OUT.csv]\n"
    "               [--summary OUT.csv] [--long OUT.csv] [--partial]\n"
    "       ari-fit FILE.sas FILE.sas... [--long OUT.csv] [--partial]\n"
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
    "  --svg OUT.svg  also draw one SVG page: the data, fitted curve and its 95%\n"
    "                 band of every block, maps of the maximum slope, a, b1 and the\n"
    "                 width of the slope's limits over the leads, and the summary\n"
    "  --points OUT.csv\n"
    "                 one row per data point, in the file's order:\n"
    "                 lead,block,x,y,yhat,yhat_lo95,yhat_hi95,residual\n"
    "                 yhat = a*(1-exp(-b1*x)), residual = y - yhat; the band\n"
    "                 yhat -/+ t*sqrt(g'Cg), g = (1-exp(-b1*x), a*x*exp(-b1*x)),\n"
    "                 C11 = se_a^2, C22 = se_b1^2, C12 = corr_a_b1*se_a*se_b1,\n"
    "                 t = t(0.975, n-2); empty without a fit (the band: without an\n"
    "                 error estimate)\n"
    "  --summary OUT.csv\n"
    "                 the array's heterogeneity, one row per figure (a, b1,\n"
    "                 max_slope, x_at_slope_1, residual_se) over the fitted leads:\n"
    "                 figure,leads,median,q1,q3,mean,sd,cv,min,max,above_1,\n"
    "                 lo95_above_1,hi95_below_1\n"
    "                 quartiles linear between order statistics, sd with n-1,\n"
    "                 cv = sd/|mean|; the last three (max_slope only) count the leads\n"
    "                 whose slope is above 1, whose lower limit is above 1, whose\n"
    "                 upper limit is below 1\n"
    "  --long OUT.csv one row per file, lead and figure, for one file or several:\n"
    "                 file,lead,block,figure,estimate,se,lo95,hi95,status\n"
    "                 figures a, b1, max_slope (Wald limits) and b1_profile (b1\n"
    "                 with its profile limits, se empty)\n"
    "  --partial      fit the complete blocks of a damaged file (cut short, with\n"
    "                 text after its last block or a limit reached after a complete\n"
    "                 block, or without some of the blocks 1 to 60); the table and\n"
    "                 page say so when blocks are missing\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "With several input files the table of each follows a line \"# FILE\"; only\n"
    "--long and --partial may be given with them.\n"
    "An output file is replaced only when it is complete, and never when it is an\n"
    "input; an output named '-' is standard output.\n"
    "\n"
    "Exit status:\n"
    "  0        done (also when some blocks have no fit or are warned of)\n"
    "  1        not done: an input unreadable, not a SAS program of the shape ari\n"
    "           writes, or damaged (with --partial: without one complete block);\n"
    "           --summary of a file without one fitted block; an output not\n"
    "           writable (then no output is replaced); standard output not\n"
    "           writable; out of memory\n"
    "  2        bad command line, also an output that is an input, two outputs\n"
    "           naming one file that is not a device, or several inputs with an\n"
    "           output other than --long\n"
    "  128 + N  ended by signal N: every output as it was, or, once the renames\n"
    "           have begun, every output replaced\n"
    "\n"
    "ari-fit compare compares two series of one heart lead by lead: the F test that\n"
    "one curve fits both, and the differences of a, b1 and the maximum slope\n"
    "('ari-fit compare --help' tells the rest).\n";

// The input name that stands for standard input, and what messages and the page call it.
constexpr std::string_view kStandardInputName = "-";
constexpr const char* kStandardInputShown = "standard input";

// The file outputs, in the order they are written.
enum class Output { kCsv, kSvg, kPoints, kSummary, kLong };
// Must equal the number of Output enumerators. It sizes the option table, Options::outputs and the
// texts in run, which are all indexed by the enumerator's value; a new output also needs a row in
// kOutputOptions and a case in output_text.
inline constexpr std::size_t kOutputCount = 5;

// Whether an output takes the results of several input files.
enum class Inputs { kOne, kSeveral };

// One row of the option table. The parser matches arguments against the name, and check_inputs
// uses the other field to refuse single-input outputs when several files are given.
struct OutputOption {
  const char* name;
  Inputs inputs;
};

// The options that name an output file, indexed by Output.
constexpr std::array<OutputOption, kOutputCount> kOutputOptions = {{
    {"--csv", Inputs::kOne},
    {"--svg", Inputs::kOne},
    {"--points", Inputs::kOne},
    {"--summary", Inputs::kOne},
    {"--long", Inputs::kSeveral},
}};

// The parsed command line. An entry of outputs is empty when its option was not given, and the
// parser never stores an empty file name in one. The strings must outlive the reading and writing
// stages, because Input::name and the list of output names in run point into this object.
struct Options {
  std::vector<std::string> inputs;
  std::array<std::optional<std::string>, kOutputCount> outputs;
  bool partial = false;
  bool help = false;
  bool version = false;

  const std::optional<std::string>& output(Output which) const {
    return outputs[static_cast<std::size_t>(which)];
  }
};

// A lone "-" is one character long and so counts as a file name, which lets it stand for a
// standard stream; "-x" and "--" count as options.
bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// Parses the command line; on a mistake returns false with `problem` set.
bool parse_arguments(int argc, const char* const* argv, Options& options, std::string& problem) {
  // Set by "--": from then on even an argument such as "-data.sas" is taken as an input file.
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    // A null argument is read as an empty one, since a string_view must not be built from a null
    // pointer.
    std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (!only_files && looks_like_option(arg)) {
      if (arg == "--") {
        only_files = true;
        continue;
      }
      if (arg == "--help" || arg == "-h") {
        // Parsing goes on after --help and --version, so a mistake later on the line is still
        // reported in place of the help.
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
      // Without '=' the search gives npos and substr returns the whole argument, so both spellings
      // are looked up alike. The flags above are compared with the whole argument instead, so
      // "--partial=x" ends as an unknown option.
      std::string_view name = arg.substr(0, arg.find('='));
      for (std::size_t k = 0; k < kOutputCount; ++k) {
        if (name == kOutputOptions[k].name) target = &options.outputs[k];
      }
      if (target == nullptr) {
        problem = "unknown option '" + std::string(arg) + "'";
        return false;
      }
      std::string value;
      // For "--csv=out.csv" the name is the first 5 characters and the value starts at index 6,
      // giving "out.csv". For "--csv=" the value is empty and is refused below, without falling
      // back to the next argument.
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
        // Steps past the value so that the loop doesn't read it again as an input file. When the
        // option is the last argument this branch isn't reached, and the empty value is reported
        // below.
        value = argv[++i];
      }
      if (value.empty()) {
        problem = "option " + std::string(name) + " needs a file name";
        return false;
      }
      // A repeated output option is an error, in either spelling, so that one name doesn't
      // silently replace the other. Repeating a flag such as --partial changes nothing.
      if (target->has_value()) {
        problem = "option " + std::string(name) + " given twice";
        return false;
      }
      *target = value;
      continue;
    }
    options.inputs.emplace_back(arg);
  }
  // Help and version need no input file; run skips the name checks for them too.
  if (options.help || options.version) return true;
  if (options.inputs.empty()) {
    problem = "no input file";
    return false;
  }
  return true;
}

bool reads_standard_input(const std::string& input) { return input == kStandardInputName; }

// The input as messages name it.
std::string input_shown(const std::string& input) {
  return reads_standard_input(input) ? std::string(kStandardInputShown) : input;
}

// True when the output `out` is the input: the file standard input reads, or the input file.
bool output_is_input(const std::string& out, const std::string& input) {
  // Equal spelling is tested first, so the answer for identical names doesn't depend on the file
  // existing; the second test catches two spellings of one file.
  if (!reads_standard_input(input)) return out == input || same_existing_file(out, input);
  try {
    return platform::is_standard_input(platform::path_from_name(out));
  } catch (const std::exception&) {
    // A name that cannot be turned into a path or examined counts as not being the input, so this
    // check doesn't end the run.
    return false;
  }
}

// Several inputs: each named once, and only outputs that take several.
bool check_inputs(const Options& options, std::string& problem) {
  const std::vector<std::string>& inputs = options.inputs;
  // With fewer than two inputs nothing here can conflict, and every output option is allowed.
  if (inputs.size() < 2) return true;
  for (std::size_t k = 0; k < kOutputCount; ++k) {
    // output_text relies on this rule: for these outputs it formats the first input alone, so a
    // second one would be dropped without a word.
    if (options.outputs[k] && kOutputOptions[k].inputs == Inputs::kOne) {
      problem = "option " + std::string(kOutputOptions[k].name) +
                " writes the results of one input file, and " + std::to_string(inputs.size()) +
                " are given ('" + inputs[0] + "', '" + inputs[1] +
                "'...); --long writes those of several in one table";
      return false;
    }
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const bool both_standard = reads_standard_input(inputs[i]) && reads_standard_input(inputs[j]);
      // Each name is compared with those before it, by spelling and then by the file reached. For
      // "a.sas" followed by "./a.sas", the same file, the message reads: the input './a.sas' is
      // given twice (as 'a.sas'). The part in brackets is added only when the spellings differ,
      // since otherwise it would repeat the name.
      if (both_standard || inputs[i] == inputs[j] || same_existing_file(inputs[i], inputs[j])) {
        problem = "the input " +
                  (both_standard ? std::string("'-' (standard input)") : "'" + inputs[i] + "'") +
                  " is given twice" +
                  (both_standard || inputs[i] == inputs[j] ? "" : " (as '" + inputs[j] + "')");
        return false;
      }
    }
  }
  return true;
}

// The outputs name neither an input nor each other, by the files they reach, not by spelling.
bool check_output_names(const Options& options, std::string& problem) {
  // Outputs are compared with all inputs first and with each other afterwards, so a name that
  // breaks both rules is reported as overwriting an input.
  for (const std::optional<std::string>& out : options.outputs) {
    if (!out) continue;
    for (const std::string& input : options.inputs) {
      if (output_is_input(*out, input)) {
        problem = "the output '" + *out + "' would overwrite the input " +
                  (reads_standard_input(input) ? "(standard input)" : "'" + input + "'");
        return false;
      }
    }
  }
  // A device, pipe or standard stream may take several: it is not replaced.
  for (std::size_t i = 0; i < kOutputCount; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const std::optional<std::string>& a = options.outputs[j];
      const std::optional<std::string>& b = options.outputs[i];
      // Each pair is tested once, with j below i, so the message names the options in table order
      // and not in the order typed: "--svg x --csv x" is reported as --csv 'x' and --svg 'x'.
      if (a && b && same_output(*a, *b)) {
        problem = std::string(kOutputOptions[j].name) + " '" + *a + "' and " +
                  kOutputOptions[i].name + " '" + *b + "' name the same file";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// The file name without its folder, split where the system splits it (a code page 932 character
// may end in the byte of a backslash).
std::string base_name(const std::string& path) {
  try {
    return platform::name_from_path(platform::path_from_name(path).filename());
  } catch (const std::exception&) {
    // The result is only for display, so a name the path conversion refuses is shown whole instead
    // of stopping the run.
    return path;
  }
}

namespace {

// Meant for messages, where a failed write has nowhere else to be reported; the result is ignored.
// Text whose arrival decides the exit status goes through print_checked.
void print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// Writes to standard output and makes sure it arrived; false with the reason otherwise.
bool print_checked(std::FILE* out, const std::string& text, std::string& reason) {
  // Cleared so that the reason given below comes from this write and not from an earlier,
  // unrelated call.
  errno = 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // fwrite may only have filled the buffer, so a full disk or closed pipe can first show up in the
  // flush. fflush stands first in the condition so that it runs even after a short write, and
  // ferror also catches an error the stream already carried.
  ok = std::fflush(out) == 0 && ok && std::ferror(out) == 0;
  // The C library need not set errno for a stream error; the plain text stands in when it is still
  // 0.
  if (!ok) reason = errno != 0 ? std::strerror(errno) : "write error";
  return ok;
}

}  // namespace

// The last step of a successful run: the help, the version and the table all leave through here,
// so a lost write changes the exit status even though the work before it succeeded.
int print_or_fail(std::FILE* out, std::FILE* err, const std::string& text) {
  std::string reason;
  if (print_checked(out, text, reason)) return kExitDone;
  print(err, "ari-fit: cannot write to standard output: " + reason + "\n");
  return kExitFailed;
}

namespace {

// A damaged file (cut short, read up to text after its last block or up to a limit, or without
// some of the blocks 1 to 60): says what it holds. With --partial returns the mark for the table
// and page (none when every block is there and only what follows them is left out); without, or
// with nothing to fit, nullopt.
std::optional<std::string> accept_damage(const Options& options, const std::string& input,
                                         const SasProgram& program, std::FILE* err) {
  const std::string where = "ari-fit: " + input_shown(input) + ": ";
  if (program.cut) print(err, where + "cut short: " + describe(*program.cut) + "\n");
  if (program.stopped) print(err, where + describe(*program.stopped) + "\n");
  std::string held = blocks_found(program.blocks);
  std::string missing = blocks_missing(program.blocks);
  if (!missing.empty()) held += " (missing " + missing + ")";
  // Three refusals share one message. Blocks present means --partial was missing, so it is
  // suggested; no blocks with --partial given says there is nothing to fit; no blocks without it
  // gives no advice, because the option wouldn't help.
  if (!options.partial || program.blocks.empty()) {
    const char* advice = !program.blocks.empty() ? "; --partial fits the blocks found"
                         : options.partial       ? "; no complete block to fit"
                                                 : "";
    print(err, where + "damaged file: " + held + advice + "\n");
    return std::nullopt;
  }
  // The empty string is an acceptance without a mark, distinct from nullopt, which refuses the
  // file. A cut file does not take this path even if all blocks are there; it gets the partial
  // mark below.
  if (!program.cut && holds_every_block(program.blocks)) {
    print(err, where + "fitting " + held + ", leaving out what follows them\n");
    return std::string();
  }
  print(err, where + "partial file: fitting " + held + "\n");
  return "partial file: " + held;
}

// One line for the blocks whose points break the conventions of the series (see
// convention_warning); they are fitted all the same, and the outputs mark them.
void warn_of_conventions(const std::string& input, std::span<const Block> blocks, std::FILE* err) {
  // Block numbers are gathered first so that an input gives at most one line, however many of its
  // blocks are marked.
  std::vector<int> marked;
  for (const Block& block : blocks) {
    if (!convention_warning(block).empty()) marked.push_back(block.number);
  }
  if (marked.empty()) return;
  print(err, "ari-fit: " + input_shown(input) + ": " + blocks_named(marked) +
                 ": points far below 0: the experiment with the shortest CL was not the last, or "
                 "a CL was mistyped; fitted all the same (see the column 'warning')\n");
}

// One input file: its blocks as read, the mark of a damaged file accepted with --partial, and
// the fits.
struct Input {
  // Points into Options::inputs and is not owned, so the options must outlive this object and that
  // vector must not change meanwhile. The fits are filled in later by run, one for each block and
  // in the same order; the formatters receive both lists together.
  const std::string* name = nullptr;  // as the command line gives it
  SasProgram program;
  std::string partial_mark;
  std::vector<FitResult> fits;
};

// Reads one input and accepts it as a whole or, with --partial, as the blocks it holds; says on
// `err` why not otherwise.
std::optional<Input> read_input(const Options& options, const std::string& input, std::FILE* err) {
  // Declared outside the inner scope so that the parsed program survives the closing of the file.
  std::optional<SasProgram> read;
  {
    InputFile file;
    if (reads_standard_input(input)) {
      file.attach(platform::standard_input_bytes());
    } else {
      file.open(input);
    }
    auto program = read_sas_program(file);
    // Tested before the parse result: a read error can end the text early, and the parser's
    // complaint would then hide the real cause.
    if (file.failed()) {
      print(err, "ari-fit: cannot read " +
                     (reads_standard_input(input) ? input_shown(input) : "'" + input + "'") + ": " +
                     file.reason() + "\n");
      return std::nullopt;
    }
    if (!program) {
      print(err, "ari-fit: " + input_shown(input) + ": " + describe(program.error()) + "\n");
      return std::nullopt;
    }
    read = std::move(program.value());
  }  // the input is closed here: only the points are kept
  Input accepted;
  accepted.name = &input;
  // Any one of these makes the file damaged: cut short, stopped early, or blocks missing. An
  // undamaged file skips the call and keeps an empty mark.
  if (read->cut || read->stopped || !holds_every_block(read->blocks)) {
    std::optional<std::string> mark = accept_damage(options, input, *read, err);
    if (!mark) return std::nullopt;
    accepted.partial_mark = *mark;
  }
  // Moved only after accept_damage has looked at the program, which would otherwise be left moved
  // from.
  accepted.program = std::move(*read);
  return accepted;
}

// The table of every input: one as it is; several each after a line "# FILE" (with the mark of a
// damaged file accepted), a blank line between.
std::string tables_of(const std::vector<Input>& inputs) {
  // A single table carries the partial mark alone as its heading; the file name is added only when
  // several tables have to be told apart.
  if (inputs.size() == 1) {
    std::optional<std::string> table = format_table(inputs[0].program.blocks, inputs[0].fits,
                                                    inputs[0].partial_mark);
    // An empty result is treated as a failed allocation, and the exception leads to the
    // out-of-memory message and the failure status in run_cli.
    if (!table) throw std::bad_alloc();
    return std::move(*table);
  }
  std::string tables;
  for (const Input& input : inputs) {
    // For a damaged "a.sas" accepted with --partial the heading becomes "a.sas: partial file: "
    // followed by the blocks held; an undamaged file gives just its name.
    std::string heading = input_shown(*input.name);
    if (!input.partial_mark.empty()) heading += ": " + input.partial_mark;
    std::optional<std::string> table = format_table(input.program.blocks, input.fits, heading);
    if (!table) throw std::bad_alloc();
    if (!tables.empty()) tables += '\n';
    tables += *table;
  }
  return tables;
}

// The text of one output.
std::optional<std::string> output_text(Output which, const std::vector<Input>& inputs) {
  // Needs at least one input, which the parser guarantees. Only the long output goes through the
  // whole list.
  const Input& first = inputs.front();
  const std::vector<Block>& blocks = first.program.blocks;
  switch (which) {
    case Output::kCsv:
      return format_csv(blocks, first.fits);
    case Output::kSvg: {
      // The page shows the file name without its folder. Standard input is replaced by its
      // readable name first, since "-" would tell a reader nothing.
      const std::string shown = reads_standard_input(*first.name) ? input_shown(*first.name)
                                                                  : base_name(*first.name);
      return render_svg(blocks, first.fits, page_text(shown), first.partial_mark);
    }
    case Output::kPoints:
      return format_points_csv(blocks, first.fits);
    case Output::kSummary:
      return format_summary_csv(summarize(first.fits));
    case Output::kLong: {
      std::vector<FileFits> files;
      for (const Input& input : inputs) {
        // Uses the name as typed, so rows from standard input carry "-" and files of the same name
        // in different folders stay distinct.
        files.push_back({*input.name, input.program.blocks, input.fits});
      }
      return format_long_csv(files);
    }
  }
  return std::nullopt;
}

int run(int argc, const char* const* argv, std::FILE* out, std::FILE* err,
        const ResultsShown& show) {
  // Tested before the options are parsed, because otherwise the word "compare" would be taken as
  // an input file.
  if (is_compare_command(argc, argv)) return run_compare(argc, argv, out, err);
  Options options;
  std::string problem;
  // The order matters: the name checks need the parsed options, and the input check runs before
  // the outputs are compared. The first mistake found sets the problem text, and only that one is
  // reported.
  if (!parse_arguments(argc, argv, options, problem) ||
      (!options.help && !options.version &&
       (!check_inputs(options, problem) || !check_output_names(options, problem)))) {
    print(err, "ari-fit: " + problem + "\nTry 'ari-fit --help'.\n");
    return kExitBadCommandLine;
  }
  if (options.help) return print_or_fail(out, err, kUsage);
  if (options.version) {
    return print_or_fail(out, err, std::string("ari-fit ") + version_string() + "\n");
  }

  // Every input is read (and each refused says why) before any is fitted.
  std::vector<Input> inputs;
  // Once one input is refused the loop still reads the rest, so one run reports all the bad files,
  // but it stops keeping what it reads because nothing will be fitted.
  bool refused = false;
  for (const std::string& name : options.inputs) {
    std::optional<Input> input = read_input(options, name, err);
    refused |= !input;
    if (input && !refused) inputs.push_back(std::move(*input));
  }
  if (refused) return kExitFailed;

  for (Input& input : inputs) {
    const std::vector<Block>& blocks = input.program.blocks;
    // The number of fits so far doubles as the progress count, and pushing in block order keeps
    // fits[i] the result of blocks[i].
    input.fits.reserve(blocks.size());
    {
      ProgressLine progress(err, progress_display(err, blocks));
      for (const Block& block : blocks) {
        progress.show(static_cast<int>(input.fits.size()), static_cast<int>(blocks.size()));
        input.fits.push_back(fit_exponential_rise(block.points));
      }
    }  // the progress line is cleared here, before any message
    warn_of_conventions(*input.name, blocks, err);
  }
  // Checked before any output is staged, so asking for a summary of nothing also leaves the other
  // requested files alone. Looking at the first input is enough, as --summary is refused with
  // several.
  if (options.output(Output::kSummary) && summarize(inputs[0].fits).fitted == 0) {
    print(err, "ari-fit: " + input_shown(*inputs[0].name) +
                   ": no block has a fit: --summary has nothing to summarize (the table's "
                   "status says why)\n");
    return kExitFailed;
  }

  // Formatted before the outputs are committed, so running out of memory here cannot leave new
  // files behind a failed run.
  const std::string table = tables_of(inputs);
  // Every output is written first and takes its name only when all are complete; the table
  // comes last, so that an output given standard output's descriptor lands before it.
  platform::OutputFiles outputs;
  // One slot for each output and a fixed array, so a text stays at the same address from the time
  // it is handed over until the commit.
  std::array<std::string, kOutputCount> texts;
  // Holds only the outputs actually given, in the order they were added, because commit reports a
  // failure by that position. With --csv and --points it has two entries, and failed = 1 means
  // --points although its index in Output is 2.
  std::vector<const std::string*> names;
  std::string reason;
  for (std::size_t k = 0; k < kOutputCount; ++k) {
    const std::optional<std::string>& path = options.outputs[k];
    if (!path) continue;
    std::optional<std::string> text = output_text(static_cast<Output>(k), inputs);
    if (!text) throw std::bad_alloc();
    texts[k] = std::move(*text);
    if (!add_output_file(outputs, *path, texts[k], reason)) {
      print(err, "ari-fit: cannot write '" + *path + "': " + reason + "\n");
      // Returns before the commit, so outputs staged earlier in the loop do not take their names
      // either.
      return kExitFailed;
    }
    names.push_back(&*path);
  }
  std::size_t failed = 0;
  if (!outputs.commit(failed, reason)) {
    print(err, "ari-fit: cannot write '" + *names[failed] + "': " + reason + "\n");
    return kExitFailed;
  }
  // A caller's display function takes the place of printing the table and decides the exit status.
  // It runs after the commit, so the output files are already in place.
  if (show) return show(RunResults{inputs[0].program.blocks, inputs[0].fits});
  return print_or_fail(out, err, table);
}

}  // namespace

// The text comes from the build's definition of the macro; the #error above stops a build that
// doesn't define it.
const char* version_string() noexcept { return ARI_FIT_VERSION; }

// An empty function object tests false in run, so this form prints the table to out.
int run_cli(int argc, const char* const* argv, std::FILE* out, std::FILE* err) noexcept {
  return run_cli(argc, argv, out, err, ResultsShown{});
}

// The boundary where exceptions become an exit status; noexcept would otherwise turn one that
// escaped into program termination. bad_alloc is caught first because it derives from
// std::exception and would fall into the general handler. The messages are written piece by piece
// with fputs, since joining strings here could allocate and throw again.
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
