#include "fit/cli.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fit/fitter.h"
#include "fit/report.h"
#include "fit/sas_reader.h"
#include "fit/svg_page.h"

#ifndef ARI_FIT_VERSION
#error "ARI_FIT_VERSION must be defined by the build"
#endif

namespace fit {

namespace {

constexpr const char* kUsage =
    "Usage: ari-fit FILE.sas [--csv OUT.csv] [--svg OUT.svg]\n"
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
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 input unreadable or malformed (or an output not\n"
    "writable), 2 bad command line.\n";

struct Options {
  std::string input;
  std::optional<std::string> csv;
  std::optional<std::string> svg;
  bool help = false;
  bool version = false;
};

// Parses the command line; on a mistake returns false with `problem` set.
bool parse_arguments(int argc, const char* const* argv, Options& options, std::string& problem) {
  bool have_input = false;
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (!only_files && arg.size() > 1 && arg[0] == '-') {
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
      problem = "more than one input file ('" + options.input + "' and '" + std::string(arg) +
                "')";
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
  for (const std::optional<std::string>* out : {&options.csv, &options.svg}) {
    if (out->has_value() && **out == options.input) {
      problem = "the output '" + **out + "' would overwrite the input";
      return false;
    }
  }
  if (options.csv && options.svg && *options.csv == *options.svg) {
    problem = "--csv and --svg name the same file '" + *options.csv + "'";
    return false;
  }
  return true;
}

// Reads a whole file; on failure returns false with the system's reason in `reason`.
bool read_file(const std::string& path, std::string& text, std::string& reason) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    reason = errno != 0 ? std::strerror(errno) : "cannot open";
    return false;
  }
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  bool failed = std::ferror(f) != 0;
  int read_errno = errno;
  std::fclose(f);
  if (failed) {
    reason = read_errno != 0 ? std::strerror(read_errno) : "read error";
    return false;
  }
  return true;
}

bool write_file(const std::string& path, const std::string& text, std::string& reason) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    reason = errno != 0 ? std::strerror(errno) : "cannot open";
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int write_errno = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    write_errno = errno;
  }
  if (!ok) reason = write_errno != 0 ? std::strerror(write_errno) : "write error";
  return ok;
}

std::string base_name(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

int run(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  Options options;
  std::string problem;
  if (!parse_arguments(argc, argv, options, problem)) {
    print(err, "ari-fit: " + problem + "\nTry 'ari-fit --help'.\n");
    return kExitUsage;
  }
  if (options.help) {
    print(out, kUsage);
    return kExitOk;
  }
  if (options.version) {
    print(out, std::string("ari-fit ") + version_string() + "\n");
    return kExitOk;
  }

  std::string text;
  std::string reason;
  if (!read_file(options.input, text, reason)) {
    print(err, "ari-fit: cannot read '" + options.input + "': " + reason + "\n");
    return kExitInputError;
  }
  auto program = read_sas_program(text);
  if (!program) {
    print(err, "ari-fit: " + options.input + ": " + describe(program.error()) + "\n");
    return kExitInputError;
  }
  const std::vector<Block>& blocks = program.value();
  std::vector<FitResult> fits;
  fits.reserve(blocks.size());
  for (const Block& block : blocks) {
    fits.push_back(fit_exponential_rise(block.points, block.start_a, block.start_b1));
  }

  std::optional<std::string> table = format_table(blocks, fits);
  std::optional<std::string> csv;
  std::optional<std::string> svg;
  if (options.csv) csv = format_csv(blocks, fits);
  if (options.svg) svg = render_svg(blocks, fits, base_name(options.input));
  if (!table || (options.csv && !csv) || (options.svg && !svg)) throw std::bad_alloc();

  print(out, *table);
  std::fflush(out);
  int status = kExitOk;
  if (options.csv && !write_file(*options.csv, *csv, reason)) {
    print(err, "ari-fit: cannot write '" + *options.csv + "': " + reason + "\n");
    status = kExitInputError;
  }
  if (options.svg && !write_file(*options.svg, *svg, reason)) {
    print(err, "ari-fit: cannot write '" + *options.svg + "': " + reason + "\n");
    status = kExitInputError;
  }
  return status;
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
