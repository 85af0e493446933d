// Standard input is descriptor 0, bytes as they are; files are told apart by device and inode.
#include "platform/standard_input.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::FILE* standard_input_bytes() noexcept { return stdin; }

bool is_standard_input(const std::filesystem::path& path) noexcept {
  struct stat input {};
  struct stat named {};
  if (fstat(STDIN_FILENO, &input) != 0 || stat(path.c_str(), &named) != 0) return false;
  return input.st_dev == named.st_dev && input.st_ino == named.st_ino;
}

}  // namespace platform
