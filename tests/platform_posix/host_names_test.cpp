// The names a console host shows, on both platforms' separators: file names of paths (a code page
// 932 character whose second byte is '\' stays whole), program names and routine names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/host_names.h"

namespace {

constexpr const char* kPosix = "/";
constexpr const char* kWindows = "\\/:";

TEST(HostNames, BaseNameAfterTheLastSeparator) {
  struct Case {
    const char* path;
    const char* separators;
    const char* name;
  };
  const Case cases[] = {
      {"/usr/lib/libc.so.6", kPosix, "libc.so.6"},
      {"ari", kPosix, "ari"},
      {"folder/", kPosix, ""},
      {"a\\b", kPosix, "a\\b"},  // a backslash is a plain byte here
      {"a\x81/b", kPosix, "b"},  // a lead byte before '/' stands alone
      {"C:\\ari\\ari.exe", kWindows, "ari.exe"},
      {"C:ari.exe", kWindows, "ari.exe"},
      {"C:/ari/ari.exe", kWindows, "ari.exe"},
      // 表 is 0x95 0x5C: its second byte is no separator.
      {"C:\\data\\\x95\\.exe", kWindows, "\x95\\.exe"},
      {"C:\\\x95\\", kWindows, "\x95\\"},
      {"C:\\a\x81:b", kWindows, "b"},  // ':' cannot follow a lead byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(platform::base_name(c.path, c.separators)), c.name) << c.path;
  }
}

TEST(HostNames, ProgramNameIsTheFileNameWithoutExtensionCutToFit) {
  struct Case {
    const char* path;
    const char* separators;
    std::size_t capacity;
    const char* name;
  };
  const Case cases[] = {
      {"/usr/local/bin/ari", kPosix, 64, "ari"},
      {"C:\\ari\\ari.exe", kWindows, 64, "ari"},
      {"build/ari.tar.gz", kPosix, 64, "ari.tar"},
      {"/home/user/.ari", kPosix, 64, ".ari"},  // the only dot starts the name: no extension
      {"/opt/a_rather_long_program_name.exe", kPosix, 8, "a_rathe"},
      {"", kPosix, 64, ""},
  };
  for (const Case& c : cases) {
    char out[64];
    std::memset(out, 'x', sizeof out);
    platform::program_name_of(c.path, c.separators, out, c.capacity);
    EXPECT_EQ(std::string(out), c.name) << c.path;
  }
}

TEST(HostNames, RoutineNameWithoutNamespaceAndParameters) {
  struct Case {
    const char* symbol;
    std::size_t capacity;
    const char* routine;
  };
  const Case cases[] = {
      {"main", 128, "main"},
      {"ari::ARI()", 128, "ARI"},
      {"textio::report_failure(int, textio::channel_entry const*)", 128, "report_failure"},
      {"a::b::c::deep(std::vector<int, std::allocator<int> > const&)", 128, "deep"},
      {"textio::read_value_item(textio::Item const&, bool)", 5, "read"},
  };
  for (const Case& c : cases) {
    char out[128];
    platform::trim_routine_name(c.symbol, out, c.capacity);
    EXPECT_EQ(std::string(out), c.routine) << c.symbol;
  }
}

}  // namespace
