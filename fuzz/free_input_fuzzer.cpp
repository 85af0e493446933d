// The free-form reader on arbitrary bytes.
//
// Input: byte 0 is the length L of a control part (bytes 1..L); the remaining bytes are the file.
// The control bytes, taken in a cycle, choose the source (an ARI-like file channel or lines typed
// at the console), the size of short reads, and one value list after another: status_wanted, the
// number of items, each item's kind and its text length or element count.
//
// After every list: the status is 0, -1 or a failure number of the reader; a status 0 list went
// through every item and left no real element with anything but a finite value or its old content;
// the reader's line lies in its buffer and holds exactly the file's bytes at that place; the list
// leaves the rest of its line behind, and the next list starts on a later line. A failure without
// status_wanted must end the run with the failure report (the fake host's RunEnded, exit code 1).
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fakes.h"
#include "textio/channels.h"
#include "textio/file_open.h"
#include "textio/free_input.h"

namespace {

using testing_support::FakeConsoleHost;
using testing_support::MemFileSystem;
using testing_support::RunEnded;

[[noreturn]] void fail(const char* what, long long detail = 0) {
  std::fprintf(stderr, "free input fuzzer: %s (%lld)\n", what, detail);
  std::abort();
}
#define CHECK(condition, detail)                                        \
  do {                                                                  \
    if (!(condition)) fail(#condition, static_cast<long long>(detail)); \
  } while (0)

// Counts the bytes handed to the reader, so that buffer positions can be turned into file offsets.
class CountingFileSystem : public MemFileSystem {
 public:
  std::size_t delivered = 0;
  std::uint32_t read(platform::FileHandle file, char* data, std::size_t size,
                     std::size_t* got) override {
    std::uint32_t error = MemFileSystem::read(file, data, size, got);
    if (error == 0) delivered += *got;
    return error;
  }
};

class Control {
 public:
  Control(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  std::uint8_t next() { return size_ == 0 ? 0 : bytes_[at_++ % size_]; }

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t at_ = 0;
};

bool reader_status(int status) {
  switch (status) {
    case 0:
    case -1:
    case 22:
    case 24:
    case 39:
    case 41:
    case 59:
    case 64:
      return true;
    default:
      return false;
  }
}

constexpr std::uint32_t kRealSentinel = 0x7FC0DEADu;  // a NaN the reader can never produce

struct ListItems {
  std::vector<textio::Item> items;
  std::vector<std::unique_ptr<char[]>> texts;
  std::vector<std::unique_ptr<float[]>> reals;
  std::vector<std::unique_ptr<std::int32_t>> int32s;
  std::vector<std::unique_ptr<std::int16_t>> int16s;
};

// Items of exactly the sizes given, each in a heap block of its own, so that a write past an
// item's end is caught.
ListItems make_items(Control& control) {
  ListItems list;
  const int count = 1 + control.next() % 6;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t b = control.next();
    const std::size_t size = b >> 2;  // 0..63
    switch (b & 3) {
      case 0: {
        const std::size_t length = size == 63 ? 3000 : size + 1;
        list.texts.emplace_back(new char[length]);
        std::memset(list.texts.back().get(), '#', length);
        list.items.push_back(textio::text_item(list.texts.back().get(), length));
        break;
      }
      case 1:
        list.int16s.emplace_back(new std::int16_t(-7));
        list.items.push_back(textio::int16_item(list.int16s.back().get()));
        break;
      case 2:
        list.int32s.emplace_back(new std::int32_t(-7));
        list.items.push_back(textio::int32_item(list.int32s.back().get()));
        break;
      default: {
        const std::size_t elements = size == 63 ? 132 : size + 1;
        list.reals.emplace_back(new float[elements]);
        for (std::size_t e = 0; e < elements; ++e) {
          list.reals.back()[e] = std::bit_cast<float>(kRealSentinel);
        }
        list.items.push_back(textio::real32_item(list.reals.back().get(), elements));
        break;
      }
    }
  }
  return list;
}

void check_real_elements(const ListItems& list) {
  for (const textio::Item& item : list.items) {
    if (item.kind != textio::ItemKind::kReal32) continue;
    const float* elements = static_cast<const float*>(item.target);
    for (std::size_t e = 0; e < item.length; ++e) {
      const bool untouched = std::bit_cast<std::uint32_t>(elements[e]) == kRealSentinel;
      CHECK(untouched || std::isfinite(elements[e]), e);
    }
  }
}

// The reader's positions are ordered and inside its buffer.
void check_positions(const textio::InputState& in) {
  CHECK(in.line_begin <= in.position, in.position);
  CHECK(in.position <= in.line_end, in.position);
  CHECK(in.line_end <= in.ahead_begin, in.line_end);
  CHECK(in.ahead_begin <= in.ahead_end, in.ahead_begin);
  CHECK(in.ahead_end <= in.capacity, in.ahead_end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t control_size = std::min<std::size_t>(data[0], size - 1);
  Control control(data + 1, control_size);
  const std::string file(reinterpret_cast<const char*>(data) + 1 + control_size,
                         size - 1 - control_size);

  const std::uint8_t options = control.next();
  const bool console = (options & 0x80) != 0;
  const std::size_t read_chunk = options & 0x0F;  // 0: whole reads

  CountingFileSystem files;
  FakeConsoleHost host;
  textio::reset_channel_table_for_tests();
  textio::attach_platform(&files, &host);

  int channel_number = textio::kReadChannel;
  if (console) {
    // Typed lines: the file's lines without their line feeds.
    std::size_t begin = 0;
    while (begin < file.size()) {
      std::size_t end = file.find('\n', begin);
      if (end == std::string::npos) end = file.size();
      host.typed.push_back(file.substr(begin, end - begin));
      begin = end + 1;
    }
  } else {
    channel_number = 100;
    files.put("d:\\data\\map\\f.ari", file);
    if (read_chunk != 0) files.read_chunk = read_chunk;
    CHECK(textio::open_channel(channel_number, "d:\\data\\map\\f.ari", 17, "old", 3, true) == 0, 0);
  }
  const std::vector<std::string> typed_lines(host.typed.begin(), host.typed.end());
  const textio::channel_entry& channel = *textio::find_channel(channel_number);

  // File offset just past the line the last list ended on (file channel only).
  std::size_t previous_line_end = 0;
  int ends_in_a_row = 0;
  for (int list_number = 0; list_number < 40 && ends_in_a_row < 2; ++list_number) {
    const bool status_wanted = (control.next() & 7) != 0;
    ListItems list = make_items(control);
    const std::uint32_t lines_before = channel.input.lines_taken;
    const std::size_t typed_before = host.typed.size();

    int status = 0;
    try {
      textio::begin_value_list(channel_number, status_wanted);
      for (std::size_t i = 0; i < list.items.size() && status == 0; ++i) {
        status = textio::read_value_item(list.items[i], i + 1 == list.items.size());
      }
    } catch (const RunEnded& ended) {
      // Only a failure without status_wanted ends the run, with the report and exit code 1.
      CHECK(!status_wanted, 0);
      CHECK(ended.exit_code == 1, ended.exit_code);
      CHECK(!host.boxes.empty(), 0);
      const std::string& report = host.boxes.back().second;
      int number = 0;
      CHECK(std::sscanf(report.c_str(), "valtor: severe (%d)", &number) == 1, 0);
      CHECK(reader_status(number) && number > 0, number);
      break;
    }
    CHECK(reader_status(status), status);
    CHECK(status_wanted || status == 0, status);
    CHECK(!channel.list.active, status);

    const textio::InputState& in = channel.input;
    CHECK(in.ahead_begin <= in.ahead_end && in.ahead_end <= in.capacity, in.ahead_end);
    const bool on_a_line = status == 0 || status == 59 || status == 64;
    if (on_a_line) {
      // (At the end of the source no line is current: the positions of the last one may have
      // been left behind when the unread bytes moved to the buffer's start.)
      check_positions(in);
      // Whatever followed the list's last value on its line is dropped.
      CHECK(in.position == in.line_end, in.position);
    }
    if (status == 0) {
      check_real_elements(list);
      // A list always starts on a line of its own.
      CHECK(in.lines_taken > lines_before, in.lines_taken);
    }
    if (on_a_line) {
      // The current line holds the source's bytes, less a carriage return before its end.
      const std::string line(in.buffer + in.line_begin, in.line_end - in.line_begin);
      if (console) {
        CHECK(host.typed.size() < typed_before, host.typed.size());
        std::string last_typed = typed_lines[typed_lines.size() - host.typed.size() - 1];
        if (!last_typed.empty() && last_typed.back() == '\r') last_typed.pop_back();
        CHECK(line == last_typed, line.size());
      } else {
        const std::size_t line_offset = files.delivered - (in.ahead_end - in.line_begin);
        CHECK(file.compare(line_offset, line.size(), line) == 0, line_offset);
        const std::size_t after = line_offset + line.size();
        CHECK(after == file.size() || file[after] == '\n' || file[after] == '\r' || read_chunk != 0,
              after);
        if (status == 0) {
          CHECK(line_offset >= previous_line_end, line_offset);
          if (read_chunk == 0 && line_offset > 0) CHECK(file[line_offset - 1] == '\n', line_offset);
        }
        previous_line_end = after;
      }
    }
    if (status == -1) {
      // The end of the source, or the end-of-file line 0x1A; never while bytes are left.
      const bool end_line = in.line_end <= in.ahead_begin && in.line_end - in.line_begin == 1 &&
                            in.buffer[in.line_begin] == '\x1A';
      if (console) {
        CHECK(end_line || host.typed.empty(), host.typed.size());
      } else {
        CHECK(end_line || (files.delivered == file.size() && in.ahead_begin == in.ahead_end),
              files.delivered);
      }
    }
    ends_in_a_row = status == -1 ? ends_in_a_row + 1 : 0;
  }
  textio::reset_channel_table_for_tests();
  return 0;
}
