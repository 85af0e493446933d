// Reads the CSV outputs of ari-fit back in the tests: rows of fields by the header's names.
#pragma once

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace fit_test {

// The rows of a CSV text, fields unquoted (a quoted field's doubled quotes made single). Every
// line must end in CR LF: a line without its CR fails `well_ended`.
struct CsvTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  bool well_ended = true;

  // The index of the column `name`, or the header's size when there is none.
  std::size_t column(const std::string& name) const {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i] == name) return i;
    }
    return header.size();
  }
  const std::string& field(std::size_t row, const std::string& name) const {
    static const std::string kNone = "(no such column)";
    const std::size_t at = column(name);
    return at < rows[row].size() ? rows[row][at] : kNone;
  }
};

inline CsvTable parse_csv(const std::string& text) {
  CsvTable table;
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\n') {
      table.well_ended &= !fields.back().empty() && fields.back().back() == '\r';
      if (!fields.back().empty() && fields.back().back() == '\r') fields.back().pop_back();
      lines.push_back(fields);
      fields.assign(1, "");
    } else {
      fields.back() += c;
    }
  }
  table.well_ended &= fields.size() == 1 && fields[0].empty();
  if (!lines.empty()) {
    table.header = lines.front();
    table.rows.assign(lines.begin() + 1, lines.end());
  }
  return table;
}

// A field as the number it holds; NaN for an empty field or one that is not wholly a number.
inline double number(const std::string& field) {
  if (field.empty()) return std::nan("");
  char* end = nullptr;
  const double v = std::strtod(field.c_str(), &end);
  return *end == '\0' ? v : std::nan("");
}

}  // namespace fit_test
