// The estimates of one or more files in one long table: a row per file, lead and figure, the
// shape that mixed models (leads nested in hearts) and data frames read directly.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fit/block.h"
#include "fit/fit_result.h"

namespace fit {

// The fits of one input file, named as the command line gave it.
struct FileFits {
  std::string_view name;
  std::span<const Block> blocks;
  std::span<const FitResult> fits;  // fits[i] belongs to blocks[i]
};

// Under the header
//   file,lead,block,figure,estimate,se,lo95,hi95,status
// four rows per block, files and blocks in their order, the figures in the order
//   a          a, se_a, a_lo95, a_hi95
//   b1         b1, se_b1, b1_lo95, b1_hi95
//   max_slope  max_slope, se_max_slope, max_slope_lo95, max_slope_hi95 (the Wald limits)
//   b1_profile b1, an empty se, b1_profile_lo95, b1_profile_hi95
// each field the same number as the CSV's column of that name (an unbounded side of the profile
// interval, like every result the block does not have, an empty field), and the block's status.
// Lines end in CR LF. nullopt only when memory ran out.
std::optional<std::string> format_long_csv(std::span<const FileFits> files) noexcept;

}  // namespace fit
