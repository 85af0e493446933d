#include "textio/record_output.h"

#include <cstring>

#include "textio/channels.h"
#include "textio/failure_report.h"

namespace textio {

namespace {

using Previous = OutputRecord::Previous;
constexpr int kWidth = OutputRecord::kWidth;

// The channel whose free-form record is open; the program builds one record at a time.
channel_entry* g_open = nullptr;

// The output channel for a record operation: a console channel connects at its first use.
channel_entry& output_channel(int number) {
  channel_entry* channel = find_channel(number);
  if (channel == nullptr) report_failure(failure::kOpenFailure, nullptr);
  channel->status_wanted = false;
  if (!channel->connected) {
    if (number == kPrintChannel || number == kTypeChannel) {
      connect_console(*channel);
    } else {
      // Records are only written on connected file channels; anything else is a write error.
      deliver(*channel, failure::kWriteError);
    }
  }
  if (channel->read_only) deliver(*channel, failure::kReadOnly);
  return *channel;
}

// Hands `size` bytes (CR LF already appended) to the channel's destination in one call, then
// honours cut_after_next_write.
void hand_over(channel_entry& channel, const char* bytes, std::size_t size) {
  if (channel.kind == ChannelKind::kConsole) {
    std::size_t taken = console_host().write_record(bytes, size);
    if (taken < size) deliver(channel, failure::kWriteError);
  } else {
    std::size_t put = 0;
    std::uint32_t error = file_system().write(channel.handle, bytes, size, &put);
    if (error == 0 && put < size) error = platform::error::kDiskFull;
    if (error != 0) {
      channel.system_error = error;
      deliver(channel, failure::kWriteError);
    }
  }
  if (channel.cut_after_next_write) {
    std::uint32_t error = file_system().set_end_of_file(channel.handle);
    if (error != 0) {
      channel.system_error = error;
      deliver(channel, failure::kWriteError);
    }
    channel.cut_after_next_write = false;
  }
}

void start_line(OutputRecord& record) {
  record.used = 0;
  record.leading_blank_due = true;
  record.previous = Previous::kNone;
}

void hand_over_line(channel_entry& channel) {
  OutputRecord& record = channel.output;
  record.line[record.used] = '\r';
  record.line[record.used + 1] = '\n';
  hand_over(channel, record.line, static_cast<std::size_t>(record.used) + 2);
  start_line(record);
}

void put_byte(OutputRecord& record, char byte) { record.line[record.used++] = byte; }

}  // namespace

void format_integer_field(char* out, int width, std::int64_t value) {
  // The digits go straight into the field from the right; a value that runs out of room turns the
  // field into asterisks.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value);
  char* at = out + width;
  const char* const lowest_digit = out + (value < 0 ? 1 : 0);  // room for the sign before it
  do {
    if (at <= lowest_digit) {
      for (int i = 0; i < width; ++i) out[i] = '*';
      return;
    }
    *--at = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--at = '-';
  while (at > out) *--at = ' ';
}

void begin_free_record(int number) {
  channel_entry& channel = output_channel(number);
  start_line(channel.output);
  channel.output.open = true;
  g_open = &channel;
}

void put_text_item(const char* bytes, std::size_t length) {
  channel_entry& channel = *g_open;
  OutputRecord& record = channel.output;
  const std::size_t room = static_cast<std::size_t>(kWidth - record.used);
  const bool line_was_empty = record.used == 0;

  if (record.leading_blank_due) {
    put_byte(record, ' ');
    record.leading_blank_due = false;
  }
  if (record.previous == Previous::kNumber && record.used < kWidth) put_byte(record, ' ');
  if (length > room && !line_was_empty) {
    hand_over_line(channel);
    put_byte(record, ' ');
    record.leading_blank_due = false;
  }
  // The bytes go in by whole runs, as many as the line has room for; a full line is handed over
  // before the next byte, and its continuation starts with a blank.
  while (length > 0) {
    if (record.used == kWidth) {
      hand_over_line(channel);
      put_byte(record, ' ');
      record.leading_blank_due = false;
    }
    const std::size_t room_left = static_cast<std::size_t>(kWidth - record.used);
    const std::size_t run = length < room_left ? length : room_left;
    std::memcpy(record.line + record.used, bytes, run);
    record.used += static_cast<int>(run);
    bytes += run;
    length -= run;
  }
  record.previous = Previous::kText;
}

void put_int16_item(std::int16_t value) {
  channel_entry& channel = *g_open;
  OutputRecord& record = channel.output;
  constexpr int kField = 7;
  if (kWidth - record.used < kField) hand_over_line(channel);
  format_integer_field(record.line + record.used, kField, value);
  record.used += kField;
  record.leading_blank_due = false;
  record.previous = Previous::kNumber;
}

void end_free_record() {
  channel_entry& channel = *g_open;
  OutputRecord& record = channel.output;
  if (record.used == 0) put_byte(record, ' ');
  hand_over_line(channel);
  record.open = false;
  g_open = nullptr;
}

void write_fixed_record(int number, std::int32_t first, std::int32_t second) {
  channel_entry& channel = output_channel(number);
  char line[2 * 6 + 2];
  int at = 0;
  for (std::int32_t value : {first, second}) {
    format_integer_field(line + at, pair_layout.width, value);
    at += pair_layout.width;
  }
  line[at++] = '\r';
  line[at++] = '\n';
  hand_over(channel, line, static_cast<std::size_t>(at));
}

}  // namespace textio
