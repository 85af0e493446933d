// Double-double arithmetic: a number as the unevaluated sum hi + lo of two doubles, |lo| at most
// half an ulp of hi, about 106 bits. Built only on error-free transformations of IEEE double
// addition and multiplication (TwoSum, and TwoProduct by Veltkamp/Dekker splitting, no fused
// multiply-add), so that every platform computes the same bits. The code that includes this must
// be compiled without contraction of a*b+c into a fused multiply-add (-ffp-contract=off).
#pragma once

#include <cmath>

namespace fit {

struct DoubleDouble {
  double hi = 0;
  double lo = 0;
  DoubleDouble() = default;
  DoubleDouble(double v) : hi(v) {}  // NOLINT: a double is a double-double, exactly
  DoubleDouble(double h, double l) : hi(h), lo(l) {}
  explicit operator double() const { return hi + lo; }
};

// s + e = a + b exactly, s = fl(a + b) (Knuth's TwoSum; any order of magnitudes).
inline DoubleDouble two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  const double e = (a - (s - bb)) + (b - bb);
  return {s, e};
}

// The same where |a| >= |b| or a == 0 (Dekker's FastTwoSum).
inline DoubleDouble fast_two_sum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// p + e = a * b exactly, p = fl(a * b), where the split cannot overflow (|a|, |b| below 2^996;
// beyond, e is 0) and the error cannot underflow (|a * b| above 2^-969). Veltkamp splits each factor into two
// halves of 26 bits whose products are exact; Dekker's sum collects the error.
inline DoubleDouble two_product(double a, double b) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  const double p = a * b;
  const double ca = kSplitter * a;
  const double a_hi = ca - (ca - a);
  const double a_lo = a - a_hi;
  const double cb = kSplitter * b;
  const double b_hi = cb - (cb - b);
  const double b_lo = b - b_hi;
  const double e = ((a_hi * b_hi - p) + a_hi * b_lo + a_lo * b_hi) + a_lo * b_lo;
  // Beyond the split's range the product keeps its double rounding alone.
  if (!std::isfinite(e)) return {p, 0};
  return {p, e};
}

inline DoubleDouble operator+(const DoubleDouble& a, const DoubleDouble& b) {
  DoubleDouble s = two_sum(a.hi, b.hi);
  DoubleDouble t = two_sum(a.lo, b.lo);
  s = fast_two_sum(s.hi, s.lo + t.hi);
  return fast_two_sum(s.hi, s.lo + t.lo);
}

inline DoubleDouble operator-(const DoubleDouble& a) { return {-a.hi, -a.lo}; }
inline DoubleDouble operator-(const DoubleDouble& a, const DoubleDouble& b) { return a + (-b); }

inline DoubleDouble operator*(const DoubleDouble& a, const DoubleDouble& b) {
  DoubleDouble p = two_product(a.hi, b.hi);
  return fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline DoubleDouble operator/(const DoubleDouble& a, const DoubleDouble& b) {
  const double q1 = a.hi / b.hi;
  const DoubleDouble r = a - b * DoubleDouble(q1);
  const double q2 = r.hi / b.hi;
  const DoubleDouble r2 = r - b * DoubleDouble(q2);
  const double q3 = r2.hi / b.hi;
  const DoubleDouble q = fast_two_sum(q1, q2);
  return q + DoubleDouble(q3);
}

inline DoubleDouble& operator+=(DoubleDouble& a, const DoubleDouble& b) { return a = a + b; }
inline DoubleDouble& operator-=(DoubleDouble& a, const DoubleDouble& b) { return a = a - b; }
inline DoubleDouble& operator*=(DoubleDouble& a, const DoubleDouble& b) { return a = a * b; }
inline DoubleDouble& operator/=(DoubleDouble& a, const DoubleDouble& b) { return a = a / b; }

inline bool operator<(const DoubleDouble& a, const DoubleDouble& b) {
  return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo);
}
inline bool operator>(const DoubleDouble& a, const DoubleDouble& b) { return b < a; }
inline bool operator<=(const DoubleDouble& a, const DoubleDouble& b) { return !(b < a); }
inline bool operator>=(const DoubleDouble& a, const DoubleDouble& b) { return !(a < b); }
inline bool operator==(const DoubleDouble& a, const DoubleDouble& b) {
  return a.hi == b.hi && a.lo == b.lo;
}

inline bool isfinite(const DoubleDouble& a) { return std::isfinite(a.hi) && std::isfinite(a.lo); }
inline DoubleDouble fabs(const DoubleDouble& a) { return a.hi < 0 ? -a : a; }
inline DoubleDouble max(const DoubleDouble& a, const DoubleDouble& b) { return a < b ? b : a; }

// The square root, from the correctly rounded one of hi and one Newton step.
inline DoubleDouble sqrt(const DoubleDouble& a) {
  if (!(a.hi > 0)) return a.hi == 0 ? DoubleDouble(0) : DoubleDouble(std::sqrt(a.hi));
  if (!std::isfinite(a.hi)) return a;
  const double s = std::sqrt(a.hi);
  const DoubleDouble r = a - two_product(s, s);
  return fast_two_sum(s, r.hi / (2 * s));
}

}  // namespace fit
