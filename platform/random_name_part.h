// The random part of a temporary file's name, alike on every platform: eight characters of 0-9
// and a-z, the next of a splitmix64 sequence, so that each try after a name already taken takes
// a different one.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

inline constexpr int kRandomNameCharacters = 8;

inline std::array<char, kRandomNameCharacters> random_name_part(std::uint64_t& state) {
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t bits = state;
  bits = (bits ^ (bits >> 30)) * 0xbf58476d1ce4e5b9ULL;
  bits = (bits ^ (bits >> 27)) * 0x94d049bb133111ebULL;
  bits ^= bits >> 31;
  constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  constexpr std::uint64_t kBase = sizeof kDigits - 1;
  std::array<char, kRandomNameCharacters> part{};
  for (char& c : part) {
    c = kDigits[bits % kBase];
    bits /= kBase;
  }
  return part;
}

}  // namespace platform
