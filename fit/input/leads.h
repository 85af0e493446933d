// Block numbers of the SAS program file and the electrode leads they belong to.
//
// The 8 x 8 electrode grid has 64 leads; leads 25, 32, 39 and 46 carry no signal and have no
// block, so the 60 blocks number the remaining leads through in increasing order.
#pragma once

namespace fit {

inline constexpr int kBlockCount = 60;
inline constexpr int kLeadCount = 64;
inline constexpr int kMapSide = 8;

constexpr bool is_excluded_lead(int lead) noexcept {
  return lead == 25 || lead == 32 || lead == 39 || lead == 46;
}

// The lead of block 1..60; 0 for a number outside that range.
constexpr int lead_of_block(int block) noexcept {
  if (block < 1 || block > kBlockCount) return 0;
  if (block <= 24) return block;
  if (block <= 30) return block + 1;
  if (block <= 36) return block + 2;
  if (block <= 42) return block + 3;
  return block + 4;
}

// The block of lead 1..64; 0 for an excluded lead or a number outside that range.
constexpr int block_of_lead(int lead) noexcept {
  if (lead < 1 || lead > kLeadCount || is_excluded_lead(lead)) return 0;
  return lead - (lead > 25 ? 1 : 0) - (lead > 32 ? 1 : 0) - (lead > 39 ? 1 : 0) -
         (lead > 46 ? 1 : 0);
}

}  // namespace fit
