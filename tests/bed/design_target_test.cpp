// Design targets on the worked example's bed: a design target set to
// a plain run's value recovers that run's input from a start away from it;
// one whose freed input cannot move its quantity is refused naming both;
// the assembled Jacobian with a design target's row against central
// differences; the sensitivities of a specified bed against central
// differences of specified solves; and the iterations a design target adds.
#include "bed/design_target.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bed/quantities.h"
#include "bed/scheme.h"
#include "bed/sensitivity.h"
#include "bed/system.h"
#include "bed_fixture.h"
#include "jacobian_check.h"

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
  // Newton's iterations the specified solve may take beyond the plain one.
  int extra_iterations = 2;
};
void PrintTo(const Recovery& r, std::ostream* os) { *os << r.quantity << " freeing " << r.freed; }

class RecoversThePlainRunsInput : public testing::TestWithParam<Recovery> {};

TEST_P(RecoversThePlainRunsInput, FromAStartAwayFromIt) {
  const Recovery& c = GetParam();
  const BedInput plain = bed_fixture::example_bed_input();
  const BedResult reference = solve(plain);
  ASSERT_TRUE(reference.converged) << reference.failure;
  const OutletQuantity q = *quantity_named(c.quantity);
  const double target = quantity_value(q, *reference.outlet);

  BedInput moved = plain;
  const Target design = make_target(c.quantity, target, c.freed, plain);
  const double original = parameter_value(plain, design.freed);
  set_parameter(moved, design.freed, original * c.start_factor);
  SolveOptions options;
  options.held_targets = {design};
  const BedResult specified = solve(moved, options);
  ASSERT_TRUE(specified.converged) << specified.failure;
  ASSERT_EQ(specified.held_targets.size(), 1u);
  const TargetOutcome& o = specified.held_targets[0];
  EXPECT_LT(relative(o.freed_value, original), 1e-9) << o.freed_value << " against " << original;
  EXPECT_LT(relative(o.achieved, target), 1e-9);
  // The history keeps the design target's residual: q - target at the start
  // point is the moved input's miss, and it ends near zero.
  ASSERT_FALSE(specified.history.empty());
  ASSERT_EQ(specified.history.front().watched.size(), 1u);
  EXPECT_NE(specified.history.front().watched[0], 0.0);
  EXPECT_LT(std::abs(specified.history.back().watched[0]), 1e-9 * std::abs(target));
  // What the design target costs: Newton's iterations against the plain
  // solve's, both from the feed (the freed input starting away from its
  // answer).
  const int plain_iterations = reference.history.back().iteration;
  const int iterations = specified.history.back().iteration;
  RecordProperty("plain_iterations", plain_iterations);
  RecordProperty("specified_iterations", iterations);
  EXPECT_LE(iterations, plain_iterations + c.extra_iterations);
}

// The plain solve takes 5 iterations; freeing the temperature or the
// catalyst amount takes 6. Freeing a multiplier from 30 % off takes 8: the
// first correction moves A_L far (A_L enters every point's rate linearly,
// and the feed start's linearisation of the conversion in it is poor), and
// two damped steps follow.
INSTANTIATE_TEST_SUITE_P(Example, RecoversThePlainRunsInput,
                         testing::Values(Recovery{"heavy_conversion", "bed.temperature", 0.99},
                                         Recovery{"sulfur_wt_pct", "bed.catalyst_amount", 1.3},
                                         Recovery{"heavy_conversion", "reactions[4].multiplier",
                                                  1.3, 3}));

struct Singular {
  const char* quantity;
  const char* freed;
  const char* kind;  // "structurally" or "numerically"
};
void PrintTo(const Singular& s, std::ostream* os) { *os << s.quantity << " freeing " << s.freed; }

class RefusesASingularTarget : public testing::TestWithParam<Singular> {};

TEST_P(RefusesASingularTarget, NamingBothSides) {
  const Singular& c = GetParam();
  const BedInput b = bed_fixture::example_bed_input();
  SolveOptions options;
  // A target the quantity could take: its start value, nudged.
  const BedResult plain = solve(b);
  ASSERT_TRUE(plain.converged);
  const double target = quantity_value(*quantity_named(c.quantity), *plain.outlet) * 0.99;
  options.held_targets = {make_target(c.quantity, target, c.freed, b)};
  const BedResult r = solve(b, options);
  EXPECT_FALSE(r.converged);
  EXPECT_TRUE(r.target_refused);
  EXPECT_TRUE(r.history.empty()) << "refused before any iteration";
  EXPECT_NE(r.failure.find(c.quantity), std::string::npos) << r.failure;
  EXPECT_NE(r.failure.find(c.freed), std::string::npos) << r.failure;
  EXPECT_NE(r.failure.find(c.kind), std::string::npos) << r.failure;
}

INSTANTIATE_TEST_SUITE_P(Example, RefusesASingularTarget,
                         testing::Values(
                             // Reaction 3 saturates an aromatic lump and touches no sulfur
                             // compound: it moves the sulfur content only through the liquid's
                             // mass and the inhibition terms, by a relative 1e-6 or so.
                             Singular{"sulfur_wt_pct", "reactions[1].multiplier", "numerically"},
                             // No row of the example's bed reads P(14).
                             Singular{"heavy_conversion", "block_parameters[13]", "structurally"}));

// The assembled Jacobian of a specified bed against central differences of
// its assembled residuals, every column of X, at a point away from the start
// and the solution: the design target's row is its quantity's exact
// gradient there, and the row it replaced has no entries left.
class SpecifiedJacobian : public testing::TestWithParam<Recovery> {};

TEST_P(SpecifiedJacobian, MatchesCentralDifferences) {
  // The example with consistent flags on its reversible reaction (its rate
  // row is then the derivative of its residual, as in bed_test.cpp).
  hcrhost::Case consistent = bed_fixture::example_case();
  consistent.reactions[1].reverse_residual = true;
  const BedInput b = bed_fixture::bed_input(bed_fixture::example_bed(), consistent, 3);
  const Target design = make_target(GetParam().quantity, 0.2, GetParam().freed, b);
  const BedLayout layout =
      lay_out_bed(b.components, b.reactions.size(), point_count(b), {.shuffle = 5});
  BedSystem system(b, layout, bed_fixture::callbacks(consistent), {}, {design});
  ASSERT_EQ(system.target_rows().size(), 1u);
  bed_fixture::expect_jacobian_matches_differences(system);
  const SparsePattern& p = system.pattern();
  // The design target's row reads the last point only, not the freed input.
  const int row = system.target_rows()[0];
  const int freed = system.unknown_at(freed_position(design.freed, layout));
  for (int k = p.starts[static_cast<std::size_t>(freed)];
       k < p.starts[static_cast<std::size_t>(freed) + 1]; ++k)
    EXPECT_NE(p.rows[static_cast<std::size_t>(k)], row);
}

INSTANTIATE_TEST_SUITE_P(Example, SpecifiedJacobian,
                         testing::Values(Recovery{"sulfur_removal", "bed.temperature", 1.0},
                                         Recovery{"heavy_conversion", "reactions[4].multiplier",
                                                  1.0}));

// On a specified bed the sensitivities are those of the specified problem:
// against central differences of specified solves, the freed input moving.
TEST(Target, SensitivitiesOfASpecifiedBedMatchCentralDifferences) {
  const BedInput b = bed_fixture::example_bed_input();
  SolveOptions options;
  options.held_targets = {make_target("heavy_conversion", 0.08, "bed.temperature", b)};
  std::string why;
  const std::vector<BedParameter> parameters{*parse_parameter("reactions[5].multiplier", b, why),
                                             *parse_parameter("bed.catalyst_amount", b, why)};
  const Sensitivities s = sensitivities(b, example_callbacks(), parameters, options);
  ASSERT_TRUE(s.computed) << s.failure;
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    const double theta = parameter_value(b, parameters[k]), h = 1e-4 * theta;
    std::array<std::array<double, kDifferentiatedQuantities>, 2> y{};
    for (int side = 0; side < 2; ++side) {
      BedInput moved = b;
      set_parameter(moved, parameters[k], theta + (side == 0 ? h : -h));
      const BedResult r = solve(moved, options);
      ASSERT_TRUE(r.converged) << r.failure;
      for (std::size_t q = 0; q < kDifferentiatedQuantities; ++q)
        y[static_cast<std::size_t>(side)][q] =
            quantity_value(static_cast<OutletQuantity>(q), *r.outlet);
    }
    for (std::size_t q = 0; q < kDifferentiatedQuantities; ++q) {
      const double numeric = (y[0][q] - y[1][q]) / (2.0 * h);
      const double analytic =
          s.derivatives(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(k));
      // Relative to the quantity's size over theta's, the elasticity.
      const double scale = std::max(std::abs(s.values[q]), 1e-12) / theta;
      EXPECT_NEAR(analytic / scale, numeric / scale, 1e-6)
          << quantity_table()[q].key << " by " << parameters[k].name;
    }
  }
  // The conversion is held: it does not move.
  EXPECT_LT(std::abs(s.derivatives(static_cast<Eigen::Index>(OutletQuantity::heavy_conversion), 0)),
            1e-9);
  // The freed input has no sensitivity of its own.
  const Sensitivities freed =
      sensitivities(b, example_callbacks(), {*parse_parameter("bed.temperature", b, why)}, options);
  EXPECT_FALSE(freed.computed);
  EXPECT_NE(freed.failure.find("freed by the design specification"), std::string::npos)
      << freed.failure;
}

TEST(Target, RefusesBadNamesTwiceFreedInputsAndTargetsOutsideTheRange) {
  const BedInput b = bed_fixture::example_bed_input();
  auto refusal = [&](const char* q, double target, const char* path) -> std::string {
    try {
      make_target(q, target, path, b);
    } catch (const TargetError& e) {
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
  const std::vector<Target> twice{make_target("heavy_conversion", 0.1, "bed.temperature", b),
                                  make_target("sulfur_removal", 0.5, "bed.temperature", b)};
  SolveOptions options;
  options.held_targets = twice;
  const BedResult r = solve(b, options);
  EXPECT_TRUE(r.target_refused);
  EXPECT_NE(r.failure.find("free the same input"), std::string::npos) << r.failure;
  // A case whose bed lists design targets is never solved as the plain bed
  // by a host that does not hand them over.
  BedInput listed = b;
  listed.case_targets = 1;
  const BedResult plain = solve(listed);
  EXPECT_FALSE(plain.converged);
  EXPECT_NE(plain.failure.find("design specifications (1)"), std::string::npos) << plain.failure;
}

}  // namespace
}  // namespace hcrhost::bed
