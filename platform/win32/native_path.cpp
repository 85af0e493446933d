// Names are in the system's code page (CP_ACP); paths hold UTF-16, as the wide Windows functions
// take them.
#include "platform/native_path.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

namespace platform {

// The length goes to Windows explicitly, so no terminating NUL is counted or stored. An empty name
// returns early because the conversion refuses a length of 0.
std::filesystem::path path_from_name(const std::string& name) {
  if (name.empty()) return {};
  if (name.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("name too long");
  const int size = static_cast<int>(name.size());
  // The first call only measures. The second fills a buffer of exactly that many UTF-16 units.
  int wide_size = MultiByteToWideChar(CP_ACP, 0, name.data(), size, nullptr, 0);
  if (wide_size <= 0) throw std::runtime_error("name not in the system's code page");
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.data(), size, wide.data(), wide_size);
  return std::filesystem::path(wide);
}

// The reverse of path_from_name(), with the same measure-then-fill pair and the same exceptions,
// so callers that must not throw need a handler.
std::string name_from_path(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  if (wide.size() > static_cast<std::size_t>(INT_MAX)) throw std::length_error("name too long");
  const int size = static_cast<int>(wide.size());
  int narrow_size = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (narrow_size <= 0) throw std::runtime_error("name not in the system's code page");
  std::string name(static_cast<std::size_t>(narrow_size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), size, name.data(), narrow_size, nullptr, nullptr);
  return name;
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) noexcept {
  wchar_t wide_mode[8] = {};
  // Stops at seven characters, so the zeroed last element always ends the mode: "rb" becomes L"rb"
  // followed by six zeros.
  for (std::size_t i = 0; i + 1 < sizeof wide_mode / sizeof wide_mode[0] && mode[i] != '\0'; ++i) {
    wide_mode[i] = static_cast<wchar_t>(static_cast<unsigned char>(mode[i]));
  }
  // Null on failure, as with fopen; the caller closes the stream.
  return _wfopen(path.c_str(), wide_mode);
}

}  // namespace platform
