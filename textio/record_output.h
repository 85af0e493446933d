// Record output: free-form output records and the fixed-format data line.
//
// A free-form record is a list of text items and 16-bit integer items laid out on lines of at most
// 80 bytes, each line starting with one blank; a fixed-format record lays out two 32-bit integers
// by `pair_layout`. Every record ends with CR LF and is handed over in one write as soon as it is
// complete. No status is returned: every failure ends the run with the failure report.
#pragma once

#include <cstddef>
#include <cstdint>

namespace textio {

void begin_free_record(int channel);
void put_text_item(const char* bytes, std::size_t length);
void put_int16_item(std::int16_t value);
void end_free_record();

// `pair_layout`: an integer field of width 6 showing at least one digit, two times.
struct FieldLayout {
  int width;
  int count;
};
inline constexpr FieldLayout pair_layout{6, 2};

void write_fixed_record(int channel, std::int32_t first, std::int32_t second);

// The integer field of `width` bytes for `value`: right-aligned, blanks on the left, "-" for
// negative values, `width` asterisks when the value does not fit. Writes exactly `width` bytes.
void format_integer_field(char* out, int width, std::int64_t value);

}  // namespace textio
