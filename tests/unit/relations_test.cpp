// The equality and product relations: every request, the protocol rules of
// the callback frame, and the IEEE cases.
#include <hcrkin/hcrkin.h>

#include <cmath>
#include <limits>
#include <string>

#include "derivative_check.h"
#include "support.h"

namespace hcrkin::test {
namespace {

// The host's arrays for one call, sentinel-filled. Positions in X are chosen
// away from the start so that a 0-based slip reads the wrong variable.
struct Arrays {
  // Entries that a relation does not use keep the sentinel; equality_arrays and product_arrays
  // fill in just the positions their relation reads.
  std::vector<std::int64_t> r = sentinel_ints(16);
  std::vector<double> x = {0.0, 1.5, -2.25, 3.0, 7.0, 11.0, -0.5, 4.0, 9.0, 2.0};
  // The output arrays are longer than one equation with at most three entries needs, so a write
  // past the end changes a sentinel.
  std::vector<double> f = sentinel_doubles(4);
  std::vector<double> jval = sentinel_doubles(6);
  std::vector<std::int64_t> irow = sentinel_ints(6);
  std::vector<std::int64_t> jcol = sentinel_ints(6);
  // Starts as a sentinel so that a call which leaves the count unwritten is noticed.
  std::int64_t nz = sentinel_int;
};

using Invoke = void (*)(char, Arrays&);

// Adapts the equality to the common Invoke signature. The arguments passed as null are ones the
// relation must manage without, whatever the request.
void call_ceqn(char request, Arrays& a) {
  QW_HCR_UKINCEQN(&request, nullptr, nullptr, nullptr, a.r.data(), a.x.data(), nullptr, a.f.data(),
                  a.jval.data(), &a.nz, a.irow.data(), a.jcol.data());
}

// Same adapter for the product, whose argument list has one more pointer ahead of R than the
// equality's.
void call_reqn(char request, Arrays& a) {
  QW_HCR_UKINREQN(&request, nullptr, nullptr, nullptr, nullptr, a.r.data(), a.x.data(), nullptr,
                  a.f.data(), a.jval.data(), &a.nz, a.irow.data(), a.jcol.data());
}

// The equality reads R(3) and R(9); the product R(3), R(11), R(12).
Arrays equality_arrays() {
  Arrays a;
  a.r[2] = 4;  // R(3): X(4) = 3
  a.r[8] = 7;  // R(9): X(7) = -0.5
  return a;
}

// The residual is X(3) * X(8) - X(9), the first factor being the one 'I' solves for.
Arrays product_arrays() {
  Arrays a;
  a.r[2] = 9;   // R(3):  X(9) = 9, the product
  a.r[10] = 3;  // R(11): X(3) = -2.25, the variable 'I' defines
  a.r[11] = 8;  // R(12): X(8) = 4
  return a;
}

// One row of the parameter table: how to call a relation and what each request must give at the
// default X. The columns and jacobian vectors run in parallel, with the defined variable first.
struct Relation {
  std::string name;
  Invoke invoke;
  // A function rather than a stored object, so each test starts from fresh arrays that no earlier
  // call has written to.
  Arrays (*arrays)();
  std::int64_t entries;
  std::vector<std::int64_t> columns;  // expected 'S' columns
  std::vector<double> jacobian;       // expected 'J' values at the default X
  double residual;                    // expected 'R' at the default X
  std::int64_t defined;               // position 'I' writes
  double initial;                     // the value 'I' writes there
};

void PrintTo(const Relation& rel, std::ostream* os) { *os << rel.name; }

// Equality: X(7) - X(4) = -0.5 - 3 = -3.5, and 'I' copies 3 into X(7). Product: -2.25 * 4 - 9 =
// -18, with derivatives 4 (the other factor), -2.25 and -1, and 'I' writes 9 / 4 = 2.25 into X(3).
std::vector<Relation> relations() {
  return {
      {"equality", call_ceqn, equality_arrays, 2, {7, 4}, {1.0, -1.0}, -0.5 - 3.0, 7, 3.0},
      {"product",
       call_reqn,
       product_arrays,
       3,
       {3, 8, 9},
       {4.0, -2.25, -1.0},
       -2.25 * 4.0 - 9.0,
       3,
       9.0 / 4.0},
  };
}

class RelationTest : public HostFixture, public ::testing::WithParamInterface<Relation> {};

TEST_P(RelationTest, ResidualWritesOnlyFAndZeroesNz) {
  const Relation& rel = GetParam();
  Arrays a = rel.arrays();
  const auto x_before = a.x;
  // A plausible stale count, so the zero expected below has to come from the call itself.
  a.nz = 17;
  rel.invoke('R', a);
  EXPECT_EQ(a.nz, 0);
  EXPECT_TRUE(same_bits(a.f[0], rel.residual)) << a.f[0];
  // A relation is a single equation, so the second residual slot stays untouched.
  EXPECT_TRUE(is_sentinel(a.f[1]));
  EXPECT_TRUE(same_bits(a.x, x_before));
  for (std::size_t m = 0; m < a.jval.size(); ++m) {
    EXPECT_TRUE(is_sentinel(a.jval[m]));
    EXPECT_EQ(a.irow[m], sentinel_int);
    EXPECT_EQ(a.jcol[m], sentinel_int);
  }
}

TEST_P(RelationTest, InitialiseWritesOnlyItsVariableAndZeroesNz) {
  const Relation& rel = GetParam();
  Arrays a = rel.arrays();
  auto expected_x = a.x;
  // The defined position is 1-based. Comparing the whole of X afterwards also catches a write to a
  // neighbouring variable.
  expected_x[static_cast<std::size_t>(rel.defined - 1)] = rel.initial;
  a.nz = 17;
  rel.invoke('I', a);
  EXPECT_EQ(a.nz, 0);
  EXPECT_TRUE(same_bits(a.x, expected_x));
  EXPECT_TRUE(is_sentinel(a.f[0]));
  EXPECT_TRUE(is_sentinel(a.jval[0]));
  EXPECT_EQ(a.jcol[0], sentinel_int);
  // The relation holds at the point 'I' wrote.
  rel.invoke('R', a);
  // Exact equality is justified here: the equality copies its value, and 2.25 * 4 gives 9 without
  // rounding.
  EXPECT_EQ(a.f[0], 0.0);
}

TEST_P(RelationTest, StructureListsTheDefinedVariableFirst) {
  const Relation& rel = GetParam();
  Arrays a = rel.arrays();
  const auto x_before = a.x;
  rel.invoke('S', a);
  ASSERT_EQ(a.nz, rel.entries);
  for (std::int64_t m = 0; m < rel.entries; ++m) {
    EXPECT_EQ(a.irow[m], 1);
    EXPECT_EQ(a.jcol[m], rel.columns[m]);
  }
  EXPECT_EQ(a.jcol[0], rel.defined);
  // Index rel.entries is the first slot after the listing, so a surplus entry would overwrite its
  // sentinel.
  EXPECT_EQ(a.irow[rel.entries], sentinel_int);
  EXPECT_EQ(a.jcol[rel.entries], sentinel_int);
  EXPECT_TRUE(is_sentinel(a.f[0]));
  EXPECT_TRUE(is_sentinel(a.jval[0]));
  EXPECT_TRUE(same_bits(a.x, x_before));
}

TEST_P(RelationTest, JacobianValuesFollowTheStructureOrder) {
  const Relation& rel = GetParam();
  Arrays a = rel.arrays();
  const auto x_before = a.x;
  // No 'S' comes first, so 'J' must set the count by itself and leave irow and jcol alone.
  rel.invoke('J', a);
  ASSERT_EQ(a.nz, rel.entries);
  for (std::int64_t m = 0; m < rel.entries; ++m) {
    EXPECT_TRUE(same_bits(a.jval[m], rel.jacobian[m])) << "entry " << m + 1;
  }
  EXPECT_TRUE(is_sentinel(a.jval[rel.entries]));
  EXPECT_EQ(a.irow[0], sentinel_int);
  EXPECT_EQ(a.jcol[0], sentinel_int);
  EXPECT_TRUE(is_sentinel(a.f[0]));
  EXPECT_TRUE(same_bits(a.x, x_before));
}

TEST_P(RelationTest, JacobianMatchesFiniteDifferences) {
  const Relation& rel = GetParam();
  Arrays a = rel.arrays();
  rel.invoke('S', a);
  rel.invoke('J', a);
  const auto n = static_cast<std::size_t>(a.nz);
  conformance::SparseJacobian jac{{a.irow.begin(), a.irow.begin() + n},
                                  {a.jcol.begin(), a.jcol.begin() + n},
                                  {a.jval.begin(), a.jval.begin() + n}};
  // Evaluates 'R' on fresh arrays with the trial X, so the index record stays the same and no
  // output carries over between evaluations.
  auto residual = [&](const std::vector<double>& x, std::vector<double>& f) {
    Arrays b = rel.arrays();
    b.x = x;
    rel.invoke('R', b);
    f[0] = b.f[0];
  };
  // Covers all ten positions of X rather than the two or three listed ones, so variables without
  // an entry are handed to the check as well.
  std::vector<std::int64_t> every_column;
  for (std::int64_t c = 1; c <= static_cast<std::int64_t>(a.x.size()); ++c)
    every_column.push_back(c);
  const auto report = conformance::check_derivatives(residual, 1, a.x, jac, every_column);
  EXPECT_TRUE(report.ok()) << "worst " << report.worst_error;
}

TEST_P(RelationTest, StructureDoesNotDependOnX) {
  const Relation& rel = GetParam();
  Arrays a = rel.arrays();
  rel.invoke('S', a);
  const auto jcol = a.jcol;
  const std::int64_t nz = a.nz;
  // Zero matters as much as the non-finite values: an entry whose derivative happens to vanish
  // must still be listed and counted.
  const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), 0.0, -1e300};
  for (double v : odd) {
    Arrays b = rel.arrays();
    for (auto& xi : b.x) xi = v;
    rel.invoke('S', b);
    EXPECT_EQ(b.nz, nz);
    EXPECT_EQ(b.jcol, jcol);
    rel.invoke('J', b);
    EXPECT_EQ(b.nz, nz);
  }
}

TEST_P(RelationTest, NzIsZeroAfterResidualOrInitialiseEvenAfterStructure) {
  const Relation& rel = GetParam();
  for (char request : {'R', 'I'}) {
    Arrays a = rel.arrays();
    rel.invoke('S', a);
    ASSERT_EQ(a.nz, rel.entries);
    // Reuses the arrays of the preceding 'S', whose nonzero count must not survive.
    rel.invoke(request, a);
    EXPECT_EQ(a.nz, 0) << request;
  }
}

TEST_P(RelationTest, UnrecognisedRequestsOnlyZeroNz) {
  const Relation& rel = GetParam();
  // Lower-case letters are not aliases of the four requests, and the last bytes cover control
  // characters and a value that is negative where char is signed. Failures print the code as an
  // integer because some of these bytes are unprintable.
  for (char request : {'r', 'i', 's', 'j', 'X', ' ', '\0', '\x7f', '\xff'}) {
    Arrays a = rel.arrays();
    const auto x_before = a.x;
    rel.invoke(request, a);
    EXPECT_EQ(a.nz, 0) << int(request);
    EXPECT_TRUE(same_bits(a.x, x_before));
    EXPECT_TRUE(is_sentinel(a.f[0]));
    EXPECT_TRUE(is_sentinel(a.jval[0]));
    EXPECT_EQ(a.irow[0], sentinel_int);
    EXPECT_EQ(a.jcol[0], sentinel_int);
  }
}

// Unlike the reactor block, which makes four unit calls whatever the request, the relations must
// leave the host's log empty, even for an unknown request.
TEST_P(RelationTest, MakesNoHostServiceCalls) {
  const Relation& rel = GetParam();
  for (char request : {'R', 'I', 'S', 'J', 'q'}) {
    Arrays a = rel.arrays();
    rel.invoke(request, a);
  }
  EXPECT_TRUE(host().calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Relations, RelationTest, ::testing::ValuesIn(relations()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(EqualityRelation, SamePositionTwice) {
  Arrays a = equality_arrays();
  // Both sides are now X(4), so the residual is 3 - 3 = 0 and 'I' copies the value onto itself.
  // The two entries for column 4 keep their values 1 and -1, which sum to the true derivative of
  // zero.
  a.r[8] = a.r[2];  // R(9) = R(3)
  const auto x_before = a.x;
  call_ceqn('R', a);
  EXPECT_EQ(a.f[0], 0.0);
  call_ceqn('I', a);
  EXPECT_TRUE(same_bits(a.x, x_before));
  call_ceqn('S', a);
  ASSERT_EQ(a.nz, 2);
  EXPECT_EQ(a.jcol[0], 4);
  EXPECT_EQ(a.jcol[1], 4);  // listed twice, never merged
  call_ceqn('J', a);
  EXPECT_EQ(a.jval[0], 1.0);
  EXPECT_EQ(a.jval[1], -1.0);
}

TEST(ProductRelation, ZeroFactorGivesIeeeResults) {
  Arrays a = product_arrays();
  a.x[7] = 0.0;  // X(R(12)) = 0
  call_reqn('J', a);
  // Compares bits because a plain comparison would also accept negative zero.
  EXPECT_TRUE(same_bits(a.jval[0], 0.0));
  call_reqn('I', a);
  // The divisor stays positive zero throughout, so the sign of the infinity follows X(9). 'I'
  // overwrites X(3) each time, which makes the three cases independent.
  EXPECT_EQ(a.x[2], std::numeric_limits<double>::infinity());  // 9 / 0
  a.x[8] = -9.0;
  call_reqn('I', a);
  EXPECT_EQ(a.x[2], -std::numeric_limits<double>::infinity());
  a.x[8] = 0.0;
  call_reqn('I', a);
  EXPECT_TRUE(std::isnan(a.x[2]));  // 0 / 0
}

TEST(ProductRelation, ResidualFormsTheProductFirst) {
  // (a * b) - c and a * b - c agree; a fused multiply-add would not:
  // with a = b = 1 + 2^-27 and c = 1 + 2^-26 the exact product differs from c
  // by 2^-54, which the rounded product loses.
  Arrays a = product_arrays();
  // The square is 1 + 2^-26 + 2^-54. Doubles just above 1 are 2^-52 apart, so the last term is a
  // quarter of a step and rounds away.
  const double e = std::ldexp(1.0, -27);
  a.x[2] = 1.0 + e;
  a.x[7] = 1.0 + e;
  a.x[8] = 1.0 + 2 * e;
  call_reqn('R', a);
  EXPECT_TRUE(same_bits(a.f[0], 0.0)) << a.f[0];
}

TEST(ProductRelation, NonFiniteValuesPassThrough) {
  Arrays a = product_arrays();
  a.x[2] = std::numeric_limits<double>::infinity();
  a.x[7] = 0.0;
  call_reqn('R', a);
  EXPECT_TRUE(std::isnan(a.f[0]));  // inf * 0
  a.x[7] = std::numeric_limits<double>::quiet_NaN();
  call_reqn('J', a);
  EXPECT_TRUE(std::isnan(a.jval[0]));
  // Each factor's derivative is the other factor, so the NaN in X(8) reaches the first entry while
  // the second still holds the infinity from X(3).
  EXPECT_EQ(a.jval[1], std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace hcrkin::test
