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
// One factorisation of J at the solution (with the specification rows in
// it), one back-solve per parameter.
#pragma once

#include <Eigen/Core>
#include <string>
#include <vector>

#include "bed/parameter.h"
#include "bed/solve.h"
#include "hostlib/bed_section.h"

namespace hcrhost::bed {

struct FreedSensitivities {
  bool computed = false;
  std::string failure;                   // why not, when not
  std::vector<std::string> freed;        // each specification's freed input, its field path
  std::vector<double> freed_values;      // their solved values, in the bed's units
  std::vector<double> parameter_values;  // theta
  // d(freed value)/dtheta, specifications x parameters (when computed).
  Eigen::MatrixXd derivatives;
  // d ln(freed value) / d ln theta; NaN where the freed value is 0.
  Eigen::MatrixXd normalised() const;
};

// At `solved`, a converged solve of `bed_input` with `options` (its
// specifications not empty). A parameter that a specification frees is
// refused (it is no parameter of the specified problem), as is a solve that
// did not converge or a Jacobian that cannot be factorised there.
FreedSensitivities freed_sensitivities(const BedInput& bed_input, const Callbacks& callbacks,
                                       const std::vector<BedParameter>& parameters,
                                       const BedResult& solved, const SolveOptions& options);

}  // namespace hcrhost::bed
