#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/posix/locale_codesets.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/terminal_host.h"

namespace platform {

FileSystem& file_system_for_run() {
  // Drives live below the folder the program was started in; names are spelt in the character set
  // of the locale's file names.
  static PosixFileSystem files(
      NameCodeset{file_name_codeset(nl_langinfo(CODESET), system_file_names())});
  return files;
}

ConsoleHost& console_host_for_run(const char* argv0) {
  const char* language = nullptr;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') {
      language = value;
      break;
    }
  }
  const OutputDevice output = isatty(1) != 0 ? OutputDevice::kTerminal : OutputDevice::kOther;
  const char* codeset = dialogue_codeset(std::setlocale(LC_CTYPE, nullptr), std::getenv("LC_ALL"),
                                         nl_langinfo(CODESET), output);
  static TerminalHost host(argv0, 0, 1, 2, isatty(0) != 0, language, codeset);
  return host;
}

}  // namespace platform
