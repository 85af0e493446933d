/*
 * Gives each fit status its text and tells which statuses come with estimates. The two functions
 * must agree: the statuses whose text starts with "ok" are the ones has_estimates accepts. The
 * other texts start with "no fit: ", a prefix that why_no_fit in the series comparison cuts off by
 * exact match, so its wording cannot change in one place alone.
 */
#include "fit/fit_result.h"

namespace fit {

const char* status_text(FitStatus status) noexcept {
  // There is no default label, so a compiler that warns of unhandled enumerators can point out a
  // status added without a text.
  switch (status) {
    case FitStatus::kOk:
      return "ok";
    case FitStatus::kOkCurvesUpward:
      return "ok: curves upward (b1 < 0)";
    case FitStatus::kOkExactFit:
      return "ok: exact fit (no error estimate)";
    case FitStatus::kOkExactFitCurvesUpward:
      return "ok: exact fit curving upward (b1 < 0; no error estimate)";
    case FitStatus::kOkSumOfSquaresBelowRange:
      return "ok: sum of squares below the range of numbers (not given)";
    case FitStatus::kTooFewPoints:
      return "no fit: fewer than 3 points";
    case FitStatus::kNonFiniteData:
      return "no fit: a value is not a finite number";
    case FitStatus::kAllXEqual:
      return "no fit: all x equal";
    case FitStatus::kOneXBesideZero:
      return "no fit: only one x value besides 0 (a and b1 not separable)";
    case FitStatus::kAllYZero:
      return "no fit: all y are 0 (b1 undetermined)";
    case FitStatus::kNoOptimumB1ToZero:
      return "no fit: no finite optimum (b1 -> 0; a straight line fits best)";
    case FitStatus::kNoOptimumB1ToInfinity:
      return "no fit: no finite optimum (b1 -> infinity)";
    case FitStatus::kNoOptimumB1ToMinusInfinity:
      return "no fit: no finite optimum (b1 -> -infinity)";
    case FitStatus::kSingular:
      return "no fit: singular Jacobian at the optimum";
    case FitStatus::kNotConverged:
      return "no fit: the iteration did not converge";
    case FitStatus::kOutOfRange:
      return "no fit: a result lies outside the range of numbers";
    case FitStatus::kOptimumNotProven:
      return "no fit: global optimum not proven (search budget spent)";
    case FitStatus::kOkProfileLimitsNotProven:
      return "ok: profile limits not proven (search budget spent)";
  }
  // Reached only for a value that is none of the enumerators.
  return "no fit";
}

bool has_estimates(FitStatus status) noexcept {
  // These are the statuses ok_status can return, and fit_exponential_rise fills the estimates only
  // together with one of them. A status added there must be added here too.
  return status == FitStatus::kOk || status == FitStatus::kOkCurvesUpward ||
         status == FitStatus::kOkExactFit || status == FitStatus::kOkExactFitCurvesUpward ||
         status == FitStatus::kOkSumOfSquaresBelowRange ||
         status == FitStatus::kOkProfileLimitsNotProven;
}

}  // namespace fit
