// The channel table.
//
// Every record that the program writes or reads travels over a numbered channel: the print
// channel (-1) and type channel (-2), both shown in the console window, the read channel (-4), the
// lines typed in the console window, and the file channels (100 for an ARI file, 80 for the SAS
// program file). The table lives for the whole run; an entry is made at the first use of its
// number and is never given back. What becomes of a channel's failures: textio/failure_report.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/console_host.h"
#include "platform/file_system.h"

namespace textio {

inline constexpr int kPrintChannel = -1;
inline constexpr int kTypeChannel = -2;
inline constexpr int kReadChannel = -4;

// kDevice: a file channel connected to something that is not a disk file (a device or a pipe).
enum class ChannelKind { kNone, kDiskFile, kDevice, kConsole };

// Free-form output record being built on a channel.
struct OutputRecord {
  enum class Previous { kNone, kText, kNumber };
  static constexpr int kWidth = 80;
  char line[kWidth + 2];  // room for CR LF
  int used = 0;
  bool leading_blank_due = true;
  Previous previous = Previous::kNone;
  bool open = false;
};

// What a read channel keeps from its connection to its end, across value lists: the line buffer
// (which only ever grows, by doubling; for a file up to kRecordLimit of textio/free_input.h) with
// the current line and the bytes already read beyond it.
struct InputState {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  std::size_t line_begin = 0;  // current line: [line_begin, line_end), line end not included
  std::size_t line_end = 0;
  std::size_t position = 0;     // next byte of the current line to examine
  std::size_t ahead_begin = 0;  // bytes read beyond the current line: [ahead_begin, ahead_end)
  std::size_t ahead_end = 0;
  std::uint32_t lines_taken = 0;  // each part of a line longer than the record limit counts
  bool source_ended = false;  // the file gave no more bytes
  bool short_read = false;    // the last read was short and did not end in a line feed
  bool line_overlong = false;  // the current line is a part of a line longer than the record
                               // limit, which goes on after it
};

// State of the value list running on a channel; cleared when a list begins.
struct ValueListState {
  enum class Kind : std::uint8_t { kNull, kNumber, kText, kTruth };
  static constexpr std::size_t kTextLimit = 2049;

  int status = 0;
  bool active = false;
  bool first_item_done = false;
  bool slash_seen = false;
  bool new_line_taken = false;
  bool after_value = false;  // a value stands before the next comma: that comma separates
  // Repeat copies still to be served, and what they are copies of.
  std::int32_t repeat_count = 0;
  Kind copy_kind = Kind::kNull;
  bool copy_truth = false;
  const char* copy_begin = nullptr;  // number or text bytes of the copied value
  std::size_t copy_length = 0;
  char text_buffer[kTextLimit + 1] = {};
};

struct channel_entry {
  std::int32_t number = 0;
  bool in_use = false;
  bool connected = false;
  ChannelKind kind = ChannelKind::kNone;
  char file_name[257] = {};
  platform::FileHandle handle;
  bool read_only = false;
  bool cut_after_next_write = false;
  std::uint32_t system_error = 0;
  bool status_wanted = false;

  OutputRecord output;
  InputState input;
  ValueListState list;
};

inline constexpr int kChannelSlots = 8;
extern channel_entry channel_table[kChannelSlots];

// Connects the layer to the platform; called once by the host before the main routine runs.
void attach_platform(platform::FileSystem* files, platform::ConsoleHost* host);
platform::FileSystem& file_system();
platform::ConsoleHost& console_host();

// The entry of a channel number, made at its first use. Returns nullptr only when every slot of
// the table is taken by other numbers.
channel_entry* find_channel(int number);

// Connects a console channel (-1, -2, -4) at its first use; no file is opened.
void connect_console(channel_entry& channel);

// Forgets every channel without releasing anything. For tests that start from a fresh table.
void reset_channel_table_for_tests();

}  // namespace textio
