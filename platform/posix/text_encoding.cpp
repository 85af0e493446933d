// Code page 932 to UTF-8 with iconv.
#include "platform/text_encoding.h"

#include <new>

#include "platform/posix/converter.h"

namespace platform {

bool cp932_to_utf8(std::string_view cp932, std::string& utf8) noexcept {
  utf8.clear();
  // A converter of its own for every call: nothing lasts from one call to the next.
  Converter converter("UTF-8", "CP932");
  bool ok = false;
  try {
    ok = converter.convert_whole(cp932, utf8);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) utf8.clear();
  return ok;
}

}  // namespace platform
