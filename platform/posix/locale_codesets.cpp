/*
 * Chooses character set names by comparing the strings passed in, without asking the system; a
 * name returned is the caller's own `codeset` pointer or a static string.
 */
#include "platform/posix/locale_codesets.h"

#include <strings.h>

#include <cstring>

namespace platform {

namespace {

constexpr char kUtf8[] = "UTF-8";

bool is_c_locale(const char* name) {
  return name != nullptr && (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0);
}

}  // namespace

bool names_utf8(const char* codeset) {
  return codeset != nullptr &&
         (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
}

const char* dialogue_codeset(const char* ctype_locale, const char* lc_all, const char* codeset,
                             OutputDevice output) {
  const bool c_locale = ctype_locale == nullptr || is_c_locale(ctype_locale);
  // An unset LC_ALL (nullptr) is not a C locale to is_c_locale(), so it still gets UTF-8; LC_ALL=C
  // falls through to `codeset`.
  if (c_locale && output == OutputDevice::kTerminal && !is_c_locale(lc_all)) return kUtf8;
  return codeset;
}

FileNames system_file_names() {
#if defined(__APPLE__)
  return FileNames::kUtf8Only;
#else
  return FileNames::kAnyBytes;
#endif
}

const char* file_name_codeset(const char* codeset, FileNames file_names) {
  // Comes before the null check, so UTF-8 results even without a `codeset`.
  if (file_names == FileNames::kUtf8Only) return kUtf8;
  if (codeset == nullptr) return nullptr;
  if (names_utf8(codeset)) return codeset;
  // Only three letters count: "EUC-JP" and "eucJP" both pass.
  if (::strncasecmp(codeset, "EUC", 3) == 0) return codeset;
  return nullptr;
}

}  // namespace platform
