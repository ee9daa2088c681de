// Exact sensitivities of the bed's outlet (implicit function theorem on the
// assembled Jacobian) against central differences of whole bed solves.
#include "bed/sensitivity.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bed_fixture.h"

namespace hcrhost::bed {
namespace {

Callbacks callbacks() { return bed_fixture::callbacks(bed_fixture::example_case()); }

std::array<double, kDifferentiatedQuantities> outlet_at(const BedInput& bed_input) {
  const BedResult r = solve_bed(bed_input, callbacks());
  EXPECT_TRUE(r.converged) << r.failure;
  std::array<double, kDifferentiatedQuantities> y{};
  if (!r.converged) return y;
  for (std::size_t q = 0; q < kDifferentiatedQuantities; ++q)
    y[q] = quantity_value(static_cast<OutletQuantity>(q), *r.outlet);
  return y;
}

// The back-solves by a fresh factorisation at the solution, and by the
// solve's kept last factorisation refined against the Jacobian there.
class BedSensitivityBothWays : public testing::TestWithParam<bool> {};

TEST_P(BedSensitivityBothWays, MatchesCentralDifferencesOfTheBedSolution) {
  // Ten stages; the bed temperature away from the reference so that the
  // activation energies act.
  const BedInput bed_input = bed_fixture::example_bed_input(10);
  ASSERT_NE(bed_input.temperature, bed_input.reference_temperature);
  std::vector<BedParameter> parameters = default_parameters(bed_input);
  std::string why;
  for (const char* name :
       {"reactions[0].equilibrium_constant", "block_parameters[1]", "block_parameters[12]"}) {
    auto p = parse_parameter(name, bed_input, why);
    ASSERT_TRUE(p) << name << ": " << why;
    parameters.push_back(*p);
  }
  SolveOptions options;
  options.keep = GetParam();
  const Sensitivities s = sensitivities(bed_input, callbacks(), parameters, options);
  ASSERT_TRUE(s.computed) << s.failure;
  const Eigen::MatrixXd normalised = s.normalised();
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    const double theta = parameter_value(bed_input, parameters[k]);
    const double h = 1e-5 * std::abs(theta);
    BedInput up = bed_input, down = bed_input;
    set_parameter(up, parameters[k], theta + h);
    set_parameter(down, parameters[k], theta - h);
    const auto yu = outlet_at(up), yd = outlet_at(down);
    for (std::size_t q = 0; q < kDifferentiatedQuantities; ++q) {
      const double difference = (yu[q] - yd[q]) / (2.0 * h) * theta / s.values[q];
      const double exact = normalised(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(k));
      EXPECT_NEAR(exact, difference, 1e-6 + 1e-5 * std::abs(difference))
          << parameters[k].name << " on " << quantity_info(static_cast<OutletQuantity>(q)).key;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, BedSensitivityBothWays, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) {
                           return i.param ? "KeptFactorisation" : "FreshFactorisation";
                         });

TEST(BedSensitivity, FromAnEarlierSolveEqualsAFreshOneBitForBit) {
  // The fit solves a run's bed for its cost and asks for the derivatives at
  // the same point later; they must not depend on which way they came.
  const BedInput bed_input = bed_fixture::example_bed_input(6);
  const std::vector<BedParameter> parameters = default_parameters(bed_input);
  const Sensitivities fresh = sensitivities(bed_input, callbacks(), parameters);
  const Sensitivities later =
      sensitivities(bed_input, callbacks(), parameters, solve_bed(bed_input, callbacks()));
  ASSERT_TRUE(fresh.computed && later.computed) << fresh.failure << later.failure;
  EXPECT_EQ(fresh.bed.x, later.bed.x);
  EXPECT_EQ(fresh.values, later.values);
  // Equal sizes are asserted first because the loop walks both matrices as flat storage, using one
  // index and the bound of the first.
  ASSERT_EQ(fresh.derivatives.size(), later.derivatives.size());
  for (Eigen::Index i = 0; i < fresh.derivatives.size(); ++i)
    EXPECT_EQ(fresh.derivatives.data()[i], later.derivatives.data()[i]) << "entry " << i;
}

TEST(BedSensitivity, FromAKeptFactorisationEqualsAFreshOne) {
  // A solve that keeps its last factorisation (of the iterate before the
  // last correction) hands it to the back-solves, refined against the
  // Jacobian at the solution: the derivatives are a fresh factorisation's
  // there, for every kind of parameter, to 1e-8 of each parameter's largest
  // (the fresh LU's own rounding on this badly scaled system reaches 1e-9).
  const BedInput bed_input = bed_fixture::example_bed_input(6);
  std::vector<BedParameter> parameters = default_parameters(bed_input);
  std::string why;
  for (const char* name : {"reactions[0].equilibrium_constant", "block_parameters[1]"})
    parameters.push_back(*parse_parameter(name, bed_input, why));
  SolveOptions keep;
  keep.keep = true;
  const Sensitivities fresh = sensitivities(bed_input, callbacks(), parameters);
  const Sensitivities kept = sensitivities(bed_input, callbacks(), parameters, keep);
  ASSERT_TRUE(fresh.computed && kept.computed) << fresh.failure << kept.failure;
  EXPECT_FALSE(kept.bed.kept) << "the kept system is released with the derivatives";
  EXPECT_EQ(fresh.bed.x, kept.bed.x);
  for (Eigen::Index k = 0; k < fresh.derivatives.cols(); ++k) {
    const double size = fresh.derivatives.col(k).cwiseAbs().maxCoeff();
    for (Eigen::Index q = 0; q < fresh.derivatives.rows(); ++q)
      EXPECT_NEAR(kept.derivatives(q, k), fresh.derivatives(q, k), 1e-8 * size)
          << parameters[static_cast<std::size_t>(k)].name << " on "
          << quantity_info(static_cast<OutletQuantity>(q)).key;
  }
}

TEST(BedSensitivity, RefusesNamesItDoesNotOffer) {
  const BedInput bed_input = bed_fixture::example_bed_input(10);
  struct Case {
    const char* name;
    const char* expected;
  };
  for (const Case& c : {Case{"reactions[6].multiplier", "(the array has 6 elements)"},
                        Case{"reactions[0].q", "reactions[i].multiplier"},
                        Case{"block_parameters[30]", "block_parameters[23]"},
                        Case{"bed.stages", "bed.catalyst_amount"}}) {
    std::string why;
    EXPECT_FALSE(parse_parameter(c.name, bed_input, why)) << c.name;
    EXPECT_NE(why.find(c.expected), std::string::npos) << c.name << ": " << why;
  }
}

}  // namespace
}  // namespace hcrhost::bed
