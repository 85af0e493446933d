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
// All or nothing: add() writes a replaced output's text to its new file at once and has it reach
// the disk (POSIX fsync(), Windows FlushFileBuffers()), so that a full disk or a file size limit
// fails there (with the reason: "No space left on device", "File too large"; never a signal that
// ends the process). commit() then writes the outputs that go through a descriptor, then renames
// the new files, in the order added; a failure before the renames leaves every replaced output as
// it was. Before the first rename commit() checks that no two replaced outputs take one name
// (names that reach one existing file, or one name in one folder as the folder compares names:
// where it ignores case, "Out.csv" and "out.csv" are one); the later of two such outputs fails
// with the reason "it is the file of an earlier output", and nothing is renamed. It has the
// folders' names reach the disk too (POSIX: fsync() of each folder) before the first rename and
// after the last, so that a power cut leaves the old outputs or the new ones, never an empty
// file. A failed add(), a failed commit() and the destructor remove every new file not yet
// renamed.
//
// Two processes at once: before it renames, commit() takes an advisory lock on the folder of each
// replaced output (POSIX: flock() on the folder itself; Windows: a mutex named after the folder's
// identity, for the whole machine), in the order of the folders' identities, and lets go of them
// when it is done (or the process ends). Processes whose outputs share a folder so rename one
// after the other, the later replacing every output of the earlier, and no two wait for each
// other. No lock file is made. Where a folder cannot be locked (on POSIX a folder the user may
// search but not read, a file system without locks; on Windows a mutex that another user made)
// the renames go on without the lock.
//
// Reasons: the system's text for the cause, worded as strerror() words it on every system. Where
// a step fails by an exception, the reason for std::bad_alloc is the text for being out of memory
// (strerror(ENOMEM): "Cannot allocate memory" in the GNU C library), for any other exception its
// own text (what()); the output fails as for any other reason, and what was made for it goes.
//
// Signals: while an OutputFiles object lives, an interrupt, termination, hang-up or broken pipe
// (POSIX SIGINT, SIGTERM, SIGHUP, SIGPIPE; Windows console control events) removes the new files
// not yet renamed, then ends the process as the signal would have (POSIX: by the signal, status
// 128 + its number): before the renames, every replaced output stays as it was. The renames are
// one step that no signal splits: a signal that comes once they have begun is acted on after the
// last, and the process then ends as the signal would have with every output replaced. A signal
// that the process ignored when the object was made stays ignored. At most kMaxOutputs outputs
// at a time in a process; the signal path needs no allocation.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

class OutputPrimitives;

class OutputFiles {
 public:
  static constexpr std::size_t kMaxOutputs = 5;

  // With the system's steps.
  OutputFiles() noexcept;
  // With the steps `system` (output_primitives.h), which must outlive the object: for the tests,
  // a double of the system's steps that fails where the test wants.
  explicit OutputFiles(OutputPrimitives& system) noexcept;
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // Makes ready the output `name` that is to receive `text` (held by reference until commit()).
  // On failure returns false with the reason in `reason`, nothing of that output left behind.
  bool add(const std::string& name, const std::string& text, std::string& reason) noexcept;
  // The same for standard output itself, written through its descriptor as a name that leads to
  // it is (ari-fit's "-").
  bool add_standard_output(const std::string& text, std::string& reason) noexcept;

  // Writes and renames every output added (see above). On failure returns false with the index
  // (in the order of add()) of the output that failed in `failed` and the reason in `reason`.
  bool commit(std::size_t& failed, std::string& reason) noexcept;

  // Implementation state, fixed in size.
  struct Entry;

 private:
  // add() of `name`, or of standard output when it is null.
  bool add_entry(const std::string* name, const std::string& text, std::string& reason) noexcept;
  void discard() noexcept;

  OutputPrimitives& system_;
  Entry* entries_[kMaxOutputs] = {};
  std::size_t count_ = 0;
};

// True when `name` would be written through a descriptor rather than replaced (a standard
// stream, a device, a pipe): such an output may be named by more than one option.
bool written_through_descriptor(const std::string& name) noexcept;

}  // namespace platform
