// Standard input as the source of a whole file, for a program that reads its input file from it
// (the name "-" on the command line).
//
// Contract, the same on every system:
// - standard_input_bytes() is the C library's stdin, set to give the bytes as they come: no line
//   end translated, no byte taken for the end of the input.
// - is_standard_input(path) is true when `path` reaches the very file, pipe or device that
//   standard input reads; false when standard input is closed or `path` reaches nothing.
#pragma once

#include <cstdio>
#include <filesystem>

namespace platform {

std::FILE* standard_input_bytes() noexcept;
bool is_standard_input(const std::filesystem::path& path) noexcept;

}  // namespace platform
