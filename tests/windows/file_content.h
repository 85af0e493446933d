// The files of the Windows test programs: made with a content, and read whole.
#pragma once

#include <windows.h>

#include <string>

namespace win32_tests {

// Makes the file `name` (or empties it) and writes `content` into it.
inline void make_file(const char* name, const std::string& content) {
  HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  DWORD put = 0;
  if (!content.empty()) {
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &put, nullptr);
  }
  CloseHandle(h);
}

// The whole content of a file, read past any sharing the program under test holds; "<missing>"
// when it cannot be opened.
inline std::string file_content(const char* name) {
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string content;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) content.append(chunk, got);
  CloseHandle(h);
  return content;
}

}  // namespace win32_tests
