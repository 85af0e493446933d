// Builds SAS program text laid out the way ari writes it, for the tests of ari-fit.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace fit_test {

// An integer right-aligned in a field of `width` columns, or `width` stars when it does not fit.
inline std::string right_aligned(long long value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) > width) return std::string(width, '*');
  return std::string(width - digits.size(), ' ') + digits;
}

// One data line: x and y in two 6-column fields.
inline std::string data_line(long long x, long long y) {
  return right_aligned(x, 6) + right_aligned(y, 6);
}

// One block, every line ending in CR LF, with the given data lines and parms values.
inline std::string sas_block(int number, const std::vector<std::string>& data_lines,
                             const std::string& parms = "b1=0.001 a=50;") {
  std::string text = " data d;\r\n input x y;\r\n cards;\r\n";
  for (const std::string& line : data_lines) text += line + "\r\n";
  text +=
      " ;\r\n"
      " proc nlin;\r\n"
      "         parms\r\n"
      "         " +
      parms +
      "\r\n"
      " model y = a * (1-exp(-b1*x));\r\n"
      " output out=b p=yhat r=yresid;\r\n"
      " proc plot data=b;\r\n"
      " plot y*x='a'\r\n"
      "  yhat*x='p';\r\n"
      " title 'No." +
      right_aligned(number, 7) +
      " ';\r\n"
      " run;\r\n"
      "  \r\n";
  return text;
}

inline std::vector<std::string> data_lines(const std::vector<std::pair<long long, long long>>& xy) {
  std::vector<std::string> lines;
  for (const auto& [x, y] : xy) lines.push_back(data_line(x, y));
  return lines;
}

}  // namespace fit_test
