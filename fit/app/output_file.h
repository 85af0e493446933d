// Which output names reach one file: the input, or each other. The outputs themselves are written
// by platform::OutputFiles.
#pragma once

#include <string>

namespace fit {

// True when both names reach one existing file (however spelt: another folder path, a symbolic
// or a hard link). A name that reaches no file is the same as no other.
bool same_existing_file(const std::string& a, const std::string& b) noexcept;

// True when `a` and `b` would replace one file: the same existing file, or one name in the same
// folder. Names written through a descriptor (a device, a pipe, a standard stream) replace
// nothing: both texts go out there, one after the other.
bool same_output(const std::string& a, const std::string& b) noexcept;

}  // namespace fit
