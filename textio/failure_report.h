// The failure report and the end of a run.
//
// Statuses: 0 done, -1 end of file while reading, a positive value is a failure number of the
// catalog (textio/failure_catalog.h). An operation whose caller asks for a status returns it;
// otherwise a failure ends the run through report_failure, which never returns: the report line
// and the traceback that the console host hands over go into a message box, and the run ends.
#pragma once

#include <cstddef>

#include "platform/console_host.h"
#include "textio/channels.h"
#include "textio/failure_catalog.h"

namespace textio {

// The status delivery rule: 0 stays 0; a failure with status_wanted comes back (and clears
// system_error); a failure without it ends the run. -1 without status_wanted is reported as 24.
int deliver(channel_entry& channel, int status);

// Shows the run-time failure report for `failure_number` on `channel` (nullptr: none) and ends the
// run with exit code 1.
[[noreturn]] void report_failure(int failure_number, const channel_entry* channel);

// A routine that the failure report calls after its text and before the end of the run, to add
// what the program can say about the failure in the user's words; the report itself stays as it
// is. nullptr, the start, for none.
using FailureNote = void (*)(int failure_number, const channel_entry* channel);
void set_failure_note(FailureNote note);

// Releases every connected channel, shows "Finished" and asks the exit question; never returns.
[[noreturn]] void end_run(int exit_code);

// Writes the failure report text (report line and traceback) into `out`; returns its length.
// Exposed for tests.
std::size_t format_report(int failure_number, const channel_entry* channel,
                          const platform::Frame* frames, int frame_count, char* out,
                          std::size_t capacity);

}  // namespace textio
