// The reader: the program's value lists against a bare std::from_chars loop, strtof and fscanf on
// the same bytes. Every way starts from the file's name, so opening and reading the file is part
// of the work for all of them; every way checks the values it delivered after the timed loop.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "bench/bench_files.h"
#include "bench/bench_names.h"
#include "textio/file_open.h"
#include "textio/free_input.h"

namespace bench {

namespace {

constexpr int kChannel = 100;  // the channel of the ARI files

// A carriage return counts as a separator, so CR LF line ends need no case of their own. A run of
// separators is skipped whole, so two commas in a row do not yield an empty value.
inline bool is_separator(char c) {
  return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == ',';
}

// The bare loop: skip separators, convert, repeat. Returns how many values it converted.
std::size_t from_chars_loop(const char* p, const char* end, float* out, std::size_t count) {
  std::size_t n = 0;
  while (n < count) {
    while (p < end && is_separator(*p)) ++p;
    // Separators after the last number lead here, so a file with too few values ends the loop with
    // n below count, which the caller's check of the count catches.
    if (p == end) break;
    // std::from_chars does not skip leading white space, hence the skipping before each call. On
    // failure it leaves out[n] as it was, and n does not count it.
    const auto result = std::from_chars(p, end, out[n], std::chars_format::general);
    if (result.ec != std::errc()) break;
    p = result.ptr;
    ++n;
  }
  return n;
}

// The text must end in a NUL, since strtof gets no end pointer. It skips white space by itself but
// stops at a comma, unlike from_chars_loop.
std::size_t strtof_loop(const char* p, float* out, std::size_t count) {
  std::size_t n = 0;
  while (n < count) {
    char* next = nullptr;
    const float value = std::strtof(p, &next);
    // strtof reports "nothing converted" only by leaving next at p. Without this test the loop
    // would fill the rest of out with zeros and return a full count.
    if (next == p) break;
    out[n++] = value;
    p = next;
  }
  return n;
}

// Takes the path rather than the bytes, because stdio does its own reading. A conversion that
// fails and the end of the file both make fscanf return something other than 1, which ends the
// loop.
std::size_t fscanf_loop(const std::string& path, float* out, std::size_t count) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  std::size_t n = 0;
  while (n < count && std::fscanf(file, "%f", &out[n]) == 1) ++n;
  std::fclose(file);
  return n;
}

// 0, or the failing status.
int program_read(const InputFile& file, float* out, std::size_t count) {
  int status = textio::open_channel(kChannel, file.name.data(), file.name.size(), "old", 3, true);
  if (status == 0) {
    textio::begin_value_list(kChannel, true);
    // The whole array goes in as one item. The last argument is true for the item that ends the
    // list; program_read_ari passes false for the items before it.
    status = textio::read_value_item(textio::real32_item(out, count), true);
  }
  // Reached after a failed open or read too; the status returned is still that of the step that
  // failed.
  textio::close_channel(kChannel, true);
  return status;
}

// Compares bits, not numbers: a result off in the last place fails, and so does -0 against 0.
bool same_values(const float* got, const float* expected, std::size_t count) {
  return std::memcmp(got, expected, count * sizeof(float)) == 0;
}

// `bytes` and `values` are the amounts of one iteration. A run marked with an error here has no
// median in RatioReporter, so its ratios print as "not measured" instead of counting as missed
// targets.
void finish(benchmark::State& state, std::size_t bytes, std::size_t values, bool values_right) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values));
  if (!values_right) state.SkipWithError("the values read differ from the values written");
}

// Reads a reals file by `way`; a set of files one after the other, one each iteration.
void read_reals(benchmark::State& state, Layout layout, std::size_t count, Way way) {
  const std::vector<InputFile>& files = reals_files(layout, count);
  const std::vector<float>& expected = expected_reals();
  // Filling out here also means that its memory has been written to before the timing starts.
  std::vector<float> out(count, -1.0f);
  std::vector<char> bytes;
  std::vector<bool> checked(files.size(), false);
  bool right = true;
  std::size_t next = 0;
  // Summed file by file, because the files of a set may differ in size and the iterations need not
  // end on a full round; this is why finish() is not used here.
  std::size_t bytes_read = 0;
  for (auto _ : state) {
    const InputFile& file = files[next];
    std::size_t got = 0;
    if (way == Way::kProgram) {
      const int status = program_read(file, out.data(), count);
      if (status != 0) {
        state.SkipWithError(("the reader gave status " + std::to_string(status)).c_str());
        // SkipWithError does not leave a range-for loop by itself; without the break the failed
        // read would go on as a full one.
        break;
      }
      // The program's reader reports a status and no count, so success stands for count values;
      // the comparison below still checks them.
      got = count;
    } else if (way == Way::kFromChars) {
      const std::size_t size = slurp(file.path, bytes);
      got = from_chars_loop(bytes.data(), bytes.data() + size, out.data(), count);
    } else if (way == Way::kStrtof) {
      slurp(file.path, bytes);
      got = strtof_loop(bytes.data(), out.data(), count);
    } else {
      got = fscanf_loop(file.path, out.data(), count);
    }
    // Makes the compiler treat the values as used. Most iterations do not compare them, and the
    // conversions could otherwise be dropped.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    // Each file's values are checked the first time it is read.
    if (!checked[next]) {
      // file.first is where this file's values start in the expected ones. The count is tested
      // first, as a short read leaves values of an earlier iteration in out. Once false, `right`
      // stays false.
      right = right && got == count && same_values(out.data(), expected.data() + file.first, count);
      checked[next] = true;
    }
    bytes_read += file.bytes;
    // With three files next runs 0, 1, 2, 0.
    next = next + 1 == files.size() ? 0 : next + 1;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes_read));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  if (!right) state.SkipWithError("the values read differ from the values written");
}

// The loader's value list: four header integers, then two series of 64 reals.
int program_read_ari(const InputFile& file, std::int32_t* header, float* first, float* second) {
  int status = textio::open_channel(kChannel, file.name.data(), file.name.size(), "old", 3, true);
  if (status == 0) {
    textio::begin_value_list(kChannel, true);
    for (int i = 0; i < 4 && status == 0; ++i) {
      // One item for each integer; the first failing status ends the loop and skips both series.
      status = textio::read_value_item(textio::int32_item(header + i), false);
    }
    if (status == 0) status = textio::read_value_item(textio::real32_item(first, 64), false);
    if (status == 0) status = textio::read_value_item(textio::real32_item(second, 64), true);
  }
  textio::close_channel(kChannel, true);
  return status;
}

std::size_t from_chars_ari(const char* p, const char* end, std::int32_t* header, float* reals) {
  for (int i = 0; i < 4; ++i) {
    while (p < end && is_separator(*p)) ++p;
    // No test for the end of the text is needed: an empty range gives an error, and so 0.
    const auto result = std::from_chars(p, end, header[i]);
    if (result.ec != std::errc()) return 0;
    p = result.ptr;
  }
  // A complete file gives 4 + 128 = 132; one that breaks off after 100 reals gives 104 and fails
  // the caller's check.
  return 4 + from_chars_loop(p, end, reals, 128);
}

std::size_t strtof_ari(const char* p, std::int32_t* header, float* reals) {
  for (int i = 0; i < 4; ++i) {
    char* next = nullptr;
    header[i] = static_cast<std::int32_t>(std::strtol(p, &next, 10));
    if (next == p) return 0;
    p = next;
  }
  return 4 + strtof_loop(p, reals, 128);
}

std::size_t fscanf_ari(const std::string& path, std::int32_t* header, float* reals) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  std::size_t n = 0;
  while (n < 4 && std::fscanf(file, "%d", &header[n]) == 1) ++n;
  if (n == 4) {
    while (n < 132 && std::fscanf(file, "%f", &reals[n - 4]) == 1) ++n;
  }
  std::fclose(file);
  return n;
}

// Reads the whole series of typical ARI files, one after the other, by `way`.
void read_ari_series(benchmark::State& state, Way way) {
  const AriSeries& series = ari_series();
  const auto& expected = expected_ari_values();
  std::vector<char> bytes;
  std::int32_t header[4];
  float reals[128];
  bool first_pass = true;
  bool right = true;
  for (auto _ : state) {
    for (std::size_t k = 0; k < series.files.size(); ++k) {
      const InputFile& file = series.files[k];
      std::size_t got = 0;
      if (way == Way::kProgram) {
        // The two series land back to back in reals, as the other ways store them, so one
        // comparison of 128 values serves all ways.
        got = program_read_ari(file, header, reals, reals + 64) == 0 ? kAriValues : 0;
      } else if (way == Way::kFromChars) {
        const std::size_t size = slurp(file.path, bytes);
        got = from_chars_ari(bytes.data(), bytes.data() + size, header, reals);
      } else if (way == Way::kStrtof) {
        slurp(file.path, bytes);
        got = strtof_ari(bytes.data(), header, reals);
      } else {
        got = fscanf_ari(file.path, header, reals);
      }
      benchmark::DoNotOptimize(header);
      benchmark::DoNotOptimize(reals);
      benchmark::ClobberMemory();
      // The values are checked on the first pass through the series only.
      if (first_pass) {
        const std::vector<float>& want = expected[k];
        // The expected values hold the header as floats in want[0] to want[3] and the reals from
        // want[4] on.
        right = right && got == kAriValues && same_values(reals, want.data() + 4, 128);
        for (int i = 0; i < 4; ++i) right = right && static_cast<float>(header[i]) == want[i];
      }
    }
    first_pass = false;
  }
  finish(state, series.bytes, series.files.size() * kAriValues, right);
}

// Opens and closes every file of the series without reading it: the share of the per-file cost
// that is not reading.
void open_close_ari_series(benchmark::State& state, Way way) {
  const AriSeries& series = ari_series();
  for (auto _ : state) {
    for (const InputFile& file : series.files) {
      if (way == Way::kProgram) {
        // The same arguments as in program_read_ari, because RatioTable::reading_alone subtracts
        // this time from that of the full reading.
        const int status = textio::open_channel(kChannel, file.name.data(), file.name.size(), "old",
                                                3, true);
        textio::close_channel(kChannel, true);
        if (status != 0) state.SkipWithError("a file of the series did not open");
      } else {
        const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd == -1) state.SkipWithError("a file of the series did not open");
        ::close(fd);
      }
    }
  }
  // Bytes: those of the files, the rate at which opening and closing alone would let them through.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * series.bytes));
  // The items here are files, not values as in the other benchmarks.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * series.files.size()));
}

}  // namespace

// ratio_report finds the results by these names, so both sides must build them with the same
// functions and arguments.
void register_reader_benchmarks() {
  const Way ways[] = {Way::kProgram, Way::kFromChars, Way::kStrtof, Way::kFscanf};
  for (Layout layout : {Layout::kEightALine, Layout::kOneLine, Layout::kOneALine}) {
    for (Way way : ways) {
      benchmark::RegisterBenchmark(reader_name(layout, way).c_str(), read_reals, layout,
                                   kReaderValues, way)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (Way way : ways) {
    benchmark::RegisterBenchmark(ari_files_name(way).c_str(), read_ari_series, way)
        ->Unit(benchmark::kMicrosecond);
  }
  for (Way way : {Way::kProgram, Way::kFromChars}) {
    benchmark::RegisterBenchmark(open_close_name(way).c_str(), open_close_ari_series, way)
        ->Unit(benchmark::kMicrosecond);
  }
  for (std::size_t count : kScalingCounts) {
    benchmark::RegisterBenchmark(scaling_name(Layout::kEightALine, count).c_str(), read_reals,
                                 Layout::kEightALine, count, Way::kProgram)
        ->Unit(benchmark::kMillisecond);
  }
  // Compared with the eight-a-line run of the same count, so kMostValues has to be among
  // kScalingCounts for that ratio to be measured.
  benchmark::RegisterBenchmark(scaling_name(Layout::kOneLine, kMostValues).c_str(), read_reals,
                               Layout::kOneLine, kMostValues, Way::kProgram)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
