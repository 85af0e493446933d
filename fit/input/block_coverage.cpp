/*
 * Marks block numbers in a presence table indexed by number, then derives everything from that
 * table: a completeness test, or text listing the runs present or absent. Input order and
 * duplicates therefore don't affect the text. No state is kept between calls.
 */
#include "fit/input/block_coverage.h"

#include <array>

#include "fit/input/leads.h"
#include "fit/numeric/number_format.h"

namespace fit {

namespace {

using Presence = std::array<bool, kBlockCount + 1>;

Presence presence_of(std::span<const Block> blocks) {
  Presence present{};
  for (const Block& block : blocks) {
    // The range check keeps the index inside the array; slot 0 stays false.
    if (block.number >= 1 && block.number <= kBlockCount) present[block.number] = true;
  }
  return present;
}

// The numbers whose presence is `wanted`, as "a to b" runs joined by ", "; `count` gets how many.
std::string runs(const Presence& present, bool wanted, int& count) {
  std::string out;
  count = 0;
  for (int first = 1; first <= kBlockCount; ++first) {
    if (present[first] != wanted) continue;
    int last = first;
    while (last < kBlockCount && present[last + 1] == wanted) ++last;
    if (!out.empty()) out += ", ";
    out += format_integer(first);
    if (last > first) out += " to " + format_integer(last);
    count += last - first + 1;
    // The loop's increment resumes at last + 1. With 1 to 10 and 12 present, the runs add 10 and
    // 1, so count is 11.
    first = last;
  }
  return out;
}

}  // namespace

bool holds_every_block(std::span<const Block> blocks) noexcept {
  // At exactly this size, a duplicate or out-of-range number leaves another one absent, which the
  // loop below detects.
  if (blocks.size() != static_cast<std::size_t>(kBlockCount)) return false;
  Presence present = presence_of(blocks);
  for (int number = 1; number <= kBlockCount; ++number) {
    if (!present[number]) return false;
  }
  return true;
}

std::string blocks_found(std::span<const Block> blocks) {
  int count = 0;
  std::string found = runs(presence_of(blocks), true, count);
  std::string of = " of " + format_integer(kBlockCount);
  if (count == 0) return "no block" + of;
  return (count == 1 ? "block " : "blocks ") + found + of;
}

std::string blocks_named(std::span<const int> numbers) {
  Presence present{};
  for (int number : numbers) {
    if (number >= 1 && number <= kBlockCount) present[number] = true;
  }
  int count = 0;
  std::string named = runs(present, true, count);
  if (count == 0) return {};
  // Numbers are counted, not runs or inputs: 7, 7 gives "block 7".
  return (count == 1 ? "block " : "blocks ") + named;
}

std::string blocks_missing(std::span<const Block> blocks) {
  int count = 0;
  return runs(presence_of(blocks), false, count);
}

}  // namespace fit
