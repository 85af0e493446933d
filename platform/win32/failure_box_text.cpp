/*
 * Rewrites a report's fixed-column traceback as numbered entries. The text before the table's
 * header is copied, and each row after it is cut into fields by character position and appended to
 * the result. The fields are views into the caller's report, which must stay unchanged until the
 * result is returned.
 */
#include "platform/win32/failure_box_text.h"

#include <string_view>

namespace platform {
namespace {

// The report's traceback table: its header line, then each row's columns at these offsets, each
// padded with blanks (the line right-aligned), the source running to the end of the row.
constexpr std::string_view kTableHeader =
    "Image              PC        Routine            Line        Source             \n";
// Offsets count from the row's first byte and must match the header's: "PC" stands at 19,
// "Routine" at 29.
struct Column {
  std::size_t start;
  std::size_t width;
};
constexpr Column kImage{0, 17};
constexpr Column kPc{19, 8};
constexpr Column kRoutine{29, 17};
constexpr Column kLine{48, 10};
constexpr std::size_t kSourceStart = 60;
// What the report writes for an empty field.
constexpr std::string_view kUnknown = "Unknown";

// Blanks alone give an empty view; "       120" has its first non-blank at 7 and its last at 9, so
// 3 characters remain.
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string_view field(std::string_view row, Column column) {
  // substr throws when the start lies past the end, so a short row yields an empty field instead.
  if (row.size() <= column.start) return {};
  return trimmed(row.substr(column.start, column.width));
}

bool known(std::string_view value) { return !value.empty() && value != kUnknown; }

void append_frame(std::string& out, int number, std::string_view row) {
  const std::string_view routine = field(row, kRoutine);
  const std::string_view image = field(row, kImage);
  const std::string_view line = field(row, kLine);
  const std::string_view source = row.size() > kSourceStart ? trimmed(row.substr(kSourceStart))
                                                            : std::string_view{};
  out += std::to_string(number) + ". ";
  out += known(routine) ? routine : kUnknown;
  out += "  (";
  out += known(image) ? image : kUnknown;
  out += " ";
  out += field(row, kPc);
  out += ")\n";
  // Ending here keeps a frame without source and line from leaving a blank second line.
  if (!known(source) && !known(line)) return;
  out += "    ";
  if (known(source)) out += source;
  if (known(source) && known(line)) out += ", ";
  if (known(line)) out += std::string("line ") + std::string(line);
  out += "\n";
}

}  // namespace

std::string failure_box_text(const char* report) {
  const std::string_view text = report;
  // The header must match to the last blank and its line feed, so rows start right behind it.
  const std::size_t table = text.find(kTableHeader);
  if (table == std::string_view::npos) return std::string(text);
  std::string_view head = text.substr(0, table);
  while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.remove_suffix(1);
  std::string out(head);
  out += "\n\nTraceback, innermost routine first:\n";
  std::string_view rows = text.substr(table + kTableHeader.size());
  int number = 0;
  while (!rows.empty()) {
    const std::size_t end = rows.find('\n');
    const std::string_view row = rows.substr(0, end);
    if (!row.empty()) append_frame(out, ++number, row);
    // The last row may lack a line feed; npos + 1 would wrap to 0 and repeat that row forever.
    if (end == std::string_view::npos) break;
    rows.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace platform
