// Sensitivities of the inputs a bed's design targets free: how the solved
// value of each freed input (the start-of-run inlet temperature that holds
// the heavy conversion, a quench flow that holds a bed's inlet) moves with
// the parameters of the bed.
//
// On the specified problem each target's row q(X) - target stands in place
// of the row that fixed its freed input, so the freed input is an unknown
// of F(u; theta) = 0 like any other, and at the solution
//   du*/dtheta = -J^-1 dF/dtheta,
// J the specified problem's Jacobian at the solution, dF/dtheta non-zero in
// the rows that fix theta (as bed/sensitivity.h takes it). The freed
// input's derivative is its entry of du*/dtheta: W, T, P(j + 1), a quench's
// flow or temperature as X holds them. A freed multiplier is A_ref, read
// back from A_L at the solved temperature (bed/design_target.h's
// freed_value): with A_L = A_ref exp(-E/R (1/T - 1/T_ref)),
//   d ln A_ref/dtheta = d ln A_L/dtheta - E/(R T^2) dT/dtheta
//                       + (1/T - 1/T_ref)/R dE/dtheta.
// One factorisation of J at the solution (with the design target rows in
// it, factorised as the solve does: the plain bed bordered by them, see
// make_solve_lu), one back-solve per parameter.
//
// The derivatives are those of the Jacobian the callbacks give. A rate
// equation whose 'J' is not its residual's derivative (a reverse reaction
// without "reverse_residual", which the bed section warns about) gives
// derivatives off by as much: the single-bed example's temperature holding
// the heavy conversion moves with reactions[1].multiplier 2.7e-4 away from
// what differences of its solves say, and agrees within 3e-7 once
// reactions[1] has "reverse_residual".
#pragma once

#include <Eigen/Core>
#include <optional>
#include <string>
#include <vector>

#include "bed/parameter.h"
#include "bed/solve.h"
#include "hostlib/bed_section.h"
#include "hostlib/deactivation_derivatives.h"

namespace hcrhost::bed {

struct FreedSensitivities {
  bool computed = false;
  std::string failure;                   // why not, when not
  std::vector<std::string> freed;        // each design target's freed input, its field path
  std::vector<double> freed_values;      // their solved values, in the bed's units
  std::vector<double> parameter_values;  // theta
  // d(freed value)/dtheta, design targets x parameters (when computed).
  Eigen::MatrixXd derivatives;
  // d ln(freed value) / d ln theta; NaN where the freed value is 0.
  Eigen::MatrixXd normalised() const;
};

// At `solved`, a converged solve of `bed_input` with `options` (its
// design targets not empty). A parameter that a design target frees is
// refused (it is no parameter of the specified problem), as is a solve that
// did not converge or a Jacobian that cannot be factorised there.
FreedSensitivities freed_sensitivities(const BedInput& bed_input, const Callbacks& callbacks,
                                       const std::vector<BedParameter>& parameters,
                                       const BedResult& solved, const SolveOptions& options);

// The run length's sensitivities through both solves, in one call: the
// start-of-run temperature T_SOR is the solved value of the design target
// `held_target` of `options` (its freed input the temperature that DEACTC
// takes as XM(2)), `end_of_run` DEACTC's solution XM(1..45) where the end
// temperature meets the limit (solved for `unknowns`, XM(2) among the given
// inputs; its XM(18) is the run length). The kinetic parameters move T_SOR
// (freed_sensitivities), the deactivation inputs themselves
// (hostlib/deactivation_derivatives.h); with `limit_name` the end-of-run
// limit too, at the end temperature XM(44) of `end_of_run`. The results list
// the kinetic ones first, then the deactivation inputs, each in its order,
// then the limit. Any piece's failure is the result's, never a number.
RunLengthSensitivities run_length_sensitivities(
    const BedInput& bed_input, const Callbacks& callbacks, const BedResult& solved,
    const SolveOptions& options, std::size_t held_target, const std::vector<BedParameter>& kinetic,
    hcrkin_user_model_fn* deactc, std::int64_t model_spar, const std::vector<double>& end_of_run,
    const std::vector<int>& unknowns, const std::vector<DeactivationInput>& deactivation,
    const std::optional<std::string>& limit_name = std::nullopt);

}  // namespace hcrhost::bed
