// The benchmark run's workspace: a temp folder that serves as the root of the drives, the platform
// objects attached to the record I/O layer, and the input files, made once before the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console_host.h"
#include "platform/posix/posix_file_system.h"

namespace bench {

// A console host that shows nothing; a failure report goes to standard error and ends the run.
class QuietHost : public platform::ConsoleHost {
 public:
  std::size_t write_record(const char*, std::size_t size) override { return size; }
  std::uint32_t read_line(std::string&) override { return platform::error::kHandleEof; }
  std::size_t write_line_end(const char*, std::size_t size) override { return size; }
  void show_status(platform::HostText) override {}
  const char* text(platform::HostText) override { return ""; }
  void error_box(const char* caption, const char* text) override;
  [[noreturn]] void exit_question(const char*, const char*, int code) override;
  const char* program_name() override { return "ari_bench"; }
  int traceback(platform::Frame*, int) override { return 0; }
};

// How the values of a reals file are laid out.
enum class Layout { kEightALine, kOneLine, kOneALine };

// An input file: its drive name for open_channel ("d:\bench\..."), its POSIX path for the
// reference readers, and what it holds.
struct InputFile {
  std::string name;
  std::string path;
  std::size_t values = 0;
  std::size_t bytes = 0;
  std::size_t first = 0;  // of a reals file: the index in the sequence of its first value
};

// The 132-value files of the usual layout: four header integers, then 128 reals eight a line.
struct AriSeries {
  std::vector<InputFile> files;
  std::size_t bytes = 0;  // of all files together
};

// Makes the temp folder and attaches the layer to a file system rooted there. Call once.
void open_workspace();
// Removes the temp folder.
void close_workspace();
const std::string& workspace_root();
platform::PosixFileSystem& workspace_files();
QuietHost& quiet_host();

inline constexpr std::size_t kReaderValues = 2'000'000;
inline constexpr std::size_t kScalingCounts[] = {10'000, 100'000, 1'000'000, 10'000'000};
inline constexpr std::size_t kMostValues = 10'000'000;
// Reals files of fewer values come as a set of distinct files of this many values together, read
// one after the other: a CPU's branch predictor learns a short input that is read again and
// again, which would make small files look faster than any real one is.
inline constexpr std::size_t kDistinctValues = 1'000'000;
inline constexpr std::size_t kAriFiles = 100;
inline constexpr std::size_t kAriValues = 132;

// Files of reals in mixed forms ("-123.4567", "1.5E3", "42", "7.125e-3", ...), all cut from one
// sequence: a file of n values holds n consecutive values of it, from its `first`. For a count
// below kDistinctValues, kDistinctValues / count files with different values; otherwise one file
// of the first n values. Made at the first call for a (layout, count) pair; open_workspace makes
// every file the benchmarks use, before anything is timed.
const std::vector<InputFile>& reals_files(Layout layout, std::size_t count);
// The values of that sequence, as the nearest floats: what every reader must deliver.
const std::vector<float>& expected_reals();

// The series of typical ARI files, and the 132 values of each, headers included (as floats).
const AriSeries& ari_series();
const std::vector<std::vector<float>>& expected_ari_values();

// The whole file, read into `buffer` (which gets a NUL after the bytes) with plain POSIX calls.
// Returns the number of bytes.
std::size_t slurp(const std::string& path, std::vector<char>& buffer);

}  // namespace bench
