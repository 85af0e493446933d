/*
 * Turns rows of ready-made text cells into one string, either as a table of aligned columns or as
 * CSV. Both forms put the same header in front, built from the column names. The table needs two
 * passes, since the width of a text column is known only after the rows have been measured.
 */
#include "fit/report/text_table.h"

#include <algorithm>
#include <cstddef>

#include "fit/numeric/number_format.h"
#include "fit/report/csv_row.h"

namespace fit {

namespace {

std::vector<std::string> header_of(std::span<const Column> columns) {
  std::vector<std::string> header;
  for (const Column& c : columns) header.push_back(c.name);
  return header;
}

// Pads on the left by byte count: "1.25" in a width of 6 gets two blanks, while a longer text gets
// none and is not cut.
void append_padded(std::string& out, const std::string& text, int width) {
  for (int i = static_cast<int>(text.size()); i < width; ++i) out += ' ';
  out += text;
}

}  // namespace

std::string number_cell(double value, Style style) {
  return style == Style::kTable ? format_general(value, 6) : format_shortest(value);
}

std::string table_text(std::span<const Column> columns,
                       std::span<const std::vector<std::string>> body, std::string_view heading) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back(header_of(columns));
  rows.insert(rows.end(), body.begin(), body.end());
  std::vector<std::size_t> text_width(columns.size());
  for (const std::vector<std::string>& row : rows) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // A row must hold a cell for each column, as the index is not checked. The minimum of 1
      // leaves room for the "-" of an empty cell; without it the subtraction that pads a column of
      // empty cells would wrap below zero.
      text_width[i] = std::max(text_width[i], std::max<std::size_t>(row[i].size(), 1));
    }
  }
  std::string out;
  if (!heading.empty()) (out += "# ").append(heading) += '\n';
  for (const std::vector<std::string>& row : rows) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) out += ' ';
      const std::string& text = row[i].empty() ? std::string("-") : row[i];
      if (columns[i].width == 0) {
        out += text;
        out.append(text_width[i] - text.size(), ' ');
      } else {
        append_padded(out, text, columns[i].width);
      }
    }
    out += '\n';
  }
  return out;
}

std::string csv_text(std::span<const Column> columns,
                     std::span<const std::vector<std::string>> rows) {
  std::string out;
  append_csv_row(out, header_of(columns));
  for (const std::vector<std::string>& row : rows) append_csv_row(out, row);
  return out;
}

}  // namespace fit
