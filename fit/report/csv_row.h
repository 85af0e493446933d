// One row of a CSV output: fields separated by commas, quoted where they need it, ending in CR LF.
#pragma once

#include <span>
#include <string>

namespace fit {

// Appends the row of `fields` to `out`: a field holding a comma, a quote or a line end is quoted,
// its quotes doubled.
void append_csv_row(std::string& out, std::span<const std::string> fields);

}  // namespace fit
