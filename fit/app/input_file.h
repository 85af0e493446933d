// The input of ari-fit, a named file or standard input, as a source of bytes for the reader: read
// piece by piece as the reader asks, with the system's reason when opening or reading fails.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "fit/input/byte_source.h"

namespace fit {

class InputFile final : public ByteSource {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

  // Opens the named file for reading; false with the reason otherwise.
  bool open(const std::string& path);
  // Reads `stream`, which stays open.
  void attach(std::FILE* stream);

  std::size_t read(char* data, std::size_t size) override;

  // True once opening or a read has failed; reason() then says why.
  bool failed() const { return !reason_.empty(); }
  const std::string& reason() const { return reason_; }

 private:
  std::FILE* stream_ = nullptr;
  bool owned_ = false;
  std::string reason_;
};

}  // namespace fit
