#include <cstdio>

#include "fit/app/cli.h"
#include "platform/binary_stream.h"

int main(int argc, char** argv) {
  // The table has LF line ends on every system. The mode fails to change only where standard
  // output has no descriptor, and then nothing written to it arrives anywhere.
  platform::make_stream_binary(stdout);
  return fit::run_cli(argc, argv, stdout, stderr);
}
