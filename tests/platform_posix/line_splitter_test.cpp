#include "platform/line_splitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using platform::LineSplitter;

constexpr std::size_t kChunk = 64 * 1024;

// An input of `filler` bytes of one kind and then `rest`, read in chunks; counts what was read.
struct Source {
  std::size_t filler;
  char byte;
  std::string rest;
  std::size_t given = 0;

  std::uint32_t operator()(char* into, std::size_t room, std::size_t* got) {
    std::size_t n = 0;
    if (given < filler) {
      n = std::min(room, filler - given);
      std::memset(into, byte, n);
      given += n;
    }
    while (n < room && given < filler + rest.size()) {
      into[n++] = rest[given - filler];
      ++given;
    }
    *got = n;
    return 0;
  }
};

// Lines as typed come whole, however the reads cut them; a line longer than kMaxLine comes as
// its first kMaxLine bytes, its rest is dropped up to its line end, and it is held while read in
// kMaxLine and one chunk, not the whole of it.
TEST(LineSplitter, ALineBeyondTheLongestIsCutAndItsRestDropped) {
  const struct Case {
    const char* what;
    std::size_t filler;
    std::string rest;
    std::vector<std::string> lines;
  } cases[] = {
      {"ordinary lines", 0, "exp\r\n6\n1\n1000", {"exp", "6", "1", "1000"}},
      {"a line of exactly the longest",
       LineSplitter::kMaxLine,
       "\nnext\n",
       {std::string(LineSplitter::kMaxLine, 'z'), "next"}},
      {"a line twice the longest and more",
       2 * LineSplitter::kMaxLine + 5,
       "\r\nnext\n",
       {std::string(LineSplitter::kMaxLine, 'z'), "next"}},
      {"a line beyond the longest that the input ends",
       2 * LineSplitter::kMaxLine,
       "",
       {std::string(LineSplitter::kMaxLine, 'z')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineSplitter lines;
    Source source{c.filler, 'z', c.rest};
    std::vector<std::string> got;
    std::string line;
    std::size_t most_read_for_a_line = 0;
    for (std::size_t before = 0;; before = source.given) {
      if (lines.next(line, kChunk, source) != 0) break;
      got.push_back(line);
      if (got.size() == 1) most_read_for_a_line = source.given - before;
    }
    EXPECT_EQ(got, c.lines);
    EXPECT_LE(most_read_for_a_line, std::max(c.rest.size() + 1, LineSplitter::kMaxLine + kChunk));
  }
}

// A line of zeros as a device of zeros gives (here four times the longest, then the end) comes as its first
// kMaxLine bytes after reading no more than kMaxLine and one chunk; the rest is dropped in chunks.
TEST(LineSplitter, ALineOfZerosIsHeldInBoundedMemory) {
  LineSplitter lines;
  Source source{4 * LineSplitter::kMaxLine, '\0', ""};
  std::string line;
  ASSERT_EQ(lines.next(line, kChunk, source), 0u);
  EXPECT_EQ(line, std::string(LineSplitter::kMaxLine, '\0'));
  EXPECT_LE(source.given, LineSplitter::kMaxLine + kChunk);
  EXPECT_EQ(lines.next(line, kChunk, source), platform::error::kHandleEof);
  EXPECT_EQ(source.given, 4 * LineSplitter::kMaxLine);
}

}  // namespace
