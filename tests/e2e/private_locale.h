// Locales made for a test with localedef in a folder of its own, so that what the program sees
// depends neither on the locales the machine has installed nor on the system's aliases (which map
// a bare ja_JP to ja_JP.eucJP wherever that is installed): the program is given LOCPATH, which
// the C library searches before its own locales, and the locale's full name.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

struct LocaleSource {
  const char* source;   // the locale definition, as localedef -i takes it
  const char* charmap;  // the character map, as localedef -f takes it
  const char* name;     // the name the program is given
  const char* options;  // further options of localedef
};

inline constexpr LocaleSource kUtf8Locale = {"en_US", "UTF-8", "en_US.UTF-8", ""};
inline constexpr LocaleSource kEucJpLocale = {"ja_JP", "EUC-JP", "ja_JP.eucJP", ""};
// Shift-JIS puts the yen sign where ASCII has the backslash: localedef says so and would fail.
inline constexpr LocaleSource kShiftJisLocale = {"ja_JP", "SHIFT_JIS", "ja_JP.SJIS",
                                                 "--no-warnings=ascii"};

// Makes `locale` in `folder` (made when missing) and returns true. When localedef cannot make it,
// the test is marked skipped (failed when the environment variable CI is set) and false comes
// back: the caller returns.
inline bool make_private_locale(const std::string& folder, const LocaleSource& locale) {
  std::filesystem::create_directories(folder);
  const std::string make = std::string("localedef ") + locale.options + " -i " + locale.source +
                           " -f " + locale.charmap + " '" + folder + "/" + locale.name +
                           "' >/dev/null 2>&1";
  if (std::system(make.c_str()) == 0) return true;
  const std::string why = std::string("localedef could not make ") + locale.name +
                          " (needs the locale sources: package locales)";
  if (std::getenv("CI") != nullptr) {
    ADD_FAILURE() << why;
  } else {
    [&] { GTEST_SKIP() << why; }();
  }
  return false;
}

// The environment of a run in `locale`, made in `folder`: LOCPATH, and the locale in `variable`.
inline std::vector<std::string> private_locale_environment(const std::string& folder,
                                                           const LocaleSource& locale,
                                                           const std::string& variable = "LC_ALL") {
  return {"LOCPATH=" + folder, variable + "=" + locale.name};
}

}  // namespace e2e
