#include "fit/numeric/interval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fit/numeric/double_double.h"

namespace {

using fit::DoubleDouble;
using fit::Interval;

constexpr double kInf = std::numeric_limits<double>::infinity();

// A real number n / d, d > 0, with n exact as an error-free transformation gives it (n.hi the
// double nearest n, n.lo the rest): what an operation on two ends of the operands is exactly.
struct Exact {
  DoubleDouble n;
  double d = 1;
};

// v <= n / d, decided exactly: v d is exact as a two-product, and two such sums compare as their
// leading parts do, or where those are equal as the rest does (rounding to nearest is monotone).
bool at_or_below(double v, const Exact& x) { return !(x.n < fit::two_product(v, x.d)); }
bool at_or_above(double v, const Exact& x) { return !(fit::two_product(v, x.d) < x.n); }
// The double nearest n / d (a quotient's n is a double: its division rounds to nearest).
double nearest(const Exact& x) { return x.d == 1 ? x.n.hi : x.n.hi / x.d; }
// x < y, decided exactly: as sums where both are (d = 1), else as n_x d_y < n_y d_x with each
// product exact.
bool less(const Exact& x, const Exact& y) {
  if (x.d == 1 && y.d == 1) return x.n < y.n;
  return fit::two_product(x.n.hi, y.d) < fit::two_product(y.n.hi, x.d);
}

enum class Op { kAdd, kSubtract, kMultiply, kScaled, kSquare, kDivide };

struct Case {
  const char* what;
  Op op;
  Interval a, b;  // for kScaled, the factor is a.lo and the interval b; kSquare takes a alone
};

Interval apply(const Case& c) {
  switch (c.op) {
    case Op::kAdd:
      return c.a + c.b;
    case Op::kSubtract:
      return c.a - c.b;
    case Op::kMultiply:
      return c.a * c.b;
    case Op::kScaled:
      return fit::scaled(c.a.lo, c.b);
    case Op::kSquare:
      return fit::square(c.a);
    case Op::kDivide:
      return fit::divide(c.a, c.b);
  }
  return {};
}

// What the operation takes exactly on the operands' ends: its extremes lie among them (and at 0
// for the square of an interval that holds 0).
std::vector<Exact> exact_values(const Case& c) {
  std::vector<Exact> out;
  const double a_ends[2] = {c.a.lo, c.a.hi}, b_ends[2] = {c.b.lo, c.b.hi};
  for (double x : a_ends) {
    for (double y : b_ends) {
      switch (c.op) {
        case Op::kAdd:
          out.push_back({fit::two_sum(x, y)});
          break;
        case Op::kSubtract:
          out.push_back({fit::two_sum(x, -y)});
          break;
        case Op::kMultiply:
          out.push_back({fit::two_product(x, y)});
          break;
        case Op::kScaled:
          out.push_back({fit::two_product(c.a.lo, y)});
          break;
        case Op::kSquare:
          out.push_back({fit::two_product(x, x)});
          break;
        case Op::kDivide:
          out.push_back({DoubleDouble(x), y});
          break;
      }
    }
  }
  if (c.op == Op::kSquare && c.a.lo <= 0 && c.a.hi >= 0) out.push_back({DoubleDouble(0)});
  return out;
}

// Each operation's result holds every value it takes on its operands, exactly, and lies no more
// than a few units of roundoff outside them. The ends are chosen so that rounding to nearest
// alone falls inside the exact range at each end of each operation: a result whose outward
// rounding is lost (a quotient's included, whose reciprocal is rounded too), or taken on the
// wrong end, or a product missing one of its four end products, fails.
TEST(Interval, EachOperationHoldsTheExactValuesOfItsOperands) {
  const Case cases[] = {
      {"sum, straddling plus negative", Op::kAdd, {-2.9, 1.1}, {-0.7, -0.1}},
      {"sum, positive", Op::kAdd, {0.1, 0.7}, {0.2, 1.1}},
      {"sum, straddling plus thirds", Op::kAdd, {-2.9, 1.1}, {1.0 / 3, 2.0 / 3}},
      {"difference, positive", Op::kSubtract, {0.3, 5.3}, {0.2, 1.1}},
      {"difference, less a straddling one", Op::kSubtract, {0.3, 5.3}, {-0.3, 1.1}},
      {"product, positive by negative", Op::kMultiply, {0.1, 0.7}, {-0.7, -0.1}},
      {"product, negative by negative", Op::kMultiply, {-1.1, -0.3}, {-0.7, -0.1}},
      {"product, negative by positive", Op::kMultiply, {-1.1, -0.3}, {0.6, 7.7}},
      {"product, straddling by positive", Op::kMultiply, {-3.1, 0.7}, {0.6, 7.7}},
      {"product, positive by straddling", Op::kMultiply, {0.3, 5.3}, {-0.3, 1.1}},
      {"product, straddling by straddling", Op::kMultiply, {-2.9, 1.1}, {-0.3, 1.1}},
      {"product, two points", Op::kMultiply, {0.1, 0.1}, {3, 3}},
      {"scaled by 3", Op::kScaled, {3, 3}, {0.1, 0.7}},
      {"scaled by -6", Op::kScaled, {-6, -6}, {-2.9, 1.1}},
      {"scaled by 0.1", Op::kScaled, {0.1, 0.1}, {-3.1, 7.7}},
      {"square, straddling", Op::kSquare, {-2.9, 1.1}, {}},
      {"square, positive", Op::kSquare, {0.3, 1.1}, {}},
      {"square, negative", Op::kSquare, {-3.1, -0.7}, {}},
      {"quotient, positive", Op::kDivide, {0.1, 0.7}, {0.2, 1.1}},
      {"quotient, negative by thirds", Op::kDivide, {-1.1, -0.3}, {1.0 / 3, 2.0 / 3}},
      {"quotient, straddling", Op::kDivide, {-2.9, 1.1}, {0.6, 7.7}},
      {"quotient, positive by a wide divisor", Op::kDivide, {0.3, 5.3}, {0.2, 1.1}},
      // At each end the reciprocal's rounding and the product's fall the same way, by more than
      // the product's outward step alone covers.
      {"quotient, two roundings at each end",
       Op::kDivide,
       {0x1.2898265a26f34p+1, 0x1.4a5c8dffa9b5fp+2},
       {0x1.fb3e385adf281p+0, 0x1.a1b889e34ece0p+1}},
  };
  constexpr double kLoosest = 10 * fit::kUnit;  // relative, beyond the exact ends
  // Per operation, the cases where the end rounded to nearest lies inside the exact range.
  int nearest_inside_lo[6] = {}, nearest_inside_hi[6] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Interval got = apply(c);
    const std::vector<Exact> values = exact_values(c);
    const Exact* least = &values[0];
    const Exact* greatest = &values[0];
    for (const Exact& v : values) {
      EXPECT_TRUE(at_or_below(got.lo, v)) << "lo " << got.lo << " above " << nearest(v);
      EXPECT_TRUE(at_or_above(got.hi, v)) << "hi " << got.hi << " below " << nearest(v);
      if (less(v, *least)) least = &v;
      if (less(*greatest, v)) greatest = &v;
    }
    EXPECT_LE(nearest(*least) - got.lo, kLoosest * std::fabs(nearest(*least)));
    EXPECT_LE(got.hi - nearest(*greatest), kLoosest * std::fabs(nearest(*greatest)));
    if (c.op == Op::kSquare) {
      EXPECT_GE(got.lo, 0);
    }
    const int op = static_cast<int>(c.op);
    nearest_inside_lo[op] += !at_or_below(nearest(*least), *least);
    nearest_inside_hi[op] += !at_or_above(nearest(*greatest), *greatest);
  }
  for (int op = 0; op < 6; ++op) {
    SCOPED_TRACE(testing::Message() << "operation " << op);
    EXPECT_GE(nearest_inside_lo[op], 1) << "no case needs the lower end rounded down";
    EXPECT_GE(nearest_inside_hi[op], 1) << "no case needs the upper end rounded up";
  }
}

// The square of an interval that holds 0 starts at 0 itself, not at the product of its ends; a
// divisor that may be 0 gives every number.
TEST(Interval, SquareHoldingZeroStartsAtZeroAndADivisorThatMayBeZeroGivesEverything) {
  EXPECT_EQ(fit::square({-2.9, 1.1}).lo, 0);
  EXPECT_EQ(fit::square({0, 0.7}).lo, 0);
  for (const Interval divisor : {Interval{0, 1}, Interval{-0.5, 2}, Interval{-2, -1}}) {
    const Interval q = fit::divide({0.3, 0.7}, divisor);
    EXPECT_EQ(q.lo, -kInf);
    EXPECT_EQ(q.hi, kInf);
  }
}

}  // namespace
