// The policy of the output files, the same on every system, over the system's steps
// (output_primitives.h): the kinds of output, the order of the steps, what is removed when, and
// the reasons given.
#include "platform/output_files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "platform/output_primitives.h"

namespace platform {

enum class OutputKind { kUnused, kThrough, kReplaced };

struct OutputFiles::Entry {
  OutputKind kind = OutputKind::kUnused;
  const std::string* text = nullptr;
  OutputPrimitives* system = nullptr;
  // While set, the ending removes the new file of the entry's slot.
  volatile std::sig_atomic_t new_file_exists = 0;
};

namespace {

constexpr char kEarlierOutput[] = "it is the file of an earlier output";

// The entries of every OutputFiles object of the process, an entry's index its slot: the ending
// reads them.
OutputFiles::Entry g_entries[OutputFiles::kMaxOutputs];
int g_objects = 0;

std::size_t slot_of(const OutputFiles::Entry& entry) {
  return static_cast<std::size_t>(&entry - g_entries);
}

// Keeps an ending waiting while a new file is made, renamed or removed and its entry updated, so
// that the ending sees the file and the entry agree.
class EndingHeld {
 public:
  EndingHeld() noexcept { hold_ending(); }
  ~EndingHeld() { release_ending(); }
  EndingHeld(const EndingHeld&) = delete;
  EndingHeld& operator=(const EndingHeld&) = delete;
};

// The reason for an exception caught from a step: the system's text for "out of memory" for
// std::bad_alloc, the exception's own text for any other.
std::string reason_of(const std::exception& caught) {
  if (dynamic_cast<const std::bad_alloc*>(&caught) != nullptr) return std::strerror(ENOMEM);
  return caught.what();
}

void release(OutputFiles::Entry& entry) noexcept {
  if (entry.new_file_exists != 0) {
    EndingHeld held;
    entry.system->remove_new_file(slot_of(entry));
    entry.new_file_exists = 0;
  }
  if (entry.system != nullptr) entry.system->release(slot_of(entry));
  entry.system = nullptr;
  entry.text = nullptr;
  entry.kind = OutputKind::kUnused;
}

OutputFiles::Entry* free_entry() {
  for (OutputFiles::Entry& entry : g_entries) {
    if (entry.kind == OutputKind::kUnused) return &entry;
  }
  return nullptr;
}

// Makes the new file of a replaced output beside its target and writes the text to it.
bool prepare_replacement(OutputFiles::Entry& entry, std::string& reason) {
  OutputPrimitives& system = *entry.system;
  const std::size_t slot = slot_of(entry);
  if (!system.prepare_target(slot, reason)) return false;
  std::string folder;
  bool made = false;
  {
    EndingHeld held;
    made = system.create_beside(slot, reason, folder);
    if (made) entry.new_file_exists = 1;
  }
  if (!made) {
    if (!folder.empty()) reason = "cannot create a file in the folder '" + folder + "': " + reason;
    return false;
  }
  return system.keep_rights(slot, reason) && system.write_new_file(slot, *entry.text, reason);
}

// Two replaced outputs that take one name: names that reach one existing file, or one name in one
// folder as the folder compares names.
bool one_file(OutputPrimitives& system, std::size_t a, std::size_t b) {
  FileIdentity file_a;
  FileIdentity file_b;
  if (system.target_identity(a, file_a) && system.target_identity(b, file_b) && file_a == file_b) {
    return true;
  }
  return system.folder_identity(a) == system.folder_identity(b) && system.same_name(a, b);
}

// The positions (in `entries`) of the replaced outputs, one for each folder, in the order of the
// folders' identities; returns how many.
std::size_t folders_in_order(OutputPrimitives& system, OutputFiles::Entry* const* entries,
                             std::size_t count, std::size_t (&folders)[OutputFiles::kMaxOutputs]) {
  std::size_t found = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (entries[i]->kind != OutputKind::kReplaced) continue;
    const FileIdentity folder = system.folder_identity(slot_of(*entries[i]));
    std::size_t at = 0;
    while (at < found && system.folder_identity(slot_of(*entries[folders[at]])) < folder) ++at;
    if (at < found && system.folder_identity(slot_of(*entries[folders[at]])) == folder) continue;
    for (std::size_t j = found; j > at; --j) folders[j] = folders[j - 1];
    folders[at] = i;
    ++found;
  }
  return found;
}

}  // namespace

void remove_new_files_before_ending() noexcept {
  for (OutputFiles::Entry& entry : g_entries) {
    if (entry.new_file_exists != 0) entry.system->remove_new_file(slot_of(entry));
  }
}

OutputFiles::OutputFiles() noexcept : OutputFiles(system_output_primitives()) {}

OutputFiles::OutputFiles(OutputPrimitives& system) noexcept : system_(system) {
  if (g_objects++ == 0) install_ending();
}

OutputFiles::~OutputFiles() {
  discard();
  if (--g_objects == 0) restore_ending();
}

void OutputFiles::discard() noexcept {
  for (std::size_t i = 0; i < count_; ++i) release(*entries_[i]);
  count_ = 0;
}

bool OutputFiles::add(const std::string& name, const std::string& text,
                      std::string& reason) noexcept {
  return add_entry(&name, text, reason);
}

bool OutputFiles::add_standard_output(const std::string& text, std::string& reason) noexcept {
  return add_entry(nullptr, text, reason);
}

bool OutputFiles::add_entry(const std::string* name, const std::string& text,
                            std::string& reason) noexcept {
  Entry* entry = count_ < kMaxOutputs ? free_entry() : nullptr;
  if (entry == nullptr) {
    reason = "too many outputs";
    return false;
  }
  entry->system = &system_;
  entry->text = &text;
  bool ok = false;
  try {
    const std::size_t slot = slot_of(*entry);
    OutputRoute route = OutputRoute::kStream;
    if (name != nullptr) {
      route = system_.classify(*name, slot, reason);
    } else {
      system_.take_standard_output(slot);
    }
    switch (route) {
      case OutputRoute::kStream:
      case OutputRoute::kDevice:
        entry->kind = OutputKind::kThrough;
        ok = system_.open_through(slot, reason);
        break;
      case OutputRoute::kReplace:
        entry->kind = OutputKind::kReplaced;
        ok = prepare_replacement(*entry, reason);
        break;
      case OutputRoute::kRefuse:
        break;
    }
  } catch (const std::exception& caught) {
    reason = reason_of(caught);
    ok = false;
  }
  if (!ok) {
    release(*entry);
    return false;
  }
  entries_[count_++] = entry;
  return true;
}

bool OutputFiles::commit(std::size_t& failed, std::string& reason) noexcept {
  std::size_t at = 0;
  auto fail = [&] {
    failed = at;
    discard();
    return false;
  };
  try {
    for (at = 0; at < count_; ++at) {
      Entry& entry = *entries_[at];
      if (entry.kind == OutputKind::kThrough &&
          !system_.write_through(slot_of(entry), *entry.text, reason)) {
        return fail();
      }
    }
    // Before anything is renamed: no two outputs take one name.
    for (at = 0; at < count_; ++at) {
      if (entries_[at]->kind != OutputKind::kReplaced) continue;
      for (std::size_t earlier = 0; earlier < at; ++earlier) {
        if (entries_[earlier]->kind == OutputKind::kReplaced &&
            one_file(system_, slot_of(*entries_[earlier]), slot_of(*entries_[at]))) {
          reason = kEarlierOutput;
          return fail();
        }
      }
    }
    // Runs whose outputs share a folder rename one after the other, never some of each: each
    // takes the lock of every folder of its outputs, in the order of the folders' identities, so
    // that no two runs each hold a lock that the other waits for.
    std::size_t folders[kMaxOutputs];
    const std::size_t folder_count = folders_in_order(system_, entries_, count_, folders);
    for (std::size_t i = 0; i < folder_count; ++i) {
      system_.lock_folder(slot_of(*entries_[folders[i]]));
    }
    // The new files' names reach the disk before any rename (the texts did in add()): a power cut
    // leaves the old outputs or the new ones, never an empty file.
    for (std::size_t i = 0; i < folder_count; ++i) {
      at = folders[i];
      if (!system_.sync_folder(slot_of(*entries_[at]), reason)) return fail();
    }
    // The renames are one step as seen from outside: an ending that comes once they have begun
    // waits for the last, and the process then ends with every output replaced.
    bool renamed = true;
    {
      EndingHeld held;
      for (std::size_t i = 0; i < count_ && renamed; ++i) {
        Entry& entry = *entries_[i];
        if (entry.kind != OutputKind::kReplaced) continue;
        at = i;
        renamed = system_.rename_over(slot_of(entry), reason);
        if (renamed) entry.new_file_exists = 0;
      }
    }
    if (!renamed) return fail();
    // The new names as well, so that the outputs are on the disk once commit() returns.
    std::string ignored;
    for (std::size_t i = 0; i < folder_count; ++i) {
      system_.sync_folder(slot_of(*entries_[folders[i]]), ignored);
    }
  } catch (const std::exception& caught) {
    reason = reason_of(caught);
    return fail();
  }
  discard();
  return true;
}

bool written_through_descriptor(const std::string& name) noexcept {
  try {
    std::string reason;
    const OutputRoute route = system_output_primitives().classify(name, kNoSlot, reason);
    return route == OutputRoute::kStream || route == OutputRoute::kDevice;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace platform
