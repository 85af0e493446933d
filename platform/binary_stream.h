// C streams that write their bytes as they are given, whatever the system's text convention.
//
// Contract, the same on every system:
// - After make_stream_binary(stream) returns true, every byte written to `stream` reaches its file,
//   pipe or device unchanged: an LF is written as LF, never as CR LF, and nothing is added or
//   dropped. Call it before anything is written to the stream.
// - It returns false, and leaves the stream as it was, when the stream's mode cannot be changed.
// - POSIX: streams never change what they write; the result is true. Windows: the C run-time's
//   translation of LF to CR LF on the stream's descriptor is switched off.
#pragma once

#include <cstdio>

namespace platform {

bool make_stream_binary(std::FILE* stream) noexcept;

}  // namespace platform
