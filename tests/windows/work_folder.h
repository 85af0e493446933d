// The folder a Windows test program works in: made fresh below the current one, entered, and
// removed with everything in it afterwards.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace win32_tests {

// Makes and enters "PREFIX_PROCESS_N"; `previous` receives the folder left.
inline bool enter_work_folder(const char* prefix, char* previous, DWORD size) {
  GetCurrentDirectoryA(size, previous);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "%s_%lu_%u", prefix, GetCurrentProcessId(), attempt);
    if (CreateDirectoryA(name, nullptr)) return SetCurrentDirectoryA(name) != 0;
  }
  return false;
}

// Calls `visit(name, is_folder)` for each entry of `folder` but "." and "..".
template <typename Visit>
void for_each_entry(const std::string& folder, Visit visit) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") {
      visit(name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

// Removes `folder` and everything in it, read-only files included.
inline void remove_tree(const std::string& folder) {
  for_each_entry(folder, [&](const std::string& name, bool is_folder) {
    const std::string path = folder + "\\" + name;
    if (is_folder) {
      remove_tree(path);
    } else {
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(path.c_str());
    }
  });
  RemoveDirectoryA(folder.c_str());
}

// Goes back to `previous` and removes the work folder.
inline void leave_work_folder(const char* previous) {
  char here[MAX_PATH];
  GetCurrentDirectoryA(sizeof here, here);
  SetCurrentDirectoryA(previous);
  remove_tree(here);
}

}  // namespace win32_tests
