#include <cstdio>

#include "fit/app/cli.h"
#include "fit/app/window_run.h"
#include "platform/binary_stream.h"
#include "platform/launch_mode.h"

int main(int argc, char** argv) {
  // Before anything is written, and before another process could join the console.
  const platform::LaunchMode launch = platform::launch_mode();
  // The table has LF line ends on every system. The mode fails to change only where standard
  // output has no descriptor, and then nothing written to it arrives anywhere.
  platform::make_stream_binary(stdout);
  if (launch == platform::LaunchMode::kOwnConsole) {
    return fit::run_in_own_window(argc, argv, stdin, stdout, stderr);
  }
  return fit::run_cli(argc, argv, stdout, stderr);
}
