// Which of the blocks numbered 1 to 60 (ari always writes all of them) a file holds.
#pragma once

#include <span>
#include <string>

#include "fit/block.h"

namespace fit {

// True when the blocks are numbered 1 to 60, each once.
bool holds_every_block(std::span<const Block> blocks) noexcept;

// The numbers present as runs: "blocks 1 to 25 of 60", "blocks 1 to 10, 12 to 60 of 60",
// "block 7 of 60", "no block of 60".
std::string blocks_found(std::span<const Block> blocks);

// Block numbers (1 to 60) as runs: "block 7", "blocks 1 to 10, 12"; empty when none is given.
std::string blocks_named(std::span<const int> numbers);

// The numbers absent, as runs: "26 to 60", "11, 40 to 41"; empty when none is.
std::string blocks_missing(std::span<const Block> blocks);

}  // namespace fit
