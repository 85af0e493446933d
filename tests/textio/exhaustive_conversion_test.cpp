// Every finite single-precision value, positive and negative, printed in its shortest form, reads
// back to the same bits through the reader's real conversion (the shape check and the general
// conversion) and through its fast path for plain decimal numbers.
//
// Takes minutes: it runs only when ARI_EXHAUSTIVE=1 is set, e.g.
//   ARI_EXHAUSTIVE=1 build/default/tests/textio/textio_tests --gtest_filter='ExhaustiveConversion.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "textio/number.h"

namespace {

// The bit patterns of the non-negative finite values run without a gap from 0 to 0x7F7FFFFF, so
// counting up to this bound visits them all.
constexpr std::uint32_t kInfinityBits = 0x7F800000u;  // the first bits past the finite values
constexpr std::uint32_t kSignBit = 0x80000000u;

// Shared by the worker threads: the counters are atomic and the mutex guards `examples`. The test
// reads `examples` without the lock, which is allowed only because the workers have been joined by
// then.
struct Tally {
  std::atomic<std::uint64_t> checked{0};
  std::atomic<std::uint64_t> wrong{0};
  std::mutex mutex;
  std::vector<std::string> examples;

  // Every failure is counted but only the first 20 are kept as text, so a conversion that fails
  // everywhere does not fill the memory with billions of lines.
  void note(std::uint32_t bits, const char* text, const char* what) {
    wrong.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mutex);
    if (examples.size() < 20) {
      char line[128];
      std::snprintf(line, sizeof line, "%08X \"%s\": %s", static_cast<unsigned>(bits), text, what);
      examples.emplace_back(line);
    }
  }
};

// Returns at the first failing step, so one value adds at most one to `wrong`.
void check_one(std::uint32_t bits, Tally& tally) {
  const float value = std::bit_cast<float>(bits);
  char text[64];
  // to_chars without a precision writes the shortest text that identifies the value, and no
  // terminating zero. The last byte of the buffer is held back for the zero stored below.
  const auto printed = std::to_chars(text, text + sizeof text - 1, value);
  const std::size_t size = static_cast<std::size_t>(printed.ptr - text);
  *printed.ptr = '\0';

  const textio::number::Shape shape = textio::number::check_shape(text, size);
  if (!shape.valid) return tally.note(bits, text, "shape refused");
  float general = 0;
  if (textio::number::to_real32(text, size, shape, &general) != 0) {
    return tally.note(bits, text, "general conversion failed");
  }
  // Comparing bits rather than floats tells -0.0 from 0.0, which == would call equal.
  if (std::bit_cast<std::uint32_t>(general) != bits) {
    return tally.note(bits, text, "general conversion gave other bits");
  }
  float fast = 0;
  const char* end = textio::number::parse_plain_real32(text, text + size, &fast);
  // Stopping short of the end counts as a failure too, since the rest of the number would be left
  // unread.
  if (end != text + size) return tally.note(bits, text, "fast path did not take the number");
  if (std::bit_cast<std::uint32_t>(fast) != bits) {
    return tally.note(bits, text, "fast path gave other bits");
  }
}

TEST(ExhaustiveConversion, EveryFiniteFloatReadsBackToItsBits) {
  const char* wanted = std::getenv("ARI_EXHAUSTIVE");
  if (wanted == nullptr || std::string(wanted) != "1") {
    GTEST_SKIP() << "takes minutes; set ARI_EXHAUSTIVE=1 to run it";
  }
  // hardware_concurrency may return 0 when the number is not known; at least one worker has to
  // run.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  Tally tally;
  std::atomic<std::uint32_t> next_block{0};
  constexpr std::uint32_t kBlock = 1u << 20;
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (;;) {
        // Each worker claims the next untouched block, so no value is checked twice and quick
        // workers simply take more blocks. The range holds 0x7F800000 / 0x100000 = 2040 blocks; a
        // worker that draws a start at or past the end stops.
        const std::uint32_t first = next_block.fetch_add(kBlock);
        if (first >= kInfinityBits) return;
        const std::uint32_t last = std::min(first + kBlock, kInfinityBits);
        for (std::uint32_t bits = first; bits < last; ++bits) {
          check_one(bits, tally);
          check_one(bits | kSignBit, tally);
        }
        // Relaxed order is enough, as the total is read only after join, which makes the workers'
        // additions visible.
        tally.checked.fetch_add(2ull * (last - first), std::memory_order_relaxed);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::printf(
      "exhaustive conversion: %llu values checked (every finite float and its negative) "
      "in %.1f s on %u threads, %llu wrong\n",
      static_cast<unsigned long long>(tally.checked.load()), seconds, threads,
      static_cast<unsigned long long>(tally.wrong.load()));
  // Guards against a run that passes because it skipped blocks: twice 0x7F800000 is 4278190080
  // values.
  EXPECT_EQ(tally.checked.load(), 2ull * kInfinityBits);
  EXPECT_EQ(tally.wrong.load(), 0u);
  for (const std::string& example : tally.examples) ADD_FAILURE() << example;
}

}  // namespace
