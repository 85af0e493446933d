// The names a console host shows: the program's name, and the image, routine and source of a
// traceback frame. Paths are code page 932: the second byte of a double-byte character is never
// taken for a separator.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/double_byte.h"

namespace platform {

// Copies `length` bytes of `text` into `out`, cut to what fits before the closing NUL.
inline void copy_cut(char* out, std::size_t capacity, const char* text, std::size_t length) {
  if (length >= capacity) length = capacity - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
}

// The file name of a path, without its folder: what follows the last of the `separators` bytes.
inline const char* base_name(const char* path, const char* separators) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (starts_double_byte(p)) {
      ++p;
      continue;
    }
    if (std::strchr(separators, *p) != nullptr) name = p + 1;
  }
  return name;
}

// The file name of `path` into `out`, cut to fit.
inline void copy_base_name(char* out, std::size_t capacity, const char* path,
                           const char* separators) {
  const char* name = base_name(path, separators);
  copy_cut(out, capacity, name, std::strlen(name));
}

// The program's name as the exit question shows it: the file name of `path` without its
// extension (a name whose last dot is its first byte stays whole).
inline void program_name_of(const char* path, const char* separators, char* out,
                            std::size_t capacity) {
  const char* name = base_name(path, separators);
  const char* dot = std::strrchr(name, '.');
  std::size_t length = dot != nullptr && dot != name ? static_cast<std::size_t>(dot - name)
                                                     : std::strlen(name);
  copy_cut(out, capacity, name, length);
}

// The routine's own name out of a demangled (or plain) symbol: no parameter list, no namespace.
inline void trim_routine_name(const char* name, char* out, std::size_t capacity) {
  const char* paren = std::strchr(name, '(');
  const char* end = paren != nullptr ? paren : name + std::strlen(name);
  const char* begin = name;
  for (const char* p = name; p + 1 < end; ++p) {
    if (p[0] == ':' && p[1] == ':') begin = p + 2;
  }
  copy_cut(out, capacity, begin, static_cast<std::size_t>(end - begin));
}

}  // namespace platform
