#include "platform/posix/converter.h"

#include <errno.h>

#include "platform/double_byte.h"

namespace platform {

namespace {

constexpr std::size_t kChunk = 4096;
constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

}  // namespace

Converter::Converter(const char* to, const char* from) : converter_(iconv_open(to, from)) {}

Converter::~Converter() {
  if (valid()) iconv_close(converter_);
}

bool Converter::convert_whole(std::string_view in_text, std::string& out) {
  out.clear();
  if (!valid()) return false;
  iconv(converter_, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(in_text.data());
  std::size_t in_left = in_text.size();
  char chunk[kChunk];
  while (in_left > 0) {
    char* put = chunk;
    std::size_t room = sizeof chunk;
    const std::size_t result = iconv(converter_, &in, &in_left, &put, &room);
    out.append(chunk, static_cast<std::size_t>(put - chunk));
    // E2BIG: the chunk is full, go on; EILSEQ or EINVAL: a sequence that is no character.
    if (result == kFailed && errno != E2BIG) return false;
  }
  char* put = chunk;
  std::size_t room = sizeof chunk;
  if (iconv(converter_, nullptr, nullptr, &put, &room) == kFailed) return false;
  out.append(chunk, static_cast<std::size_t>(put - chunk));
  return true;
}

void Converter::convert_shown(std::string_view in_text, std::string& out,
                              PassedOver passed_over) {
  out.clear();
  if (!valid()) return;
  iconv(converter_, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(in_text.data());
  std::size_t in_left = in_text.size();
  char chunk[kChunk];
  while (in_left > 0) {
    char* put = chunk;
    std::size_t room = sizeof chunk;
    const std::size_t result = iconv(converter_, &in, &in_left, &put, &room);
    out.append(chunk, static_cast<std::size_t>(put - chunk));
    if (result == kFailed && errno != E2BIG) {
      // Passed over whole, a code page 932 character's second byte is not taken for a character
      // of its own; from any other set one byte goes, and the next is converted afresh.
      out.push_back('?');
      const bool whole_character = passed_over == PassedOver::kCodePage932Character &&
                                   in_left >= 2 && starts_double_byte(in);
      const std::size_t skipped = whole_character ? 2 : 1;
      in += skipped;
      in_left -= skipped;
      iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    }
  }
}

}  // namespace platform
