// The command line of ari: `ari` alone (or with any other arguments, which it does not read)
// starts the dialogue; a first argument `-h` or `--help` asks for the usage, `--version` for the
// version, which go to standard output without any dialogue.
#pragma once

namespace host {

enum class Request { kDialogue, kUsage, kVersion };

Request request_of(int argc, const char* const* argv);

// Writes the usage or the version to standard output. Returns the process's exit code: 0, or 1
// when standard output could not be written.
int answer(Request request);

}  // namespace host
