// The lines of the SAS program file, one after the other, read from a source of bytes as they are
// needed: a file of any size is held one piece at a time, never whole.
//
// Lines end in LF or CR LF; the line end is not part of the line. A UTF-8 byte order mark at the
// start is skipped, and bytes 0x1A at the very end of the input (an end-of-file mark that some
// editors append) are not part of the last line. The reading stops, before the line it names, at
// a line longer than kLineLimit, at line kLineCountLimit + 1, and at a first line without a line
// feed that holds a CR: the lines end in CR alone.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "fit/input/byte_source.h"

namespace fit {

class LineReader {
 public:
  // Why there is no current line.
  enum class Stop {
    kNone,                  // there is one
    kEndOfInput,            // the input has ended
    kLineTooLong,           // number() is longer than kLineLimit
    kTooManyLines,          // number() is line kLineCountLimit + 1
    kCarriageReturnsAlone,  // the first line has no LF but a CR
  };

  // Reads up to the end of the first line.
  explicit LineReader(ByteSource& source);

  bool at_end() const { return stop_ != Stop::kNone; }
  Stop stop() const { return stop_; }
  // The 1-based number of the current line; at the end, of the line after the last one, or of the
  // line the reading stopped before.
  int number() const { return number_; }
  // The current line; empty at the end.
  std::string_view line() const { return line_; }
  // True when the current line is the last of the input and has no line end: the input may have
  // been cut inside it.
  bool last_line_unended() const { return !at_end() && !has_line_end_; }
  // Moves to the next line.
  void next();

 private:
  // Reads more of the input after the bytes kept; false at its end.
  bool fill();

  ByteSource& source_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // the bytes not yet taken: [begin_, end_)
  std::size_t end_ = 0;
  bool input_ended_ = false;
  std::string_view line_;
  bool has_line_end_ = false;  // the current line has its LF
  int number_ = 0;
  Stop stop_ = Stop::kNone;
};

}  // namespace fit
