/*
 * Turns the first argument into a request and prints the fixed text that answers it. main calls
 * request_of first and hands the result to answer unless it is kDialogue.
 */
#include "host/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {
namespace {

constexpr int kAnswered = 0;
constexpr int kOutputFailed = 1;

constexpr char kUsage[] =
    "Usage: ari\n"
    "       ari -h | --help\n"
    "       ari --version\n"
    "\n"
    "ari reads a series of ARI files (the activation and recovery times of 64 leads, one file\n"
    "an experiment) and writes a SAS program that fits the restitution curve\n"
    "y = a * (1-exp(-b1*x)) for 60 leads. The dialogue (in Japanese) asks for the common part\n"
    "of the file names, the number of experiments, then each experiment's variable part and\n"
    "cycle length (CL); enter the experiment with the shortest CL last.\n"
    "\n"
    "Reads   d:\\data\\map\\NAMEn.ari    (the ARI file of experiment n of the series NAME)\n"
    "Writes  d:\\data\\map\\NAMEsas.sas  (the SAS program)\n"
    "On Linux and macOS, drive d: is the folder d below the current folder. The dialogue is on\n"
    "standard input and output, the status and the messages on standard error.\n"
    "\n"
    "Exit status: 0 after a normal end, 1 after a failure report.\n"
    "\n"
    "More in the manual page (man ari; README.txt beside ari.exe on Windows). ari-fit fits\n"
    "the SAS program without SAS (ari-fit --help).\n";

// ARI_VERSION must be a macro that expands to a string literal, since adjacent literals are joined
// here.
constexpr char kVersion[] = "ari " ARI_VERSION "\n";

}  // namespace

Request request_of(int argc, const char* const* argv) {
  // Must precede the strcmp calls, which cannot take a null pointer.
  if (argc < 2 || argv[1] == nullptr) return Request::kDialogue;
  const char* first = argv[1];
  if (std::strcmp(first, "-h") == 0 || std::strcmp(first, "--help") == 0) return Request::kUsage;
  if (std::strcmp(first, "--version") == 0) return Request::kVersion;
  // Only argv[1] counts: "ari x --help" ends here.
  return Request::kDialogue;
}

int answer(Request request) {
  const char* text = request == Request::kVersion ? kVersion : kUsage;
  // Cleared so that an earlier call's leftover error is not reported as the cause below.
  errno = 0;
  const bool written = std::fputs(text, stdout) >= 0;
  // Output may be buffered, so a full disk can surface only at the flush; both results count.
  if (std::fflush(stdout) == 0 && written) return kAnswered;
  // Saved before fprintf, which may itself change errno.
  const int failure = errno;
  std::fprintf(stderr, "ari: cannot write to standard output: %s\n",
               failure != 0 ? std::strerror(failure) : "write error");
  return kOutputFailed;
}

}  // namespace host
