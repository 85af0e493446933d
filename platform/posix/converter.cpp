#include "platform/posix/converter.h"

#include <errno.h>

#include "platform/double_byte.h"

namespace platform {

namespace {

constexpr std::size_t kChunk = 4096;
constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

// Converts `in_text` into `out` a chunk at a time. Where a byte sequence cannot be converted,
// `passed(in, in_left)` goes on after it and returns true, or returns false to give up.
template <typename PassOver>
bool convert_chunks(iconv_t converter, std::string_view in_text, std::string& out,
                    PassOver passed) {
  out.clear();
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(in_text.data());
  std::size_t in_left = in_text.size();
  char chunk[kChunk];
  while (in_left > 0) {
    char* put = chunk;
    std::size_t room = sizeof chunk;
    const std::size_t result = iconv(converter, &in, &in_left, &put, &room);
    out.append(chunk, static_cast<std::size_t>(put - chunk));
    // E2BIG: the chunk is full, go on; EILSEQ or EINVAL: a sequence that is no character.
    if (result == kFailed && errno != E2BIG && !passed(in, in_left)) return false;
  }
  return true;
}

}  // namespace

Converter::Converter(const char* to, const char* from) : converter_(iconv_open(to, from)) {}

Converter::~Converter() {
  if (valid()) iconv_close(converter_);
}

bool Converter::convert_whole(std::string_view in_text, std::string& out) {
  out.clear();
  if (!valid()) return false;
  if (!convert_chunks(converter_, in_text, out, [](char*&, std::size_t&) { return false; })) {
    return false;
  }
  char chunk[kChunk];
  char* put = chunk;
  std::size_t room = sizeof chunk;
  if (iconv(converter_, nullptr, nullptr, &put, &room) == kFailed) return false;
  out.append(chunk, static_cast<std::size_t>(put - chunk));
  return true;
}

void Converter::convert_shown(std::string_view in_text, std::string& out, PassedOver passed_over) {
  out.clear();
  if (!valid()) return;
  convert_chunks(converter_, in_text, out, [&](char*& in, std::size_t& in_left) {
    // Passed over whole, a code page 932 character's second byte is not taken for a character
    // of its own; from any other set one byte goes, and the next is converted afresh.
    out.push_back('?');
    const bool whole_character = passed_over == PassedOver::kCodePage932Character && in_left >= 2 &&
                                 starts_double_byte(in);
    const std::size_t skipped = whole_character ? 2 : 1;
    in += skipped;
    in_left -= skipped;
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    return true;
  });
}

}  // namespace platform
