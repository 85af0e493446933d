// The fuzz input taken apart a piece at a time: bytes, numbers and lines, zero (or empty) once it
// has run out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz_support {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : text_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return at_ >= text_.size(); }
  std::uint8_t byte() { return empty() ? 0 : static_cast<std::uint8_t>(text_[at_++]); }
  // The next `n` bytes, fewer where the input ends.
  std::string bytes(std::size_t n) {
    const std::string_view taken = text_.substr(at_, n);
    at_ += taken.size();
    return std::string(taken);
  }
  // The bytes up to the next line feed (not included, and passed over).
  std::string line() {
    std::size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) end = text_.size();
    std::string taken(text_.substr(at_, end - at_));
    at_ = end + 1;
    return taken;
  }
  // Everything not taken yet.
  std::string rest() {
    std::string taken(text_.substr(std::min(at_, text_.size())));
    at_ = text_.size();
    return taken;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace fuzz_support
