// The program's entry: answers --help and --version, or sets up the platform, runs the main
// routine ARI and ends the run.
#include <clocale>

#include "ari/job.h"
#include "host/command_line.h"
#include "platform/platform.h"
#include "textio/channels.h"
#include "textio/failure_report.h"

int main(int argc, char** argv) {
  // Before anything is opened: no file of the run may take a closed standard stream's number.
  platform::open_standard_streams();
  const host::Request request = host::request_of(argc, argv);
  if (request != host::Request::kDialogue) return host::answer(request);
  std::setlocale(LC_ALL, "");
  platform::ConsoleHost& host = platform::console_host_for_run(argv[0]);
  textio::attach_platform(&platform::file_system_for_run(), &host);
  host.show_status(platform::HostText::kRunning);
  ari::ARI();
  textio::end_run(0);
}
