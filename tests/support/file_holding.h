// A descriptor of an unnamed temporary file that holds `bytes`, positioned at its start; the
// test's stand-in for a redirected terminal. POSIX tests only.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace testing_support {

// -1 when the file cannot be made or written.
inline int file_holding(const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return -1;
  const int fd = ::dup(::fileno(file));
  std::fclose(file);
  if (fd == -1) return -1;
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    ::close(fd);
    return -1;
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace testing_support
