// Output files that are never left half-written: the text goes to a new file in the target's
// folder, which takes the target's name only once it is complete.
#pragma once

#include <string>

namespace fit {

// True when both names reach one existing file (however spelt: another folder path, a symbolic
// or a hard link). A name that reaches no file is the same as no other.
bool same_existing_file(const std::string& a, const std::string& b) noexcept;

// True when `a` and `b` would write one file: the same existing file, or one name in the same
// folder.
bool same_output(const std::string& a, const std::string& b) noexcept;

// Writes `text` as the file `path`. An existing regular file (through a symbolic link: the file it
// leads to) is replaced as a whole, keeping its permissions; until then it stays as it was, and on
// failure nothing new remains in its folder. A device or pipe is written directly. On failure
// returns false with the system's reason in `reason`.
bool write_file_whole(const std::string& path, const std::string& text,
                      std::string& reason) noexcept;

}  // namespace fit
