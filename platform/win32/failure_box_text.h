// The failure report as its message box shows it.
//
// The report (textio/failure_report.h) lays its traceback out as a table for a fixed-pitch font:
// a header line, then one row per frame with columns padded by blanks. A message box draws in the
// system's proportional font and wraps every line longer than the box at a blank, so the rows
// lose their columns and break in the middle. In the box each frame is a numbered entry of at
// most two short lines instead:
//
//   Traceback, innermost routine first:
//   1. read_answer  (ari.exe 0001A2B3)
//       dialogue.cpp, line 120
//   2. Unknown  (kernel32.dll 00027E49)
//
// the routine with its image and code address first, then its source and line where they are
// known (a frame without either has its first line only). Whatever comes before the table (the
// report line) stays as it is, with an empty line after it. A text without the table is shown as
// it is.
#pragma once

#include <string>

namespace platform {

std::string failure_box_text(const char* report);

}  // namespace platform
