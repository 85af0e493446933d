// Adjusted p-values for many tests at once: Holm's step-down family-wise adjustment and the
// false discovery rate of Benjamini and Hochberg.
#pragma once

#include <span>
#include <vector>

namespace fit {

// Holm's adjusted p-values, in the order of `p`. With the m values sorted from the smallest,
// p(1) <= ... <= p(m) (equal values in the order given), the i-th takes
// max over j <= i of min(1, (m - j + 1) p(j)): never below an adjusted value before it, never
// above 1. Equal p-values get equal adjusted values.
std::vector<double> holm_adjusted(std::span<const double> p);

// The Benjamini-Hochberg q-values, in the order of `p`: with the values sorted as above, the
// i-th takes min over j >= i of min(1, m p(j) / j): never above a q-value after it, never above
// 1. Equal p-values get equal q-values.
std::vector<double> benjamini_hochberg_adjusted(std::span<const double> p);

}  // namespace fit
