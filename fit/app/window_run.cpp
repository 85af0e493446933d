#include "fit/app/window_run.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fit/app/cli.h"
#include "fit/input/block_coverage.h"
#include "platform/native_path.h"

namespace fit {

namespace {

constexpr std::string_view kSasExtension = ".sas";

void print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// A dropped file's name: anything but an option or the name of standard input.
bool names_a_file(const char* arg) { return arg != nullptr && arg[0] != '\0' && arg[0] != '-'; }

// ".sas" in any case, as the system matches names.
bool is_sas_extension(const std::filesystem::path& extension) {
  const auto& text = extension.native();
  return std::equal(text.begin(), text.end(), kSasExtension.begin(), kSasExtension.end(),
                    [](auto a, char b) { return a == b || (b != '.' && a == b - 'a' + 'A'); });
}

// The names of the regular files *.sas in `folder` as command-line names, sorted; a name that
// has none is left out.
std::vector<std::string> sas_programs_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec) || !is_sas_extension(entry.path().extension())) continue;
    try {
      names.push_back(platform::name_from_path(entry.path().filename()));
    } catch (const std::runtime_error&) {
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The SAS program of a double-click: the one in the current folder, by its full path; nullopt
// when there is none or more than one, after saying so on `err`.
std::optional<std::string> only_sas_program(std::FILE* err) {
  const std::filesystem::path folder = std::filesystem::current_path();
  const std::string folder_shown = platform::name_from_path(folder);
  const std::vector<std::string> names = sas_programs_in(folder);
  if (names.size() == 1) {
    return platform::name_from_path(folder / platform::path_from_name(names[0]));
  }
  if (names.empty()) {
    print(err, "ari-fit: no SAS program (*.sas) in the folder " + folder_shown +
                   "\nDrop a SAS program on ari-fit.exe, or double-click ari-fit.exe in a folder\n"
                   "that holds one SAS program.\n");
  } else {
    print(err, "ari-fit: " + std::to_string(names.size()) + " SAS programs (*.sas) in the folder " +
                   folder_shown + ": " + joined(names) + "\nDrop the one to fit on ari-fit.exe.\n");
  }
  return std::nullopt;
}

// `input` with the extension `extension` in place of its own.
std::string beside(const std::string& input, const char* extension) {
  return platform::name_from_path(platform::path_from_name(input).replace_extension(extension));
}

std::string summary(const std::string& input, const std::string& csv, const std::string& svg,
                    const RunResults& results) {
  std::vector<int> without_fit;
  for (std::size_t i = 0; i < results.blocks.size(); ++i) {
    if (!has_estimates(results.fits[i].status)) without_fit.push_back(results.blocks[i].number);
  }
  const std::size_t fitted = results.blocks.size() - without_fit.size();
  return "ari-fit: " + input + "\n  with a fit:     " + std::to_string(fitted) + " of " +
         std::to_string(results.blocks.size()) + " blocks\n  without a fit:  " +
         (without_fit.empty()
              ? "none"
              : blocks_named(without_fit) + " (the CSV's column 'status' says why)") +
         "\n  CSV:            " + csv + "\n  SVG page:       " + svg + "\n";
}

// Fits `input` into the outputs beside it and shows the summary.
int fit_beside(const char* argv0, const std::string& input, std::FILE* out, std::FILE* err) {
  const std::string csv = beside(input, ".csv");
  const std::string svg = beside(input, ".svg");
  const std::string csv_option = "--csv=" + csv;
  const std::string svg_option = "--svg=" + svg;
  const char* const arguments[] = {argv0, csv_option.c_str(), svg_option.c_str(), "--",
                                   input.c_str()};
  return run_cli(5, arguments, out, err, [&](const RunResults& results) {
    print(out, summary(input, csv, svg, results));
    return std::ferror(out) == 0 ? kExitDone : kExitFailed;
  });
}

int run(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  if (argc == 2 && names_a_file(argv[1])) return fit_beside(argv[0], argv[1], out, err);
  if (argc > 1) return run_cli(argc, argv, out, err);
  const std::optional<std::string> input = only_sas_program(err);
  return input ? fit_beside(argv[0], *input, out, err) : kExitBadCommandLine;
}

}  // namespace

int run_in_own_window(int argc, const char* const* argv, std::FILE* in, std::FILE* out,
                      std::FILE* err) noexcept {
  int status = kExitFailed;
  try {
    status = run(argc, argv, out, err);
  } catch (const std::exception& e) {
    print(err, std::string("ari-fit: ") + e.what() + "\n");
  }
  print(out, "\nPress Enter to close this window.\n");
  for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in)) {
  }
  return status;
}

}  // namespace fit
