// The upper tail of Snedecor's F distribution, for the test that one curve fits two series.
#pragma once

namespace fit {

// P(F > f) for F with `df_num` and `df_den` > 0 degrees of freedom: I_x(df_den/2, df_num/2) at
// x = df_den / (df_den + df_num f). For an even df_num up to kMostSeriesDf the finite series
// I_x(a, b) = x^a sum over k < b of (a)_k / k! (1 - x)^k (b = df_num/2 whole; for the F test of
// two series, df_num = 2, it is x^a, (1 + 2f/df_den)^(-df_den/2)), its relative error a few units
// in the last place times |ln P| at most; otherwise the regularized incomplete beta function of
// student_t.h. 1 for f <= 0, 0 for f = +infinity; NaN for NaN or degrees of freedom that are not
// above 0.
double f_upper_tail(double f, double df_num, double df_den) noexcept;

inline constexpr double kMostSeriesDf = 64;

}  // namespace fit
