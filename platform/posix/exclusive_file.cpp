/*
 * Builds dot-prefixed candidate names around a random part and creates the first that is free.
 * Each try advances one local copy of the seed, so the sequence of names is repeatable.
 */
#include "platform/posix/exclusive_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

#include "platform/random_name_part.h"

namespace platform {
namespace {

constexpr int kNameTries = 100;
constexpr char kSuffix[] = ".part";
// The target's name is cut to this length: "." NAME "." XXXXXXXX ".part" fits NAME_MAX.
constexpr std::size_t kNameRoom = NAME_MAX - 2 - kRandomNameCharacters - (sizeof kSuffix - 1);

void make_name(const char* base, std::uint64_t& state, char* name) {
  std::size_t length = std::strlen(base);
  // With NAME_MAX 255 and 8 random characters, 240 bytes of the base remain: 1 + 240 + 1 + 8 + 5 =
  // 255.
  if (length > kNameRoom) length = kNameRoom;
  char* at = name;
  *at++ = '.';
  std::memcpy(at, base, length);
  at += length;
  *at++ = '.';
  const auto part = random_name_part(state);
  std::memcpy(at, part.data(), part.size());
  at += part.size();
  // Copies the suffix's NUL too, which ends the name.
  std::memcpy(at, kSuffix, sizeof kSuffix);
}

}  // namespace

int create_exclusive_beside(int folder, const char* base, std::uint64_t seed, char* name) {
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    make_name(base, seed, name);
    int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                      0666);
    // Only a taken name is worth another try; other errors return at once with errno intact.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace platform
