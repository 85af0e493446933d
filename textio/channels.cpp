/*
 * Hands out entries of one fixed, shared table by channel number, and holds the platform pointers
 * that the two accessors dereference unchecked, so attach_platform must come first.
 */
#include "textio/channels.h"

#include <cstdio>
#include <cstdlib>

namespace textio {

channel_entry channel_table[kChannelSlots];

namespace {

platform::FileSystem* g_files = nullptr;
platform::ConsoleHost* g_host = nullptr;

}  // namespace

void attach_platform(platform::FileSystem* files, platform::ConsoleHost* host) {
  g_files = files;
  g_host = host;
}

platform::FileSystem& file_system() { return *g_files; }
platform::ConsoleHost& console_host() { return *g_host; }

channel_entry* find_channel(int number) {
  channel_entry* free_slot = nullptr;
  for (channel_entry& channel : channel_table) {
    if (channel.in_use && channel.number == number) return &channel;
    // Only remembered here: a slot is claimed after the whole table has been searched for the
    // number, so one number never gets two entries.
    if (!channel.in_use && free_slot == nullptr) free_slot = &channel;
  }
  if (free_slot != nullptr) {
    free_slot->in_use = true;
    free_slot->number = number;
  }
  return free_slot;
}

void connect_console(channel_entry& channel) {
  channel.connected = true;
  channel.kind = ChannelKind::kConsole;
  // -4 gives CONIN$; -1 and -2 both give CONOUT$.
  const char* name = channel.number == kReadChannel ? "CONIN$" : "CONOUT$";
  std::snprintf(channel.file_name, sizeof channel.file_name, "%s", name);
}

void reset_channel_table_for_tests() {
  for (channel_entry& channel : channel_table) {
    // Freed first, because the assignment below overwrites the pointer with null.
    std::free(channel.input.buffer);
    channel = channel_entry{};
  }
}

}  // namespace textio
