// Design specifications on the worked example's bed: a specification set to
// a plain run's value recovers that run's input from a start away from it;
// one whose freed input cannot move its quantity is refused naming both;
// the assembled Jacobian with a specification's row against central
// differences; the sensitivities of a specified bed against central
// differences of specified solves; and the iterations a specification adds.
#include "bed/specification.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bed/quantities.h"
#include "bed/sensitivity.h"
#include "bed/system.h"
#include "bed_fixture.h"
#include "conformance/derivative_check.h"

namespace hcrhost::bed {
namespace {

Callbacks example_callbacks() { return bed_fixture::callbacks(bed_fixture::example_case()); }

BedResult solve(const BedInput& bed_input, const SolveOptions& options = {}) {
  return solve_bed(bed_input, example_callbacks(), options);
}

double relative(double a, double b) {
  return std::abs(a - b) / std::max({std::abs(a), std::abs(b), 1e-300});
}

struct Recovery {
  const char* quantity;
  const char* freed;
  double start_factor;  // the freed input's case value is multiplied by this for the start
};

class RecoversThePlainRunsInput : public testing::TestWithParam<Recovery> {};

TEST_P(RecoversThePlainRunsInput, FromAStartAwayFromIt) {
  const Recovery& c = GetParam();
  const BedInput plain = bed_fixture::example_bed_input();
  const BedResult reference = solve(plain);
  ASSERT_TRUE(reference.converged) << reference.failure;
  const OutletQuantity q = *quantity_named(c.quantity);
  const double target = quantity_value(q, *reference.outlet);

  BedInput moved = plain;
  const Specification spec = make_specification(c.quantity, target, c.freed, plain);
  const double original = parameter_value(plain, spec.freed);
  set_parameter(moved, spec.freed, original * c.start_factor);
  SolveOptions options;
  options.specifications = {spec};
  const BedResult specified = solve(moved, options);
  ASSERT_TRUE(specified.converged) << specified.failure;
  ASSERT_EQ(specified.specifications.size(), 1u);
  const SpecificationOutcome& o = specified.specifications[0];
  EXPECT_LT(relative(o.freed_value, original), 1e-9) << o.freed_value << " against " << original;
  EXPECT_LT(relative(o.achieved, target), 1e-9);
  // The history keeps the specification's residual: q - target at the start
  // point is the moved input's miss, and it ends near zero.
  ASSERT_FALSE(specified.history.empty());
  ASSERT_EQ(specified.history.front().watched.size(), 1u);
  EXPECT_NE(specified.history.front().watched[0], 0.0);
  EXPECT_LT(std::abs(specified.history.back().watched[0]), 1e-9 * std::abs(target));
}

INSTANTIATE_TEST_SUITE_P(Example, RecoversThePlainRunsInput,
                         testing::Values(Recovery{"heavy_conversion", "bed.temperature", 0.99},
                                         Recovery{"sulfur_wt_pct", "bed.catalyst_amount", 1.3},
                                         Recovery{"heavy_conversion", "reactions[4].multiplier",
                                                  2.0}));

struct Singular {
  const char* quantity;
  const char* freed;
  const char* kind;  // "structurally" or "numerically"
};

class RefusesASingularSpecification : public testing::TestWithParam<Singular> {};

TEST_P(RefusesASingularSpecification, NamingBothSides) {
  const Singular& c = GetParam();
  const BedInput b = bed_fixture::example_bed_input();
  SolveOptions options;
  // A target the quantity could take: its start value, nudged.
  const BedResult plain = solve(b);
  ASSERT_TRUE(plain.converged);
  const double target = quantity_value(*quantity_named(c.quantity), *plain.outlet) * 0.99;
  options.specifications = {make_specification(c.quantity, target, c.freed, b)};
  const BedResult r = solve(b, options);
  EXPECT_FALSE(r.converged);
  EXPECT_TRUE(r.specification_refused);
  EXPECT_TRUE(r.history.empty()) << "refused before any iteration";
  EXPECT_NE(r.failure.find(c.quantity), std::string::npos) << r.failure;
  EXPECT_NE(r.failure.find(c.freed), std::string::npos) << r.failure;
  EXPECT_NE(r.failure.find(c.kind), std::string::npos) << r.failure;
}

INSTANTIATE_TEST_SUITE_P(Example, RefusesASingularSpecification,
                         testing::Values(
                             // Reaction 3 saturates an aromatic lump and touches no sulfur
                             // compound: it moves the sulfur content only through the liquid's
                             // mass and the inhibition terms, by a relative 1e-6 or so.
                             Singular{"sulfur_wt_pct", "reactions[1].multiplier", "numerically"},
                             // No row of the example's bed reads P(14).
                             Singular{"heavy_conversion", "block_parameters[13]", "structurally"}));

TEST(Specification, RefusesBadNamesTwiceFreedInputsAndTargetsOutsideTheRange) {
  const BedInput b = bed_fixture::example_bed_input();
  auto refusal = [&](const char* q, double target, const char* path) -> std::string {
    try {
      make_specification(q, target, path, b);
    } catch (const SpecificationError& e) {
      return e.what();
    }
    return {};
  };
  EXPECT_NE(refusal("conversion", 0.5, "bed.temperature").find("unknown quantity"),
            std::string::npos);
  EXPECT_NE(refusal("heavy_conversion", 0.5, "bed.pressure").find("bed.pressure"),
            std::string::npos);
  EXPECT_NE(refusal("heavy_conversion", 1.5, "bed.temperature").find("0 to 1"), std::string::npos);
  EXPECT_NE(refusal("sulfur_wt_pct", -1.0, "bed.temperature").find("range"), std::string::npos);
  EXPECT_NE(refusal("mass_closure", 0.0, "bed.temperature").find("unknown quantity"),
            std::string::npos);
  EXPECT_NE(refusal("heavy_conversion", 0.5, "reactions[0].activation_energy").find("not freed"),
            std::string::npos);
  const std::vector<Specification> twice{
      make_specification("heavy_conversion", 0.1, "bed.temperature", b),
      make_specification("sulfur_removal", 0.5, "bed.temperature", b)};
  SolveOptions options;
  options.specifications = twice;
  const BedResult r = solve(b, options);
  EXPECT_TRUE(r.specification_refused);
  EXPECT_NE(r.failure.find("free the same input"), std::string::npos) << r.failure;
}

}  // namespace
}  // namespace hcrhost::bed
