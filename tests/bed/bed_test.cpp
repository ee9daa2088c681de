// The reactor bed solved as a host solves it: the assembled Jacobian against
// differences of the assembled residuals, the direction of the profile, a
// bed that does nothing, mass closure, the order of the discretisation, the
// independence of the layout, the refusals of a bad bed section and a bed
// that has no solution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "bed/scheme.h"
#include "bed/system.h"
#include "bed_fixture.h"
#include "conformance/derivative_check.h"
#include "jacobian_check.h"
#include "rates/rate_groups.h"
#include "reactor/slate.h"

namespace hcrhost::bed {
namespace {

using nlohmann::json;

BedResult solve(const BedInput& bed_input, const SolveOptions& options = {}) {
  return solve_bed(bed_input, bed_fixture::callbacks(bed_fixture::example_case()), options);
}

double relative(double a, double b) {
  return std::abs(a - b) / std::max({std::abs(a), std::abs(b), 1e-300});
}

// The largest relative difference between two outlets' flows and liquid
// properties; flows below `floor` kmol/h count as that size.
double outlet_difference(const Outlet& a, const Outlet& b, double floor = 1e-300) {
  double worst = 0.0;
  for (std::size_t j = 0; j < a.flows.size(); ++j)
    worst = std::max(worst, std::abs(a.flows[j] - b.flows[j]) /
                                std::max({std::abs(a.flows[j]), std::abs(b.flows[j]), floor}));
  for (std::size_t k = 0; k < a.liquid.size(); ++k)
    worst = std::max(worst, relative(a.liquid[k], b.liquid[k]));
  return worst;
}

// A small bed on the example's stream: three stages, consistent flags on
// both reversible reactions, an extra component formed by one reaction and
// a bed temperature away from the reference, so that every kind of host
// row and every callback's entries take part.
struct SmallBed {
  Case c = bed_fixture::example_case();
  json bed = bed_fixture::example_bed();
  SmallBed() {
    c.reactions[1].reverse_residual = true;
    // Reaction 11 forms extra component 98 in place of component 44.
    bed["molecular_weights"]["98"] = 254.50356;
    json& forms = bed["reactions"][4]["forms"];
    forms.erase("44");
    forms["98"] = 1;
  }
};

// Every scheme: backward Euler's stage balances and the collocation
// equations of Radau IIA, whose rows reach every point of their element.
class BedScheme : public testing::TestWithParam<Scheme> {};

TEST_P(BedScheme, AssembledJacobianMatchesCentralDifferencesOfTheAssembledResiduals) {
  SmallBed small;
  BedInput bed_input = bed_fixture::bed_input(small.bed, small.c, 3);
  bed_input.scheme = GetParam();
  ASSERT_TRUE(bed_input.warnings.empty()) << bed_input.warnings.front();
  const BedLayout layout = lay_out_bed(bed_input.components, bed_input.reactions.size(),
                                       point_count(bed_input), {.shuffle = 7});
  BedSystem system(bed_input, layout, bed_fixture::callbacks(small.c));
  ASSERT_EQ(system.stray_entries(), 0);

  bed_fixture::expect_jacobian_matches_differences(system);
}

// Backward Euler keeps every falling flow falling, to the last bit; Radau
// IIA is not positivity-preserving, and a lump the bed has used up (79,
// down to 1e-27 kmol/h) wanders at round-off: allowed 1e-15 of the feed.
TEST_P(BedScheme, ProfileMovesTheRightWay) {
  const BedInput bed_input = bed_fixture::example_bed_input(40, GetParam());
  const double slack = GetParam() == Scheme::backward_euler ? 0.0 : 1e-15 * 4500.0;
  const BedResult r = solve(bed_input);
  ASSERT_TRUE(r.converged) << r.failure;
  // Reactants that no reaction forms, and hydrogen, fall at every point;
  // hydrogen sulfide and ammonia, which reactions 5, 7 and 13 form, rise.
  std::set<std::int64_t> falling = {hcrkin::reactor::hydrogen};
  std::set<std::int64_t> formed;
  for (const auto& reaction : bed_input.reactions)
    for (const Species& s : reaction.forms) formed.insert(s.component);
  for (const auto& reaction : bed_input.reactions)
    if (!formed.count(reaction.rate.reactant)) falling.insert(reaction.rate.reactant);
  ASSERT_GE(falling.size(), 5u);
  for (std::size_t s = 1; s < r.profile.size(); ++s) {
    const auto& before = r.profile[s - 1].flows;
    const auto& after = r.profile[s].flows;
    for (std::int64_t j : falling)
      EXPECT_LT(after[static_cast<std::size_t>(j - 1)],
                before[static_cast<std::size_t>(j - 1)] + slack)
          << "component " << j << ", point " << s;
    for (std::int64_t j : {hcrkin::reactor::hydrogen_sulfide, hcrkin::reactor::ammonia})
      EXPECT_GT(after[static_cast<std::size_t>(j - 1)], before[static_cast<std::size_t>(j - 1)])
          << "component " << j << ", stage " << s;
    EXPECT_GT(r.profile[s].heavy_conversion, r.profile[s - 1].heavy_conversion) << "stage " << s;
  }
  EXPECT_GT(r.outlet->sulfur_removal, 0.0);
  EXPECT_GT(r.outlet->nitrogen_removal, 0.0);
  EXPECT_GT(r.outlet->hydrogen_consumed, 0.0);
}

// A bed that does nothing, two ways: no catalyst, and no rate (every
// multiplier 0). The outlet is the feed.
TEST(Bed, NoCatalystOrNoRateGivesTheFeedAtTheOutlet) {
  struct Row {
    const char* what;
    void (*change)(BedInput&);
  };
  const Row rows[] = {
      {"no catalyst", [](BedInput& s) { s.catalyst = 0.0; }},
      {"every multiplier 0",
       [](BedInput& s) {
         for (auto& r : s.reactions) r.rate.multiplier = 0.0;
       }},
  };
  for (const Row& row : rows) {
    BedInput bed_input = bed_fixture::example_bed_input(10);
    row.change(bed_input);
    const BedResult r = solve(bed_input);
    ASSERT_TRUE(r.converged) << row.what << ": " << r.failure;
    for (std::size_t j = 0; j < bed_input.feed.size(); ++j)
      EXPECT_NEAR(r.outlet->flows[j], bed_input.feed[j], 1e-14 * bed_input.feed[j])
          << row.what << ", C(" << j + 1 << ")";
    EXPECT_EQ(r.outlet->heavy_conversion, 0.0) << row.what;
    EXPECT_EQ(r.outlet->hydrogen_consumed, 0.0) << row.what;
  }
}

TEST(Bed, MassClosesToRoundOffOnTheExample) {
  const BedResult r = solve(bed_fixture::example_bed_input());
  ASSERT_TRUE(r.converged) << r.failure;
  EXPECT_LT(std::abs(r.outlet->mass_closure), 1e-13);
  // The bed does something, so the closure is not trivially 0.
  EXPECT_GT(r.outlet->hydrogen_consumed, 1.0);
}

// Backward Euler is first order in the stage spacing: halving it halves the
// error, so successive differences of the outlet shrink by a factor of 2.
TEST(Bed, HalvingTheStageSpacingChangesTheOutletAsAFirstOrderMethodPredicts) {
  std::vector<Outlet> outlets;
  for (std::int64_t stages : {50, 100, 200}) {
    const BedResult r = solve(bed_fixture::euler_bed_input(stages));
    ASSERT_TRUE(r.converged) << stages << " stages: " << r.failure;
    outlets.push_back(*r.outlet);
  }
  struct Quantity {
    const char* name;
    double (*of)(const Outlet&);
  };
  const Quantity quantities[] = {
      {"heavy conversion", [](const Outlet& o) { return o.heavy_conversion; }},
      {"sulfur removal", [](const Outlet& o) { return o.sulfur_removal; }},
      {"hydrogen consumed", [](const Outlet& o) { return o.hydrogen_consumed; }},
      {"heavy weight percent V(21)", [](const Outlet& o) { return o.liquid[2]; }},
  };
  for (const Quantity& q : quantities) {
    const double ratio =
        (q.of(outlets[0]) - q.of(outlets[1])) / (q.of(outlets[1]) - q.of(outlets[2]));
    EXPECT_NEAR(ratio, 2.0, 0.05) << q.name;
  }
}

// A flow the bed has used up is compared from 1e-12 kmol/h up: Radau's
// round-off there (bed_test's profile) is not the layout's doing.
TEST_P(BedScheme, ThePermutedLayoutGivesTheSameOutlet) {
  const BedInput bed_input = bed_fixture::example_bed_input(30, GetParam());
  const double floor = GetParam() == Scheme::backward_euler ? 1e-300 : 1e-12;
  const BedResult natural = solve(bed_input);
  ASSERT_TRUE(natural.converged) << natural.failure;
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    SolveOptions options;
    options.layout.shuffle = seed;
    const BedResult shuffled = solve(bed_input, options);
    ASSERT_TRUE(shuffled.converged) << "seed " << seed << ": " << shuffled.failure;
    EXPECT_TRUE(shuffled.others_untouched) << "seed " << seed;
    EXPECT_LT(outlet_difference(*natural.outlet, *shuffled.outlet, floor), 1e-12)
        << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, BedScheme,
                         testing::Values(Scheme::backward_euler, Scheme::radau2, Scheme::radau3),
                         [](const auto& p) { return std::string(scheme_info(p.param).key); });

TEST(Bed, RefusesABadSectionWithOneMessageNamingTheField) {
  struct Row {
    const char* field;
    void (*change)(json&);
  };
  const Row rows[] = {
      {"bed.reactions[2]: expected a stoichiometry that conserves mass",
       [](json& b) { b["reactions"][2]["consumes"]["4"] = 1.1; }},
      {"bed.reactions[0].forms.120:", [](json& b) { b["reactions"][0]["forms"]["120"] = 1; }},
      {"bed.reactions[4].consumes.0:", [](json& b) { b["reactions"][4]["consumes"]["0"] = 1; }},
      {"bed.catalyst_amount.value:", [](json& b) { b["catalyst_amount"]["value"] = 0.0; }},
      {"bed.catalyst_amount.value:", [](json& b) { b["catalyst_amount"]["value"] = -6.0; }},
      {"bed.stages:", [](json& b) { b["stages"] = 0; }},
      {"bed.stages:", [](json& b) { b["stages"] = -20; }},
      {"bed.molecular_weights.99: missing", [](json& b) { b["molecular_weights"].erase("99"); }},
      {"bed.scheme: expected one of", [](json& b) { b["scheme"] = "radau4"; }},
      {"bed.scheme: expected one of", [](json& b) { b["scheme"] = 3; }},
      {"bed.tolerance: expected a number from", [](json& b) { b["tolerance"] = 0.5; }},
      {"bed.tolerance:", [](json& b) { b["tolerance"] = "tight"; }},
  };
  for (const Row& row : rows) {
    json bed = bed_fixture::example_bed();
    row.change(bed);
    const ParsedBed parsed = parse_bed(bed, bed_fixture::example_case());
    EXPECT_FALSE(parsed.bed_input.has_value()) << row.field;
    ASSERT_EQ(parsed.problems.size(), 1u) << row.field;
    EXPECT_EQ(parsed.problems[0].text().rfind(row.field, 0), 0u) << parsed.problems[0].text();
  }
  // A scheme without a stage count takes the scheme's own; with one, keeps it.
  json bed = bed_fixture::example_bed();
  bed["scheme"] = "radau2";
  EXPECT_EQ(parse_bed(bed, bed_fixture::example_case()).bed_input->stages,
            scheme_info(Scheme::radau2).default_stages);
  bed["stages"] = 7;
  EXPECT_EQ(parse_bed(bed, bed_fixture::example_case()).bed_input->stages, 7);
  // The stage count given on a command line is checked the same way.
  const ParsedBed parsed = parse_bed(bed_fixture::example_bed(), bed_fixture::example_case(), 0);
  ASSERT_EQ(parsed.problems.size(), 1u);
  EXPECT_EQ(parsed.problems[0].text().rfind("stages:", 0), 0u) << parsed.problems[0].text();
}

// Reaction 3 of the example has "reverse" without "reverse_residual": its
// rate row's Jacobian (the reversible form) is not the derivative of its
// residual (the forward rate).
TEST(Bed, WarnsWhenARateRowsJacobianIsNotTheDerivativeOfItsResidual) {
  const BedInput bed_input = bed_fixture::example_bed_input();
  ASSERT_EQ(bed_input.warnings.size(), 1u);
  EXPECT_EQ(bed_input.warnings[0].rfind("bed.reactions[1] (reaction 3):", 0), 0u)
      << bed_input.warnings[0];
  Case consistent = bed_fixture::example_case();
  consistent.reactions[1].reverse_residual = true;
  EXPECT_TRUE(bed_fixture::bed_input(bed_fixture::example_bed(), consistent).warnings.empty());
}

// A bed without a solution: reaction 11 of order -2 in its own reactant
// (its exponent component), so that its rate, k A C(79)^-1, grows as the
// reactant is used up. A stage's balance C = C_before - dw k A / C then has
// no real root once dw k A > C_before^2 / 4: the solve must end as a
// failure and report no outlet.
TEST(Bed, ABedWithoutASolutionIsReportedAsAFailure) {
  Case c = bed_fixture::example_case();
  c.reactions[4].exponent_component = 79;
  // Its exponent is X(R(8) + offset), that is P(offset + 1).
  const hcrkin::rates::Reaction eleven{11, *hcrkin::rates::find_group(11)};
  c.parameters[static_cast<std::size_t>(eleven.exponent_offset())] = -2.0;
  c.reactions[4].multiplier = 50.0;
  const BedInput bed_input = bed_fixture::bed_input(bed_fixture::example_bed(), c, 20);
  const BedResult r = solve_bed(bed_input, bed_fixture::callbacks(c));
  EXPECT_FALSE(r.converged);
  EXPECT_FALSE(r.failure.empty());
  EXPECT_FALSE(r.outlet.has_value());
  EXPECT_TRUE(r.profile.empty());
  ASSERT_FALSE(r.history.empty());
  // The last residual is reported, and it is not small.
  EXPECT_GT(r.history.back().scaled_residual, SolveOptions{}.newton.residual_tolerance);
}

}  // namespace
}  // namespace hcrhost::bed
