/*
 * Builds one-line explanations in a Note buffer and hands them to the console host.
 * note_missing_file takes its facts from the channel's entry and the file system,
 * note_failed_value from the record of the last failed value. Each returns without showing
 * anything when those facts are missing or do not fit the case.
 */
#include "ari/notes.h"

#include <charconv>
#include <cstddef>

#include "ari/fixed_text.h"
#include "ari/texts.h"
#include "platform/double_byte.h"
#include "textio/failure_catalog.h"
#include "textio/free_input.h"

namespace ari {

namespace {

// A typed value is shown up to this many bytes, cut between characters.
constexpr std::size_t kShownValue = 40;
// Room for a path as the system knows it.
constexpr std::size_t kPathRoom = 4096;

using Note = BasicJoiner<2 * kPathRoom + 64>;

Note& add(Note& note, FixedBytes text) { return note.add(text.bytes, text.length); }

// A 64-bit size has at most 20 digits, so the 24-byte buffer suffices and the conversion's error
// code needs no check.
Note& add_number(Note& note, std::size_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return note.add(digits, static_cast<std::size_t>(end - digits));
}

// How many of the value's first bytes are shown: at most kShownValue, never half a character.
std::size_t shown_length(const char* bytes, std::size_t length) {
  std::size_t shown = 0;
  while (shown < length) {
    // A lead byte counts as a pair only when another byte follows it; as the very last byte it
    // counts as one.
    const std::size_t next =
        shown + (shown + 1 < length && platform::starts_double_byte(bytes + shown) ? 2 : 1);
    // With 39 bytes accepted, a two-byte character would make 41, so the cut falls at 39.
    if (next > kShownValue) break;
    shown = next;
  }
  return shown;
}

void show(const Note& note) { textio::console_host().show_note(note.data(), note.size()); }

}  // namespace

void note_missing_file(int channel) {
  const textio::channel_entry* entry = textio::find_channel(channel);
  if (entry == nullptr) return;
  platform::FileSystem& files = textio::file_system();
  char path[kPathRoom];
  char folder[kPathRoom];
  std::size_t path_length = files.system_path(entry->file_name, path, sizeof path);
  // A length equal to the buffer size or more counts as not fitting, so no partial path is ever
  // shown. Path and folder therefore stay below 4096 bytes each, and a Note has room for both.
  if (path_length == 0 || path_length >= sizeof path) return;
  std::size_t folder_length = files.start_folder(folder, sizeof folder);
  if (folder_length >= sizeof folder) return;
  Note note;
  add(note, text::kLookedFor).add(path, path_length);
  add(note, text::kStartedIn).add(folder, folder_length).add(")", 1);
  show(note);
}

void note_failed_value(int failure_number, const textio::channel_entry* channel) {
  // Only answers typed at the prompts are explained; a syntax error while reading the ARI file on
  // its own channel gets no note.
  if (failure_number != textio::failure::kSyntax || channel == nullptr ||
      channel->number != textio::kReadChannel) {
    return;
  }
  const textio::FailedValue& value = textio::last_failed_value();
  if (value.channel != textio::kReadChannel) return;
  Note note;
  const std::size_t shown = shown_length(value.bytes, value.length);
  add(note, text::kTypedHead).add(value.bytes, shown);
  if (shown < value.length) add(note, text::kCutShort);
  if (value.kind == textio::ItemKind::kText) {
    // The inner call runs first, so each number lands after its text. The length given is that of
    // the whole value, even when fewer bytes were shown.
    add_number(add(note, text::kTypedBytes), value.length);
    add_number(add(note, text::kTextUnreadable), value.field_length);
    add(note, text::kWithinBytes);
  } else {
    add(note, text::kNotANumber);
  }
  show(note);
}

}  // namespace ari
