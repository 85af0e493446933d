// Locale-independent number formatting: the same value always gives the same characters.
#pragma once

#include <string>

namespace fit {

// Up to `significant` significant digits, fixed or exponent form, whichever is shorter
// (printf's %g without its locale).
std::string format_general(double value, int significant);

// The shortest text that reads back as the same double.
std::string format_shortest(double value);

// Exactly `decimals` digits after the point.
std::string format_fixed(double value, int decimals);

std::string format_integer(long long value);

}  // namespace fit
