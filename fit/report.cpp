/*
 * Turns blocks and their fits into text, as an aligned table or as CSV. Both formatters take one
 * row of strings per block from cells(), where the style decides how a number is written, and then
 * lay the row out in their own way. The header goes through the same row code, with its names from
 * kColumns. Blocks and fits are paired by index, so the caller must pass them in the same order.
 */
#include "fit/report.h"

#include <array>
#include <cstddef>
#include <new>
#include <vector>

#include "fit/number_format.h"

namespace fit {

namespace {

struct Column {
  const char* name;
  int width;  // table width; 0 for the last, left-aligned column
};

// The order must match the order in which cells() pushes its values: nothing else ties a name to
// its number.
constexpr std::array<Column, 16> kColumns = {{
    {"lead", 4},     {"block", 5},       {"n", 4},         {"a", 12},
    {"se_a", 12},    {"a_lo95", 12},     {"a_hi95", 12},   {"b1", 12},
    {"se_b1", 12},   {"b1_lo95", 12},    {"b1_hi95", 12},  {"sse", 12},
    {"iterations", 10}, {"max_slope", 12}, {"x_at_slope_1", 12}, {"status", 0},
}};

enum class Style { kTable, kCsv };

// The cells of one row, in column order; empty strings for results the block does not have.
std::vector<std::string> cells(const Block& block, const FitResult& fit, Style style) {
  auto number = [style](double v) {
    return style == Style::kTable ? format_general(v, 6) : format_shortest(v);
  };
  std::vector<std::string> row;
  row.reserve(kColumns.size());
  row.push_back(format_integer(block.lead));
  row.push_back(format_integer(block.number));
  row.push_back(format_integer(fit.n));
  if (fit.estimates) {
    const Estimates& e = *fit.estimates;
    for (double v : {e.a, e.se_a, e.a_lo, e.a_hi, e.b1, e.se_b1, e.b1_lo, e.b1_hi, e.sse}) {
      row.push_back(number(v));
    }
    row.push_back(format_integer(fit.iterations));
    row.push_back(number(e.max_slope));
    row.push_back(e.x_slope_1 ? number(*e.x_slope_1) : std::string());
  } else {
    // Twelve empty cells stand for the nine numbers of the loop, the iterations and the two slope
    // figures, so that the status is the 16th cell here too.
    row.resize(row.size() + 12);
  }
  row.push_back(status_text(fit.status));
  return row;
}

void append_padded(std::string& out, const std::string& text, int width) {
  // Text wider than the column is written whole, since the loop then adds no spaces; the rest of
  // that row shifts right.
  for (int i = static_cast<int>(text.size()); i < width; ++i) out += ' ';
  out += text;
}

std::string csv_field(const std::string& text) {
  // Only a comma, a quote or a line break calls for quotes. Inside them a quote is doubled: a"b
  // becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::optional<std::string> format_table(std::span<const Block> blocks,
                                        std::span<const FitResult> fits,
                                        std::string_view heading) noexcept {
  try {
    std::string out;
    if (!heading.empty()) (out += "# ").append(heading) += '\n';
    auto append_row = [&out](const std::vector<std::string>& row) {
      for (std::size_t i = 0; i < kColumns.size(); ++i) {
        if (i > 0) out += ' ';
        // The dash keeps the column occupied, so that splitting a line at spaces still finds the
        // later values in their places.
        const std::string& text = row[i].empty() ? std::string("-") : row[i];
        if (kColumns[i].width == 0) {
          out += text;
        } else {
          append_padded(out, text, kColumns[i].width);
        }
      }
      out += '\n';
    };
    std::vector<std::string> header;
    for (const Column& c : kColumns) header.push_back(c.name);
    append_row(header);
    // Stops at the shorter span: a surplus block or fit gets no row.
    for (std::size_t i = 0; i < blocks.size() && i < fits.size(); ++i) {
      append_row(cells(blocks[i], fits[i], Style::kTable));
    }
    return out;
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported as no text, since an exception leaving this noexcept
    // function would end the program.
    return std::nullopt;
  }
}

std::optional<std::string> format_csv(std::span<const Block> blocks,
                                      std::span<const FitResult> fits) noexcept {
  try {
    std::string out;
    auto append_row = [&out](const std::vector<std::string>& row) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) out += ',';
        out += csv_field(row[i]);
      }
      out += "\r\n";
    };
    std::vector<std::string> header;
    for (const Column& c : kColumns) header.push_back(c.name);
    append_row(header);
    for (std::size_t i = 0; i < blocks.size() && i < fits.size(); ++i) {
      append_row(cells(blocks[i], fits[i], Style::kCsv));
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace fit
