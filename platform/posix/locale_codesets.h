// The character sets of a run, from its locale: the one the terminal host shows the dialogue in,
// and the one the file system spells names in.
#pragma once

namespace platform {

enum class OutputDevice { kTerminal, kOther };

// Whether a character set's name, as nl_langinfo(CODESET) or iconv_open spells it, is UTF-8's.
bool names_utf8(const char* codeset);

// The character set for the dialogue: `codeset` (the locale's, as nl_langinfo(CODESET) names it)
// except where the locale of character types is C or POSIX (`ctype_locale`, as
// setlocale(LC_CTYPE, nullptr) gives it) and standard output is a terminal: there the texts are
// UTF-8, the set of today's terminals, rather than Shift-JIS bytes that no terminal of such a
// session shows. A locale that the system lacks counts as C. LC_ALL=C or LC_ALL=POSIX, set by
// the user (`lc_all`, the variable's value or nullptr), asks for the C locale itself and keeps
// its bytes, for a terminal that shows Shift-JIS.
const char* dialogue_codeset(const char* ctype_locale, const char* lc_all, const char* codeset,
                             OutputDevice output);

// What the system's file systems take for a name.
enum class FileNames {
  kAnyBytes,  // any bytes but '/' and NUL (Linux)
  kUtf8Only,  // UTF-8 only (macOS)
};

// The file names of the system this program runs on.
FileNames system_file_names();

// The character set of file names, or nullptr for names that are their code page 932 bytes:
// UTF-8 where the file systems hold UTF-8 names only; elsewhere `codeset` (the locale's) when it
// is UTF-8 or an EUC set, the sets in which no byte of a character beyond ASCII is an ASCII byte,
// so that ASCII letters can be compared without regard to case byte by byte.
const char* file_name_codeset(const char* codeset, FileNames file_names);

}  // namespace platform
