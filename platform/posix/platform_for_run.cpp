/*
 * Supplies the run's one file system and one console host, each built on first call.
 */
#include <langinfo.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/platform.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/terminal_host.h"

namespace platform {

FileSystem& file_system_for_run() {
  // Drives live below the folder the program was started in.
  static PosixFileSystem files;
  return files;
}

ConsoleHost& console_host_for_run(const char* argv0) {
  const char* language = nullptr;
  // First non-empty value wins: LC_ALL="" with LANG=ja_JP yields ja_JP; none leaves null.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') {
      language = value;
      break;
    }
  }
  // Built once: a later call's argv0 and language are ignored.
  static TerminalHost host(argv0, 0, 1, 2, isatty(0) != 0, language, nl_langinfo(CODESET));
  return host;
}

}  // namespace platform
