#include "platform/posix/exclusive_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

namespace platform {
namespace {

constexpr int kNameTries = 100;
constexpr int kRandomCharacters = 8;
constexpr char kSuffix[] = ".part";
// The target's name is cut to this length: "." NAME "." XXXXXXXX ".part" fits NAME_MAX.
constexpr std::size_t kNameRoom = NAME_MAX - 2 - kRandomCharacters - (sizeof kSuffix - 1);

std::uint64_t next_random(std::uint64_t& state) {
  // splitmix64: a different name on each try.
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

void make_name(const char* base, std::uint64_t& state, char* name) {
  constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  constexpr std::uint64_t kBase = sizeof kDigits - 1;
  std::size_t length = std::strlen(base);
  if (length > kNameRoom) length = kNameRoom;
  char* at = name;
  *at++ = '.';
  std::memcpy(at, base, length);
  at += length;
  *at++ = '.';
  std::uint64_t bits = next_random(state);
  for (int i = 0; i < kRandomCharacters; ++i) {
    *at++ = kDigits[bits % kBase];
    bits /= kBase;
  }
  std::memcpy(at, kSuffix, sizeof kSuffix);
}

}  // namespace

int create_exclusive_beside(int folder, const char* base, std::uint64_t seed, char* name) {
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    make_name(base, seed, name);
    int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                      0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace platform
