// How the program was started: from a shell, whose window keeps what the program shows, or on
// its own in a console window that closes when the program ends (on Windows, from Explorer: a
// double-click on the program, a file dropped on it, a shortcut).
//
// Contract, the same on every system:
// - kOwnConsole only when the program is the one process attached to its console and its
//   standard input and output both are that console: nothing the program writes lands anywhere
//   but in a window that goes away with it, and only a typed line can hold that window open.
// - kShell otherwise: another process (a Command Prompt, a script) shares the console, a standard
//   stream is redirected, or there is no console.
// - POSIX: a terminal is always a shell's (or another program's); the result is always kShell.
// - The answer is the console as it is at the call: call it first thing, before another process
//   could have joined the console.
#pragma once

namespace platform {

enum class LaunchMode { kShell, kOwnConsole };

LaunchMode launch_mode() noexcept;

}  // namespace platform
