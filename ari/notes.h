// The notes of the job: a line beside the dialogue, never in it, that tells the user why a job
// or the run has ended (the console host shows it; on Linux and macOS on standard error). The
// dialogue and the failure report stay as they are.
#pragma once

#include "textio/channels.h"

namespace ari {

// After "the file does not exist": the path the file was looked for at and the folder the program
// was started in, which drive names on Linux and macOS are taken from. `channel`: the ARI file's
// channel, whose failed open left the name it tried.
void note_missing_file(int channel);

// The failure report's note (textio::set_failure_note): after a syntax error in a typed answer,
// what was typed and what the prompt expects.
void note_failed_value(int failure_number, const textio::channel_entry* channel);

}  // namespace ari
