// The case of platform/binary_stream.h, shared by the tests of every system's implementation: a
// stream opened for text ("w", the mode of a redirected standard output, in which the Windows C
// run-time writes LF as CR LF) writes the bytes given once it is made binary.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace testing_support {

// LF line ends, a CR LF already in the text, a lone CR, and a last LF.
inline constexpr std::string_view kBinaryStreamText = "lead block\n   1     1 ok\r\n\r-\n\n";

// Writes `text` to a new file `name` through a stream opened with fopen(name, "w"), switched by
// `make_binary` (the function under test, or none) before the first write, and returns the bytes
// the file holds, read back in binary mode; "<failed>" when the file could not be written or the
// switch failed.
template <typename MakeBinary>
std::string written_through_text_stream(const char* name, std::string_view text,
                                        MakeBinary&& make_binary) {
  std::FILE* out = std::fopen(name, "w");
  if (out == nullptr) return "<failed>";
  bool ok = make_binary(out);
  ok = std::fwrite(text.data(), 1, text.size(), out) == text.size() && ok;
  ok = std::fclose(out) == 0 && ok;
  std::string bytes;
  std::FILE* in = std::fopen(name, "rb");
  if (in == nullptr) return "<failed>";
  char chunk[256];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
    bytes.append(chunk, got);
  std::fclose(in);
  std::remove(name);
  return ok ? bytes : "<failed>";
}

}  // namespace testing_support
