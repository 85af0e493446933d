// What `ari-fit compare` (compare_command.h) shares with the command of one file (cli.cpp, where
// these are defined): the name a page shows, and the checked write of the table or a help text.
#pragma once

#include <cstdio>
#include <string>

namespace fit {

// The file name without its folder, split where the system splits it (a code page 932 character
// may end in the byte of a backslash).
std::string base_name(const std::string& path);

// Writes `text` to standard output `out` and makes sure it arrived: kExitDone, or kExitFailed
// after the message "cannot write to standard output: REASON" on `err`.
int print_or_fail(std::FILE* out, std::FILE* err, const std::string& text);

}  // namespace fit
