// One self-contained SVG page: a panel per block with its data, fitted curve and the curve's 95 %
// band, and 8 x 8 maps of the maximum slope a*b1, of a, of b1 and of the width of the slope's 95 %
// limits over the leads, with the summary over the array (array_summary.h).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fit/block.h"
#include "fit/fitter.h"

namespace fit {

// `fits[i]` belongs to `blocks[i]`; `caption` (the input's name, UTF-8) heads the page, and
// `partial_mark`, when not empty, follows the count of fitted blocks in the title. The page is
// as wide as the window that shows it. Panels are laid out for blocks 1..60 in order, six to a
// row; a block missing from the file gets an empty panel. A panel of more than
// kPointsDrawnInFull points draws one point for each small square of the plot that points fall
// in, fewer than kPointsDrawnInFull, and says how many it drew. Each panel is a
// <g class="panel">: the curve's band (curve_at) one <path class="band"> where the fit has an
// error estimate, its points one <path class="points"> of dots ("M x y h0", to a whole unit)
// after it, its curve a <polyline class="curve"> after them; under the plot the block's a, b1
// and maximum slope, or "no fit" and why. The cells of the slope's map are <rect class="cell">
// with the ids "lead-N", those of the maps of a, b1 and the slope's width <rect class="map-cell">
// with the ids "a-lead-N", "b1-lead-N", "width-lead-N"; the summary is <g id="summary">. Every
// coordinate written is a finite number. nullopt only when memory ran out.
std::optional<std::string> render_svg(std::span<const Block> blocks,
                                      std::span<const FitResult> fits, std::string_view caption,
                                      std::string_view partial_mark = {}) noexcept;

inline constexpr std::size_t kPointsDrawnInFull = 1000;

}  // namespace fit
