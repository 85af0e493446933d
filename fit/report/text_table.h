// Rows of text cells laid out as the outputs lay them out: a table of aligned columns, and CSV.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fit {

struct Column {
  const char* name;
  int width;  // table width; 0 for a text, left-aligned as wide as its longest
};

// Which of the two a cell is made for: the table's 6 significant digits, or the CSV's shortest
// form that reads back as the same double.
enum class Style { kTable, kCsv };

std::string number_cell(double value, Style style);

// The header (the columns' names) and the rows, every row a cell for each column: numbers
// right-aligned in their width (a cell wider pushes the rest of its row to the right), texts
// left-aligned as wide as the longest of their column, one blank between columns, an empty cell
// shown as "-". Lines end in LF. A `heading` that is not empty comes first, on a line of its own
// after "# ".
std::string table_text(std::span<const Column> columns,
                       std::span<const std::vector<std::string>> rows, std::string_view heading);

// The same as CSV: a header row, fields quoted where they need it, lines ending in CR LF.
std::string csv_text(std::span<const Column> columns,
                     std::span<const std::vector<std::string>> rows);

}  // namespace fit
