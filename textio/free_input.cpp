#include "textio/free_input.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "textio/channels.h"
#include "textio/failure_report.h"
#include "textio/number.h"

namespace textio {

namespace {

using Kind = ValueListState::Kind;

constexpr std::size_t kFirstBufferSize = 64 * 1024;
constexpr char kEndOfFileLine = 0x1A;

// The ranges of the integer items, and of a repeat count.
constexpr std::int64_t kInt16Low = std::numeric_limits<std::int16_t>::min();
constexpr std::int64_t kInt16High = std::numeric_limits<std::int16_t>::max();
constexpr std::int64_t kInt32Low = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32High = std::numeric_limits<std::int32_t>::max();

channel_entry* g_list = nullptr;  // the channel whose value list is running
std::string g_typed_line;         // the console host's last typed line, reused
FailedValue g_failed_value;       // the value of the last list that failed

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_quote(char c) { return c == '\'' || c == '"'; }
inline bool is_truth_letter(char c) { return c == 'T' || c == 't' || c == 'F' || c == 'f'; }
inline bool ends_number(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == '/' || c == ')' || c == '*';
}
inline bool ends_truth(char c) { return c == ' ' || c == '\t' || c == ',' || c == '/' || c == ')'; }
inline bool ends_unquoted_text(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == '/' || c == '\0';
}

// Bytes that the line buffer holds beyond its capacity: room for the line end byte that
// take_line puts after a last line that has none.
constexpr std::size_t kSlack = 8;

// Makes room for `needed` bytes in the line buffer, doubling it. Returns 0 or 22.
int reserve(InputState& in, std::size_t needed) {
  if (needed <= in.capacity) return 0;
  std::size_t capacity = in.capacity != 0 ? in.capacity : kFirstBufferSize;
  while (capacity < needed) {
    if (capacity > (static_cast<std::size_t>(-1) - kSlack) / 2) return failure::kRecordTooLong;
    capacity *= 2;
  }
  char* grown = static_cast<char*>(std::realloc(in.buffer, capacity + kSlack));
  if (grown == nullptr) return failure::kRecordTooLong;
  in.buffer = grown;
  in.capacity = capacity;
  return 0;
}

// Cuts the next line out of the file's bytes, reading more as needed. Returns 0, -1 at the end of
// the file, 22 or 39.
int take_file_line(channel_entry& channel) {
  InputState& in = channel.input;
  std::size_t searched = in.ahead_begin;  // bytes before this hold no line feed
  for (;;) {
    if (searched < in.ahead_end) {
      const void* lf = std::memchr(in.buffer + searched, '\n', in.ahead_end - searched);
      if (lf != nullptr) {
        std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - in.buffer);
        in.line_begin = in.ahead_begin;
        in.line_end = at;
        in.ahead_begin = at + 1;
        return 0;
      }
      searched = in.ahead_end;
    }
    if (in.source_ended || in.short_read) {
      // The bytes still waiting form the last line: the file has ended, or the last read was
      // short without a line feed, which ends the line all the same.
      if (in.ahead_end == in.ahead_begin) return -1;
      in.short_read = false;
      in.line_begin = in.ahead_begin;
      in.line_end = in.ahead_end;
      in.ahead_begin = in.ahead_end;
      return 0;
    }
    // Keep only the unfinished line, at the start of the buffer, and read on after it.
    if (in.ahead_begin > 0) {
      std::size_t waiting = in.ahead_end - in.ahead_begin;
      if (waiting > 0) std::memmove(in.buffer, in.buffer + in.ahead_begin, waiting);
      searched -= in.ahead_begin;
      in.ahead_begin = 0;
      in.ahead_end = waiting;
    }
    if (in.ahead_end == in.capacity) {
      int status = reserve(in, in.capacity + 1);
      if (status != 0) return status;
    }
    std::size_t asked = in.capacity - in.ahead_end;
    std::size_t got = 0;
    std::uint32_t error = file_system().read(channel.handle, in.buffer + in.ahead_end, asked, &got);
    if (error == platform::error::kHandleEof) {
      in.source_ended = true;
      continue;
    }
    if (error != 0) {
      channel.system_error = error;
      return failure::kReadError;
    }
    if (got == 0) {
      in.source_ended = true;
      continue;
    }
    in.ahead_end += got;
    in.short_read = got < asked && in.buffer[in.ahead_end - 1] != '\n';
  }
}

// Takes one typed line from the console window host. Returns 0, -1 at the end of the input, 22
// or 39.
int take_typed_line(channel_entry& channel) {
  InputState& in = channel.input;
  std::uint32_t error = console_host().read_line(g_typed_line);
  if (error == platform::error::kHandleEof) return -1;
  if (error == platform::error::kNotEnoughMemory) return failure::kRecordTooLong;
  if (error != 0) {
    channel.system_error = error;
    return failure::kReadError;
  }
  std::size_t size = g_typed_line.size();
  int status = reserve(in, size + 1);
  if (status != 0) return status;
  if (size > 0) std::memcpy(in.buffer, g_typed_line.data(), size);
  in.buffer[size] = '\n';
  in.line_begin = 0;
  in.line_end = size;
  in.ahead_begin = in.ahead_end = size + 1;
  console_host().write_line_end("\r\n", 2);
  return 0;
}

// Takes the next line of the channel. Returns 0, -1 at the end of the file (also for a line that
// is the single byte 0x1A), or a failure number.
inline int take_line(channel_entry& channel) {
  InputState& in = channel.input;
  const char* lf = nullptr;
  if (channel.kind != ChannelKind::kConsole && in.ahead_begin < in.ahead_end) {
    lf = static_cast<const char*>(
        std::memchr(in.buffer + in.ahead_begin, '\n', in.ahead_end - in.ahead_begin));
  }
  if (lf != nullptr) {
    // The usual case, cut short: the next line of the file is waiting whole in the buffer.
    const std::size_t at = static_cast<std::size_t>(lf - in.buffer);
    in.line_begin = in.ahead_begin;
    in.line_end = at;
    in.ahead_begin = at + 1;
  } else {
    const int status = channel.kind == ChannelKind::kConsole ? take_typed_line(channel)
                                                             : take_file_line(channel);
    if (status != 0) return status;
  }
  if (in.line_end > in.line_begin && in.buffer[in.line_end - 1] == '\r') --in.line_end;
  // The byte after the line is a line end byte: its CR or LF, or for a line that ends with the
  // bytes read (no LF yet), an LF put into the free room after them (the slack, when full).
  if (in.line_end == in.ahead_end) in.buffer[in.line_end] = '\n';
  in.position = in.line_begin;
  if (in.line_end - in.line_begin == 1 && in.buffer[in.line_begin] == kEndOfFileLine) {
    in.position = in.line_end;
    return -1;
  }
  ++in.lines_taken;
  channel.list.new_line_taken = true;
  return 0;
}

void assign_text(char* field, std::size_t field_length, const char* value, std::size_t length) {
  std::size_t n = length < field_length ? length : field_length;
  if (n > 0) std::memcpy(field, value, n);
  if (n < field_length) std::memset(field + n, ' ', field_length - n);
}

void assign_truth(ItemKind kind, void* target, bool truth) {
  switch (kind) {
    case ItemKind::kInt16:
      *static_cast<std::int16_t*>(target) = truth ? -1 : 0;
      break;
    case ItemKind::kInt32:
      *static_cast<std::int32_t*>(target) = truth ? -1 : 0;
      break;
    case ItemKind::kReal32:
      *static_cast<float*>(target) = truth ? -1.0f : 0.0f;
      break;
    case ItemKind::kText:
      break;
  }
}

int assign_number(ItemKind kind, void* target, const char* bytes, std::size_t size,
                  const number::Shape& shape) {
  int status = 0;
  std::int64_t integer = 0;
  switch (kind) {
    case ItemKind::kReal32:
      return number::to_real32(bytes, size, shape, static_cast<float*>(target));
    case ItemKind::kInt16:
      status = number::to_integer(bytes, size, shape, kInt16Low, kInt16High, &integer);
      if (status == 0) *static_cast<std::int16_t*>(target) = static_cast<std::int16_t>(integer);
      return status;
    case ItemKind::kInt32:
      status = number::to_integer(bytes, size, shape, kInt32Low, kInt32High, &integer);
      if (status == 0) *static_cast<std::int32_t*>(target) = static_cast<std::int32_t>(integer);
      return status;
    case ItemKind::kText:
      break;
  }
  return 0;
}

// Serves the next repeat copy to an element.
int assign_copy(ValueListState& list, ItemKind kind, void* target, std::size_t text_length) {
  switch (list.copy_kind) {
    case Kind::kNull:
      return 0;
    case Kind::kTruth:
      if (kind == ItemKind::kText) {
        assign_text(static_cast<char*>(target), text_length, list.copy_begin, list.copy_length);
      } else {
        assign_truth(kind, target, list.copy_truth);
      }
      return 0;
    case Kind::kNumber:
      if (kind == ItemKind::kText) {
        assign_text(static_cast<char*>(target), text_length, list.copy_begin, list.copy_length);
        return 0;
      }
      return assign_number(kind, target, list.copy_begin, list.copy_length,
                           number::check_shape(list.copy_begin, list.copy_length));
    case Kind::kText:
      if (kind != ItemKind::kText) return failure::kConversion;
      assign_text(static_cast<char*>(target), text_length, list.copy_begin, list.copy_length);
      return 0;
  }
  return 0;
}

enum class Found { kValue, kNull, kSlash, kStatus };

// Looks for the next value of the list: skips blanks and line ends, passes separating commas.
// On kValue the channel's position is at the value's first byte.
Found find_value(channel_entry& channel, int* status) {
  InputState& in = channel.input;
  ValueListState& list = channel.list;
  for (;;) {
    const char* bytes = in.buffer;
    std::size_t at = in.position;
    const std::size_t end = in.line_end;
    while (at < end && is_blank(bytes[at])) ++at;
    if (at == end) {
      *status = take_line(channel);
      if (*status != 0) return Found::kStatus;
      continue;
    }
    in.position = at;
    char first = bytes[at];
    if (first == ',') {
      in.position = at + 1;
      if (list.after_value) {
        list.after_value = false;  // the comma separates the value before it
        continue;
      }
      return Found::kNull;
    }
    if (first == '/') {
      in.position = at + 1;
      list.slash_seen = true;
      return Found::kSlash;
    }
    return Found::kValue;
  }
}

// Reads a quoted text value that starts at the channel's position into the text buffer; it may go
// on over line ends. Returns 0 with *length set, 59 for a value over 2049 bytes, or the status of
// taking a line (-1 when the file ends inside the value).
int read_quoted(channel_entry& channel, std::size_t* length) {
  InputState& in = channel.input;
  ValueListState& list = channel.list;
  const char delimiter = in.buffer[in.position];
  std::size_t at = in.position + 1;
  std::size_t n = 0;
  for (;;) {
    if (at == in.line_end) {
      in.position = at;
      int status = take_line(channel);
      if (status != 0) return status;
      at = in.position;
      continue;
    }
    char c = in.buffer[at];
    if (c == delimiter) {
      if (at + 1 < in.line_end && in.buffer[at + 1] == delimiter) {
        ++at;  // a doubled delimiter stands for one
      } else {
        in.position = at + 1;
        *length = n;
        return 0;
      }
    }
    if (n == ValueListState::kTextLimit) return failure::kSyntax;
    list.text_buffer[n++] = c;
    ++at;
  }
}

// After "r*": a blank, tab, comma or the line end makes r null values; anything else is the value
// to copy. Sets the channel's position after what it used.
bool repeat_of_nulls(InputState& in, std::size_t after_star) {
  if (after_star == in.line_end) {
    in.position = after_star;
    return true;
  }
  char c = in.buffer[after_star];
  if (is_blank(c) || c == ',') {
    in.position = after_star + 1;
    return true;
  }
  in.position = after_star;
  return false;
}

// Starts the form "r*" whose count stands at [begin, stop) of the current line, with the asterisk
// at stop: the count must be a 32-bit integer (else 64); 0 or less counts as 1. The current item
// takes the first copy, so r - 1 copies are left for the items that follow. *nulls tells whether
// the form stands for null values (a blank, tab, comma or the line end after the asterisk); else
// the channel's position is at the value to copy.
int start_repeat(channel_entry& channel, std::size_t begin, std::size_t stop,
                 const number::Shape& shape, bool* nulls) {
  InputState& in = channel.input;
  ValueListState& list = channel.list;
  std::int64_t count = 0;
  if (!shape.integer_form() || number::to_integer(in.buffer + begin, stop - begin, shape, kInt32Low,
                                                  kInt32High, &count) != 0) {
    return failure::kConversion;
  }
  list.repeat_count = count < 1 ? 0 : static_cast<std::int32_t>(count - 1);
  list.copy_kind = Kind::kNull;
  list.after_value = true;
  *nulls = repeat_of_nulls(in, stop + 1);
  return 0;
}

int read_truth(channel_entry& channel, ItemKind kind, void* target) {
  InputState& in = channel.input;
  std::size_t at = in.position;
  if (in.buffer[at] == '.') ++at;
  bool truth = in.buffer[at] == 'T' || in.buffer[at] == 't';
  while (at < in.line_end && !ends_truth(in.buffer[at])) ++at;
  in.position = at;
  assign_truth(kind, target, truth);
  return 0;
}

bool starts_truth(const InputState& in) {
  std::size_t at = in.position;
  char c = in.buffer[at];
  if (is_truth_letter(c)) return true;
  return c == '.' && at + 1 < in.line_end && is_truth_letter(in.buffer[at + 1]);
}

// A value for an int16, int32 or real32 element, starting at the channel's position.
int read_number_value(channel_entry& channel, ItemKind kind, void* target) {
  InputState& in = channel.input;
  ValueListState& list = channel.list;
  const char* bytes = in.buffer;
  const std::size_t begin = in.position;
  const std::size_t end = in.line_end;

  if (kind == ItemKind::kReal32) {
    const char* stop = number::parse_plain_real32(bytes + begin, bytes + end,
                                                  static_cast<float*>(target));
    if (stop != nullptr) {
      in.position = static_cast<std::size_t>(stop - bytes);
      list.after_value = true;
      return 0;
    }
  }
  char first = bytes[begin];
  if (is_quote(first)) return failure::kConversion;
  if (starts_truth(in)) {
    list.after_value = true;
    return read_truth(channel, kind, target);
  }
  if (first == ')' || first == '(') return failure::kSyntax;

  std::size_t stop = begin;
  while (stop < end && !ends_number(bytes[stop])) ++stop;
  number::Shape shape = number::check_shape(bytes + begin, stop - begin);
  if (!shape.valid) return failure::kSyntax;
  if (stop == end || bytes[stop] != '*') {
    in.position = stop;
    list.after_value = true;
    return assign_number(kind, target, bytes + begin, stop - begin, shape);
  }

  bool nulls = false;
  if (const int status = start_repeat(channel, begin, stop, shape, &nulls)) return status;
  if (nulls) return 0;
  const std::size_t value = in.position;
  char c = bytes[value];
  if (is_quote(c)) return failure::kConversion;
  if (c == '/') {
    in.position = value + 1;
    list.slash_seen = true;
    return 0;
  }
  if (starts_truth(in)) {
    list.copy_kind = Kind::kTruth;
    list.copy_truth = bytes[c == '.' ? value + 1 : value] == 'T' ||
                      bytes[c == '.' ? value + 1 : value] == 't';
    list.copy_begin = bytes + value;
    read_truth(channel, kind, target);
    list.copy_length = in.position - value;
    return 0;
  }
  if (c == ')' || c == '(') return failure::kSyntax;
  std::size_t value_end = value;
  while (value_end < end && !ends_number(bytes[value_end])) ++value_end;
  if (value_end < end && bytes[value_end] == '*') return failure::kSyntax;
  number::Shape value_shape = number::check_shape(bytes + value, value_end - value);
  if (!value_shape.valid) return failure::kSyntax;
  in.position = value_end;
  list.copy_kind = Kind::kNumber;
  list.copy_begin = bytes + value;
  list.copy_length = value_end - value;
  return assign_number(kind, target, bytes + value, value_end - value, value_shape);
}

// A value for a text item of `field_length` bytes, starting at the channel's position.
int read_text_value(channel_entry& channel, char* field, std::size_t field_length) {
  InputState& in = channel.input;
  ValueListState& list = channel.list;
  const std::size_t begin = in.position;
  const std::size_t end = in.line_end;
  const char first = in.buffer[begin];

  if (is_quote(first)) {
    std::size_t length = 0;
    int status = read_quoted(channel, &length);
    if (status != 0) return status;
    assign_text(field, field_length, list.text_buffer, length);
    list.after_value = true;
    return 0;
  }
  if (first >= '0' && first <= '9') {
    std::size_t stop = begin;
    while (stop < end && in.buffer[stop] >= '0' && in.buffer[stop] <= '9') ++stop;
    if (stop < end && in.buffer[stop] == '*') {
      bool nulls = false;
      const number::Shape shape = number::check_shape(in.buffer + begin, stop - begin);
      if (const int status = start_repeat(channel, begin, stop, shape, &nulls)) return status;
      if (nulls) return 0;
      // For a text item only a quoted value can be repeated.
      if (!is_quote(in.buffer[in.position])) return failure::kSyntax;
      std::size_t length = 0;
      if (const int status = read_quoted(channel, &length)) return status;
      list.copy_kind = Kind::kText;
      list.copy_begin = list.text_buffer;
      list.copy_length = length;
      assign_text(field, field_length, list.text_buffer, length);
      return 0;
    }
  }
  std::size_t stop = begin + 1;
  while (stop < end && !ends_unquoted_text(in.buffer[stop])) ++stop;
  if (stop - begin > ValueListState::kTextLimit) return failure::kSyntax;
  assign_text(field, field_length, in.buffer + begin, stop - begin);
  in.position = stop;
  list.after_value = true;
  return 0;
}

// Keeps the value that began at `begin` of the line taken as number `line` for a message: the
// list reading it has failed.
void keep_failed_value(const channel_entry& channel, ItemKind kind, std::size_t text_length,
                       std::size_t begin, std::uint32_t line) {
  const InputState& in = channel.input;
  if (in.lines_taken != line) begin = in.line_begin;  // a quoted text went on over line ends
  std::size_t end = begin;
  if (end < in.line_end && is_quote(in.buffer[end])) {
    end = in.line_end;
  } else {
    while (end < in.line_end && !ends_unquoted_text(in.buffer[end])) ++end;
  }
  g_failed_value = {channel.number, kind, text_length, in.buffer + begin, end - begin};
}

// Reads the value of one element (a whole text, int16 or int32 item, or one real32 element).
int read_element(channel_entry& channel, ItemKind kind, void* target, std::size_t text_length) {
  ValueListState& list = channel.list;
  if (list.slash_seen) return 0;
  if (list.repeat_count > 0) {
    --list.repeat_count;
    return assign_copy(list, kind, target, text_length);
  }
  int status = 0;
  switch (find_value(channel, &status)) {
    case Found::kStatus:
      return status;
    case Found::kNull:
    case Found::kSlash:
      return 0;
    case Found::kValue:
      break;
  }
  const std::size_t begin = channel.input.position;
  const std::uint32_t line = channel.input.lines_taken;
  status = kind == ItemKind::kText
               ? read_text_value(channel, static_cast<char*>(target), text_length)
               : read_number_value(channel, kind, target);
  if (status > 0) keep_failed_value(channel, kind, text_length, begin, line);
  return status;
}

// Reads plain real values into consecutive elements for as long as they come one after another,
// separated by blanks, tabs, line ends and single commas: the work read_element does for each of
// them, without its dispatch. Stops before anything else (a null value, a slash, a repeat count,
// a value that is not of the usual form), which read_element then takes. Returns the number of
// elements read; a nonzero *status is the status of taking a line.
std::size_t read_plain_reals(channel_entry& channel, float* elements, std::size_t count,
                             int* status) {
  InputState& in = channel.input;
  ValueListState& list = channel.list;
  std::size_t done = 0;
  while (done < count) {
    const char* bytes = in.buffer;  // taking a line may move the buffer
    std::size_t at = in.position;
    const std::size_t end = in.line_end;
    while (at < end && is_blank(bytes[at])) ++at;
    if (at == end) {
      *status = take_line(channel);
      if (*status != 0) break;
      continue;
    }
    if (bytes[at] == ',' && list.after_value) {
      in.position = at + 1;
      list.after_value = false;
      continue;
    }
    in.position = at;
    const char* stop = number::read_usual_real32(bytes + at, bytes + end, elements + done);
    if (stop == nullptr) break;
    in.position = static_cast<std::size_t>(stop - bytes);
    list.after_value = true;
    ++done;
  }
  return done;
}

void end_list(channel_entry& channel) {
  channel.list.active = false;
  channel.list.repeat_count = 0;
  channel.input.position = channel.input.line_end;  // the rest of the line is dropped
}

}  // namespace

const FailedValue& last_failed_value() { return g_failed_value; }

void begin_value_list(int number, bool status_wanted) {
  channel_entry* channel = find_channel(number);
  if (channel == nullptr) report_failure(failure::kNoMemory, nullptr);
  ValueListState& list = channel->list;
  list.status = 0;
  list.active = true;
  list.first_item_done = false;
  list.slash_seen = false;
  list.new_line_taken = false;
  list.after_value = false;
  list.repeat_count = 0;
  list.copy_kind = Kind::kNull;
  list.copy_begin = nullptr;
  list.copy_length = 0;
  channel->status_wanted = status_wanted;
  g_list = channel;
}

int read_value_item(const Item& item, bool last) {
  channel_entry& channel = *g_list;
  ValueListState& list = channel.list;
  int status = 0;
  if (!list.first_item_done) {
    list.first_item_done = true;
    if (!channel.connected) {
      if (channel.number == kReadChannel) {
        connect_console(channel);
      } else {
        status = failure::kReadError;  // only connected file channels are read
      }
    }
    if (status == 0) status = take_line(channel);
  }
  if (status == 0) {
    switch (item.kind) {
      case ItemKind::kText:
        status = read_element(channel, item.kind, item.target, item.length);
        break;
      case ItemKind::kInt16:
      case ItemKind::kInt32:
        status = read_element(channel, item.kind, item.target, 0);
        break;
      case ItemKind::kReal32: {
        float* elements = static_cast<float*>(item.target);
        std::size_t i = 0;
        while (i < item.length && status == 0) {
          if (!list.slash_seen && list.repeat_count == 0) {
            i += read_plain_reals(channel, elements + i, item.length - i, &status);
            if (status != 0 || i == item.length) break;
          }
          status = read_element(channel, item.kind, elements + i, 0);
          ++i;
        }
        break;
      }
    }
  }
  if (status != 0 || last) {
    list.status = status;
    end_list(channel);
  }
  return deliver(channel, status);
}

}  // namespace textio
