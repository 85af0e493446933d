#include "platform/posix/converter.h"

#include <errno.h>

#include <cstring>

#include "platform/double_byte.h"
#include "platform/posix/locale_codesets.h"

namespace platform {

namespace {

constexpr std::size_t kChunk = 4096;
constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

// Where the next Unicode tag character (U+E0000 to U+E007F, F3 A0 80 80 to F3 A0 81 BF in UTF-8)
// starts in [at, end), or `end`. iconv passes over such a character without a trace where the
// target set lacks it, so that a typed name would lose a character unseen; these are cut out
// before iconv sees them and passed over as the characters the target lacks that they are. F3 is
// never a continuation byte, so a match is where a sequence starts.
const char* next_tag_character(const char* at, const char* end) {
  for (; end - at >= 4; ++at) {
    const void* found = std::memchr(at, '\xF3', static_cast<std::size_t>(end - at - 3));
    if (found == nullptr) break;
    at = static_cast<const char*>(found);
    const auto byte = [at](int i) { return static_cast<unsigned char>(at[i]); };
    if (byte(1) == 0xA0 && (byte(2) == 0x80 || byte(2) == 0x81) && byte(3) >= 0x80 &&
        byte(3) <= 0xBF) {
      return at;
    }
  }
  return end;
}

constexpr std::size_t kTagCharacterLength = 4;

// Converts `in_text` into `out` a chunk at a time. Where a byte sequence cannot be converted,
// `passed(in, in_left, length)` goes on after it and returns true, or returns false to give up;
// `length` is the sequence's length where it is known (a tag character), 0 where iconv stopped
// at it.
template <typename PassOver>
bool convert_chunks(iconv_t converter, Source source, std::string_view in_text, std::string& out,
                    PassOver passed) {
  out.clear();
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(in_text.data());
  const char* const end = in_text.data() + in_text.size();
  char chunk[kChunk];
  while (in < end) {
    const char* const stop = source == Source::kUtf8 ? next_tag_character(in, end) : end;
    while (in < stop) {
      std::size_t in_left = static_cast<std::size_t>(stop - in);
      char* put = chunk;
      std::size_t room = sizeof chunk;
      const std::size_t result = iconv(converter, &in, &in_left, &put, &room);
      out.append(chunk, static_cast<std::size_t>(put - chunk));
      // E2BIG: the chunk is full, go on; EILSEQ or EINVAL: a sequence that is no character.
      if (result == kFailed && errno != E2BIG) {
        std::size_t left = static_cast<std::size_t>(end - in);
        if (!passed(in, left, 0)) return false;
      }
    }
    if (in < end) {
      std::size_t left = static_cast<std::size_t>(end - in);
      if (!passed(in, left, kTagCharacterLength)) return false;
    }
  }
  return true;
}

}  // namespace

Converter::Converter(const char* to, const char* from)
    : converter_(iconv_open(to, from)), source_(names_utf8(from) ? Source::kUtf8 : Source::kOther) {}

Converter::~Converter() {
  if (valid()) iconv_close(converter_);
}

bool Converter::convert_whole(std::string_view in_text, std::string& out) {
  out.clear();
  if (!valid()) return false;
  if (!convert_chunks(converter_, source_, in_text, out,
                      [](char*&, std::size_t&, std::size_t) { return false; })) {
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
  convert_chunks(converter_, source_, in_text, out,
                 [&](char*& in, std::size_t& in_left, std::size_t length) {
    // Passed over whole, a code page 932 character's second byte is not taken for a character
    // of its own; from any other set one byte goes, and the next is converted afresh.
    out.push_back('?');
    const bool whole_character = passed_over == PassedOver::kCodePage932Character && in_left >= 2 &&
                                 starts_double_byte(in);
    const std::size_t skipped = length != 0 ? length : whole_character ? 2 : 1;
    in += skipped;
    in_left -= skipped;
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    return true;
  });
}

}  // namespace platform
