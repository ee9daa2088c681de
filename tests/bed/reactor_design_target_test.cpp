// Design targets of the reactor's temperatures (bed/bed_temperatures.h)
// freeing its inputs (examples/vgo_reactor.json, whose numbers these tests
// take from its own plain run): a design target set to the plain run's value
// recovers the freed input; the assembled Jacobian with such a row against
// central differences; a quench downstream of the temperature it is asked to
// move is refused naming both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "bed/design_target.h"
#include "bed/quantities.h"
#include "bed/scheme.h"
#include "bed/sensitivity.h"
#include "bed/system.h"
#include "bed_fixture.h"
#include "jacobian_check.h"

namespace hcrhost::bed {
namespace {

using bed_fixture::reactor_case;
using bed_fixture::reactor_input;

BedResult solve(const BedInput& b, const SolveOptions& options = {}) {
  return solve_bed(b, bed_fixture::callbacks(reactor_case()), options);
}

double relative(double a, double b) {
  return std::abs(a - b) / std::max({std::abs(a), std::abs(b), 1e-300});
}

// A temperature of the plain run, as its beds' summary reports it.
double reported(const BedResult& r, const std::string& key) {
  if (key == "wabt") return r.wabt;
  const std::size_t b = static_cast<std::size_t>(key[5] - '0');
  const std::string figure = key.substr(key.find('.') + 1);
  const auto& table = bed_figure_table();
  for (std::size_t f = 0; f < table.size(); ++f)
    if (figure == table[f].key) return bed_figure(static_cast<BedFigure>(f), r.beds[b]);
  ADD_FAILURE() << "no figure " << key;
  return 0.0;
}

struct Recovery {
  const char* quantity;
  const char* freed;
  double start_factor;  // the freed input's case value times this is the start
};
void PrintTo(const Recovery& r, std::ostream* os) { *os << r.quantity << " freeing " << r.freed; }

class RecoversTheReactorsInput : public testing::TestWithParam<Recovery> {};

TEST_P(RecoversTheReactorsInput, FromAStartAwayFromIt) {
  const Recovery& c = GetParam();
  const BedInput plain = reactor_input();
  const BedResult reference = solve(plain);
  ASSERT_TRUE(reference.converged) << reference.failure;
  const double target = reported(reference, c.quantity);

  const Target design = make_target(c.quantity, target, c.freed, plain);
  const double original = parameter_value(plain, design.freed);
  BedInput moved = plain;
  set_parameter(moved, design.freed, original * c.start_factor);
  SolveOptions options;
  options.held_targets = {design};
  const BedResult specified = solve(moved, options);
  ASSERT_TRUE(specified.converged) << specified.failure;
  ASSERT_EQ(specified.held_targets.size(), 1u);
  const TargetOutcome& o = specified.held_targets[0];
  EXPECT_EQ(o.quantity, c.quantity);
  EXPECT_EQ(o.unit, "K");
  EXPECT_LT(relative(o.freed_value, original), 1e-9) << o.freed_value << " against " << original;
  EXPECT_LT(relative(o.achieved, target), 1e-9) << o.achieved << " against " << target;
  EXPECT_LT(relative(reported(specified, c.quantity), target), 1e-9);
  ASSERT_FALSE(specified.history.empty());
  EXPECT_NE(specified.history.front().watched.at(0), 0.0);
  EXPECT_LT(std::abs(specified.history.back().watched.at(0)), 1e-9 * target);
  // What the design target costs: Newton's iterations against the plain
  // solve's, both from the feed.
  const int plain_iterations = reference.history.back().iteration;
  const int iterations = specified.history.back().iteration;
  RecordProperty("plain_iterations", plain_iterations);
  RecordProperty("specified_iterations", iterations);
  EXPECT_LE(iterations, plain_iterations + 2);
}

// From the feed the plain example takes 20 iterations; these take 13 to 19
// (the specified start differs from the plain one only in the freed input).
// A first quench started 30 % above its answer stalls in the damped Newton
// (the damping falls below its floor with bed 1's inlet 12 K off).
INSTANTIATE_TEST_SUITE_P(
    Example, RecoversTheReactorsInput,
    testing::Values(Recovery{"beds[1].inlet_temperature", "bed.quench[0].flow", 1.1},
                    Recovery{"beds[1].inlet_temperature", "bed.quench[0].flow", 0.8},
                    Recovery{"beds[2].inlet_temperature", "bed.quench[1].flow", 0.8},
                    Recovery{"wabt", "bed.temperature", 0.99},
                    Recovery{"beds[0].outlet_temperature", "bed.temperature", 1.01},
                    Recovery{"beds[1].wabt", "bed.quench[0].temperature", 1.1}));

// The assembled Jacobian of the reactor with a temperature's row against
// central differences, every column of X.
class TemperatureRowJacobian : public testing::TestWithParam<Recovery> {};

TEST_P(TemperatureRowJacobian, MatchesCentralDifferences) {
  BedInput b = reactor_input(2);
  b.set_scheme(Scheme::radau2);
  const Target design = make_target(GetParam().quantity, 650.0, GetParam().freed, b);
  const BedLayout layout = lay_out_bed(b, {.shuffle = 11});
  BedSystem system(b, layout, bed_fixture::callbacks(reactor_case()), {}, {design});
  ASSERT_EQ(system.target_rows().size(), 1u);
  ASSERT_EQ(system.stray_entries(), 0);
  bed_fixture::expect_jacobian_matches_differences(system);
}

INSTANTIATE_TEST_SUITE_P(
    Example, TemperatureRowJacobian,
    testing::Values(Recovery{"beds[1].inlet_temperature", "bed.quench[0].flow", 1.0},
                    Recovery{"wabt", "bed.temperature", 1.0},
                    Recovery{"beds[2].wabt", "bed.quench[1].flow", 1.0},
                    Recovery{"beds[1].temperature_rise", "bed.quench[0].temperature", 1.0}));

struct Singular {
  const char* quantity;
  const char* freed;
};
void PrintTo(const Singular& s, std::ostream* os) { *os << s.quantity << " freeing " << s.freed; }

class RefusesAQuenchThatCannotMoveIt : public testing::TestWithParam<Singular> {};

TEST_P(RefusesAQuenchThatCannotMoveIt, NamingBoth) {
  const BedInput b = reactor_input();
  const BedResult plain = solve(b);
  ASSERT_TRUE(plain.converged) << plain.failure;
  const Singular& c = GetParam();
  SolveOptions options;
  options.held_targets = {make_target(c.quantity, reported(plain, c.quantity) - 1.0, c.freed, b)};
  const BedResult r = solve(b, options);
  EXPECT_FALSE(r.converged);
  EXPECT_TRUE(r.target_refused);
  EXPECT_TRUE(r.history.empty()) << "refused before any iteration";
  EXPECT_NE(r.failure.find(c.quantity), std::string::npos) << r.failure;
  EXPECT_NE(r.failure.find(c.freed), std::string::npos) << r.failure;
  EXPECT_NE(r.failure.find("singular"), std::string::npos) << r.failure;
}

// The quench after bed 2 is mixed in after bed 2's inlet and outlet; the
// first quench comes after the whole of bed 1.
INSTANTIATE_TEST_SUITE_P(
    Example, RefusesAQuenchThatCannotMoveIt,
    testing::Values(Singular{"beds[1].inlet_temperature", "bed.quench[1].flow"},
                    Singular{"beds[1].outlet_temperature", "bed.quench[1].temperature"},
                    Singular{"beds[0].wabt", "bed.quench[0].flow"}));

// A quench of the case that gives the next bed's inlet temperature in place
// of its flow: the flow solved recovers the plain run's, from the reader's
// start estimate (no flow given) and from a flow given as the start.
TEST(ReactorTarget, AQuenchsInletTargetOfTheCaseRecoversThePlainRunsFlow) {
  const BedInput plain = reactor_input();
  const BedResult reference = solve(plain);
  ASSERT_TRUE(reference.converged) << reference.failure;
  for (const bool start_given : {false, true}) {
    nlohmann::json bed = *reactor_case().bed;
    nlohmann::json& quench = bed["quench"][1];
    if (start_given)
      quench["flow"]["value"] = 1.1 * plain.quench[1].flow;
    else
      quench.erase("flow");
    quench["inlet_temperature_target"] = {{"value", reference.beds[2].inlet_temperature},
                                          {"unit", "K"}};
    const BedInput b = bed_fixture::bed_input(bed, reactor_case());
    EXPECT_EQ(b.case_targets, 1u);
    EXPECT_GT(b.quench[1].flow, 0.0);  // the start
    // Not solved as the plain reactor by a host that does not hand it over.
    EXPECT_TRUE(solve(b).target_refused);
    SolveOptions options;
    options.held_targets = targets_from_case(bed, b);
    ASSERT_EQ(options.held_targets.size(), 1u);
    EXPECT_EQ(describe(options.held_targets[0]).find("beds[2].inlet_temperature"), 0u);
    const BedResult r = solve(b, options);
    ASSERT_TRUE(r.converged) << r.failure;
    ASSERT_EQ(r.held_targets.size(), 1u);
    EXPECT_EQ(r.held_targets[0].freed, "bed.quench[1].flow");
    EXPECT_EQ(r.held_targets[0].freed_unit, "kmol/h");
    EXPECT_LT(relative(r.held_targets[0].freed_value, plain.quench[1].flow), 1e-9)
        << r.held_targets[0].freed_value << " against " << plain.quench[1].flow;
    RecordProperty(start_given ? "iterations_from_a_given_flow" : "iterations_from_the_estimate",
                   r.history.back().iteration);
    EXPECT_LE(r.history.back().iteration, reference.history.back().iteration + 2);
  }
}

struct BadTarget {
  const char* name;
  std::function<void(nlohmann::json&)> change;
  const char* field;
};
void PrintTo(const BadTarget& b, std::ostream* os) { *os << b.name; }

class RefusesABadQuenchTarget : public testing::TestWithParam<BadTarget> {};

TEST_P(RefusesABadQuenchTarget, WithOneMessageNamingTheField) {
  nlohmann::json bed = *reactor_case().bed;
  GetParam().change(bed);
  const ParsedBed parsed = parse_bed(bed, reactor_case());
  ASSERT_FALSE(parsed.bed_input);
  ASSERT_EQ(parsed.problems.size(), 1U) << parsed.problems.front().text();
  EXPECT_EQ(parsed.problems.front().field, GetParam().field) << parsed.problems.front().text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusesABadQuenchTarget,
    testing::Values(
        BadTarget{"TargetOfAnIsothermalReactor",
                  [](nlohmann::json& b) {
                    b.erase("heat_capacity");
                    for (nlohmann::json& r : b["reactions"]) r.erase("heat_of_reaction");
                    b["quench"][0]["inlet_temperature_target"] = {{"value", 640.0}, {"unit", "K"}};
                  },
                  "bed.quench[0].inlet_temperature_target"},
        BadTarget{"TargetBelowTheQuenchWithoutAFlow",
                  [](nlohmann::json& b) {
                    b["quench"][0].erase("flow");
                    b["quench"][0]["inlet_temperature_target"] = {{"value", 20.0}, {"unit", "C"}};
                  },
                  "bed.quench[0].inlet_temperature_target"},
        BadTarget{"TargetInAnUnknownUnit",
                  [](nlohmann::json& b) {
                    b["quench"][0]["inlet_temperature_target"] = {{"value", 640.0}, {"unit", "F"}};
                  },
                  "bed.quench[0].inlet_temperature_target.unit"},
        BadTarget{"NeitherFlowNorTarget", [](nlohmann::json& b) { b["quench"][1].erase("flow"); },
                  "bed.quench[1].flow"}),
    [](const testing::TestParamInfo<BadTarget>& i) { return std::string(i.param.name); });

// An isothermal bed's WABT and inlet are its temperature: held at a target
// freeing it, the bed is solved at the target, and the report says so.
TEST(ReactorTarget, AnIsothermalBedsWabtIsItsSolvedTemperature) {
  const BedInput b = bed_fixture::example_bed_input(4);
  const double target = b.temperature + 7.5;
  SolveOptions options;
  options.held_targets = {make_target("wabt", target, "bed.temperature", b)};
  const BedResult r = solve_bed(b, bed_fixture::callbacks(bed_fixture::example_case()), options);
  ASSERT_TRUE(r.converged) << r.failure;
  EXPECT_NEAR(r.held_targets.at(0).freed_value, target, 1e-12 * target);
  EXPECT_NEAR(r.wabt, target, 1e-12 * target);
  EXPECT_NEAR(r.beds.at(0).inlet_temperature, target, 1e-12 * target);
  EXPECT_NEAR(r.profile.back().temperature, target, 1e-12 * target);
}

TEST(ReactorTarget, RefusesNamesTargetsAndInputsOutsideWhatItSolves) {
  const BedInput b = reactor_input();
  auto refusal = [&](const char* q, double target, const char* path) -> std::string {
    try {
      make_target(q, target, path, b);
    } catch (const TargetError& e) {
      return e.what();
    }
    return {};
  };
  EXPECT_NE(refusal("beds[3].wabt", 650.0, "bed.temperature").find("beds[0] to beds[2]"),
            std::string::npos);
  EXPECT_NE(refusal("beds[0].heat", 650.0, "bed.temperature").find("unknown quantity"),
            std::string::npos);
  EXPECT_NE(refusal("beds[0].wabt", -3.0, "bed.temperature").find("above 0 K"), std::string::npos);
  EXPECT_EQ(refusal("beds[0].temperature_rise", -3.0, "bed.temperature"), "");
  EXPECT_NE(refusal("wabt", 650.0, "bed.quench[2].flow").find("bed.quench[2].flow"),
            std::string::npos);
  EXPECT_NE(refusal("wabt", 650.0, "bed.beds[0].pressure_drop").find("not freed"),
            std::string::npos);
  // The number of a {value, unit} field, as --set names it, frees the same input.
  const Target by_number =
      make_target("beds[1].inlet_temperature", 650.0, "bed.quench[0].flow.value", b);
  EXPECT_EQ(by_number.freed.kind, BedParameter::Kind::quench_flow);
  EXPECT_EQ(by_number.freed.name, "bed.quench[0].flow.value");
  EXPECT_THROW(
      check_distinct({by_number, make_target("beds[1].wabt", 650.0, "bed.quench[0].flow", b)}),
      TargetError);
  EXPECT_NE(refusal("wabt", 650.0, "reactions[0].multiplier.value").find("plain number"),
            std::string::npos);
  // An isothermal bed has its temperature everywhere: no rise to hold.
  const BedInput isothermal = bed_fixture::example_bed_input();
  EXPECT_THROW(make_target("beds[0].temperature_rise", 5.0, "bed.temperature", isothermal),
               TargetError);
}

}  // namespace
}  // namespace hcrhost::bed
