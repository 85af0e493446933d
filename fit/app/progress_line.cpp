/*
 * Rewrites one line in place as blocks are fitted, at limited intervals, and blanks it at the end;
 * width_ carries the widest line shown from show to clear.
 */
#include "fit/app/progress_line.h"

#include <algorithm>
#include <string>

#include "fit/numeric/number_format.h"
#include "platform/terminal_stream.h"

namespace fit {

void ProgressLine::show(int fitted, int total) {
  if (display_ == Display::kHidden) return;
  const auto now = std::chrono::steady_clock::now();
  if (shown_at_ && now - *shown_at_ < kProgressInterval) return;
  shown_at_ = now;
  std::string line = "\rfitted " + format_integer(fitted) + " of " + format_integer(total) +
                     " blocks";
  // The leading carriage return takes no column.
  const std::size_t width = line.size() - 1;
  line.append(width_ > width ? width_ - width : 0, ' ');  // over a longer line shown before
  width_ = std::max(width_, width);
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

void ProgressLine::clear() {
  if (width_ == 0) return;
  // Two more than the width, for the carriage returns: the first goes back to the start, the
  // spaces cover the text, the last returns again.
  std::string blank(width_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  std::fwrite(blank.data(), 1, blank.size(), stream_);
  std::fflush(stream_);
  // Makes a second call, such as the destructor's, do nothing.
  width_ = 0;
}

ProgressLine::Display progress_display(std::FILE* stream, std::span<const Block> blocks) {
  std::size_t points = 0;
  for (const Block& block : blocks) points += block.points.size();
  // Exactly kLargeInputPoints points still counts as small.
  return points > kLargeInputPoints && platform::shows_on_terminal(stream)
             ? ProgressLine::Display::kShown
             : ProgressLine::Display::kHidden;
}

}  // namespace fit
