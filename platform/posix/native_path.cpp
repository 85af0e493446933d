// Names are bytes, and the paths hold the bytes as they are.
#include "platform/native_path.h"

namespace platform {

std::filesystem::path path_from_name(const std::string& name) { return name; }

std::string name_from_path(const std::filesystem::path& path) { return path.native(); }

std::FILE* open_file(const std::filesystem::path& path, const char* mode) noexcept {
  return std::fopen(path.c_str(), mode);
}

}  // namespace platform
