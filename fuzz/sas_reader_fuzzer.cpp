// The SAS program reader of ari-fit on arbitrary bytes, and the page drawn from what it read.
//
// The whole input is the file. Checks: a read that succeeds gives blocks in strictly increasing
// numbers 1..60, each with its lead, a 1-based ordinal and line, and finite points; a cut is
// marked as such and lies on a line of the file; a failure names a line of the file (or none)
// and says something. The same text with an end-of-file mark (0x1A) appended reads the same. The
// blocks fitted and drawn give a well-formed page without a non-finite number, and the table and
// the account of the blocks found are made without failing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fit/fitter.h"
#include "fit/input/block_coverage.h"
#include "fit/input/leads.h"
#include "fit/input/sas_reader.h"
#include "fuzz/page_check.h"

namespace {

[[noreturn]] void fail(const char* what, long long detail = 0) {
  std::fprintf(stderr, "SAS reader fuzzer: %s (%lld)\n", what, detail);
  std::abort();
}
#define CHECK(condition, detail)                                        \
  do {                                                                  \
    if (!(condition)) fail(#condition, static_cast<long long>(detail)); \
  } while (0)

constexpr std::size_t kMaxDrawnInput = 20000;  // larger inputs are read, not drawn

long long line_count(std::string_view text) {
  long long lines = 0;
  for (char c : text) lines += c == '\n';
  return lines + 1;
}

void check_error(const fit::ReadError& e, long long lines) {
  CHECK(e.line >= 0 && e.line <= lines, e.line);
  CHECK(e.block >= 0, e.block);
  CHECK(!e.message.empty(), 0);
}

void check_page(const std::vector<fit::Block>& blocks) {
  std::vector<fit::FitResult> fits;
  for (const fit::Block& b : blocks) {
    fits.push_back(fit::fit_exponential_rise(b.points));
  }
  const std::string fault = fuzz_support::page_fault(blocks, fits);
  if (!fault.empty()) fail(fault.c_str());
}

}  // namespace

// libFuzzer makes inputs no larger than its largest seed, or 4096 bytes: the page thins a panel of
// more than kPointsDrawnInFull points, a file of over 14 000 bytes in ari's layout. Unless the
// command line sets -max_len, inputs go up to kMaxDrawnInput, and every one is drawn.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> arguments(*argv, *argv + *argc);
  for (char* argument : arguments) {
    if (std::strncmp(argument, "-max_len=", 9) == 0) return 0;
  }
  static std::string max_len = "-max_len=" + std::to_string(kMaxDrawnInput);
  arguments.insert(arguments.begin() + 1, max_len.data());
  *argc = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  *argv = arguments.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const long long lines = line_count(text);
  auto result = fit::read_sas_program(text);
  auto marked = fit::read_sas_program(std::string(text) + "\x1a");
  CHECK(result.ok() == marked.ok(), 0);
  if (!result.ok()) {
    check_error(result.error(), lines);
    CHECK(!result.error().cut_short, result.error().line);
    CHECK(marked.error().message == result.error().message, 0);
    return 0;
  }
  const fit::SasProgram& program = result.value();
  CHECK(program.blocks.size() == marked.value().blocks.size(), program.blocks.size());
  if (program.cut) {
    check_error(*program.cut, lines);
    CHECK(program.cut->cut_short, 0);
  } else {
    CHECK(!program.blocks.empty(), 0);
  }
  int previous = 0;
  for (const fit::Block& b : program.blocks) {
    CHECK(b.number > previous && b.number <= fit::kBlockCount, b.number);
    previous = b.number;
    CHECK(b.lead == fit::lead_of_block(b.number), b.lead);
    CHECK(b.ordinal >= 1 && b.line >= 1 && b.line <= lines, b.line);
    CHECK(std::isfinite(b.start_a) && std::isfinite(b.start_b1), 0);
    for (const fit::Point& p : b.points) CHECK(std::isfinite(p.x) && std::isfinite(p.y), 0);
  }
  std::string found = fit::blocks_found(program.blocks);
  CHECK(!found.empty(), 0);
  CHECK(fit::holds_every_block(program.blocks) == fit::blocks_missing(program.blocks).empty(), 0);
  if (size <= kMaxDrawnInput) check_page(program.blocks);
  return 0;
}
