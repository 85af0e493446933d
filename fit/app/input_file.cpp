/*
 * Feeds the reader from a file opened here or a stream lent by the caller; a recorded failure
 * stops further reads.
 */
#include "fit/app/input_file.h"

#include <cerrno>
#include <cstring>

namespace fit {

InputFile::~InputFile() {
  if (owned_ && stream_ != nullptr) std::fclose(stream_);
}

bool InputFile::open(const std::string& path) {
  // Cleared so that a stale value is not reported if fopen fails without setting errno.
  errno = 0;
  stream_ = std::fopen(path.c_str(), "rb");
  if (stream_ == nullptr) {
    reason_ = errno != 0 ? std::strerror(errno) : "cannot open";
    return false;
  }
  owned_ = true;
  return true;
}

void InputFile::attach(std::FILE* stream) {
  stream_ = stream;
  owned_ = false;
}

std::size_t InputFile::read(char* data, std::size_t size) {
  if (stream_ == nullptr || failed()) return 0;
  errno = 0;
  const std::size_t got = std::fread(data, 1, size, stream_);
  // A short count may just be the end of the input; ferror tells a failure apart.
  if (std::ferror(stream_) != 0) reason_ = errno != 0 ? std::strerror(errno) : "read error";
  return got;
}

}  // namespace fit
