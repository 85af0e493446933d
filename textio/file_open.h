// Connecting file channels to named files, reconnecting, cutting and disconnecting them.
#pragma once

#include <cstddef>

namespace textio {

// Status keywords of open_channel, by code.
enum class StatusKeyword { kOld = 1, kNew = 2, kScratch = 3, kUnknown = 4, kReplace = 5 };

// Looks a keyword given as text up: upper case, trailing blanks dropped (one byte always stays).
// Returns 0 for a text that is no keyword.
int status_keyword_code(const char* text, std::size_t length);

// Turns a fixed-length file name into the path that is opened and shown: at most 256 bytes, leading
// blanks dropped, trailing blanks and zero bytes dropped, cut at the first zero byte left, then
// expanded to the platform's full path when that fits in 256 bytes. Writes a NUL-terminated name
// into `out` (257 bytes) and returns its length.
std::size_t resolve_name(const char* name, std::size_t length, char* out);

// Connects `channel` to the named file. OLD wants an existing file; UNKNOWN opens an existing file
// unchanged or creates a missing one empty. Read and write access are asked for first; a file that
// refuses writing is connected for reading only. On a channel that is still connected, a name that
// designates the connected file leaves the connection exactly as it is; any other name closes the
// old connection first. Returns 0 or a failure number (with status_wanted; otherwise a failure
// ends the run).
int open_channel(int channel, const char* name, std::size_t name_length, int keyword_code,
                 bool status_wanted);
int open_channel(int channel, const char* name, std::size_t name_length, const char* keyword,
                 std::size_t keyword_length, bool status_wanted);

// Disconnects the channel and releases its file (which stays). Nothing happens on a channel that
// is not connected.
int close_channel(int channel, bool status_wanted);

// Cuts the channel's file at its current position.
int mark_end_of_file(int channel, bool status_wanted);

}  // namespace textio
