// How many processes are attached to this process's console: 0 without a console, 1 when the
// console is the process's own (made for it when Explorer started it), more when a shell or
// another program shares it.
#pragma once

#include <windows.h>

namespace platform {

inline DWORD console_process_count() noexcept {
  // The count comes back even when the list does not fit.
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2);
}

}  // namespace platform
