// The whole content of a file, read past any sharing the program under test holds; "<missing>"
// when it cannot be opened. For the Windows test programs.
#pragma once

#include <windows.h>

#include <string>

namespace win32_tests {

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
