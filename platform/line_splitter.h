// Cuts a console host's input into typed lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/file_system.h"

namespace platform {

// Each line is delivered without its line end (LF, or CR LF); bytes after the last line end form
// a last line when the input ends. Bytes read beyond a line wait for the next request. A line
// longer than kMaxLine bytes is delivered as its first kMaxLine bytes, and the rest of it, up to
// its line end, is dropped: no one types such a line, and an endless one (a device of zeros as
// standard input) is held in kMaxLine bytes and one chunk instead of all the memory there is.
class LineSplitter {
 public:
  static constexpr std::size_t kMaxLine = std::size_t{64} << 20;

  // Delivers the next line into `line`. `read(char* into, std::size_t room, std::size_t* got)`
  // reads what input there is, at most `room` bytes; it returns 0 with *got 0 at the end of the
  // input, or an error code. Returns 0, the error code of a failed read, or 38 when the input has
  // ended and no line is left.
  template <typename Read>
  std::uint32_t next(std::string& line, std::size_t chunk, Read&& read) {
    std::size_t searched = at_;
    for (;;) {
      const void* lf = std::memchr(pending_.data() + searched, '\n', pending_.size() - searched);
      if (lf != nullptr && dropping_) {
        // The end of a line delivered cut: what follows is the next line.
        at_ = static_cast<std::size_t>(static_cast<const char*>(lf) - pending_.data()) + 1;
        searched = at_;
        dropping_ = false;
        continue;
      }
      if (lf != nullptr) {
        const auto end = static_cast<std::size_t>(static_cast<const char*>(lf) - pending_.data());
        std::size_t cut = end;
        if (cut > at_ && pending_[cut - 1] == '\r') --cut;
        line.assign(pending_, at_, cut - at_);
        at_ = end + 1;
        return 0;
      }
      if (dropping_) at_ = pending_.size();
      searched = pending_.size();
      if (ended_) {
        dropping_ = false;
        if (at_ == pending_.size()) return error::kHandleEof;
        line.assign(pending_, at_, std::string::npos);
        at_ = pending_.size();
        return 0;
      }
      if (pending_.size() - at_ >= kMaxLine) {
        line.assign(pending_, at_, kMaxLine);
        at_ += kMaxLine;
        dropping_ = true;
        return 0;
      }
      if (at_ > 0) {
        pending_.erase(0, at_);
        searched -= at_;
        at_ = 0;
      }
      const std::size_t old_size = pending_.size();
      pending_.resize(old_size + chunk);
      std::size_t got = 0;
      const std::uint32_t code = read(pending_.data() + old_size, chunk, &got);
      pending_.resize(old_size + (code == 0 ? got : 0));
      if (code != 0) return code;
      if (got == 0) ended_ = true;
    }
  }

  // Lets the input go on after its end: a console's user may type on after ending the input.
  void resume() { ended_ = false; }

 private:
  std::string pending_;
  std::size_t at_ = 0;
  bool ended_ = false;
  bool dropping_ = false;  // the rest of a line delivered cut, up to its line end
};

}  // namespace platform
