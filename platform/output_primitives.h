// The system's steps that OutputFiles (output_files.h) is made of. The policy (which kind an output
// is, the order of the steps, what is removed when, the reasons given) is written once, in
// output_files.cpp; each system implements these steps, and the tests may put a double of them
// in place of the system's (OutputFiles(OutputPrimitives&)).
//
// Every output lives in a slot, 0 to OutputFiles::kMaxOutputs - 1, that OutputFiles gives it: the
// system keeps in the slot what it holds for the output (the stream, the folder, the new file), in
// storage of fixed size. Reasons are the system's text for the cause ("Permission denied"), as
// strerror() words it on every system. A step may throw std::bad_alloc or another
// std::exception; OutputFiles catches them. remove_new_file() and release() never throw.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// What a name is to an output (output_files.h says which name is which).
enum class OutputRoute {
  kStream,   // one of the process's open output streams: written through its descriptor
  kDevice,   // a device or a pipe: opened and written directly
  kReplace,  // a regular file or no file yet: replaced by a new file
  kRefuse,   // nothing to write to (a folder, a loop of links): the reason says why
};

// A file or folder as the system tells them apart: device and inode on POSIX, volume serial
// number and file index on Windows.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// A slot that no output holds: classify() only tells the route.
inline constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

class OutputPrimitives {
 public:
  virtual ~OutputPrimitives() = default;

  // Where the command-line name `name` leads (symbolic links followed). Unless `slot` is kNoSlot
  // the slot keeps what was found: the stream (kStream), the device (kDevice) or the file to
  // replace or make (kReplace). kRefuse sets `reason`.
  virtual OutputRoute classify(const std::string& name, std::size_t slot, std::string& reason) = 0;
  // The slot's stream is standard output, as if classify() had found kStream for it.
  virtual void take_standard_output(std::size_t slot) = 0;

  // kStream and kDevice: makes the slot ready to take its text (a stream open for writing; the
  // device opened). False with the reason otherwise.
  virtual bool open_through(std::size_t slot, std::string& reason) = 0;
  // Writes all of `text` through the slot's stream or device.
  virtual bool write_through(std::size_t slot, const std::string& text, std::string& reason) = 0;

  // kReplace: opens the folder of the file to replace and checks the file's name and the user's
  // right to write it, as a shell's redirection would.
  virtual bool prepare_target(std::size_t slot, std::string& reason) = 0;
  // Creates the new file beside the target, exclusively (never an existing file or link taken
  // over). Called with the ending held (hold_ending()): once it returns true, remove_new_file()
  // removes the file. When the folder is there and takes no new file, `folder` is set to its
  // command-line name as well as `reason`.
  virtual bool create_beside(std::size_t slot, std::string& reason, std::string& folder) = 0;
  // The new file takes the rights, owner and group of the file it replaces, where the system does
  // not carry them over in rename_over().
  virtual bool keep_rights(std::size_t slot, std::string& reason) = 0;
  // Writes all of `text` to the new file, has it reach the disk (POSIX fsync(), Windows
  // FlushFileBuffers()) and closes it.
  virtual bool write_new_file(std::size_t slot, const std::string& text, std::string& reason) = 0;

  // The folder of the slot's target, and the file its name reaches now (false when none).
  virtual FileIdentity folder_identity(std::size_t slot) = 0;
  virtual bool target_identity(std::size_t slot, FileIdentity& identity) = 0;
  // True when the two slots' targets, in one folder, are one name as the folder compares names
  // (the same bytes; where the folder ignores case, the same but for case).
  virtual bool same_name(std::size_t a, std::size_t b) = 0;

  // Waits for the lock of the slot's folder, an advisory lock that every OutputFiles of every
  // process takes there before it renames (POSIX: flock() on the folder; Windows: a named mutex of
  // the folder's identity); it is let go with the slot, or when the process ends. Where the folder
  // cannot be locked (a folder open only as a path, a file system without locks, a lock made by
  // another user), there is no lock and no wait.
  virtual void lock_folder(std::size_t slot) noexcept = 0;
  // Has the folder of the slot's target, its names and so the new file's, reach the disk (POSIX:
  // fsync() of the folder; nothing to do where the system keeps names on disk by itself, or
  // where the folder could be opened only as a path).
  virtual bool sync_folder(std::size_t slot, std::string& reason) = 0;
  // The new file takes the target's name, replacing the file there. Called with the ending held.
  virtual bool rename_over(std::size_t slot, std::string& reason) = 0;
  // Removes the new file. Safe in a signal handler: no allocation, no lock.
  virtual void remove_new_file(std::size_t slot) noexcept = 0;
  // Closes what the slot holds; the slot is free again.
  virtual void release(std::size_t slot) noexcept = 0;
};

// The system's steps.
OutputPrimitives& system_output_primitives() noexcept;

// The ending of the process by an interrupt, termination, hang-up or broken pipe (POSIX SIGINT,
// SIGTERM, SIGHUP, SIGPIPE; Windows console control events), for the whole process.
// install_ending(): from now on such an ending calls remove_new_files_before_ending() and then
// ends the process as it would have ended without it; an ending the process ignored stays
// ignored; POSIX: a file size limit makes a write fail instead of ending the process.
// restore_ending() puts back what was there before.
void install_ending() noexcept;
void restore_ending() noexcept;
// While held, an ending waits: it is acted on at release_ending(). Not nested.
void hold_ending() noexcept;
void release_ending() noexcept;

// What the ending does before the process ends (OutputFiles's part): removes every new file not
// yet renamed. Safe in a signal handler.
void remove_new_files_before_ending() noexcept;

}  // namespace platform
