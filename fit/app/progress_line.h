// A line on standard error that tells how far the fit of a large file has come ("fitted 12 of 60
// blocks"), rewritten in place and cleared when the fit is done: only for a person who watches a
// terminal, so that files and pipes get the same bytes whatever the input.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>

#include "fit/block.h"

namespace fit {

// The inputs that are large: more points than this in all (a fit of a few tenths of a second and
// more).
inline constexpr std::size_t kLargeInputPoints = 100'000;

// The least time between two showings of the line.
inline constexpr std::chrono::milliseconds kProgressInterval{250};

class ProgressLine {
 public:
  enum class Display { kShown, kHidden };

  ProgressLine(std::FILE* stream, Display display) : stream_(stream), display_(display) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { clear(); }

  // Shows that `fitted` of `total` blocks are fitted: at once the first time, then when
  // kProgressInterval has passed since the line was last shown.
  void show(int fitted, int total);
  // Removes the line, leaving the cursor where it began.
  void clear();

 private:
  std::FILE* stream_;
  Display display_;
  std::size_t width_ = 0;  // of the line shown; 0 when none is
  std::optional<std::chrono::steady_clock::time_point> shown_at_;
};

// kShown when `stream` shows on a terminal and the blocks are a large input.
ProgressLine::Display progress_display(std::FILE* stream, std::span<const Block> blocks);

}  // namespace fit
