// The freed inputs' sensitivities of a bed solved with design targets
// (bed/freed_sensitivity.h) against central differences of whole specified
// solves: the three-bed reactor's inlet temperature holding the heavy
// conversion, the single bed's multiplier holding it (read back through
// the Arrhenius factor); a parameter that is itself freed is refused.
#include "bed/freed_sensitivity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "bed/design_target.h"
#include "bed/quantities.h"
#include "bed/sensitivity.h"
#include "bed_fixture.h"

namespace hcrhost::bed {
namespace {

const Case& reactor_case() {
  static const Case c = load_case(HCRHOST_REACTOR_EXAMPLE).c;
  return c;
}

const Case& single_bed_case() {
  static const Case c = [] {
    Case k = bed_fixture::example_case();
    k.reactions[1].reverse_residual = true;
    return k;
  }();
  return c;
}

struct Problem {
  const char* name;
  const Case& (*c)();
  const char* freed;
  double conversion_change;  // the target: the plain run's heavy conversion plus this
  double step;               // of the differences, relative to each parameter
  std::vector<const char*> parameters;
};
void PrintTo(const Problem& p, std::ostream* os) { *os << p.name; }

class FreedSensitivity : public testing::TestWithParam<Problem> {};

TEST_P(FreedSensitivity, MatchesCentralDifferencesOfWholeSpecifiedSolves) {
  const Problem& problem = GetParam();
  const Case& c = problem.c();
  const Callbacks callbacks = bed_fixture::callbacks(c);
  const BedInput plain = bed_fixture::bed_input(*c.bed, c);
  const BedResult reference = solve_bed(plain, callbacks);
  ASSERT_TRUE(reference.converged) << reference.failure;
  SolveOptions options;
  options.held_targets = {make_target(
      "heavy_conversion", reference.outlet->heavy_conversion + problem.conversion_change,
      problem.freed, plain)};
  auto freed_at = [&](const BedInput& b) {
    const BedResult r = solve_bed(b, callbacks, options);
    EXPECT_TRUE(r.converged) << r.failure;
    return r.converged ? r.held_targets.at(0).freed_value : NAN;
  };
  const BedResult solved = solve_bed(plain, callbacks, options);
  ASSERT_TRUE(solved.converged) << solved.failure;

  std::vector<BedParameter> parameters;
  std::string why;
  for (const char* name : problem.parameters) {
    auto p = parse_parameter(name, plain, why);
    ASSERT_TRUE(p) << name << ": " << why;
    parameters.push_back(*p);
  }
  const FreedSensitivities s = freed_sensitivities(plain, callbacks, parameters, solved, options);
  ASSERT_TRUE(s.computed) << s.failure;
  ASSERT_EQ(s.freed, std::vector<std::string>{problem.freed});
  EXPECT_EQ(s.freed_values[0], solved.held_targets[0].freed_value);
  const Eigen::MatrixXd normalised = s.normalised();
  double worst = 0.0;
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    const double theta = parameter_value(plain, parameters[k]);
    EXPECT_EQ(s.parameter_values[k], theta);
    const double h = problem.step * std::abs(theta);
    BedInput up = plain, down = plain;
    set_parameter(up, parameters[k], theta + h);
    set_parameter(down, parameters[k], theta - h);
    const double difference = (freed_at(up) - freed_at(down)) / (2.0 * h);
    const double exact = s.derivatives(0, static_cast<Eigen::Index>(k));
    EXPECT_NEAR(normalised(0, static_cast<Eigen::Index>(k)), exact * theta / s.freed_values[0],
                1e-15 * std::abs(exact * theta / s.freed_values[0]));
    const double error = std::abs(exact - difference) / std::abs(difference);
    worst = std::max(worst, error);
    EXPECT_LT(error, 2e-6) << parameters[k].name << ": " << exact << " against " << difference;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", worst);
  RecordProperty("worst_relative_error", text);
}

// Heavy conversion above the plain run's: two points freeing the reactor's
// inlet temperature or the single bed's temperature, a tenth of a point
// freeing the single bed's fourth multiplier. That multiplier's answer is
// strongly curved in the bed temperature: differences with steps of 1e-4,
// 1e-5 and 1e-6 of T miss the exact derivative by 2.3e-3, 2.3e-5 and
// 3.9e-7, the truncation error falling as the step squared until the
// solves' rounding, so its differences take the smallest step. (The first
// multiplier's, of a reversible reaction, is more curved still: no solve
// converges 0.66 K away.) The single bed's temperature moves by only about
// 2e-7 K per J/mol of an activation energy: with a step of 1e-5 the
// differences are dominated by where each specified Newton stops (1.3e-5
// off, 3.4e-6 at 3e-5, 1e-6 at 1e-4, falling as 1/step), so it takes 1e-4.
INSTANTIATE_TEST_SUITE_P(
    Examples, FreedSensitivity,
    testing::Values(Problem{"ReactorInletTemperature",
                            reactor_case,
                            "bed.temperature",
                            0.02,
                            1e-5,
                            {"reactions[0].multiplier", "reactions[3].multiplier",
                             "bed.reactions[0].activation_energy",
                             "bed.reactions[4].activation_energy",
                             "bed.reactions[0].heat_of_reaction", "bed.quench[0].flow"}},
                    Problem{"SingleBedMultiplier",
                            single_bed_case,
                            "reactions[3].multiplier",
                            0.001,
                            1e-6,
                            {"reactions[2].multiplier", "bed.reactions[3].activation_energy",
                             "bed.reactions[2].activation_energy", "bed.temperature"}},
                    Problem{"SingleBedTemperature",
                            single_bed_case,
                            "bed.temperature",
                            0.02,
                            1e-4,
                            {"reactions[2].multiplier", "bed.reactions[0].activation_energy"}}),
    [](const testing::TestParamInfo<Problem>& i) { return std::string(i.param.name); });

TEST(FreedSensitivity, RefusesAParameterThatIsFreed) {
  const Case& c = reactor_case();
  const Callbacks callbacks = bed_fixture::callbacks(c);
  const BedInput plain = bed_fixture::bed_input(*c.bed, c);
  const BedResult reference = solve_bed(plain, callbacks);
  ASSERT_TRUE(reference.converged) << reference.failure;
  SolveOptions options;
  options.held_targets = {make_target("heavy_conversion", reference.outlet->heavy_conversion,
                                      "bed.temperature", plain)};
  const BedResult solved = solve_bed(plain, callbacks, options);
  ASSERT_TRUE(solved.converged) << solved.failure;
  std::string why;
  const std::vector<BedParameter> parameters = {
      *parse_parameter("reactions[0].multiplier", plain, why),
      *parse_parameter("bed.temperature", plain, why)};
  const FreedSensitivities s = freed_sensitivities(plain, callbacks, parameters, solved, options);
  EXPECT_FALSE(s.computed);
  EXPECT_EQ(s.derivatives.size(), 0);
  EXPECT_NE(s.failure.find("bed.temperature is freed"), std::string::npos) << s.failure;

  // Nor is a solve without a design target, or one that did not converge.
  EXPECT_FALSE(freed_sensitivities(plain, callbacks, {parameters[0]}, reference, {}).computed);
  BedResult failed = solved;
  failed.converged = false;
  failed.failure = "stalled";
  const FreedSensitivities f =
      freed_sensitivities(plain, callbacks, {parameters[0]}, failed, options);
  EXPECT_FALSE(f.computed);
  EXPECT_NE(f.failure.find("stalled"), std::string::npos) << f.failure;
}

}  // namespace
}  // namespace hcrhost::bed
