// ari's whole dialogue (ARI: the banner, then jobs until the user declines to go on) on the test
// doubles: the in-memory file system holds the ARI files and the console double types the lines.
//
// Input: byte 0 is the size of the file system's reads (its low four bits, 0: whole reads), byte 1
// the write (counted from 1) from which the disk is full (0: never); the rest is text in sections
// that a line "%%" separates. The first section is the lines typed at the prompts; each further
// section is a file of d:\data\map: its first line the file's name, the rest its bytes.
//
// Checks: the run ends by returning from ARI, its last record the continue prompt, or with the
// failure report (exit code 1); every console record is a line of at most 80 bytes and CR LF;
// the only file ever written is the one the job's SAS program name designates when it is opened
// (an ARI file only where the two names resolve alike). Every SAS program written whole (one for each completion message) is lines of at most
// 80 bytes and CR LF; its blocks are numbered 1 to 60 in order and each has as many data lines as
// the others, at most 20, each two 6-column fields of a whole number or six asterisks, the last
// of a block "0" or asterisks in each field (every point is measured against the last
// experiment); read back by ari-fit's reader it gives the 60 blocks with exactly the points of its
// data lines, or without a field of asterisks never fails. The same input run again gives the
// same console output, reports and files, byte for byte.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ari/job.h"
#include "ari/texts.h"
#include "fit/input/leads.h"
#include "fit/input/sas_reader.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/fakes.h"
#include "textio/channels.h"
#include "textio/file_open.h"

namespace {

constexpr char kFuzzTarget[] = "job fuzzer";

using testing_support::FakeConsoleHost;
using testing_support::MemFileSystem;
using testing_support::RunEnded;

constexpr std::string_view kSectionMark = "\n%%\n";
constexpr char kFolder[] = "d:\\data\\map\\";
constexpr int kBlocks = 60;
constexpr std::size_t kFieldWidth = 6;

// The doubles' file system, watching which files are written: each file written is kept as it
// was when its handle closed, and from the write numbered `full_at` on the disk is full.
class WatchedFileSystem : public MemFileSystem {
 public:
  struct Closed {
    std::string name;
    std::string content;
    bool operator==(const Closed&) const = default;
  };
  std::vector<Closed> closed;  // every written file, at its close, in order
  std::set<std::string> written;
  int full_at = 0;

  std::uint32_t open(const char* name, unsigned access, unsigned share,
                     platform::Disposition disposition, platform::FileHandle* out) override {
    const std::uint32_t code = MemFileSystem::open(name, access, share, disposition, out);
    if (code == 0) {
      names_[out->value] = name;
      // The name the SAS program is to have: the job's field as the channel layer resolves it.
      char program[257];
      const ari::FixedText<25>& field = ari::job_record.sas_file_name;
      textio::resolve_name(field.bytes, field.size(), program);
      if (names_[out->value] == program) program_handles_.insert(out->value);
    }
    return code;
  }
  std::uint32_t write(platform::FileHandle file, const char* data, std::size_t size,
                      std::size_t* put) override {
    if (full_at != 0 && ++writes_ >= full_at) {
      *put = 0;
      return platform::error::kDiskFull;
    }
    changed(file);
    return MemFileSystem::write(file, data, size, put);
  }
  std::uint32_t set_end_of_file(platform::FileHandle file) override {
    changed(file);
    return MemFileSystem::set_end_of_file(file);
  }
  std::uint32_t close(platform::FileHandle file) override {
    if (changed_handles_.erase(file.value) != 0) {
      const std::string& name = names_.at(file.value);
      closed.push_back({name, contents(name)});
    }
    names_.erase(file.value);
    return MemFileSystem::close(file);
  }

 private:
  // Only the job's SAS program is ever written.
  void changed(platform::FileHandle file) {
    FUZZ_CHECK(program_handles_.count(file.value) != 0, file.value);
    changed_handles_.insert(file.value);
    written.insert(names_.at(file.value));
  }
  std::map<std::intptr_t, std::string> names_;
  std::set<std::intptr_t> program_handles_;
  std::set<std::intptr_t> changed_handles_;
  int writes_ = 0;
};

struct Session {
  std::size_t read_chunk = 0;
  int full_at = 0;
  std::vector<std::string> typed;
  std::vector<std::pair<std::string, std::string>> files;  // full name, bytes
};

// A file name of the folder, or "" for one that would lie elsewhere.
std::string file_name(const std::string& line) {
  if (line.empty() || line.find_first_of("\\/:") != std::string::npos ||
      line.find_first_not_of(". ") == std::string::npos) {
    return {};
  }
  return kFolder + line;
}

Session session_of(const std::uint8_t* data, std::size_t size) {
  fuzz_support::FuzzInput input(data, size);
  Session session;
  session.read_chunk = input.byte() & 0x0F;
  session.full_at = input.byte();
  const std::string text = input.rest();
  std::vector<std::string> sections;
  for (std::size_t begin = 0;;) {
    const std::size_t mark = text.find(kSectionMark, begin);
    sections.push_back(text.substr(begin, mark - begin));
    if (mark == std::string::npos) break;
    begin = mark + kSectionMark.size();
  }
  for (std::size_t begin = 0; begin < sections[0].size();) {
    std::size_t end = sections[0].find('\n', begin);
    if (end == std::string::npos) end = sections[0].size();
    session.typed.push_back(sections[0].substr(begin, end - begin));
    begin = end + 1;
  }
  for (std::size_t i = 1; i < sections.size(); ++i) {
    const std::size_t end = sections[i].find('\n');
    const std::string name = file_name(sections[i].substr(0, end));
    if (name.empty()) continue;
    session.files.emplace_back(name, end == std::string::npos ? "" : sections[i].substr(end + 1));
  }
  return session;
}

struct Outcome {
  bool reported = false;  // ended by the failure report
  int exit_code = 0;
  std::vector<std::string> records;
  std::string transcript;
  std::vector<std::pair<std::string, std::string>> boxes;
  std::vector<WatchedFileSystem::Closed> closed;
  std::set<std::string> written;
  std::vector<std::string> contents;  // the session's files afterwards
  bool operator==(const Outcome&) const = default;
};

Outcome run(const Session& session) {
  WatchedFileSystem files;
  FakeConsoleHost host;
  for (const auto& [name, bytes] : session.files) files.put(name, bytes);
  if (session.read_chunk != 0) files.read_chunk = session.read_chunk;
  files.full_at = session.full_at;
  host.typed.assign(session.typed.begin(), session.typed.end());
  Outcome outcome;
  ari::job_record = ari::JobRecord{};
  textio::reset_channel_table_for_tests();
  textio::attach_platform(&files, &host);

  try {
    ari::ARI();
  } catch (const RunEnded& ended) {
    outcome.reported = true;
    outcome.exit_code = ended.exit_code;
  }
  textio::reset_channel_table_for_tests();
  outcome.records = host.records;
  outcome.transcript = host.transcript;
  outcome.boxes = host.boxes;
  outcome.closed = files.closed;
  outcome.written = files.written;
  for (const auto& [name, bytes] : session.files) outcome.contents.push_back(files.contents(name));
  return outcome;
}

std::string record_of(ari::FixedBytes text) {
  return " " + std::string(text.bytes, text.length) + "\r\n";
}

// Lines of `text`, each without its CR LF; every line must have one.
std::vector<std::string> crlf_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = text.find("\r\n", begin);
    FUZZ_CHECK(end != std::string::npos, begin);
    lines.push_back(text.substr(begin, end - begin));
    FUZZ_CHECK(lines.back().find_first_of("\r\n") == std::string::npos, begin);
    FUZZ_CHECK(lines.back().size() <= 80, lines.back().size());
    begin = end + 2;
  }
  return lines;
}

// One 6-column field of a data line: a right-aligned whole number or six asterisks. Returns false
// for the asterisks.
bool field_value(std::string_view field, long long* value) {
  if (field == "******") return false;
  const std::size_t first = field.find_first_not_of(' ');
  FUZZ_CHECK(first != std::string_view::npos, 0);
  std::string_view number = field.substr(first);
  const bool negative = number[0] == '-';
  if (negative) number.remove_prefix(1);
  FUZZ_CHECK(!number.empty() && number.find_first_not_of("0123456789") == std::string_view::npos,
             first);
  FUZZ_CHECK(number.size() == 1 || number[0] != '0', first);
  long long v = 0;
  for (char c : number) v = v * 10 + (c - '0');
  *value = negative ? -v : v;
  FUZZ_CHECK(!negative || v != 0, v);
  return true;
}

// A SAS program written whole.
void check_program(const std::string& program) {
  const std::vector<std::string> lines = crlf_lines(program);
  std::vector<std::vector<std::string>> data(1);  // the data lines of each block, in order
  bool in_cards = false;
  for (const std::string& line : lines) {
    if (line == " cards;") {
      FUZZ_CHECK(!in_cards, data.size());
      in_cards = true;
    } else if (line == " ;") {
      FUZZ_CHECK(in_cards, data.size());
      in_cards = false;
      data.emplace_back();
    } else if (in_cards) {
      data.back().push_back(line);
    }
  }
  FUZZ_CHECK(!in_cards && data.back().empty(), data.size());
  data.pop_back();
  FUZZ_CHECK(data.size() == kBlocks, data.size());
  const std::size_t count = data[0].size();
  FUZZ_CHECK(count <= static_cast<std::size_t>(ari::kMaxExperiments), count);

  std::vector<std::vector<fit::Point>> points(kBlocks);
  bool every_field_shown = true;
  for (std::size_t b = 0; b < data.size(); ++b) {
    FUZZ_CHECK(data[b].size() == count, b);
    for (std::size_t row = 0; row < count; ++row) {
      const std::string& line = data[b][row];
      FUZZ_CHECK(line.size() == 2 * kFieldWidth, line.size());
      long long x = 0, y = 0;
      const bool x_shown = field_value(std::string_view(line).substr(0, kFieldWidth), &x);
      const bool y_shown = field_value(std::string_view(line).substr(kFieldWidth), &y);
      every_field_shown = every_field_shown && x_shown && y_shown;
      if (row + 1 == count) FUZZ_CHECK((!x_shown || x == 0) && (!y_shown || y == 0), b);
      points[b].push_back({static_cast<double>(x), static_cast<double>(y)});
    }
  }

  const auto read = fit::read_sas_program(program);
  if (!read.ok()) {
    // The reader refuses asterisks, or a block of fewer points than a fit needs.
    FUZZ_CHECK(!every_field_shown || count < 3, read.error().line);
    return;
  }
  const fit::SasProgram& read_back = read.value();
  FUZZ_CHECK(!read_back.cut && read_back.blocks.size() == kBlocks, read_back.blocks.size());
  for (std::size_t b = 0; b < read_back.blocks.size(); ++b) {
    const fit::Block& block = read_back.blocks[b];
    FUZZ_CHECK(block.number == static_cast<int>(b) + 1, block.number);
    FUZZ_CHECK(block.lead == fit::lead_of_block(block.number), block.lead);
    FUZZ_CHECK(block.points.size() == count, block.points.size());
    for (std::size_t row = 0; row < count; ++row) {
      FUZZ_CHECK(block.points[row].x == points[b][row].x, row);
      FUZZ_CHECK(block.points[row].y == points[b][row].y, row);
    }
  }
}

// The completion message of a job: "SAS文を" NAME "に出力しました。".
bool is_completion(const std::string& record) {
  const std::string head = " " +
                           std::string(ari::text::kDoneHead.bytes, ari::text::kDoneHead.length);
  return record.compare(0, head.size(), head) == 0;
}

void check(const Outcome& outcome) {
  for (const std::string& record : outcome.records) crlf_lines(record);
  if (outcome.reported) {
    FUZZ_CHECK(outcome.exit_code == 1, outcome.exit_code);
    FUZZ_CHECK(!outcome.boxes.empty(), 0);
    const std::string& report = outcome.boxes.back().second;
    FUZZ_CHECK(report.compare(0, 16, "valtor: severe (") == 0, report.size());
  } else {
    FUZZ_CHECK(!outcome.records.empty(), 0);
    FUZZ_CHECK(outcome.records.back() == record_of(ari::text::kContinuePrompt),
               outcome.records.size());
    FUZZ_CHECK(outcome.boxes.empty(), outcome.boxes.size());
  }
  // One whole program for each completion message; the run's report may leave one more, cut.
  std::size_t completions = 0;
  for (const std::string& record : outcome.records) completions += is_completion(record);
  FUZZ_CHECK(outcome.closed.size() == completions ||
                 (outcome.reported && outcome.closed.size() == completions + 1),
             outcome.closed.size());
  for (std::size_t i = 0; i < completions; ++i) check_program(outcome.closed[i].content);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Session session = session_of(data, size);
  const Outcome outcome = run(session);
  check(outcome);
  FUZZ_CHECK(run(session) == outcome, 0);
  return 0;
}
