/*
 * Turns a failed operation into either a returned status or the end of the run. deliver makes that
 * choice from the channel's status_wanted flag. On the fatal path report_failure shows the
 * platform's error text if the channel holds an error code, then the text built by format_report,
 * then calls the registered note and passes to end_run. The channels are released only after the
 * note, so it still finds them as the failure left them, apart from the cleared error code.
 */
#include "textio/failure_report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "textio/failure_catalog.h"

namespace textio {

namespace {

constexpr const char* kSeverityWord = "valtor: severe";
constexpr const char* kBoxCaption = "Orvane run-time error ";
// The traceback shows at most this many frames, the innermost first.
constexpr int kMostFrames = 20;

FailureNote g_failure_note = nullptr;

// Appends text to a bounded buffer; the result is always NUL terminated.
struct Writer {
  char* out;
  std::size_t capacity;
  std::size_t used = 0;

  // One byte of the capacity is kept for the NUL: with capacity 8 at most 7 bytes are stored and
  // the rest is dropped without a sign. So `used` counts what was stored, not what was asked for.
  void bytes(const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size && used + 1 < capacity; ++i) out[used++] = text[i];
    if (capacity > 0) out[used] = '\0';
  }
  void text(const char* text) { bytes(text, std::strlen(text)); }
  void number(long long value) {
    char digits[24];
    int n = std::snprintf(digits, sizeof digits, "%lld", value);
    bytes(digits, static_cast<std::size_t>(n));
  }
  // `value` cut to `width` bytes, padded with blanks on the right (left) to `width`.
  void column(const char* value, std::size_t width, bool right_aligned = false) {
    std::size_t n = std::strlen(value);
    // Cutting first keeps the unsigned width - n from wrapping round to a huge padding count.
    if (n > width) n = width;
    if (right_aligned) pad(width - n);
    bytes(value, n);
    if (!right_aligned) pad(width - n);
  }
  void pad(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) bytes(" ", 1);
  }
};

void release_all_channels() {
  for (channel_entry& channel : channel_table) {
    if (!channel.in_use || !channel.connected) continue;
    if (channel.kind == ChannelKind::kConsole) continue;  // the console's handles stay
    if (channel.handle.valid()) file_system().close(channel.handle);
    channel.handle = platform::FileHandle{};
    channel.connected = false;
  }
}

}  // namespace

int deliver(channel_entry& channel, int status) {
  if (status == 0) return 0;
  if (channel.status_wanted) {
    // The caller now handles this failure. A code left here would open a platform error box for a
    // later, unrelated failure on the channel.
    channel.system_error = 0;
    return status;
  }
  report_failure(status == -1 ? failure::kEndOfFile : status, &channel);
}

std::size_t format_report(int failure_number, const channel_entry* channel,
                          const platform::Frame* frames, int frame_count, char* out,
                          std::size_t capacity) {
  Writer w{out, capacity};
  w.text(kSeverityWord);
  w.text(" (");
  w.number(failure_number);
  w.text("): ");
  const char* message = failure_message(failure_number);
  if (message == nullptr) message = "unknown failure, unit %d, file %s";
  // The placeholders are replaced by hand, and a percent sign before another letter is copied as
  // it is. For number 999, unit 7 and file A.TXT the fallback message gives "valtor: severe (999):
  // unknown failure, unit 7, file A.TXT".
  for (const char* p = message; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 'd') {
      w.number(channel != nullptr ? channel->number : 0);
      ++p;
    } else if (p[0] == '%' && p[1] == 's') {
      w.text(channel != nullptr ? channel->file_name : "");
      ++p;
    } else {
      w.bytes(p, 1);
    }
  }
  w.text("\r\n");

  w.column("Image", 19);
  w.column("PC", 10);
  w.column("Routine", 19);
  w.column("Line", 12);
  w.column("Source", 19);
  w.text("\n");
  for (int i = 0; i < frame_count && i < kMostFrames; ++i) {
    const platform::Frame& frame = frames[i];
    // Each cell is two bytes narrower than its heading, and two blanks follow it: 17 + 2 under
    // "Image", 8 + 2 under "PC", 10 + 2 under "Line". A long name is cut, so the columns stay
    // aligned.
    w.column(frame.image[0] != '\0' ? frame.image : "Unknown", 17);
    w.text("  ");
    char pc[24];
    // Only the low 32 bits are shown, which keeps the cell at exactly eight digits: 0x7FF612345678
    // appears as 12345678.
    std::snprintf(pc, sizeof pc, "%08llX",
                  static_cast<unsigned long long>(frame.pc & 0xFFFFFFFFull));
    w.text(pc);
    w.text("  ");
    w.column(frame.routine[0] != '\0' ? frame.routine : "Unknown", 17);
    w.text("  ");
    char line[24];
    if (frame.line > 0) {
      std::snprintf(line, sizeof line, "%d", static_cast<int>(frame.line));
    } else {
      std::snprintf(line, sizeof line, "Unknown");
    }
    w.column(line, 10, true);
    w.text("  ");
    w.text(frame.source[0] != '\0' ? frame.source : "Unknown");
    w.text("\n");
  }
  return w.used;
}

void report_failure(int failure_number, const channel_entry* channel) {
  platform::ConsoleHost& host = console_host();
  if (channel != nullptr && channel->system_error != 0) {
    static char platform_text[1100];
    static char box[1200];
    std::uint32_t code = channel->system_error;
    std::size_t n = file_system().error_text(code, platform_text, 1025);
    if (n > 0) {
      std::snprintf(box, sizeof box, "valtor: %s", platform_text);
    } else {
      std::snprintf(box, sizeof box, "valtor: FormatMessage failed for sysmem message number %u",
                    static_cast<unsigned>(code));
    }
    host.error_box(kBoxCaption, box);
    // Cleared once shown, so the failure note called below no longer sees the platform code.
    const_cast<channel_entry*>(channel)->system_error = 0;
  }
  static platform::Frame frames[kMostFrames];
  int count = host.traceback(frames, kMostFrames);
  static char report[256 + kMostFrames * 128 + 512];
  format_report(failure_number, channel, frames, count, report, sizeof report);
  host.error_box(kBoxCaption, report);
  if (g_failure_note != nullptr) g_failure_note(failure_number, channel);
  end_run(1);
}

void set_failure_note(FailureNote note) { g_failure_note = note; }

void end_run(int exit_code) {
  platform::ConsoleHost& host = console_host();
  // Files are closed first because nothing after the exit question is expected to run.
  release_all_channels();
  host.show_status(platform::HostText::kFinished);
  static char question[256];
  std::snprintf(question, sizeof question, "%s%d\n%s",
                host.text(platform::HostText::kExitQuestionBefore), exit_code,
                host.text(platform::HostText::kExitQuestionAfter));
  host.exit_question(host.program_name(), question, exit_code);
  std::abort();  // the host ends the process; it never returns here
}

}  // namespace textio
