// The reactor block's Jacobian request: every value against a central finite
// difference of the residuals, the values the description fixes to the bit,
// hand-derived values where the flow and pressure factors are 1, and what 'J'
// must not write.
#include <cmath>
#include <string>

#include "reactor_support.h"

namespace hcrkin::test {
namespace {

class ReactorJacobian : public ReactorTest, public ::testing::WithParamInterface<std::int64_t> {};

INSTANTIATE_TEST_SUITE_P(ComponentCounts, ReactorJacobian, ::testing::Values(97, 98, 99, 120),
                         [](const auto& tc) { return "N" + std::to_string(tc.param); });

// Probes every column of X, gaps included: a value off, or a derivative the
// listing misses (a wrong offset, an unlisted variable), fails.
void expect_matches_finite_differences(ReactorCase& k) {
  const auto report = conformance::check_derivatives(k.residual_function(), block_equations, k.x,
                                                     k.jacobian(), k.all_columns());
  for (const auto& w : report.wrong) {
    ADD_FAILURE() << "entry " << w.entry + 1 << " (row " << w.row << ", X(" << w.col
                  << ")): " << w.analytic << " against " << w.numeric;
  }
  for (const auto& w : report.missing) {
    ADD_FAILURE() << "row " << w.row << " depends on X(" << w.col << ") (" << w.numeric
                  << ") but lists no entry";
  }
  EXPECT_LT(report.worst_error, 1e-7);
}

TEST_P(ReactorJacobian, AgreesWithFiniteDifferencesAtRandomPoints) {
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ReactorCase k(GetParam());
    k.fill_near_solution(seed);
    expect_matches_finite_differences(k);
  }
}

TEST_P(ReactorJacobian, AgreesWithFiniteDifferencesAtTheInitialPoint) {
  ReactorCase k(GetParam());
  k.fill_random(4);
  k.call('I');
  expect_matches_finite_differences(k);
}

TEST_P(ReactorJacobian, HoldsTheDescribedValuesToTheBit) {
  ReactorCase k(GetParam());
  k.fill_random(5);
  const auto expected = expected_listing(k, u());
  k.call('J');
  ASSERT_EQ(k.nz, static_cast<std::int64_t>(expected.size()));
  for (std::size_t m = 0; m < expected.size(); ++m) {
    if (std::isnan(expected[m].value)) continue;
    EXPECT_TRUE(same_bits(k.jval[m], expected[m].value))
        << "entry " << m + 1 << " (row " << expected[m].row << "): " << k.jval[m] << " against "
        << expected[m].value;
  }
}

TEST_P(ReactorJacobian, WritesOnlyTheValuesAndTheCount) {
  ReactorCase k(GetParam());
  k.fill_random(6);
  const auto x = k.x;
  k.call('J');
  ASSERT_EQ(k.nz, listing_size(k.n));
  for (std::size_t m = 0; m < k.jval.size(); ++m) {
    EXPECT_EQ(is_sentinel(k.jval[m]), m >= static_cast<std::size_t>(k.nz)) << "entry " << m + 1;
    EXPECT_EQ(k.irow[m], sentinel_int);
    EXPECT_EQ(k.jcol[m], sentinel_int);
  }
  for (double value : k.f) EXPECT_TRUE(is_sentinel(value));
  EXPECT_TRUE(same_bits(k.x, x));
}

// Value of the entry that row `row` lists for column `col`.
double entry(const ReactorCase& k, std::int64_t row, std::int64_t col) {
  for (std::size_t m = 0; m < static_cast<std::size_t>(k.nz); ++m) {
    if (k.irow[m] == row && k.jcol[m] == col) return k.jval[m];
  }
  ADD_FAILURE() << "row " << row << " lists no X(" << col << ")";
  return 0.0;
}

TEST_F(ReactorTest, MassRowsHoldTheMolecularWeights) {
  ReactorCase k(97);
  k.fill_random(7);
  k.call('S');
  k.call('J');
  EXPECT_EQ(entry(k, 19, k.c(9)), -72.15139);
  EXPECT_EQ(entry(k, 19, k.c(54)), -242.41);
  EXPECT_EQ(entry(k, 19, k.c(97)), -701.21);
  EXPECT_EQ(entry(k, 20, k.c(55)), -294.57);
  EXPECT_EQ(entry(k, 20, k.c(57)), -212.32);
  for (std::int64_t j = 55; j <= 97; ++j) {
    EXPECT_EQ(entry(k, 20, k.c(j)), entry(k, 19, k.c(j))) << "component " << j;
  }
  EXPECT_EQ(entry(k, 19, k.c(70)), entry(k, 19, k.c(71)));
}

// With V(25) = 0.063, C(4) = 1 and PR = U, every power in rows 1 to 4 is 1
// and the values reduce to sums and products of block variables.
TEST_F(ReactorTest, FactorRowsWhereFlowAndPressureFactorsAreOne) {
  ReactorCase k(97);
  k.fill_random(8);
  k.V(25) = 0.063;
  k.C(4) = 1.0;
  k.PR() = u();
  k.call('S');
  k.call('J');
  const struct {
    std::int64_t row, first_term;
    bool pressure;
  } factors[] = {{1, 10, false}, {2, 7, true}, {3, 13, false}, {4, 16, true}};
  for (const auto& f : factors) {
    SCOPED_TRACE("row " + std::to_string(f.row));
    const double v = k.V(f.row);
    const double s = k.V(f.first_term) + k.V(f.first_term + 1) + k.V(f.first_term + 2);
    const double z = s + 1.0;
    EXPECT_TRUE(same_bits(entry(k, f.row, k.v(f.row)), z));
    for (std::int64_t t = 0; t < 3; ++t) {
      EXPECT_TRUE(same_bits(entry(k, f.row, k.v(f.first_term + t)), v));
    }
    const double hydrogen_slope = f.pressure ? v * (-0.1 - s) : v * (-0.5 - s);
    EXPECT_TRUE(same_bits(entry(k, f.row, k.c(4)), hydrogen_slope));
    EXPECT_TRUE(same_bits(entry(k, f.row, k.v(25)), v * 0.9 / 0.063 * z));
    if (f.pressure) {
      EXPECT_TRUE(same_bits(entry(k, f.row, k.pr_at), 1.3 * v * z / u()));
    }
  }
}

// The slopes of G and Q take the exponents less one formed in double
// precision, which differ from the decimal constants -0.1 and 0.3. With
// C(4) = 1 the two entries below reduce to one power each; the point is moved
// until the two readings of the exponent give different entries.
TEST_F(ReactorTest, FactorSlopesUseTheExponentsLessOneInDouble) {
  constexpr double e1 = -0.09999999999999998;
  constexpr double e2 = 0.30000000000000004;
  static_assert(e1 == 0.9 - 1.0 && e2 == 1.3 - 1.0 && e1 != -0.1 && e2 != 0.3);
  ReactorCase k(97);
  k.fill_random(9);
  k.C(4) = 1.0;
  const double z1 = (k.V(10) + k.V(11) + k.V(12)) / 1.0 + 1.0 / 1.0;
  const double z2 = (k.V(7) + k.V(8) + k.V(9)) / 1.0 + 1.0 / 1.0;
  const auto flow_slope = [&](double exponent) {
    return (k.V(1) * 0.9 / 0.063) * std::pow(k.V(25) / 0.063, exponent) * z1;
  };
  const auto pressure_slope = [&](double exponent) {
    const double g = std::pow(k.V(25) / 0.063, 0.9);
    return 1.3 * k.V(2) * g * z2 * std::pow(k.PR() / u(), exponent) / u();
  };
  k.V(25) = 0.1;
  while (flow_slope(e1) == flow_slope(-0.1)) k.V(25) += 0.0013;
  k.PR() = 1.9 * u();
  while (pressure_slope(e2) == pressure_slope(0.3)) k.PR() += 0.17;
  k.call('S');
  k.call('J');
  EXPECT_TRUE(same_bits(entry(k, 1, k.v(25)), flow_slope(e1)));
  EXPECT_TRUE(same_bits(entry(k, 2, k.pr_at), pressure_slope(e2)));
}

TEST_F(ReactorTest, SulfurEntryOfComponent97CountsBothAtoms) {
  ReactorCase k(97);
  k.fill_random(10);
  k.call('S');
  k.call('J');
  EXPECT_TRUE(same_bits(entry(k, 22, k.c(97)), -6412.0));
  EXPECT_TRUE(same_bits(entry(k, 24, k.c(12)), -7206.599999999999));
  EXPECT_TRUE(same_bits(entry(k, 24, k.c(96)), -24022.0));
  // One unit in the last place from the double nearest to -7206.6.
  EXPECT_EQ(std::nextafter(-7206.6, 0.0), -7206.599999999999);
  EXPECT_TRUE(same_bits(entry(k, 21, k.v(21)), k.V(19)));
  EXPECT_TRUE(same_bits(entry(k, 21, k.v(19)), k.V(21)));
}

}  // namespace
}  // namespace hcrkin::test
