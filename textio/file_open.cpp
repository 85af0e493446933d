/*
 * Connects numbered channels to files and takes them apart again. open_channel keeps the
 * connection if the name leads to the file already open; otherwise it runs disconnect and then
 * connect. The helpers only return failure numbers and store the platform's code in the channel,
 * while the public operations pass failures to deliver, which returns them or ends the run. Since
 * deliver reads status_wanted from the channel, each operation must set that flag before it can
 * fail.
 */
#include "textio/file_open.h"

#include <cstring>

#include "textio/channels.h"
#include "textio/failure_report.h"

namespace textio {

namespace {

constexpr std::size_t kNameLimit = 256;

// A result of 0 does not mean success here but that no specific number fits. connect then reports
// kOpenFailure and keeps the platform code; for kTooManyOpenFiles it reports the same number
// without keeping the code.
int failure_for_open_error(std::uint32_t code) {
  namespace e = platform::error;
  switch (code) {
    case e::kFileNotFound:
    case e::kPathNotFound:
      return failure::kFileNotFound;
    case e::kAccessDenied:
    case e::kWriteProtect:
      return failure::kAccessDenied;
    case e::kInvalidDrive:
    case e::kBadUnit:
      return failure::kNoSuchDevice;
    case e::kInvalidName:
    case e::kBadPathname:
    case e::kFilenameExcedRange:
      return failure::kNameError;
    case e::kTooManyOpenFiles:
      return failure::kOpenFailure;
    default:
      return 0;  // any other error: 30, with the code kept for the report
  }
}

// Forgets everything tied to one file: line bounds, bytes read ahead, line count and pending
// output. The input buffer and its capacity are left alone, so the next connection can reuse the
// memory.
void reset_connection_state(channel_entry& channel) {
  InputState& in = channel.input;
  in.line_begin = in.line_end = in.position = 0;
  in.ahead_begin = in.ahead_end = 0;
  in.lines_taken = 0;
  in.source_ended = false;
  in.short_read = false;
  in.line_overlong = false;
  channel.output = OutputRecord{};
  channel.read_only = false;
  channel.cut_after_next_write = false;
}

// Releases the channel's file; returns 0 or 28 (with system_error set).
int disconnect(channel_entry& channel) {
  if (!channel.connected) return 0;
  std::uint32_t error = 0;
  if (channel.kind != ChannelKind::kConsole && channel.handle.valid()) {
    error = file_system().close(channel.handle);
  }
  // The channel counts as disconnected even if closing failed, so a second call returns 0 instead
  // of closing the same handle again.
  channel.handle = platform::FileHandle{};
  channel.connected = false;
  channel.kind = ChannelKind::kNone;
  reset_connection_state(channel);
  if (error != 0) {
    channel.system_error = error;
    return failure::kCloseError;  // the report names the file: its name stays until then
  }
  channel.file_name[0] = '\0';
  return 0;
}

int connect(channel_entry& channel, const char* name, std::size_t name_length, int keyword) {
  // Stored before the file is opened, so that the report of a failed open can name it.
  resolve_name(name, name_length, channel.file_name);
  platform::Disposition disposition;
  if (keyword == static_cast<int>(StatusKeyword::kOld)) {
    disposition = platform::Disposition::kOpenExisting;
  } else if (keyword == static_cast<int>(StatusKeyword::kUnknown)) {
    disposition = platform::Disposition::kOpenAlways;
  } else {
    return failure::kOpenFailure;  // the program opens files only as OLD or UNKNOWN
  }
  platform::FileSystem& files = file_system();
  platform::FileHandle handle;
  bool read_only = false;
  std::uint32_t error = files.open(channel.file_name,
                                   platform::kAccessRead | platform::kAccessWrite,
                                   platform::kShareRead, disposition, &handle);
  // Only a refusal of access earns a second try, without write access. If that fails too, its
  // error replaces the first one and is the one reported.
  if (error == platform::error::kAccessDenied || error == platform::error::kWriteProtect) {
    error = files.open(channel.file_name, platform::kAccessRead, platform::kShareRead, disposition,
                       &handle);
    read_only = error == 0;
  }
  if (error != 0) {
    int failure_number = failure_for_open_error(error);
    if (failure_number == 0) {
      failure_number = failure::kOpenFailure;
      channel.system_error = error;
    }
    return failure_number;
  }
  // Must precede the assignments below, because it clears read_only and cut_after_next_write.
  reset_connection_state(channel);
  channel.connected = true;
  channel.handle = handle;
  channel.read_only = read_only;
  bool disk = handle.type == platform::FileType::kDisk;
  channel.kind = disk ? ChannelKind::kDiskFile : ChannelKind::kDevice;
  channel.cut_after_next_write = disk;
  return 0;
}

// True when `name` designates the file that the channel is connected to.
bool designates_connected_file(channel_entry& channel, const char* name, std::size_t length) {
  // File identities are compared, not paths, so two spellings of one path count as the same file.
  // The probe opens existing files only, so asking never creates one, and it shares reading and
  // writing because the channel may hold the file open for both. If the probe or either identity
  // fails, the answer is false and open_channel replaces the connection.
  char path[kNameLimit + 1];
  resolve_name(name, length, path);
  platform::FileSystem& files = file_system();
  platform::FileHandle probe;
  if (files.open(path, platform::kAccessNone, platform::kShareRead | platform::kShareWrite,
                 platform::Disposition::kOpenExisting, &probe) != 0) {
    return false;
  }
  platform::FileIdentity probed;
  platform::FileIdentity connected;
  bool same = files.identity(probe, &probed) == 0 &&
              files.identity(channel.handle, &connected) == 0 && probed == connected;
  files.close(probe);
  return same;
}

}  // namespace

int status_keyword_code(const char* text, std::size_t length) {
  while (length > 1 && text[length - 1] == ' ') --length;
  struct Keyword {
    StatusKeyword code;
    const char* text;
  };
  static constexpr Keyword kKeywords[] = {{StatusKeyword::kOld, "OLD"},
                                          {StatusKeyword::kNew, "NEW"},
                                          {StatusKeyword::kScratch, "SCRATCH"},
                                          {StatusKeyword::kUnknown, "UNKNOWN"},
                                          {StatusKeyword::kReplace, "REPLACE"}};
  for (const Keyword& row : kKeywords) {
    const char* keyword = row.text;
    // Comparing lengths first keeps the loop inside both texts and rules out prefixes. "old  "
    // with length 5 shrinks to 3 and gives 1; a text of blanks keeps one blank, matches no row and
    // gives 0, which connect refuses with kOpenFailure.
    if (std::strlen(keyword) != length) continue;
    bool equal = true;
    for (std::size_t i = 0; i < length && equal; ++i) {
      char c = text[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      equal = c == keyword[i];
    }
    if (equal) return static_cast<int>(row.code);
  }
  return 0;
}

std::size_t resolve_name(const char* name, std::size_t length, char* out) {
  // The limit applies before trimming, so leading blanks use up part of the 256 bytes. For "
  // A.TXT " with length 8, begin becomes 2 and end 7, which leaves the 5 bytes "A.TXT".
  if (length > kNameLimit) length = kNameLimit;
  std::size_t begin = 0;
  while (begin < length && name[begin] == ' ') ++begin;
  std::size_t end = length;
  while (end > begin && (name[end - 1] == ' ' || name[end - 1] == '\0')) --end;
  const void* zero = std::memchr(name + begin, '\0', end - begin);
  if (zero != nullptr) end = static_cast<std::size_t>(static_cast<const char*>(zero) - name);
  char trimmed[kNameLimit + 1];
  std::size_t size = end - begin;
  std::memcpy(trimmed, name + begin, size);
  trimmed[size] = '\0';

  char full[kNameLimit + 1];
  std::size_t full_size = size == 0 ? 0 : file_system().full_path(trimmed, full, sizeof full);
  // A size of 0 (an empty name, or no expansion) or one above the limit falls back to the trimmed
  // name, so `out` never receives more than 257 bytes.
  if (full_size > 0 && full_size <= kNameLimit) {
    std::memcpy(out, full, full_size + 1);
    return full_size;
  }
  std::memcpy(out, trimmed, size + 1);
  return size;
}

int open_channel(int number, const char* name, std::size_t name_length, int keyword_code,
                 bool status_wanted) {
  channel_entry* channel = find_channel(number);
  // Without a channel entry there is no status_wanted for deliver to consult, so this ends the run
  // even if the caller asked for a status.
  if (channel == nullptr) report_failure(failure::kOpenFailure, nullptr);
  channel->status_wanted = status_wanted;
  if (channel->connected) {
    // The keyword is not looked at in this case, and the read position and buffered input stay as
    // they are.
    if (designates_connected_file(*channel, name, name_length)) return 0;
    int status = disconnect(*channel);
    // A failed close ends the operation here: the new file is not opened, and file_name still
    // holds the old name for the report.
    if (status != 0) return deliver(*channel, status);
  }
  return deliver(*channel, connect(*channel, name, name_length, keyword_code));
}

int open_channel(int number, const char* name, std::size_t name_length, const char* keyword,
                 std::size_t keyword_length, bool status_wanted) {
  return open_channel(number, name, name_length, status_keyword_code(keyword, keyword_length),
                      status_wanted);
}

int close_channel(int number, bool status_wanted) {
  channel_entry* channel = find_channel(number);
  if (channel == nullptr) return 0;
  channel->status_wanted = status_wanted;
  return deliver(*channel, disconnect(*channel));
}

int mark_end_of_file(int number, bool status_wanted) {
  channel_entry* channel = find_channel(number);
  if (channel == nullptr || !channel->connected) return 0;
  channel->status_wanted = status_wanted;
  // The platform cuts at the handle's own position; the channel's buffers are not touched here.
  std::uint32_t error = file_system().set_end_of_file(channel->handle);
  if (error != 0) {
    channel->system_error = error;
    return deliver(*channel, failure::kEndfileError);
  }
  return 0;
}

}  // namespace textio
