// Free-form input: value lists read from a channel.
//
// A value list takes, from one channel, the values for an ordered list of items: text fields,
// 16- and 32-bit integers and arrays of single-precision reals. Values are separated by blanks,
// tabs, commas and line ends; a lone comma is a null value (the item keeps its content), a slash
// ends the list, "r*value" stands for r copies and "r*" for r null values, text may be quoted with
// apostrophes or quotation marks. What follows the last value on its line is dropped: the next
// list on the channel starts on a new line. Lines and the bytes read ahead stay with the channel
// from one list to the next.
#pragma once

#include <cstddef>
#include <cstdint>

namespace textio {

enum class ItemKind { kText, kInt16, kInt32, kReal32 };

struct Item {
  ItemKind kind;
  void* target;
  std::size_t length;  // bytes of a text field, elements of a real32 array; 1 otherwise
};

inline Item text_item(char* field, std::size_t length) { return {ItemKind::kText, field, length}; }
inline Item int16_item(std::int16_t* target) { return {ItemKind::kInt16, target, 1}; }
inline Item int32_item(std::int32_t* target) { return {ItemKind::kInt32, target, 1}; }
inline Item real32_item(float* target, std::size_t count) {
  return {ItemKind::kReal32, target, count};
}

// Prepares a value list on `channel`. Nothing can fail here; the first item does the work.
void begin_value_list(int channel, bool status_wanted);

// The value that a list was reading when it failed with a failure number (not at the end of the
// file), for a message to the user; channel 0 when no list has failed. `bytes` is the value as it
// stands in the line, from its first byte to the next blank, tab, comma or slash (to the line's
// end for a quoted text, from the line's start when the text began on an earlier line); it stays
// valid until the channel takes its next line.
struct FailedValue {
  int channel = 0;
  ItemKind kind = ItemKind::kText;
  std::size_t field_length = 0;  // bytes of the text field; 0 for a number
  const char* bytes = nullptr;
  std::size_t length = 0;
};
const FailedValue& last_failed_value();

// Reads the value (or the values, one per element) of one item. `last` marks the list's final
// item. Returns 0, -1 (end of file, only with status_wanted) or a failure number (only with
// status_wanted); without status_wanted a failure ends the run. After a nonzero status the list is
// over and the caller makes no further call of it.
int read_value_item(const Item& item, bool last);

}  // namespace textio
