// Code page 932 to UTF-8 through UTF-16 with the Windows conversion functions.
#include "platform/text_encoding.h"

#include <windows.h>

#include <climits>
#include <new>
#include <string>

namespace platform {

namespace {

constexpr UINT kCodePage932 = 932;

// Each conversion runs twice, to measure and then to fill. The bytes 82 A0 become the one unit
// U+3042, then the three bytes E3 81 82.
bool convert_all(std::string_view cp932, std::string& utf8) {
  if (cp932.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const int in_size = static_cast<int>(cp932.size());
  // MB_ERR_INVALID_CHARS: a sequence that is no character fails the call instead of becoming a
  // default character.
  int wide_size = MultiByteToWideChar(kCodePage932, MB_ERR_INVALID_CHARS, cp932.data(), in_size,
                                      nullptr, 0);
  if (wide_size <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  // A count that differs from the measured one is a failure, so a partly filled buffer is never
  // passed on.
  if (MultiByteToWideChar(kCodePage932, MB_ERR_INVALID_CHARS, cp932.data(), in_size, wide.data(),
                          wide_size) != wide_size) {
    return false;
  }
  int out_size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), wide_size, nullptr,
                                     0, nullptr, nullptr);
  if (out_size <= 0) return false;
  utf8.assign(static_cast<std::size_t>(out_size), '\0');
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), wide_size, utf8.data(),
                             out_size, nullptr, nullptr) == out_size;
}

}  // namespace

// True with an empty result for empty input. `cp932` must not view `utf8`'s own bytes, which are
// cleared before they would be read.
bool cp932_to_utf8(std::string_view cp932, std::string& utf8) noexcept {
  utf8.clear();
  if (cp932.empty()) return true;
  bool ok = false;
  try {
    ok = convert_all(cp932, utf8);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  // convert_all() may already have sized the output when its last step fails.
  if (!ok) utf8.clear();
  return ok;
}

}  // namespace platform
