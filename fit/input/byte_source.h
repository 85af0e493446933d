// Where the bytes of the SAS program file come from: a file or standard input read piece by
// piece, or a text already in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace fit {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Puts up to `size` bytes (at least 1) into `data` and returns how many; 0 at the end of the
  // input, and when reading fails (a source that can fail says so itself).
  virtual std::size_t read(char* data, std::size_t size) = 0;
};

// The bytes of a text in memory, which must outlive the source.
class TextBytes final : public ByteSource {
 public:
  explicit TextBytes(std::string_view text) : rest_(text) {}

  std::size_t read(char* data, std::size_t size) override {
    const std::size_t n = std::min(size, rest_.size());
    if (n > 0) std::memcpy(data, rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
};

}  // namespace fit
