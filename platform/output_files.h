// The output files of a run, written whole or not at all, through the shell's redirections, with
// the user's rights, and cleaned up when a signal ends the run.
//
// Contract, the same on every system (names are command-line names, see native_path.h):
//
// Kinds of output. add() sorts each name into one of two kinds:
// - Written through a descriptor: a name that is, or leads to, one of the process's open output
//   streams (the same file as standard output or standard error; "/dev/stdout", "/dev/stderr",
//   "/dev/fd/N", "/proc/self/fd/N" and any symbolic link leading to one of them; on Windows the
//   same file as a standard handle). Its text goes out through that descriptor, so that a `>>`
//   redirection appends and a `>` one keeps what the process writes there before and after.
//   Devices and pipes are opened and written directly. Nothing is created or renamed for them.
// - Replaced: a regular file, or a name that reaches no file yet. The text goes to a new file
//   created exclusively (never an existing file or link taken over) beside the file, in the folder
//   the name leads to (through symbolic links: the folder of the file the last link names; the
//   file a dangling link names is made, and the links stay links). The new file takes the name in
//   commit(); until then the old file stays as it was.
// Nothing is ever created or renamed in any other folder.
//
// Rights, as a shell's redirection has them: an existing file that the user may not write is
// refused with the system's reason ("Permission denied"), untouched. A replaced file keeps its
// permissions and its owner and group; when the owner or group cannot be kept the output is
// refused. A folder where the new file cannot be made is named in the reason ("cannot create a
// file in the folder 'F': ...").
//
// All or nothing: add() writes a replaced output's text to its new file at once, so that a full
// disk or a file size limit fails there (with the reason: "No space left on device", "File too
// large"; never a signal that ends the process). commit() then writes the outputs that go
// through a descriptor, then renames the new files, in the order added; a failure before the
// renames leaves every replaced output as it was. A failed add(), a failed commit() and the
// destructor remove every new file not yet renamed.
//
// Signals: while an OutputFiles object lives, an interrupt, termination, hang-up or broken pipe
// (POSIX SIGINT, SIGTERM, SIGHUP, SIGPIPE; Windows console control events) removes the new files
// not yet renamed, then ends the process as the signal would have (POSIX: by the signal, status
// 128 + its number). A signal that the process ignored when the object was made stays ignored.
// At most kMaxOutputs outputs at a time in a process; the signal path needs no allocation.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

class OutputFiles {
 public:
  static constexpr std::size_t kMaxOutputs = 5;

  OutputFiles() noexcept;
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // Makes ready the output `name` that is to receive `text` (held by reference until commit()).
  // On failure returns false with the reason in `reason`, nothing of that output left behind.
  bool add(const std::string& name, const std::string& text, std::string& reason) noexcept;

  // Writes and renames every output added (see above). On failure returns false with the index
  // (in the order of add()) of the output that failed in `failed` and the reason in `reason`.
  bool commit(std::size_t& failed, std::string& reason) noexcept;

  // Implementation state, fixed in size.
  struct Entry;

 private:
  void discard() noexcept;

  Entry* entries_[kMaxOutputs] = {};
  std::size_t count_ = 0;
};

// True when `name` would be written through a descriptor rather than replaced (a standard
// stream, a device, a pipe): such an output may be named by more than one option.
bool written_through_descriptor(const std::string& name) noexcept;

}  // namespace platform
