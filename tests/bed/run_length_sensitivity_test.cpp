// The run length's sensitivities composed from their pieces
// (bed/freed_sensitivity.h for the start-of-run temperature,
// hostlib/deactivation_derivatives.h for the run's end temperature) against
// central differences of the whole study done here by hand: the single
// bed's temperature solved for a heavy-conversion target (T_SOR), the
// example's deactivation run with XM(2) = T_SOR given and XM(5) solved, and
// the end of run t_EOR where XM(44) meets a limit, by bisection over the
// run's end XM(18).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "bed/design_target.h"
#include "bed/freed_sensitivity.h"
#include "bed/sensitivity.h"
#include "deactivation_fixture.h"
#include "hostlib/deactivation_derivatives.h"

namespace hcrhost {
namespace {

namespace fixture = deactivation_fixture;
using bed::BedInput;

const Case& single_bed_case() {
  static const Case c = [] {
    Case k = bed_fixture::example_case();
    k.reactions[1].reverse_residual = true;  // a Jacobian that is the residual's derivative
    return k;
  }();
  return c;
}

double& xm_at(std::vector<double>& xm, int i) { return xm[static_cast<std::size_t>(i - 1)]; }
double xm_of(const std::vector<double>& xm, int i) { return xm[static_cast<std::size_t>(i - 1)]; }

// The study as a user of the pieces does it, each step solved afresh.
class Study {
 public:
  Study() : callbacks_(bed_fixture::callbacks(single_bed_case())) {
    plain_ = bed_fixture::bed_input(*single_bed_case().bed, single_bed_case());
    const bed::BedResult r = bed::solve_bed(plain_, callbacks_);
    EXPECT_TRUE(r.converged) << r.failure;
    options_.held_targets = {bed::make_target(
        "heavy_conversion", r.outlet->heavy_conversion - 0.002, "bed.temperature", plain_)};
    const DeactivationResult run = fixture::solve(bed_fixture::example_case());
    EXPECT_TRUE(run.converged) << run.failure;
    start_ = run.xm;
  }

  const BedInput& plain() const { return plain_; }
  const bed::Callbacks& callbacks() const { return callbacks_; }
  const bed::SolveOptions& options() const { return options_; }

  // The start-of-run temperature of the bed.
  double start_temperature(const BedInput& b) const {
    const bed::BedResult r = bed::solve_bed(b, callbacks_, options_);
    EXPECT_TRUE(r.converged) << r.failure;
    return r.converged ? r.held_targets.at(0).freed_value : NAN;
  }

  // The run's solution with XM(2) = t_sor given, the run's end at t and
  // the given input XM(k) at `value` (k = 0: as the case gives it).
  std::vector<double> run(double t_sor, double t, int k = 0, double value = 0.0) const {
    std::vector<double> xm = start_;
    xm_at(xm, kStartTemperature) = t_sor;
    xm_at(xm, kRunEnd) = t;
    if (k != 0) xm_at(xm, k) = value;
    EXPECT_TRUE(fixture::solve_for(xm, deactivation_unknowns_given_start())) << "t = " << t;
    return xm;
  }

  // The run's end where XM(44) meets the limit, bisected to 1e-12 of it.
  double run_length(double t_sor, double limit, int k = 0, double value = 0.0) const {
    double low = 2.0, high = bed_fixture::example_case().deactivation->xm[kRunEnd];
    auto g = [&](double t) { return xm_of(run(t_sor, t, k, value), kEndTemperature) - limit; };
    const double g_low = g(low);
    EXPECT_LT(g_low, 0.0);
    EXPECT_GT(g(high), 0.0);
    while (high - low > 1e-12 * high) {
      const double middle = 0.5 * (low + high);
      if ((g(middle) < 0.0) == (g_low < 0.0))
        low = middle;
      else
        high = middle;
    }
    return 0.5 * (low + high);
  }

 private:
  bed::Callbacks callbacks_;
  BedInput plain_;
  bed::SolveOptions options_;
  std::vector<double> start_;
};

TEST(RunLengthSensitivity, MatchesCentralDifferencesOfTheWholeStudy) {
  const Study study;
  const double t_sor = study.start_temperature(study.plain());
  // The limit half a kelvin above the end temperature of a run to t = 10.
  const double limit = xm_of(study.run(t_sor, 10.0), kEndTemperature) + 0.5;
  const double t_eor = study.run_length(t_sor, limit);
  ASSERT_GT(t_eor, 10.0);
  RecordProperty("start_of_run_K", std::to_string(t_sor));
  RecordProperty("run_length", std::to_string(t_eor));

  // The pieces: dT_SOR/dtheta at the bed's solution, dXM(44)/dXM(g) at the
  // end of run.
  std::string why;
  std::vector<bed::BedParameter> kinetic;
  for (const char* name : {"reactions[0].multiplier", "bed.reactions[2].activation_energy"})
    kinetic.push_back(*bed::parse_parameter(name, study.plain(), why));
  const bed::BedResult solved = bed::solve_bed(study.plain(), study.callbacks(), study.options());
  const bed::FreedSensitivities start =
      bed::freed_sensitivities(study.plain(), study.callbacks(), kinetic, solved, study.options());
  ASSERT_TRUE(start.computed) << start.failure;

  std::vector<const DeactivationInput*> inputs;
  for (const char* field :
       {"activation_energy", "power_coefficient", "reference_temperature", "temperature_offset"})
    for (const DeactivationInput& i : kDeactivationInputs)
      if (i.field == field) inputs.push_back(&i);
  ASSERT_EQ(inputs.size(), 4u);

  std::vector<int> givens = {kStartTemperature, kRunEnd};
  for (const DeactivationInput* i : inputs) givens.push_back(i->xm);
  const std::vector<double> end = study.run(t_sor, t_eor);
  const DeactivationDerivatives d =
      deactivation_derivatives(fixture::deactc(), fixture::spar(), end,
                               deactivation_unknowns_given_start(), {kEndTemperature}, givens);
  ASSERT_TRUE(d.computed) << d.failure;

  std::vector<RunLengthParameter> parameters;
  for (std::size_t k = 0; k < kinetic.size(); ++k)
    parameters.push_back(
        kinetic_run_length_parameter(kinetic[k].name, start.parameter_values[k],
                                     start.derivatives(0, static_cast<Eigen::Index>(k))));
  for (const DeactivationInput* i : inputs)
    parameters.push_back(deactivation_run_length_parameter(*i, xm_of(end, i->xm)));
  parameters.push_back(limit_run_length_parameter("end_of_run_limit", limit));
  const RunLengthSensitivities s = run_length_sensitivities(d, t_eor, parameters);
  ASSERT_TRUE(s.computed) << s.failure;
  ASSERT_EQ(s.derivatives.size(), parameters.size());
  // The same in one call, from the solves' results.
  std::vector<DeactivationInput> deactivation;
  for (const DeactivationInput* i : inputs) deactivation.push_back(*i);
  const RunLengthSensitivities whole = bed::run_length_sensitivities(
      study.plain(), study.callbacks(), solved, study.options(), 0, kinetic, fixture::deactc(),
      fixture::spar(), end, deactivation_unknowns_given_start(), deactivation, "end_of_run_limit");
  ASSERT_TRUE(whole.computed) << whole.failure;
  EXPECT_EQ(whole.run_length, t_eor);
  EXPECT_EQ(whole.names, s.names);
  // The limit at the end temperature of the solution, which meets it to
  // the bisection's tolerance.
  EXPECT_NEAR(whole.parameter_values.back(), limit, 1e-9 * limit);
  const std::size_t n = s.derivatives.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (k + 1 < n) {
      EXPECT_EQ(whole.parameter_values[k], s.parameter_values[k]) << s.names[k];
    }
    EXPECT_EQ(whole.derivatives[k], s.derivatives[k]) << s.names[k];
    EXPECT_NEAR(whole.normalised[k], s.normalised[k], 1e-9 * std::abs(s.normalised[k]))
        << s.names[k];
  }
  // A deactivation input that the run solves for has no derivative.
  ASSERT_EQ(kDeactivationInputs[0].xm, 5);
  const RunLengthSensitivities solved_input = bed::run_length_sensitivities(
      study.plain(), study.callbacks(), solved, study.options(), 0, kinetic, fixture::deactc(),
      fixture::spar(), end, deactivation_unknowns_given_start(), {kDeactivationInputs[0]});
  EXPECT_FALSE(solved_input.computed);
  // Nor does a design target that frees no temperature give T_SOR.
  bed::SolveOptions by_catalyst;
  by_catalyst.held_targets = {bed::make_target("heavy_conversion", solved.outlet->heavy_conversion,
                                               "bed.catalyst_amount", study.plain())};
  const RunLengthSensitivities no_temperature = bed::run_length_sensitivities(
      study.plain(), study.callbacks(), solved, by_catalyst, 0, kinetic, fixture::deactc(),
      fixture::spar(), end, deactivation_unknowns_given_start(), deactivation);
  EXPECT_FALSE(no_temperature.computed);
  EXPECT_NE(no_temperature.failure.find("frees no temperature"), std::string::npos)
      << no_temperature.failure;
  EXPECT_NE(solved_input.failure.find("XM(5) is solved for"), std::string::npos)
      << solved_input.failure;

  // The whole study again with each parameter moved by 1e-4 of itself. The
  // differences' truncation error falls as the step squared (3.3e-6 of the
  // first multiplier's at 1e-3), their rounding rises as its inverse (the
  // bed's solve to its tolerance: 3.7e-6 of the activation energy's, whose
  // effect is small, at 1e-5); at 1e-4 both stay below 4.1e-7. The limit,
  // which no bed solve follows, moves by 1e-5 of itself: the run length is
  // curved in it (4.2e-6 of truncation at 1e-4).
  double worst = 0.0;
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    const bool is_limit = k == parameters.size() - 1;
    const double p = parameters[k].value, h = (is_limit ? 1e-5 : 1e-4) * std::abs(p);
    double up = 0.0, down = 0.0;
    if (k < kinetic.size()) {
      BedInput b_up = study.plain(), b_down = study.plain();
      bed::set_parameter(b_up, kinetic[k], p + h);
      bed::set_parameter(b_down, kinetic[k], p - h);
      up = study.run_length(study.start_temperature(b_up), limit);
      down = study.run_length(study.start_temperature(b_down), limit);
    } else if (is_limit) {
      up = study.run_length(t_sor, limit + h);
      down = study.run_length(t_sor, limit - h);
    } else {
      const int xm = inputs[k - kinetic.size()]->xm;
      up = study.run_length(t_sor, limit, xm, p + h);
      down = study.run_length(t_sor, limit, xm, p - h);
    }
    const double difference = (up - down) / (2.0 * h);
    // The second additive term is taken up by XM(5) whole: the run does
    // not move with it.
    if (parameters[k].name == "temperature_offset") {
      EXPECT_NEAR(s.derivatives[k], 0.0, 1e-12 * t_eor / std::abs(p));
      EXPECT_NEAR(difference, 0.0, 1e-9 * t_eor / std::abs(p));
      continue;
    }
    const double error = std::abs(s.derivatives[k] - difference) / std::abs(difference);
    worst = std::max(worst, error);
    EXPECT_LT(error, 2e-6) << parameters[k].name << ": " << s.derivatives[k] << " against "
                           << difference;
    EXPECT_NEAR(s.normalised[k], difference * p / t_eor, 2e-6 * std::abs(difference * p / t_eor))
        << parameters[k].name;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", worst);
  RecordProperty("worst_relative_error", text);
}

// The composition on derivatives given by hand: the end temperature rises by
// 2 K per unit of the run's end and by 0.5 K per kelvin of the start; a
// kinetic parameter p = 10 that raises the start by 3 K per unit shortens a
// run of 5 by 0.5 * 3 / 2 = 0.75 per unit, d ln t / d ln p = -0.75 * 10 / 5.
// The deactivation input XM(14) = 2e4 lowers it by 1e-3 K per unit: the run
// lengthens by 5e-4 per unit, d ln t / d ln p = 2.
DeactivationDerivatives by_hand(double by_run) {
  DeactivationDerivatives d;
  d.computed = true;
  d.outputs = {kEndTemperature};
  d.givens = {kStartTemperature, kRunEnd, 14};
  d.values.resize(1, 3);
  d.values << 0.5, by_run, -1e-3;
  return d;
}

TEST(RunLengthSensitivity, ComposesAndRefusesByTheRules) {
  const RunLengthParameter kinetic =
      kinetic_run_length_parameter("reactions[0].multiplier", 10.0, 3.0);
  const RunLengthSensitivities s = run_length_sensitivities(
      by_hand(2.0), 5.0,
      {kinetic, deactivation_run_length_parameter(kDeactivationInputs[7], 2e4),
       limit_run_length_parameter("limit", 700.0)});
  ASSERT_TRUE(s.computed) << s.failure;
  ASSERT_EQ(kDeactivationInputs[7].xm, 14);
  EXPECT_EQ(s.names,
            (std::vector<std::string>{"reactions[0].multiplier", "activation_energy", "limit"}));
  EXPECT_DOUBLE_EQ(s.derivatives[0], -0.75);
  EXPECT_DOUBLE_EQ(s.normalised[0], -1.5);
  EXPECT_DOUBLE_EQ(s.derivatives[1], 5e-4);
  EXPECT_DOUBLE_EQ(s.normalised[1], 2.0);
  // A limit 1 K higher is met half a unit of the run later.
  EXPECT_DOUBLE_EQ(s.derivatives[2], 0.5);
  EXPECT_DOUBLE_EQ(s.normalised[2], 70.0);

  struct Refusal {
    DeactivationDerivatives d;
    RunLengthParameter p;
    const char* says;
  };
  DeactivationDerivatives failed;
  failed.failure = "J_U is singular";
  DeactivationDerivatives without_run = by_hand(2.0);
  without_run.givens[1] = 13;
  for (const Refusal& r :
       {Refusal{by_hand(0.0), kinetic, "does not move with the run's end"},
        Refusal{by_hand(NAN), kinetic, "does not move with the run's end"},
        Refusal{failed, kinetic, "J_U is singular"},
        Refusal{without_run, kinetic, "do not include XM(44) by the run's end"},
        Refusal{by_hand(2.0), {"run_end", 13.0, {{kRunEnd, 1.0}}}, "the run length itself"},
        Refusal{by_hand(2.0), {"log_factor", 1.0, {{15, 1.0}}}, "XM(15), whose derivative"}}) {
    const RunLengthSensitivities refused = run_length_sensitivities(r.d, 5.0, {r.p});
    EXPECT_FALSE(refused.computed) << r.says;
    EXPECT_TRUE(refused.derivatives.empty()) << r.says;
    EXPECT_NE(refused.failure.find(r.says), std::string::npos) << refused.failure;
  }
}

}  // namespace
}  // namespace hcrhost
