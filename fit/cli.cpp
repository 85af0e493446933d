/*
 * Turns a command line into fitted results: arguments and output names are checked before the
 * input is opened, then the file is read whole, parsed into blocks and each block fitted in file
 * order. The blocks and their fits are parallel vectors, and the table, the CSV and the SVG page
 * are all formatted from that pair. Helpers hand a failure back as false or nullopt with a reason,
 * and the caller prints it and picks the exit status. A failed output file does not stop the
 * outputs after it; it only turns the status to 1. Standard exceptions end as a message at the
 * outer entry point.
 */
#include "fit/cli.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "fit/block_coverage.h"
#include "fit/fitter.h"
#include "fit/output_file.h"
#include "fit/page_text.h"
#include "fit/report.h"
#include "fit/sas_reader.h"
#include "fit/svg_page.h"
#include "platform/native_path.h"

#ifndef ARI_FIT_VERSION
#error "ARI_FIT_VERSION must be defined by the build"
#endif

namespace fit {

namespace {

// The exit statuses in the last lines repeat kExitOk, kExitInputError and kExitUsage, and must
// change together with them.
constexpr const char* kUsage =
    "Usage: ari-fit FILE.sas [--csv OUT.csv] [--svg OUT.svg] [--partial]\n"
    "\n"
    "Reads the SAS program file that ari writes, fits y = a*(1-exp(-b1*x)) to the data\n"
    "of every block by least squares and prints one row per block: lead, block, n,\n"
    "a and b1 with standard errors and 95% confidence limits, the residual sum of\n"
    "squares, iterations, the maximum slope a*b1 and the x where the slope falls to 1,\n"
    "the status (\"ok\", \"ok: ...\" with a remark, or why the block has no fit), then\n"
    "the profile-likelihood 95% limits of b1, the standard error and 95% limits of the\n"
    "maximum slope, the residual standard error and the correlation of a and b1.\n"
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
    "Exit status: 0 done, 1 input unreadable, malformed or damaged (or an output not\n"
    "writable), 2 bad command line.\n";

// csv and svg stay empty until their option is seen, which is also how a second use of the same
// option is noticed.
struct Options {
  std::string input;
  std::optional<std::string> csv;
  std::optional<std::string> svg;
  bool partial = false;
  bool help = false;
  bool version = false;
};

// A lone "-" and an empty argument are not options, so both are taken as file names.
bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// Parses the command line; on a mistake returns false with `problem` set.
bool parse_arguments(int argc, const char* const* argv, Options& options, std::string& problem) {
  // Kept apart from options.input because an empty argument counts as the input too, and a second
  // file after it must still be refused.
  bool have_input = false;
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (!only_files && looks_like_option(arg)) {
      if (arg == "--") {
        // From here on a leading '-' means nothing: "-- -x.sas" reads the file -x.sas.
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
      // Without '=' find gives npos and substr keeps the whole argument. Only the first '='
      // splits: "--csv=a=b.csv" gives the name --csv and the value a=b.csv.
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
      // Catches "--csv=", an empty next argument, and an option that ends the command line.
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
  // Tested after the loop, so --help and --version need no input file, yet a mistake anywhere on
  // the line is still reported first.
  if (options.help || options.version) return true;
  if (!have_input) {
    problem = "no input file";
    return false;
  }
  return true;
}

// The outputs name neither the input nor each other, by the files they reach, not by spelling.
bool check_output_names(const Options& options, std::string& problem) {
  for (const std::optional<std::string>* out : {&options.csv, &options.svg}) {
    // Equal spellings are refused at once, without asking the file system about either name.
    if (out->has_value() && (**out == options.input || same_existing_file(**out, options.input))) {
      problem = "the output '" + **out + "' would overwrite the input '" + options.input + "'";
      return false;
    }
  }
  if (options.csv && options.svg &&
      (*options.csv == *options.svg || same_output(*options.csv, *options.svg))) {
    problem = "--csv '" + *options.csv + "' and --svg '" + *options.svg + "' name the same file";
    return false;
  }
  return true;
}

// Reads a whole file; on failure returns false with the system's reason in `reason`.
bool read_file(const std::string& path, std::string& text, std::string& reason) {
  // The C standard does not require fopen to set errno, so a leftover value would otherwise be
  // reported as the reason.
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    reason = errno != 0 ? std::strerror(errno) : "cannot open";
    return false;
  }
  // The file's size, where it has one, so that the text is held once and not regrown.
  std::error_code ec;
  // The size is only a hint for the reservation. Where it cannot be had, as for a pipe, ec is set
  // and the loop below still reads to the end, growing the text as it goes.
  std::uintmax_t size = 0;
  try {
    size = std::filesystem::file_size(platform::path_from_name(path), ec);
  } catch (const std::exception&) {
    ec = std::make_error_code(std::errc::invalid_argument);
  }
  // The test against max_size keeps reserve from throwing length_error on an absurd size.
  if (!ec && size < text.max_size()) text.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may change errno.
  int read_errno = errno;
  std::fclose(f);
  if (failed) {
    reason = read_errno != 0 ? std::strerror(read_errno) : "read error";
    return false;
  }
  return true;
}

// The file name without its folder, split where the system splits it (a code page 932 character
// may end in the byte of a backslash).
std::string base_name(const std::string& path) {
  // A name that cannot be converted is no reason to fail, since the result only labels the page:
  // the full path is used then.
  try {
    return platform::name_from_path(platform::path_from_name(path).filename());
  } catch (const std::exception&) {
    return path;
  }
}

// The result of the write is ignored. This serves messages to err, where a failure could not be
// reported anywhere else.
void print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// Writes to standard output and makes sure it arrived; false with the reason otherwise.
bool print_checked(std::FILE* out, const std::string& text, std::string& reason) {
  errno = 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // fflush stands first so that it runs even after a short write. Bytes held in the stream's
  // buffer may fail only here, for example on a full disk, so fwrite's count alone is not enough.
  ok = std::fflush(out) == 0 && ok && std::ferror(out) == 0;
  if (!ok) reason = errno != 0 ? std::strerror(errno) : "write error";
  return ok;
}

// Help, version and table all end here, so each of them gives status 1 when standard output cannot
// take it.
int print_or_fail(std::FILE* out, std::FILE* err, const std::string& text) {
  std::string reason;
  if (print_checked(out, text, reason)) return kExitOk;
  print(err, "ari-fit: cannot write to standard output: " + reason + "\n");
  return kExitInputError;
}

// A damaged file (cut short, or without some of the blocks 1 to 60): says what it holds. With
// --partial returns the mark for the table and page; without, or with nothing to fit, nullopt.
std::optional<std::string> accept_damage(const Options& options, const SasProgram& program,
                                         std::FILE* err) {
  const std::string where = "ari-fit: " + options.input + ": ";
  // The cut is reported whether or not the file is then accepted.
  if (program.cut) print(err, where + "cut short: " + describe(*program.cut) + "\n");
  std::string held = blocks_found(program.blocks);
  std::string missing = blocks_missing(program.blocks);
  if (!missing.empty()) held += " (missing " + missing + ")";
  // With no block at all --partial cannot help, so the file is refused even with it and the
  // message leaves out the hint.
  if (!options.partial || program.blocks.empty()) {
    print(err, where + "damaged file: " + held +
                   (program.blocks.empty() ? "\n" : "; --partial fits the blocks found\n"));
    return std::nullopt;
  }
  print(err, where + "partial file: fitting " + held + "\n");
  return "partial file: " + held;
}

// May throw; run_cli turns what escapes into a message and a status.
int run(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  Options options;
  std::string problem;
  // Output names are not checked for --help and --version, which write no file and may come
  // without an input.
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
  // Declared outside the inner scope so that the parsed program outlives the text it was read
  // from.
  std::optional<SasProgram> read;
  {
    std::string text;
    if (!read_file(options.input, text, reason)) {
      print(err, "ari-fit: cannot read '" + options.input + "': " + reason + "\n");
      return kExitInputError;
    }
    auto program = read_sas_program(text);
    if (!program) {
      print(err, "ari-fit: " + options.input + ": " + describe(program.error()) + "\n");
      return kExitInputError;
    }
    read = std::move(program.value());
  }  // the text is let go here: only the points are kept
  const std::vector<Block>& blocks = read->blocks;
  std::string partial_mark;
  // partial_mark stays empty for a complete file. A damaged one goes on only when accept_damage
  // returns a mark, which then labels both the table and the page.
  if (read->cut || !holds_every_block(blocks)) {
    std::optional<std::string> mark = accept_damage(options, *read, err);
    if (!mark) return kExitInputError;
    partial_mark = *mark;
  }

  // fits[i] belongs to blocks[i], so exactly one result is pushed for each block. What a fit
  // reports does not touch the exit status.
  std::vector<FitResult> fits;
  fits.reserve(blocks.size());
  for (const Block& block : blocks) {
    fits.push_back(fit_exponential_rise(block.points));
  }

  // Formatted before any file is written, so running out of memory here leaves the outputs as they
  // were. An empty optional from a formatter is treated as lack of memory.
  std::optional<std::string> table = format_table(blocks, fits, partial_mark);
  if (!table) throw std::bad_alloc();
  int status = kExitOk;
  // The text is built only when its turn comes and freed before the next output. A failed write is
  // recorded in status and the run goes on, so a bad CSV path does not cost the user the page or
  // the table.
  auto write_output = [&](const std::string& path, auto&& format) {
    std::optional<std::string> text = format();
    if (!text) throw std::bad_alloc();
    if (!write_file_whole(path, *text, reason)) {
      print(err, "ari-fit: cannot write '" + path + "': " + reason + "\n");
      status = kExitInputError;
    }
  };
  if (options.csv) write_output(*options.csv, [&] { return format_csv(blocks, fits); });
  if (options.svg) {
    // Names that differ only in case reach one file on some systems: now that the CSV exists,
    // its identity tells.
    if (options.csv && same_existing_file(*options.csv, *options.svg)) {
      print(err, "ari-fit: not writing '" + *options.svg + "': it is the CSV file '" +
                     *options.csv + "'\n");
      status = kExitInputError;
    } else {
      write_output(*options.svg, [&] {
        return render_svg(blocks, fits, page_text(base_name(options.input)), partial_mark);
      });
    }
  }
  // The table comes last: until then, standard output has taken no bytes that an output file
  // given its descriptor could receive.
  if (print_or_fail(out, err, *table) != kExitOk) status = kExitInputError;
  return status;
}

}  // namespace

const char* version_string() noexcept { return ARI_FIT_VERSION; }

// bad_alloc is caught first because it derives from std::exception. The handlers use fputs on
// ready-made text: joining strings could allocate and throw again, and an exception leaving a
// noexcept function ends the program.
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
