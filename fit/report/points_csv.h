// Every data point of a file with the fitted curve there: what the SAS program's
// `output out=b p=yhat r=yresid` asks of SAS, with the curve's confidence band.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "fit/block.h"
#include "fit/fit_result.h"

namespace fit {

// One row per point of every block, blocks and points in the file's order, under the header
//   lead,block,x,y,yhat,yhat_lo95,yhat_hi95,residual
// yhat = a (1 - exp(-b1 x)), its 95 % band and residual = y - yhat as curve_at and residual_at
// give them (fitted_curve.h). A block without a fit has empty yhat, band and residual; an exact
// fit (no error estimate) an empty band. Numbers in the shortest form that reads back as the
// same double, lines ending in CR LF. `fits[i]` belongs to `blocks[i]`. nullopt only when memory
// ran out.
std::optional<std::string> format_points_csv(std::span<const Block> blocks,
                                             std::span<const FitResult> fits) noexcept;

}  // namespace fit
