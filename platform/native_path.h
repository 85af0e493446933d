// File names as the command line gives them, and the paths of the standard library's file system
// functions.
//
// Contract, the same on every system:
// - A name is the bytes of the command line: in the system's code page on Windows (code page 932
//   on a Japanese system, where the second byte of a character may be 0x5C, the backslash), the
//   bytes as they are elsewhere.
// - path_from_name(name) reaches the file that the C library's fopen(name) reaches;
//   name_from_path(path_from_name(name)) == name for every name the system can represent; the
//   parts of a path (filename(), parent_path()) split only at real separators.
// - open_file(path, mode) is fopen for a path (mode as for fopen); errno tells why it failed.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace platform {

std::filesystem::path path_from_name(const std::string& name);
std::string name_from_path(const std::filesystem::path& path);
std::FILE* open_file(const std::filesystem::path& path, const char* mode) noexcept;

}  // namespace platform
