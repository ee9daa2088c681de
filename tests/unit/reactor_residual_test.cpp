// The reactor block's residual and initialisation requests: 'I' solves every
// residual, hand-derived values at simple points, extra components, the
// quantities no equation uses, and what each request must not write.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "reactor_support.h"

namespace hcrkin::test {
namespace {

class ReactorResidual : public ReactorTest, public ::testing::WithParamInterface<std::int64_t> {};

INSTANTIATE_TEST_SUITE_P(ComponentCounts, ReactorResidual, ::testing::Values(97, 98, 99, 120),
                         [](const auto& tc) { return "N" + std::to_string(tc.param); });

TEST_P(ReactorResidual, InitialValuesSolveEveryResidual) {
  for (std::uint64_t seed : {21u, 22u, 23u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ReactorCase k(GetParam());
    k.fill_random(seed);
    k.call('I');
    k.call('R');
    for (std::int64_t row = 1; row <= block_equations; ++row) {
      // Rows of the shape a·b - c vanish up to rounding of the larger term.
      EXPECT_LE(std::abs(k.F(row)), 1e-9 * std::max(1.0, std::abs(k.V(row)) * 1e4))
          << "row " << row;
    }
  }
}

TEST_P(ReactorResidual, InitialiseWritesTheBlockVariablesOnly) {
  ReactorCase k(GetParam());
  k.fill_random(24);
  auto x = k.x;
  k.nz = 17;
  k.call('I');
  EXPECT_EQ(k.nz, 0);
  for (std::int64_t pos = 1; pos <= static_cast<std::int64_t>(x.size()); ++pos) {
    const bool block = pos >= k.v(1) && pos <= k.v(25);
    if (!block) {
      EXPECT_TRUE(same_bits(k.at(pos), x[static_cast<std::size_t>(pos - 1)])) << pos;
    }
  }
  for (double value : k.f) EXPECT_TRUE(is_sentinel(value));
  for (double value : k.jval) EXPECT_TRUE(is_sentinel(value));
  EXPECT_EQ(k.irow[0], sentinel_int);
  EXPECT_EQ(k.jcol[0], sentinel_int);
  // Nothing the block variables held before the call is read.
  const auto written = k.x;
  for (std::int64_t row = 1; row <= block_equations; ++row) k.V(row) = sentinel_double();
  k.call('I');
  EXPECT_TRUE(same_bits(k.x, written));
}

TEST_P(ReactorResidual, ResidualWritesTwentyFiveValuesOnly) {
  ReactorCase k(GetParam());
  k.fill_random(25);
  const auto x = k.x;
  k.call('S');  // an earlier count is reset
  const auto irow = k.irow;
  const auto jcol = k.jcol;
  k.call('R');
  EXPECT_EQ(k.nz, 0);
  for (std::size_t m = 0; m < k.f.size(); ++m) {
    EXPECT_EQ(is_sentinel(k.f[m]), m >= static_cast<std::size_t>(block_equations)) << m + 1;
  }
  EXPECT_TRUE(same_bits(k.x, x));
  EXPECT_EQ(k.irow, irow);
  EXPECT_EQ(k.jcol, jcol);
  for (double value : k.jval) EXPECT_TRUE(is_sentinel(value));
}

TEST_P(ReactorResidual, ExtraComponentsEnterTheWeightedSumsOnly) {
  ReactorCase k(GetParam());
  k.fill_random(26);
  ReactorCase fixed = k;  // the same X read as the bare slate
  fixed.n = 97;
  double sa = 0.0, sn = 0.0;
  for (std::int64_t y = 0; y < extra_count(k.n); ++y) {
    sa += k.P(35 + 2 * y) * k.C(98 + y);
    sn += k.P(36 + 2 * y) * k.C(98 + y);
  }
  k.call('R');
  fixed.call('R');
  EXPECT_NEAR(fixed.F(5) - k.F(5), sa, 1e-12 * std::abs(k.V(5) - k.F(5)));
  EXPECT_NEAR(fixed.F(6) - k.F(6), sn, 1e-12 * std::abs(k.V(6) - k.F(6)));
  for (std::int64_t row = 1; row <= block_equations; ++row) {
    if (row == 5 || row == 6) continue;
    EXPECT_TRUE(same_bits(k.F(row), fixed.F(row))) << "row " << row;
  }
  // 'I' adds the same terms to V(5) and V(6); the liquid's properties keep
  // to the slate.
  const double v5 = k.V(5) - k.F(5), v6 = k.V(6) - k.F(6);
  k.call('I');
  fixed.call('I');
  EXPECT_NEAR(k.V(5), v5, 1e-12 * v5);
  EXPECT_NEAR(k.V(6), v6, 1e-12 * v6);
  for (std::int64_t row = 19; row <= 25; ++row) {
    EXPECT_TRUE(same_bits(k.V(row), fixed.V(row))) << "V(" << row << ")";
  }
}

// C(1), C(5) to C(8), P(13) to P(24), the gaps between the groups and the
// parameters beyond the block's own are read by no equation.
TEST_P(ReactorResidual, UnusedQuantitiesHaveNoInfluence) {
  ReactorCase k(GetParam());
  k.fill_random(27);
  ReactorCase poisoned = k;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  poisoned.C(1) = nan;
  for (std::int64_t j = 5; j <= 8; ++j) poisoned.C(j) = nan;
  for (std::int64_t i = 13; i <= 24; ++i) poisoned.P(i) = nan;
  const std::int64_t params = 34 + 2 * extra_count(k.n);
  const std::int64_t flows = std::max<std::int64_t>(k.n, 97);
  for (std::int64_t pos = 1; pos <= static_cast<std::int64_t>(k.x.size()); ++pos) {
    const bool used = (pos >= k.p(1) && pos <= k.p(params)) || (pos >= k.v(1) && pos <= k.v(25)) ||
                      pos == k.pr_at || (pos >= k.c(1) && pos <= k.c(flows));
    if (!used) poisoned.at(pos) = nan;
  }
  for (char request : {'R', 'I'}) {
    SCOPED_TRACE(std::string("request ") + request);
    k.call(request);
    poisoned.call(request);
    EXPECT_TRUE(same_bits(poisoned.f, k.f));
    for (std::int64_t row = 1; row <= block_equations; ++row) {
      EXPECT_TRUE(same_bits(poisoned.V(row), k.V(row))) << "V(" << row << ")";
    }
  }
}

// Only C(97) flows, with its two sulfur atoms and 16 aromatic carbons.
TEST_F(ReactorTest, InitialValuesOfASingleHeavyComponent) {
  ReactorCase k(97);
  k.fill_random(28);
  for (std::int64_t j = 1; j <= 97; ++j) k.C(j) = 0.0;
  k.C(97) = 1.0;
  k.C(4) = 1.0;
  k.call('I');
  EXPECT_EQ(k.V(5), 4.0);
  EXPECT_EQ(k.V(6), 0.0);
  EXPECT_EQ(k.V(19), 701.21);
  EXPECT_EQ(k.V(20), 701.21);
  EXPECT_DOUBLE_EQ(k.V(21), 100.0);
  EXPECT_DOUBLE_EQ(k.V(22), 6412.0 / 701.21);
  EXPECT_EQ(k.V(23), 0.0);
  EXPECT_DOUBLE_EQ(k.V(24), 1201.1 * 16.0 / 701.21);
  EXPECT_DOUBLE_EQ(k.V(25), u() / k.PR());
  EXPECT_EQ(k.V(7), k.P(1) * 0.0);
  EXPECT_EQ(k.V(9), k.P(3) * 4.0);
  EXPECT_EQ(k.V(13), k.P(7) * 0.0);
}

TEST_F(ReactorTest, SulfurResidualCountsComponent97Twice) {
  ReactorCase k(97);
  k.fill_random(29);
  for (std::int64_t j = 1; j <= 97; ++j) k.C(j) = 0.0;
  k.C(97) = 1.0;
  k.call('R');
  EXPECT_TRUE(same_bits(k.F(22), k.V(22) * k.V(19) - 6412.0));
  EXPECT_TRUE(same_bits(k.F(24), k.V(24) * k.V(19) - 1201.1 * 16.0));
  EXPECT_TRUE(same_bits(k.F(19), k.V(19) - 701.21));
  EXPECT_TRUE(same_bits(k.F(25), k.V(25) * k.PR() / u() - 1.0));
}

// With V(25) = 0.063, C(4) = 1 and PR = U, both G and Q are 1.
TEST_F(ReactorTest, FactorResidualsWhereFlowAndPressureFactorsAreOne) {
  ReactorCase k(97);
  k.fill_random(30);
  k.V(25) = 0.063;
  k.C(4) = 1.0;
  k.PR() = u();
  k.call('R');
  EXPECT_TRUE(same_bits(k.F(1), k.V(1) * (k.V(10) + k.V(11) + k.V(12) + 1.0) - 1.0));
  EXPECT_TRUE(same_bits(k.F(2), k.V(2) * (k.V(7) + k.V(8) + k.V(9) + 1.0) - 4.0));
  EXPECT_TRUE(same_bits(k.F(3), k.V(3) * (k.V(13) + k.V(14) + k.V(15) + 1.0) - 1.0));
  EXPECT_TRUE(same_bits(k.F(4), k.V(4) * (k.V(16) + k.V(17) + k.V(18) + 1.0) - 4.0));
  // The adsorption terms pair each variable with its coefficient and
  // adsorbing quantity.
  const struct {
    std::int64_t row, param;
    double quantity;
  } terms[] = {{7, 1, k.V(6)},  {8, 2, k.C(2)},   {9, 3, k.V(5)},   {10, 4, k.V(6)},
               {11, 5, k.V(5)}, {12, 6, k.C(3)},  {13, 7, k.C(3)},  {14, 8, k.V(6)},
               {15, 9, k.V(5)}, {16, 10, k.C(3)}, {17, 11, k.V(6)}, {18, 12, k.V(5)}};
  for (const auto& t : terms) {
    EXPECT_TRUE(same_bits(k.F(t.row), k.V(t.row) - k.P(t.param) * t.quantity)) << t.row;
  }
  EXPECT_TRUE(same_bits(k.F(21), k.V(21) * k.V(19) - 100.0 * k.V(20)));
}

// The operation order is part of the contract: each residual and initial
// value below is formed exactly as the block's equations are written, left
// to right, sums in ascending component order, and compared to the bit.
struct DescribedSums {
  double sa = 0.0, sn = 0.0, ns = 0.0, nn = 0.0, l = 0.0;
};

DescribedSums described_sums(ReactorCase& k) {
  DescribedSums s;
  for (const auto& a : described_aromatics) s.sa += -a.row5 * k.C(a.component);
  for (std::int64_t y = 0; y < extra_count(k.n); ++y) s.sa += k.P(35 + 2 * y) * k.C(98 + y);
  for (std::size_t i = 0; i < described_nitrogen.size(); ++i) {
    s.sn += k.P(25 + static_cast<std::int64_t>(i)) * k.C(described_nitrogen[i]);
    s.nn += k.C(described_nitrogen[i]);
  }
  for (std::int64_t y = 0; y < extra_count(k.n); ++y) s.sn += k.P(36 + 2 * y) * k.C(98 + y);
  for (std::int64_t j : described_sulfur) s.ns += (j == 97 ? 2.0 : 1.0) * k.C(j);
  for (std::int64_t j = 9; j <= 97; ++j) s.l += k.C(j);
  return s;
}

TEST_P(ReactorResidual, ResidualsFollowTheWrittenOperationOrder) {
  ReactorCase k(GetParam());
  k.fill_random(31);
  k.call('R');
  const DescribedSums s = described_sums(k);
  const double g = std::pow(k.V(25) / 0.063, 0.9);
  const double q = std::pow(k.PR() / u(), 1.3);
  const double c4 = k.C(4);
  const double expected[][2] = {
      {1, k.V(1) * g * ((k.V(10) + k.V(11) + k.V(12)) / c4 + 1 / std::sqrt(c4)) - 1},
      {2, k.V(2) * g * ((k.V(7) + k.V(8) + k.V(9)) / c4 + 1 / std::pow(c4, 0.1)) * q - 4},
      {3, k.V(3) * g * ((k.V(13) + k.V(14) + k.V(15)) / c4 + 1 / std::sqrt(c4)) - 1},
      {4, k.V(4) * g * ((k.V(16) + k.V(17) + k.V(18)) / c4 + 1 / std::pow(c4, 0.1)) * q - 4},
      {5, k.V(5) - s.sa},
      {6, k.V(6) - s.sn},
      {22, k.V(22) * k.V(19) - 3206 * s.ns},
      {23, k.V(23) * k.V(19) - 14006700 * s.nn},
      {25, k.V(25) * k.PR() / u() - s.l},
  };
  for (const auto& [row, value] : expected) {
    EXPECT_TRUE(same_bits(k.F(static_cast<std::int64_t>(row)), value))
        << "F(" << row << "): " << k.F(static_cast<std::int64_t>(row)) << " against " << value;
  }
}

TEST_P(ReactorResidual, InitialValuesFollowTheWrittenOperationOrder) {
  ReactorCase k(GetParam());
  k.fill_random(32);
  const DescribedSums s = described_sums(k);
  k.call('I');
  // Every value from the flows, parameters, PR, U and variables written
  // before it.
  const double c4 = k.C(4);
  const double v25 = s.l * u() / k.PR();
  const double g = std::pow(v25 / 0.063, 0.9);
  const double inverse_q = std::pow(u() / k.PR(), 1.3);
  const double expected[][2] = {
      {5, s.sa},
      {6, s.sn},
      {25, v25},
      {1, 1 / g / ((k.V(10) + k.V(11) + k.V(12)) / c4 + 1 / std::sqrt(c4))},
      {2, 4 / g / ((k.V(7) + k.V(8) + k.V(9)) / c4 + 1 / std::pow(c4, 0.1)) * inverse_q},
      {3, 1 / g / ((k.V(13) + k.V(14) + k.V(15)) / c4 + 1 / std::sqrt(c4))},
      {4, 4 / g / ((k.V(16) + k.V(17) + k.V(18)) / c4 + 1 / std::pow(c4, 0.1)) * inverse_q},
      {21, 100 * k.V(20) / k.V(19)},
      {22, 3206 * s.ns / k.V(19)},
      {23, 14006700 * s.nn / k.V(19)},
  };
  for (const auto& [row, value] : expected) {
    EXPECT_TRUE(same_bits(k.V(static_cast<std::int64_t>(row)), value))
        << "V(" << row << "): " << k.V(static_cast<std::int64_t>(row)) << " against " << value;
  }
  EXPECT_TRUE(same_bits(k.V(9), k.P(3) * s.sa));
  EXPECT_TRUE(same_bits(k.V(7), k.P(1) * s.sn));
}

}  // namespace
}  // namespace hcrkin::test
