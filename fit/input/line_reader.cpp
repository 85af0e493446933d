#include "fit/input/line_reader.h"

#include <cstring>

#include "fit/input/read_limits.h"

namespace fit {

namespace {

// What one read asks of the source.
constexpr std::size_t kReadSize = 64 * 1024;

// The byte order mark that some editors put at the start of a UTF-8 file.
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

constexpr char kEndOfFileMark = '\x1a';

// The line without a CR before its end.
std::string_view without_carriage_return(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool holds_carriage_return(std::string_view bytes) {
  return bytes.find('\r') != std::string_view::npos;
}

}  // namespace

// Room for the longest line with its CR, a byte beyond it to tell it too long, and a whole read.
LineReader::LineReader(ByteSource& source) : source_(source), buffer_(kLineLimit + 2 + kReadSize) {
  while (end_ < kUtf8ByteOrderMark.size() && fill()) {
  }
  if (std::string_view(buffer_.data(), end_).starts_with(kUtf8ByteOrderMark)) {
    begin_ = kUtf8ByteOrderMark.size();
  }
  next();
}

bool LineReader::fill() {
  if (input_ended_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const std::size_t got = source_.read(buffer_.data() + end_, buffer_.size() - end_);
  if (got == 0) {
    input_ended_ = true;
    return false;
  }
  end_ += got;
  return true;
}

void LineReader::next() {
  if (at_end()) return;
  ++number_;
  line_ = {};
  std::size_t searched = 0;  // the bytes kept from begin_ on that hold no LF
  for (;;) {
    // The bytes kept move to the front of the buffer when more are read: a view of them lasts
    // only until then.
    const std::string_view kept(buffer_.data() + begin_, end_ - begin_);
    const std::size_t lf = kept.find('\n', searched);
    if (lf != std::string_view::npos) {
      line_ = without_carriage_return(kept.substr(0, lf));
      has_line_end_ = true;
      begin_ += lf + 1;
      break;
    }
    if (kept.size() > kLineLimit + 1) {
      // Too long, even were its last byte the CR of a CR LF.
      stop_ = number_ == 1 && holds_carriage_return(kept) ? Stop::kCarriageReturnsAlone
                                                          : Stop::kLineTooLong;
      return;
    }
    searched = kept.size();
    if (fill()) continue;
    // The input has ended: the bytes kept are its last line, if any.
    std::string_view last(buffer_.data() + begin_, end_ - begin_);
    if (number_ == 1 && holds_carriage_return(last)) {
      stop_ = Stop::kCarriageReturnsAlone;
      return;
    }
    while (!last.empty() && last.back() == kEndOfFileMark) last.remove_suffix(1);
    if (last.empty()) {
      stop_ = Stop::kEndOfInput;
      return;
    }
    line_ = without_carriage_return(last);
    has_line_end_ = false;
    begin_ = end_;
    break;
  }
  if (line_.size() > kLineLimit) {
    stop_ = Stop::kLineTooLong;
    line_ = {};
  } else if (number_ > kLineCountLimit) {
    stop_ = Stop::kTooManyLines;
    line_ = {};
  }
}

}  // namespace fit
