// The terminal host (platform/posix/terminal_host.h), not interactive, on what the dialogue hands
// it: records, typed lines, line ends, message boxes and the status word, in a character set from
// the input.
//
// Input: byte 0 chooses the character set and the language; bytes 1 and 2 are the length L of the
// typed input (little-endian), the next L bytes that input; then operations, each an operation
// byte and what it needs: a record (a length byte and its bytes), a typed line taken, a line end,
// a message box (caption and text, each a length byte and its bytes, cut at a zero byte), the
// status word.
//
// Checks: every record and line end is taken whole; each typed line comes as the input's line
// (without its CR LF or LF) and 38 once they have all come. Under a character set whose bytes are
// code page 932's, ASCII, or one the system cannot convert, every byte passes unchanged, the typed
// lines too. Under UTF-8, the output is exactly each code page 932 character in UTF-8 as the text
// conversion (platform/text_encoding.h) gives it, and one '?' for each byte or double-byte
// character that has none, the characters after it all there; a typed line has a character for
// each UTF-8 character or stray byte of the input, ASCII as typed, '?' for a stray byte (a
// character that code page 932 lacks: one '?', or one for each of its bytes). Standard output
// holds exactly the records, the echo of each typed line and the line ends, in order; standard
// error the boxes and the status words. Under EUC-JP nothing is lost: every record is taken whole.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/characters.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/posix/terminal_host.h"
#include "tests/support/file_holding.h"

namespace {

constexpr char kFuzzTarget[] = "terminal host fuzzer";

enum class Shown { kBytes, kUtf8, kUnchecked };

struct Codeset {
  const char* name;
  Shown shown;
};
constexpr Codeset kCodesets[] = {
    {"UTF-8", Shown::kUtf8},  {"EUC-JP", Shown::kUnchecked},      {"SHIFT_JIS", Shown::kBytes},
    {"CP932", Shown::kBytes}, {"ANSI_X3.4-1968", Shown::kBytes},  {"", Shown::kBytes},
    {nullptr, Shown::kBytes}, {"NO-SUCH-CODESET", Shown::kBytes},
};
constexpr std::size_t kCodesetCount = sizeof kCodesets / sizeof kCodesets[0];

std::string contents(int fd) {
  std::string all;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    all.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return all;
}

// Code page 932 bytes as the host must show them in UTF-8.
std::string utf8_shown(std::string_view cp932) {
  std::string shown;
  for (std::string_view character : fuzz_support::cp932_characters(cp932)) {
    shown += fuzz_support::utf8_of_character(character).value_or("?");
  }
  return shown;
}

// The lines of the typed input as the host cuts them.
std::vector<std::string> typed_lines(const std::string& typed) {
  std::vector<std::string> lines;
  for (std::size_t begin = 0; begin < typed.size();) {
    std::size_t end = typed.find('\n', begin);
    const bool ended = end != std::string::npos;
    if (!ended) end = typed.size();
    std::string line = typed.substr(begin, end - begin);
    if (ended && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    begin = end + 1;
  }
  return lines;
}

// A typed line as the host delivers it under UTF-8: for each piece of the input, in order, one
// code page 932 character: ASCII as it was, '?' for a byte that starts no character, the
// character or '?' for any other. (A character that code page 932 lacks comes as one '?' for each
// of its bytes today; both forms are taken.)
void check_utf8_line(const std::string& typed, const std::string& line) {
  const std::vector<fuzz_support::Utf8Piece> pieces = fuzz_support::utf8_pieces(typed);
  const std::vector<std::string_view> characters = fuzz_support::cp932_characters(line);
  auto replaced = [&characters](std::size_t from, std::size_t count) {
    if (from + count > characters.size()) return false;
    for (std::size_t i = from; i < from + count; ++i) {
      if (characters[i] != "?") return false;
    }
    return true;
  };
  // The characters of the line each piece may end at.
  std::vector<bool> reached(characters.size() + 1, false);
  reached[0] = true;
  for (const fuzz_support::Utf8Piece& piece : pieces) {
    std::vector<bool> next(characters.size() + 1, false);
    for (std::size_t at = 0; at < characters.size(); ++at) {
      if (!reached[at]) continue;
      if (!piece.character || static_cast<std::uint8_t>(piece.bytes[0]) < 0x80) {
        if (characters[at] == (piece.character ? piece.bytes : "?")) next[at + 1] = true;
        continue;
      }
      next[at + 1] = true;  // the character, or one '?'
      if (replaced(at, piece.bytes.size())) next[at + piece.bytes.size()] = true;
    }
    reached = next;
  }
  FUZZ_CHECK(reached[characters.size()], characters.size());
}

std::string text_from(fuzz_support::FuzzInput& input) { return input.bytes(input.byte()); }

std::string c_text(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::FuzzInput input(data, size);
  const std::uint8_t choice = input.byte();
  const Codeset& codeset = kCodesets[choice % kCodesetCount];
  const bool japanese = (choice & 0x80) != 0;
  const std::size_t typed_length = input.byte() | static_cast<std::size_t>(input.byte()) << 8;
  const std::string typed = input.bytes(typed_length);
  const std::vector<std::string> lines = typed_lines(typed);

  auto shown = [&codeset](std::string_view bytes) {
    return codeset.shown == Shown::kUtf8 ? utf8_shown(bytes) : std::string(bytes);
  };
  const int in = testing_support::file_holding(typed);
  const int out = testing_support::file_holding("");
  const int err = testing_support::file_holding("");
  FUZZ_CHECK(in >= 0 && out >= 0 && err >= 0, 0);
  std::string expected_out, expected_err;
  {
    platform::TerminalHost host("ari", in, out, err, /*interactive=*/false,
                                japanese ? "ja_JP" : "C", codeset.name);
    std::size_t lines_taken = 0;
    while (!input.empty()) {
      switch (input.byte() % 5) {
        case 0: {
          const std::string record = text_from(input);
          FUZZ_CHECK(host.write_record(record.data(), record.size()) == record.size(), 0);
          expected_out += shown(record);
          break;
        }
        case 1: {
          std::string line = "unchanged";
          const std::uint32_t code = host.read_line(line);
          if (lines_taken == lines.size()) {
            FUZZ_CHECK(code == platform::error::kHandleEof && line == "unchanged", code);
            break;
          }
          FUZZ_CHECK(code == 0, code);
          const std::string& typed_line = lines[lines_taken++];
          if (codeset.shown == Shown::kBytes) FUZZ_CHECK(line == typed_line, lines_taken);
          if (codeset.shown == Shown::kUtf8) check_utf8_line(typed_line, line);
          expected_out += shown(line);
          break;
        }
        case 2:
          FUZZ_CHECK(host.write_line_end("\r\n", 2) == 2, 0);
          expected_out += "\r\n";
          break;
        case 3: {
          const std::string caption = c_text(text_from(input));
          const std::string text = c_text(text_from(input));
          host.error_box(caption.c_str(), text.c_str());
          expected_err += shown(caption) + "\n" + shown(text);
          if (text.empty() || text.back() != '\n') expected_err += "\n";
          break;
        }
        default: {
          const auto word = static_cast<platform::HostText>(input.byte() % 3);
          host.show_status(word);
          expected_err += shown(host.text(word)) + "\n";
          break;
        }
      }
    }
  }
  ::close(in);
  const std::string out_text = contents(out);
  const std::string err_text = contents(err);
  if (codeset.shown != Shown::kUnchecked) {
    FUZZ_CHECK(out_text == expected_out, out_text.size());
    FUZZ_CHECK(err_text == expected_err, err_text.size());
  }
  return 0;
}
