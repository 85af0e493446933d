// Record output on arbitrary item sequences, to the console and to a file.
//
// Input: byte 0 chooses the write (counted from 1) at which the disk fills up (0: never); then
// records follow, each an operation byte and its items: a free-form record of up to seven text
// items (of up to 127 bytes, or 200) and 16-bit integer items, or a fixed-format record of two
// 32-bit integers.
//
// Checked: every hand-over is one line of at most 80 bytes plus CR LF and ends with CR LF; a
// free-form line starts with a blank; a free-form record holds exactly the bytes of its items and
// the integers' digits, with blanks added and nothing else; a fixed-format record is the two
// 6-column fields; the file holds exactly what was handed over. When the disk fills, the run ends
// with the platform's text and failure 38, and the file keeps every record before the failing one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fakes.h"
#include "textio/channels.h"
#include "textio/file_open.h"
#include "textio/record_output.h"

namespace {

using testing_support::FakeConsoleHost;
using testing_support::MemFileSystem;
using testing_support::RunEnded;

[[noreturn]] void fail(const char* what, long long detail = 0) {
  std::fprintf(stderr, "record output fuzzer: %s (%lld)\n", what, detail);
  std::abort();
}
#define CHECK(condition, detail)                                        \
  do {                                                                  \
    if (!(condition)) fail(#condition, static_cast<long long>(detail)); \
  } while (0)

// Keeps every write; the write numbered `full_at` (from 1) and all after it find the disk full.
class RecordingFileSystem : public MemFileSystem {
 public:
  std::vector<std::string> writes;
  int full_at = 0;
  std::uint32_t write(platform::FileHandle file, const char* data, std::size_t size,
                      std::size_t* put) override {
    if (full_at != 0 && static_cast<int>(writes.size()) + 1 >= full_at) {
      *put = 0;
      return platform::error::kDiskFull;
    }
    writes.emplace_back(data, size);
    return MemFileSystem::write(file, data, size, put);
  }
};

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string bytes(std::size_t n) {
    std::string out;
    while (out.size() < n && at_ < size_) out.push_back(static_cast<char>(data_[at_++]));
    return out;
  }
  std::int32_t int32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return static_cast<std::int32_t>(v);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::string without_blanks(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

std::string field6(std::int32_t value) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%6d", value);
  return n > 6 ? std::string(6, '*') : std::string(text, static_cast<std::size_t>(n));
}

void check_line(const std::string& line) {
  CHECK(line.size() >= 2 && line.size() <= 82, line.size());
  CHECK(line.compare(line.size() - 2, 2, "\r\n") == 0, line.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  RecordingFileSystem files;
  FakeConsoleHost host;
  textio::reset_channel_table_for_tests();
  textio::attach_platform(&files, &host);

  const std::string old_content(300, 'o');
  files.put("d:\\data\\map\\outsas.sas", old_content);
  CHECK(textio::open_channel(80, "d:\\data\\map\\outsas.sas", 22, 4, true) == 0, 0);
  files.full_at = input.byte();

  std::string handed_to_file;  // every record the file channel has taken, in order
  try {
    while (!input.empty()) {
      const std::uint8_t op = input.byte();
      const int channel = (op & 1) != 0 ? 80 : textio::kPrintChannel;
      std::vector<std::string>& lines = channel == 80 ? files.writes : host.records;
      const std::size_t first_line = lines.size();
      if ((op & 2) != 0) {
        const std::int32_t first = input.int32();
        const std::int32_t second = input.int32();
        textio::write_fixed_record(channel, first, second);
        CHECK(lines.size() == first_line + 1, lines.size());
        CHECK(lines.back() == field6(first) + field6(second) + "\r\n", first);
      } else {
        const int items = (op >> 2) % 8;
        std::string expected;
        textio::begin_free_record(channel);
        for (int i = 0; i < items; ++i) {
          const std::uint8_t kind = input.byte();
          if ((kind & 1) != 0) {
            const auto value = static_cast<std::int16_t>(input.byte() << 8 | input.byte());
            textio::put_int16_item(value);
            expected += std::to_string(value);
          } else {
            std::size_t length = kind >> 1;
            std::string text = input.bytes(length == 127 ? 1 : length);
            if (length == 127) text = std::string(200, text.empty() ? 'x' : text[0]);
            textio::put_text_item(text.data(), text.size());
            expected += text;
          }
        }
        textio::end_free_record();
        CHECK(lines.size() > first_line, lines.size());
        std::string body;
        for (std::size_t i = first_line; i < lines.size(); ++i) {
          check_line(lines[i]);
          CHECK(lines[i][0] == ' ', i);
          body += lines[i].substr(0, lines[i].size() - 2);
        }
        CHECK(without_blanks(body) == without_blanks(expected), body.size());
      }
      if (channel == 80) {
        for (std::size_t i = first_line; i < lines.size(); ++i) handed_to_file += lines[i];
        // The first record cuts the old content away: the file is what was handed over.
        CHECK(files.contents("d:\\data\\map\\outsas.sas") == handed_to_file, handed_to_file.size());
      }
    }
  } catch (const RunEnded& ended) {
    // Only the full disk ends the run: the platform's text, then 38 naming the file.
    CHECK(files.full_at != 0, 0);
    CHECK(ended.exit_code == 1, ended.exit_code);
    CHECK(host.boxes.size() == 2, host.boxes.size());
    CHECK(host.boxes[0].second == "valtor: There is not enough space on the disk.\r\n", 0);
    const std::string report =
        "valtor: severe (38): error during write, unit 80, file "
        "d:\\data\\map\\outsas.sas\r\n";
    CHECK(host.boxes[1].second.compare(0, report.size(), report) == 0, 0);
    CHECK(static_cast<int>(files.writes.size()) == files.full_at - 1, files.writes.size());
    // Every record written before the failing one is in the file, and nothing else: the failing
    // record came before any cut, so the old content shows only where nothing was written yet.
    std::string kept;
    for (const std::string& line : files.writes) kept += line;
    const std::string content = files.contents("d:\\data\\map\\outsas.sas");
    CHECK(content.compare(0, kept.size(), kept) == 0, kept.size());
    CHECK(files.writes.empty() ? content == old_content : content == kept, content.size());
  }
  for (const std::string& line : host.records) check_line(line);
  textio::reset_channel_table_for_tests();
  return 0;
}
