// A folder with d/data/map for each test, the program run there under LC_ALL=C, and the pieces of
// the expected transcript and SAS program.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ari/texts.h"
#include "tests/e2e/run_program.h"

namespace e2e {

// Builds the expected transcript and SAS program from small pieces and runs the program in a fresh
// folder, so tests can compare whole outputs byte for byte. Records and typed lines join into
// prompts with their echoes, and those into a job; data_line and sas_block do the same for the SAS
// file. AriRun makes the folder before a test, passes the answers as input and removes the folder
// afterwards. Environment variables can choose another binary or a runner; an unset or empty
// binary name falls back to the built-in path.
inline std::string binary() {
  const char* chosen = std::getenv("ARI_E2E_BINARY");
  return chosen != nullptr && chosen[0] != '\0' ? chosen : ARI_BINARY_PATH;
}
// An empty result means the program is started directly, and native_build() rests on that.
inline std::string runner() {
  const char* chosen = std::getenv("ARI_E2E_RUNNER");
  return chosen != nullptr ? chosen : "";
}
inline bool native_build() { return runner().empty(); }

// One free-form record of one text item, as the console shows it.
inline std::string rec(const ari::FixedBytes& text) {
  return " " + std::string(text.bytes, text.length) + "\r\n";
}
inline std::string rec(const std::string& text) { return " " + text + "\r\n"; }
// A typed line as the console shows it: its bytes, then the reader's CR LF.
inline std::string typed(const std::string& line) { return line + "\r\n"; }

inline std::string banner() {
  using namespace ari::text;
  std::string out;
  for (const auto& line : {kBannerRule, kBanner2, kBanner3, kBanner4, kBanner5, kBanner6, kBanner7,
                           kBannerRule, kBanner9}) {
    out += rec(line);
  }
  // The banner closes with an empty record, which still carries the leading blank of a record.
  return out + " \r\n";
}

// The job's dialogue up to the experiments.
inline std::string job_start(const std::string& common, const std::string& count) {
  return rec(ari::text::kCommonPartPrompt) + typed(common) + rec(ari::text::kCountPrompt) +
         typed(count);
}
// The echo repeats what was typed, while the CL prompt shows the variable part as the program
// holds it, so the two are passed separately.
inline std::string experiment(const std::string& variable_typed, const std::string& variable,
                              const std::string& cl) {
  using namespace ari::text;
  return rec(kVariablePartPrompt) + typed(variable_typed) +
         rec(std::string(kClPromptHead.bytes, kClPromptHead.length) + variable +
             std::string(kClPromptTail.bytes, kClPromptTail.length)) +
         typed(cl);
}
inline std::string continue_prompt(const std::string& answer) {
  return rec(ari::text::kContinuePrompt) + typed(answer);
}
// The caller pads the name to 25 characters: "d:\data\map\expsas.sas" has 22 and needs three
// blanks. Nothing is padded here.
inline std::string done(const std::string& sas_name_25) {
  using namespace ari::text;
  return rec(std::string(kDoneHead.bytes, kDoneHead.length) + sas_name_25 +
             std::string(kDoneTail.bytes, kDoneTail.length));
}

// Two fields of width six, as Fortran writes them: -606 and -93 give "  -606   -93". A number that
// needs more than six characters, such as 1234567, becomes six asterisks.
inline std::string data_line(long long x, long long y) {
  auto field = [](long long v) {
    char text[32];
    int n = std::snprintf(text, sizeof text, "%6lld", v);
    return n > 6 ? std::string(6, '*') : std::string(text, static_cast<std::size_t>(n));
  };
  return field(x) + field(y) + "\r\n";
}

// The number is right-aligned in seven places, so block 31 reads "No.     31 ". Empty data_lines
// give the block of a job without experiments.
inline std::string sas_block(int block, const std::string& data_lines) {
  char title[64];
  std::snprintf(title, sizeof title, " title 'No.%7d ';\r\n", block);
  return " data d;\r\n input x y;\r\n cards;\r\n" + data_lines +
         " ;\r\n proc nlin;\r\n         parms\r\n         b1=0.001 a=50;\r\n"
         " model y = a * (1-exp(-b1*x));\r\n output out=b p=yhat r=yresid;\r\n"
         " proc plot data=b;\r\n plot y*x='a'\r\n  yhat*x='p';\r\n" +
         title + " run;\r\n  \r\n";
}

// These leads get no block, so block numbers fall behind lead numbers: block 24 is lead 24, but
// block 25 is lead 26.
inline bool excluded_lead(int lead) { return lead == 25 || lead == 32 || lead == 39 || lead == 46; }

// An ARI file: four header integers, then the two series, eight values a line.
inline std::string ari_file(const std::vector<float>& first, const std::vector<float>& second) {
  std::string text = "1 2 3 4\n";
  // The count runs on across both series. With ten values in the first, its last two share a line
  // with the first six of the second.
  int on_line = 0;
  for (const auto* series : {&first, &second}) {
    for (float value : *series) {
      char number[32];
      // to_chars writes the shortest text that reads back as the same float, and no terminating
      // zero, so the end pointer sets the length.
      auto end = std::to_chars(number, number + sizeof number, value).ptr;
      text.append(number, end);
      text += ++on_line % 8 == 0 ? "\n" : " ";
    }
  }
  return text;
}

inline std::string normal_end(int code) {
  return "Finished\nari\nProgram Terminated with exit code " + std::to_string(code) +
         "\nExit Window?\n";
}

class AriRun : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = make_temp_folder();
    map_ = folder_ + "/d/data/map";
    std::filesystem::create_directories(map_);
  }
  void TearDown() override { remove_tree(folder_); }

  // Each answer gets a newline. A given environment replaces the default list, so LC_ALL=C is not
  // passed along with it.
  Result run(const std::vector<std::string>& lines,
             const std::vector<std::string>& environment = {"LC_ALL=C"}) {
    std::string input;
    for (const std::string& line : lines) input += line + "\n";
    return run_program(binary(), runner(), folder_, input, environment);
  }
  // Passes the bytes as they are, for input that must not end in a newline or is not made of
  // lines.
  Result run_raw(const std::string& input) {
    return run_program(binary(), runner(), folder_, input, {"LC_ALL=C"});
  }
  std::string in_map(const std::string& name) const { return map_ + "/" + name; }

  std::string folder_;
  std::string map_;
};

}  // namespace e2e
