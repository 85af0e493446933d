// The output names of ari-fit: "-" for standard output, and which names reach one file (the
// input, or each other). The outputs themselves are written by platform::OutputFiles.
#pragma once

#include <string>
#include <string_view>

#include "platform/output_files.h"

namespace fit {

// The output name that stands for standard output, as "-" stands for standard input ("./-" is
// the file of that name).
inline constexpr std::string_view kStandardOutputName = "-";

// Adds the output `name` that is to receive `text` to `outputs` (see OutputFiles::add): standard
// output for "-".
bool add_output_file(platform::OutputFiles& outputs, const std::string& name,
                     const std::string& text, std::string& reason) noexcept;

// True when both names reach one existing file (however spelt: another folder path, a symbolic
// or a hard link). A name that reaches no file is the same as no other.
bool same_existing_file(const std::string& a, const std::string& b) noexcept;

// True when `a` and `b` would replace one file: the same existing file, or one name in the same
// folder. Names written through a descriptor (a device, a pipe, a standard stream, "-") replace
// nothing: both texts go out there, one after the other.
bool same_output(const std::string& a, const std::string& b) noexcept;

}  // namespace fit
