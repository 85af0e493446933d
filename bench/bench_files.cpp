/*
 * Makes the benchmark's input files in a fresh temp folder and keeps the values that readers must
 * deliver. open_workspace has to come first: it creates the one Workspace behind g_space, attaches
 * its file system and host to textio, generates a long sequence of number texts and cuts the reals
 * files out of it. reals_files keeps each set by layout and count; once open_workspace has dropped
 * the texts, it can only look up sets already made. The accessors return references into the
 * Workspace, which end with close_workspace.
 */
#include "bench/bench_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "textio/channels.h"

namespace bench {

namespace {

struct Workspace {
  std::string root;
  std::unique_ptr<platform::PosixFileSystem> files;
  QuietHost host;
  // A map leaves its elements in place when others are added, so references returned by
  // reals_files stay valid while more sets are made.
  std::map<std::pair<Layout, std::size_t>, std::vector<InputFile>> reals;
  AriSeries series;
  std::vector<std::vector<float>> series_values;
  // The value sequence: its texts (each followed by a blank) and where each one starts.
  std::string texts;
  std::vector<std::uint32_t> starts;
  std::vector<float> expected;
};

Workspace* g_space = nullptr;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "ari_bench: %s\n", what.c_str());
  std::exit(2);
}

// Steps the state by a fixed constant and scrambles a copy of it (SplitMix64). The callers start
// from fixed states, so each run gets the same values.
std::uint64_t next_random(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// One value in one of the forms the input files mix.
int format_value(std::uint64_t r, char* out, std::size_t capacity) {
  const char* sign = (r >> 8) % 3 == 0 ? "-" : "";
  const unsigned a = static_cast<unsigned>((r >> 16) % 1000);
  const unsigned b = static_cast<unsigned>((r >> 32) % 10000);
  const int exponent = static_cast<int>((r >> 48) % 13) - 6;
  switch (r % 6) {
    case 0:  // -123.4567
      return std::snprintf(out, capacity, "%s%u.%04u", sign, a, b);
    // The plus sign can only precede an exponent of 0 or more; for a negative one %d writes the
    // minus itself.
    case 1:  // 1.5E3, 2.25e-4, 7.5E+2
      return std::snprintf(out, capacity, "%s%u.%uE%s%d", sign, a % 10, b % 100,
                           exponent >= 0 && (r >> 12) % 2 ? "+" : "", exponent);
    case 2:  // 42
      return std::snprintf(out, capacity, "%s%u", sign, a * 100 + b % 100);
    case 3:  // 12.09, the form of the usual ARI data
      return std::snprintf(out, capacity, "%u.%02u", a % 100, b % 100);
    case 4:  // 0.000734
      // b * 7 is at most 69993, so the values run from 0 to 0.069993.
      return std::snprintf(out, capacity, "%s0.%06u", sign, b * 7 % 1000000);
    default:  // 7.125e-3
      return std::snprintf(out, capacity, "%u.%03ue%d", a % 10, b % 1000, exponent);
  }
}

void make_sequence(Workspace& space) {
  // The longest texts, such as -123.4567, have 9 characters, 10 with the blank. The reservation
  // therefore suffices, and the offsets stay within 100 million, which fits 32 bits.
  space.texts.reserve(kMostValues * 11);
  space.starts.reserve(kMostValues + 1);
  space.expected.resize(kMostValues);
  std::uint64_t state = 20240611;
  char text[64];
  for (std::size_t i = 0; i < kMostValues; ++i) {
    const int n = format_value(next_random(state), text, sizeof text);
    const auto result = std::from_chars(text, text + n, space.expected[i]);
    // The whole text must be consumed; otherwise the expected value would belong to only a part of
    // what the file holds.
    if (result.ec != std::errc() || result.ptr != text + n) fail(std::string("bad value ") + text);
    space.starts.push_back(static_cast<std::uint32_t>(space.texts.size()));
    space.texts.append(text, static_cast<std::size_t>(n));
    space.texts.push_back(' ');
  }
  // One entry beyond the last value, so that the length of each text, the last included, follows
  // from two neighbouring starts.
  space.starts.push_back(static_cast<std::uint32_t>(space.texts.size()));
}

// Owns one output file and counts the bytes handed to it. Some may still sit in the 1 MiB buffer
// until the destructor closes the file.
class FileWriter {
 public:
  explicit FileWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) fail("cannot create " + path);
    // The buffer has to be set before the first write to the stream.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  }
  ~FileWriter() { std::fclose(file_); }
  void put(const char* bytes, std::size_t size) {
    if (std::fwrite(bytes, 1, size, file_) != size) fail("cannot write an input file");
    written_ += size;
  }
  void put(const std::string& text) { put(text.data(), text.size()); }
  std::size_t written() const { return written_; }

 private:
  std::FILE* file_;
  std::size_t written_ = 0;
};

// The tag becomes part of the file name, so it must differ between layouts or their files would
// overwrite each other.
const char* layout_tag(Layout layout) {
  switch (layout) {
    case Layout::kEightALine:
      return "8";
    case Layout::kOneLine:
      return "line";
    case Layout::kOneALine:
      return "each";
  }
  return "";
}

// Writes the values from index part * count on: part 2 of a 10,000-value set starts at 20,000. The
// caller keeps the range within the sequence.
InputFile write_reals(Workspace& space, Layout layout, std::size_t count, std::size_t part) {
  const std::string base = "reals_" + std::to_string(count) + "_" + layout_tag(layout) + "_" +
                           std::to_string(part) + ".txt";
  InputFile file;
  file.name = "d:\\bench\\" + base;
  file.path = space.root + "/d/bench/" + base;
  file.values = count;
  file.first = part * count;
  FileWriter out(file.path);
  const std::size_t per_line = layout == Layout::kEightALine ? 8
                               : layout == Layout::kOneALine ? 1
                                                             : count;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = file.first + i;
    const char* text = space.texts.data() + space.starts[at];
    const std::size_t size = space.starts[at + 1] - space.starts[at] - 1;  // without the blank
    out.put(text, size);
    // The last value ends its line even when the line is not full: 20 values at 8 a line would
    // give lines of 8, 8 and 4.
    const bool line_ends = (i + 1) % per_line == 0 || i + 1 == count;
    out.put(line_ends ? "\r\n" : " ", line_ends ? 2 : 1);
  }
  file.bytes = out.written();
  return file;
}

// The order of the next_random calls fixes the contents, so an added or moved call changes the
// files that follow.
void write_series(Workspace& space) {
  std::uint64_t state = 1998;
  char text[32];
  for (std::size_t k = 1; k <= kAriFiles; ++k) {
    const std::string base = "exp" + std::to_string(k) + ".ari";
    InputFile file;
    file.name = "d:\\bench\\ari\\" + base;
    file.path = space.root + "/d/bench/ari/" + base;
    file.values = kAriValues;
    std::vector<float> values;
    FileWriter out(file.path);
    // The fourth header number lies between 300 and 1000.
    const unsigned header[4] = {64, 2, static_cast<unsigned>(k % 9 + 1),
                                static_cast<unsigned>(300 + next_random(state) % 701)};
    for (int i = 0; i < 4; ++i) {
      const int n = std::snprintf(text, sizeof text, i < 3 ? "%u " : "%u\r\n", header[i]);
      out.put(text, static_cast<std::size_t>(n));
      values.push_back(static_cast<float>(header[i]));
    }
    // These 128 and the 4 header numbers make up kAriValues, so the counts must change together.
    for (std::size_t i = 0; i < 128; ++i) {
      const std::uint64_t r = next_random(state);
      const int n = std::snprintf(text, sizeof text, "%u.%02u", static_cast<unsigned>(r % 400),
                                  static_cast<unsigned>((r >> 20) % 100));
      float value = 0;
      // Parsed from the very text that is written, so the expected value is rounded to float just
      // as a reader's should be.
      std::from_chars(text, text + n, value);
      values.push_back(value);
      out.put(text, static_cast<std::size_t>(n));
      out.put(i % 8 == 7 ? "\r\n" : " ", i % 8 == 7 ? 2 : 1);
    }
    file.bytes = out.written();
    space.series.bytes += file.bytes;
    space.series.files.push_back(std::move(file));
    space.series_values.push_back(std::move(values));
  }
}

}  // namespace

void QuietHost::error_box(const char* caption, const char* text) {
  std::fprintf(stderr, "%s\n%s\n", caption, text);
}

// The process ends with status 2 through fail; the code passed in shows only in the message.
void QuietHost::exit_question(const char*, const char*, int code) {
  fail("the record I/O layer ended the run with exit code " + std::to_string(code));
}

void open_workspace() {
  if (g_space != nullptr) return;
  // Set before any file is made, because reals_files works on g_space.
  g_space = new Workspace;
  Workspace& space = *g_space;
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "ari-bench-XXXXXX").string();
  if (ec || ::mkdtemp(pattern.data()) == nullptr) fail("cannot make a temp folder");
  // mkdtemp has replaced the six X characters in place, so pattern now holds the real folder name.
  space.root = pattern;
  // Creates d/bench on the way, which the reals files need; FileWriter makes no folders.
  std::filesystem::create_directories(space.root + "/d/bench/ari", ec);
  if (ec) fail("cannot make the drive folders below " + space.root);
  space.files = std::make_unique<platform::PosixFileSystem>(space.root);
  textio::attach_platform(space.files.get(), &space.host);

  std::fprintf(stderr, "ari_bench: making the input files in %s ...\n", space.root.c_str());
  make_sequence(space);
  // Called for their effect: the first call for a layout and count writes the files.
  for (Layout layout : {Layout::kEightALine, Layout::kOneLine, Layout::kOneALine}) {
    reals_files(layout, kReaderValues);
  }
  for (std::size_t count : kScalingCounts) reals_files(Layout::kEightALine, count);
  reals_files(Layout::kOneLine, kMostValues);
  write_series(space);
  // Nothing timed should share the machine with the writing back of the new files.
  ::sync();
  // The texts are in the files now; only the values are needed from here on.
  std::string().swap(space.texts);
  // Swapping with an empty temporary releases the memory, which clear() need not do.
  std::vector<std::uint32_t>().swap(space.starts);
}

void close_workspace() {
  if (g_space == nullptr) return;
  std::error_code ec;
  // The folder goes first, since its name is stored in the Workspace deleted next.
  std::filesystem::remove_all(g_space->root, ec);
  delete g_space;
  g_space = nullptr;
}

// These accessors need an open workspace: g_space is null before open_workspace and after
// close_workspace.
const std::string& workspace_root() { return g_space->root; }
platform::PosixFileSystem& workspace_files() { return *g_space->files; }
QuietHost& quiet_host() { return g_space->host; }

const std::vector<InputFile>& reals_files(Layout layout, std::size_t count) {
  Workspace& space = *g_space;
  auto key = std::make_pair(layout, count);
  auto it = space.reals.find(key);
  if (it != space.reals.end()) return it->second;
  // A count of 0 would divide by zero below, one above kMostValues would run past the sequence,
  // and empty texts mean that the sequence has been dropped.
  if (count == 0 || count > kMostValues || space.texts.empty()) {
    fail("a reals file that was not made up front");
  }
  std::vector<InputFile> files;
  // 10,000 values give 100 files and 100,000 give 10; from 1,000,000 on there is one.
  const std::size_t parts = count < kDistinctValues ? kDistinctValues / count : 1;
  for (std::size_t part = 0; part < parts; ++part) {
    files.push_back(write_reals(space, layout, count, part));
  }
  return space.reals.emplace(key, std::move(files)).first->second;
}

const std::vector<float>& expected_reals() { return g_space->expected; }
const AriSeries& ari_series() { return g_space->series; }
const std::vector<std::vector<float>>& expected_ari_values() { return g_space->series_values; }

std::size_t slurp(const std::string& path, std::vector<char>& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // When the file cannot be opened, the buffer keeps its former contents.
  if (fd == -1) return 0;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return 0;
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  // The buffer only grows and may be larger than the file, so callers must go by the returned
  // count. The extra byte is for the NUL.
  if (buffer.size() < size + 1) buffer.resize(size + 1);
  std::size_t done = 0;
  // read may deliver less than asked for, hence the loop; an error or an early end of file stops
  // it with the bytes so far.
  while (done < size) {
    const ssize_t n = ::read(fd, buffer.data() + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  buffer[done] = '\0';
  return done;
}

}  // namespace bench
