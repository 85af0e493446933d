// A new file beside another, created exclusively: an existing file or symbolic link of the chosen
// name is never opened, truncated or followed; another name is tried instead. The POSIX step of
// OutputFiles that makes a replaced output's new file, apart so that its tests can choose the
// names.
#pragma once

#include <cstdint>

namespace platform {

// Creates ".BASE.XXXXXXXX.part" in the folder `folder` (a descriptor) for the target name `base`
// (cut to fit NAME_MAX), open for writing, with mode 0666 less the umask. The X characters are
// drawn from `seed`: the same seed gives the same names in the same order. While a name exists
// the next is tried, up to 100. On success returns the descriptor and leaves the name in `name`
// (NAME_MAX + 1 bytes); on failure returns -1 with errno set (EEXIST when every name was taken).
int create_exclusive_beside(int folder, const char* base, std::uint64_t seed, char* name);

}  // namespace platform
