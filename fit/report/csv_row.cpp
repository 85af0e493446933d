/*
 * Appends one CSV record in place, copying plain fields whole and walking character by character
 * through those that need quotes.
 */
#include "fit/report/csv_row.h"

namespace fit {

void append_csv_row(std::string& out, std::span<const std::string> fields) {
  bool first = true;
  for (const std::string& text : fields) {
    if (!first) out += ',';
    first = false;
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
      out += text;
      continue;
    }
    out += '"';
    for (char c : text) {
      // A field a"b is written as "a""b".
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += "\r\n";
}

}  // namespace fit
