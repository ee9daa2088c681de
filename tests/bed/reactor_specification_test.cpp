// Design specifications of the reactor's temperatures (bed/bed_temperatures.h)
// freeing its inputs (examples/vgo_reactor.json, whose numbers these tests
// take from its own plain run): a specification set to the plain run's value
// recovers the freed input; the assembled Jacobian with such a row against
// central differences; a quench downstream of the temperature it is asked to
// move is refused naming both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "bed/quantities.h"
#include "bed/scheme.h"
#include "bed/sensitivity.h"
#include "bed/specification.h"
#include "bed/system.h"
#include "bed_fixture.h"
#include "jacobian_check.h"

namespace hcrhost::bed {
namespace {

const Case& reactor_case() {
  static const Case c = [] {
    Case k = load_case(HCRHOST_REACTOR_EXAMPLE).c;
    k.reactions[1].reverse_residual = true;  // a Jacobian that is the residual's derivative
    return k;
  }();
  return c;
}

BedInput reactor_input(std::optional<std::int64_t> stages = std::nullopt) {
  return bed_fixture::bed_input(*reactor_case().bed, reactor_case(), stages);
}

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

  const Specification design = make_specification(c.quantity, target, c.freed, plain);
  const double original = parameter_value(plain, design.freed);
  BedInput moved = plain;
  set_parameter(moved, design.freed, original * c.start_factor);
  SolveOptions options;
  options.specifications = {design};
  const BedResult specified = solve(moved, options);
  ASSERT_TRUE(specified.converged) << specified.failure;
  ASSERT_EQ(specified.specifications.size(), 1u);
  const SpecificationOutcome& o = specified.specifications[0];
  EXPECT_EQ(o.quantity, c.quantity);
  EXPECT_EQ(o.unit, "K");
  EXPECT_LT(relative(o.freed_value, original), 1e-9) << o.freed_value << " against " << original;
  EXPECT_LT(relative(o.achieved, target), 1e-9) << o.achieved << " against " << target;
  EXPECT_LT(relative(reported(specified, c.quantity), target), 1e-9);
  ASSERT_FALSE(specified.history.empty());
  EXPECT_NE(specified.history.front().watched.at(0), 0.0);
  EXPECT_LT(std::abs(specified.history.back().watched.at(0)), 1e-9 * target);
  // What the specification costs: Newton's iterations against the plain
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
// (the start has no temperature rise yet, and the first correction would
// take the flow below zero).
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
  const Specification design = make_specification(GetParam().quantity, 650.0, GetParam().freed, b);
  const BedLayout layout = lay_out_bed(b, {.shuffle = 11});
  BedSystem system(b, layout, bed_fixture::callbacks(reactor_case()), {}, {design});
  ASSERT_EQ(system.specification_rows().size(), 1u);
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
  options.specifications = {
      make_specification(c.quantity, reported(plain, c.quantity) - 1.0, c.freed, b)};
  const BedResult r = solve(b, options);
  EXPECT_FALSE(r.converged);
  EXPECT_TRUE(r.specification_refused);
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

TEST(ReactorSpecification, RefusesNamesTargetsAndInputsOutsideWhatItSolves) {
  const BedInput b = reactor_input();
  auto refusal = [&](const char* q, double target, const char* path) -> std::string {
    try {
      make_specification(q, target, path, b);
    } catch (const SpecificationError& e) {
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
  // An isothermal bed has its temperature everywhere: no rise to hold.
  const BedInput isothermal = bed_fixture::example_bed_input();
  EXPECT_THROW(make_specification("beds[0].temperature_rise", 5.0, "bed.temperature", isothermal),
               SpecificationError);
}

}  // namespace
}  // namespace hcrhost::bed
