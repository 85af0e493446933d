// Code page 932 to UTF-8 with iconv.
#include "platform/text_encoding.h"

#include <errno.h>
#include <iconv.h>

#include <new>

namespace platform {

namespace {

constexpr std::size_t kChunk = 1024;
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Converts everything or fails; the converter is fresh for every call.
bool convert_all(iconv_t converter, std::string_view in_text, std::string& out) {
  char* in = const_cast<char*>(in_text.data());
  std::size_t in_left = in_text.size();
  char chunk[kChunk];
  while (in_left > 0) {
    char* put = chunk;
    std::size_t room = sizeof chunk;
    std::size_t result = iconv(converter, &in, &in_left, &put, &room);
    out.append(chunk, static_cast<std::size_t>(put - chunk));
    // E2BIG: the chunk is full, go on; EILSEQ or EINVAL: a sequence that is no character.
    if (result == static_cast<std::size_t>(-1) && errno != E2BIG) return false;
  }
  char* put = chunk;
  std::size_t room = sizeof chunk;
  if (iconv(converter, nullptr, nullptr, &put, &room) == static_cast<std::size_t>(-1)) {
    return false;
  }
  out.append(chunk, static_cast<std::size_t>(put - chunk));
  return true;
}

}  // namespace

bool cp932_to_utf8(std::string_view cp932, std::string& utf8) noexcept {
  utf8.clear();
  iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == kNoConverter) return false;
  bool ok = false;
  try {
    ok = convert_all(converter, cp932, utf8);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  iconv_close(converter);
  if (!ok) utf8.clear();
  return ok;
}

}  // namespace platform
