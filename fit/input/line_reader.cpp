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
  std::size_t searched = begin_;  // the bytes before hold no LF
  for (;;) {
    const void* lf = std::memchr(buffer_.data() + searched, '\n', end_ - searched);
    if (lf != nullptr) {
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) -
                                                      buffer_.data());
      line_ = without_carriage_return(std::string_view(buffer_.data() + begin_, at - begin_));
      has_line_end_ = true;
      begin_ = at + 1;
      break;
    }
    const std::string_view unended(buffer_.data() + begin_, end_ - begin_);
    if (unended.size() > kLineLimit + 1) {
      // Too long, even were its last byte the CR of a CR LF.
      stop_ = number_ == 1 && holds_carriage_return(unended) ? Stop::kCarriageReturnsAlone
                                                             : Stop::kLineTooLong;
      return;
    }
    searched = end_;
    const std::size_t kept = begin_;
    if (fill()) {
      searched -= kept;
      continue;
    }
    // The input has ended: the bytes left are its last line, if any.
    if (number_ == 1 && holds_carriage_return(unended)) {
      stop_ = Stop::kCarriageReturnsAlone;
      return;
    }
    std::string_view last = unended;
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
