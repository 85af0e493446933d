// FixedText: a fixed-length byte string padded with blanks.
#pragma once

#include <cstddef>
#include <cstring>

namespace ari {

template <std::size_t N>
struct FixedText {
  // Zero bytes until the first assignment (the job record starts zero-filled).
  char bytes[N];

  static constexpr std::size_t size() { return N; }

  // Keeps the first N bytes of a longer value without notice; pads a shorter one with blanks.
  void assign(const char* value, std::size_t length) {
    std::size_t n = length < N ? length : N;
    std::memmove(bytes, value, n);
    std::memset(bytes + n, ' ', N - n);
  }

  // Number of bytes before the first blank, or N when there is none. Only the blank stops it.
  std::size_t length_before_blank() const {
    const void* blank = std::memchr(bytes, ' ', N);
    return blank == nullptr ? N : static_cast<std::size_t>(static_cast<const char*>(blank) - bytes);
  }
};

// Joins byte strings at their exact lengths into a FixedText, cutting or padding the result;
// what goes beyond `Capacity` bytes is left out.
template <std::size_t Capacity>
class BasicJoiner {
 public:
  BasicJoiner& add(const char* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length && used_ < sizeof buffer_; ++i) buffer_[used_++] = bytes[i];
    return *this;
  }
  template <std::size_t N>
  BasicJoiner& add(const FixedText<N>& text, std::size_t length = N) {
    return add(text.bytes, length);
  }
  template <std::size_t N>
  void into(FixedText<N>& target) const {
    target.assign(buffer_, used_);
  }
  const char* data() const { return buffer_; }
  std::size_t size() const { return used_; }

 private:
  char buffer_[Capacity];
  std::size_t used_ = 0;
};

// Room for every name and prompt of the job.
using Joiner = BasicJoiner<128>;

}  // namespace ari
