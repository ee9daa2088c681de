/*
 * Turns one converged bed solve into derivatives of the inputs its design targets free, and
 * carries them on to the run length. The first step rebuilds the system at the solved inputs,
 * factorises its Jacobian once and back-solves for each parameter. The second takes one row of
 * that matrix as the slopes of the start temperature, adds the deactivation inputs and the limit,
 * and hands them over with DEACTC's own derivatives. Failed checks come back as text in the
 * result, so a caller tests for them before reading numbers.
 */
#include "bed/freed_sensitivity.h"

#include <cmath>
#include <limits>
#include <memory>

#include "bed/design_target.h"
#include "bed/scheme.h"
#include "bed/sensitivity.h"
#include "bed/stage_sweep_lu.h"
#include "bed/system.h"
#include "models/deactc_tables.h"

namespace hcrhost::bed {

// Row i belongs to freed_values[i] and column k to parameter_values[k], so the three have to come
// from one call. A slope of 0.5 at theta = 4 and a freed value of 640 gives 0.5 * 4 / 640 =
// 0.003125.
Eigen::MatrixXd FreedSensitivities::normalised() const {
  return normalised_derivatives(derivatives, freed_values, parameter_values);
}

FreedSensitivities freed_sensitivities(const BedInput& bed_input, const Callbacks& callbacks,
                                       const std::vector<BedParameter>& parameters,
                                       const BedResult& solved, const SolveOptions& options) {
  FreedSensitivities out;
  const std::vector<Target>& held_targets = options.held_targets;
  if (held_targets.empty()) {
    out.failure = "the bed has no design target: no input is freed";
    return out;
  }
  if (!solved.converged) {
    out.failure = "the specified bed did not converge: " + solved.failure;
    return out;
  }
  // Outcomes and targets are paired by position from here on, so unequal counts would attach a
  // solved value to the wrong input.
  if (solved.held_targets.size() != held_targets.size()) {
    out.failure = "the solve reports " + std::to_string(solved.held_targets.size()) +
                  " design targets met, the options hold " + std::to_string(held_targets.size());
    return out;
  }
  // Kind and index identify an input, so a parameter is refused even if its name is written
  // differently.
  for (const Target& s : held_targets)
    for (const BedParameter& p : parameters)
      if (p.kind == s.freed.kind && p.index == s.freed.index) {
        out.failure = p.name + " is freed by the design target " + describe(s) +
                      ": it is solved for, not a parameter of the specified bed";
        return out;
      }

  // The specified problem at its solved inputs (the multiplier rows and the
  // parameters' derivatives read the bed temperature from the input), as the
  // outlet's sensitivities take it.
  BedInput at = bed_input;
  apply_solved_inputs(at, held_targets, solved.held_targets);
  for (const TargetOutcome& o : solved.held_targets) {
    out.freed.push_back(o.freed);
    out.freed_values.push_back(o.freed_value);
  }
  // Read from the updated copy, so each theta is its value at the solution, in the order of the
  // matrix's columns.
  for (const BedParameter& p : parameters) out.parameter_values.push_back(parameter_value(at, p));

  const BedLayout layout = lay_out_bed(at, options.layout);
  BedSystem system(at, layout, callbacks, options.extra_blocks, held_targets);
  system.start();  // the design target rows take the feed's liquid properties here
  const int n = system.size();
  // Only the length is compared. Another shuffle seed gives the same length with other positions,
  // so the options have to be those of the solve.
  if (solved.x.size() != static_cast<std::size_t>(layout.size)) {
    out.failure = "the solve's X does not fit the bed's layout";
    return out;
  }
  Eigen::VectorXd u(n);
  // X also holds variables that are not unknowns; positions() picks out the unknowns, 1-based, so
  // position 7 reads x[6].
  for (int i = 0; i < n; ++i)
    u[i] = solved.x[static_cast<std::size_t>(system.positions()[static_cast<std::size_t>(i)] - 1)];
  std::vector<double> values;
  system.jacobian(u, values);
  // Factorised as the solve does (bordered by the design target rows): a
  // plain factorisation of the specified system, whose rows couple the
  // whole bed into one block, costs several solves.
  const std::unique_ptr<SparseLu> lu = make_solve_lu(options, system);
  if (!lu->analyse(system.pattern()) || !lu->factor(values.data())) {
    out.failure =
        "the specified bed's Jacobian at the solution cannot be factorised: " + lu->error();
    return out;
  }

  // Each freed input's unknown, and for a freed multiplier what reads A_ref
  // back from A_L: the temperature's unknown and the Arrhenius terms.
  const int temperature = system.unknown_at(layout.temperature);
  // Read from X, which holds the temperature whether or not it is an unknown.
  const double t = solved.x[static_cast<std::size_t>(layout.temperature - 1)];
  std::vector<int> unknown;
  for (const Target& s : held_targets) {
    // Two steps: the input's position in X, then its index in u. A negative index means that the
    // system does not solve for it.
    unknown.push_back(system.unknown_at(freed_position(s.freed, layout)));
    if (unknown.back() < 0) {
      out.failure = s.freed.name + " is not an unknown of the specified bed";
      return out;
    }
  }

  out.derivatives.setZero(static_cast<Eigen::Index>(held_targets.size()),
                          static_cast<Eigen::Index>(parameters.size()));
  Eigen::VectorXd du(n);
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    const BedParameter& p = parameters[k];
    system.parameter_derivative(p, du);  // -dF/dtheta
    if (!lu->solve(du.data()) || !du.allFinite()) {
      out.failure = "the back-solve for " + p.name + " failed: " + lu->error();
      return out;
    }
    for (std::size_t i = 0; i < held_targets.size(); ++i) {
      const BedParameter& freed = held_targets[i].freed;
      double d = du[unknown[i]];
      if (freed.kind == BedParameter::Kind::multiplier) {
        // A_L is a divisor below, so it has to be non-zero at the solution.
        const double a_l = solved.x[static_cast<std::size_t>(freed_position(freed, layout) - 1)];
        const double e = at.reactions[freed.index].activation_energy;
        // Example: d = 0.2 and A_L = 4 give 0.05. With E/R = 12000 K, T = 600 K and dT/dtheta =
        // 0.5 the next line takes off 0.01667, leaving 0.03333; times A_ref = 3 the derivative is
        // 0.1.
        double log_rate = d / a_l;
        // A temperature that is no unknown stays fixed, so its term is zero.
        if (temperature >= 0) log_rate -= e / (kGasConstant * t * t) * du[temperature];
        // E enters the relation between A_L and A_ref directly, but only the E of the same
        // reaction; another reaction's acts through du alone.
        if (p.kind == BedParameter::Kind::activation_energy && p.index == freed.index)
          log_rate += (1.0 / t - 1.0 / at.reference_temperature) / kGasConstant;
        d = out.freed_values[i] * log_rate;
      }
      out.derivatives(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(k)) = d;
    }
  }
  out.computed = true;
  return out;
}

RunLengthSensitivities run_length_sensitivities(
    const BedInput& bed_input, const Callbacks& callbacks, const BedResult& solved,
    const SolveOptions& options, std::size_t held_target, const std::vector<BedParameter>& kinetic,
    hcrkin_user_model_fn* deactc, std::int64_t model_spar, const std::vector<double>& end_of_run,
    const std::vector<int>& unknowns, const std::vector<DeactivationInput>& deactivation,
    const std::optional<std::string>& limit_name) {
  RunLengthSensitivities out;
  constexpr auto kInputs = static_cast<std::size_t>(hcrkin::models::deactivation::input_count);
  // Checked first, because the fixed XM entries below are read without a further bounds test.
  if (end_of_run.size() != kInputs) {
    out.failure = "expected the end of run's solution XM(1.." + std::to_string(kInputs) +
                  "), got " + std::to_string(end_of_run.size()) + " values";
    return out;
  }
  std::vector<RunLengthParameter> parameters;
  // Without kinetic parameters neither the bed's solve nor held_target is looked at, so
  // deactivation inputs alone need no design target.
  if (!kinetic.empty()) {
    if (held_target >= options.held_targets.size()) {
      out.failure =
          "no design target " + std::to_string(held_target) + " gives the start-of-run temperature";
      return out;
    }
    const Target& target = options.held_targets[held_target];
    // The unit is the only test made here; that this temperature is the one DEACTC takes as its
    // start is for the caller to ensure.
    if (freed_unit(target.freed) != "K") {
      out.failure = "the design target " + describe(target) +
                    " frees no temperature: it gives no start-of-run temperature";
      return out;
    }
    const FreedSensitivities start =
        freed_sensitivities(bed_input, callbacks, kinetic, solved, options);
    if (!start.computed) {
      out.failure = "the start-of-run temperature's sensitivities: " + start.failure;
      return out;
    }
    const auto row = static_cast<Eigen::Index>(held_target);
    for (std::size_t k = 0; k < kinetic.size(); ++k)
      parameters.push_back(
          kinetic_run_length_parameter(kinetic[k].name, start.parameter_values[k],
                                       start.derivatives(row, static_cast<Eigen::Index>(k))));
  }
  // The run end is listed as a given so that the end temperature's slope along the run is
  // available too: the change in run length that keeps the limit follows from it.
  std::vector<int> givens = {kStartTemperature, kRunEnd};
  for (const DeactivationInput& input : deactivation) {
    givens.push_back(input.xm);
    // XM numbers are 1-based. One outside the solution gets 0.0 instead of a read beyond the
    // vector, though its number is still passed on in givens.
    parameters.push_back(deactivation_run_length_parameter(
        input, input.xm >= 1 && static_cast<std::size_t>(input.xm) <= end_of_run.size()
                   ? end_of_run[static_cast<std::size_t>(input.xm - 1)]
                   : 0.0));
  }
  if (limit_name)
    parameters.push_back(limit_run_length_parameter(
        *limit_name, end_of_run[static_cast<std::size_t>(kEndTemperature - 1)]));
  const DeactivationDerivatives end =
      deactivation_derivatives(deactc, model_spar, end_of_run, unknowns, {kEndTemperature}, givens);
  return run_length_sensitivities(end, end_of_run[static_cast<std::size_t>(kRunEnd - 1)],
                                  parameters);
}

}  // namespace hcrhost::bed
