// One self-contained SVG page: a panel per block with its data and fitted curve, and an 8 x 8
// map of the maximum slope a*b1 over the leads.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fit/fitter.h"
#include "fit/sas_reader.h"

namespace fit {

// `fits[i]` belongs to `blocks[i]`; `caption` (the input's name) heads the page. Panels are
// laid out for blocks 1..60 in order, ten to a row; a block missing from the file gets an empty
// panel. Each panel is a <g class="panel">, each map cell a <rect class="cell">. nullopt only
// when memory ran out.
std::optional<std::string> render_svg(std::span<const Block> blocks,
                                      std::span<const FitResult> fits,
                                      std::string_view caption) noexcept;

}  // namespace fit
