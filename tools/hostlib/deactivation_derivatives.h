// Derivatives of a converged DEACTC run with respect to its given inputs,
// and the run length's derivatives composed from them.
//
// At a solution the residuals F(U, G) = 0 hold for the unknowns U (the XM
// indices the solve defined) and the given inputs G, so by the implicit
// function theorem
//   dU/dXM(g) = -J_U^-1 dF/dXM(g),
// J_U = dF/dU. DEACTC evaluates residuals only, so both J_U and dF/dXM(g)
// are central differences of its model form (the "SPAR" answer the solve
// used), column by column: XM(i) moved by h = 1e-6 max(|XM(i)|, 1) each
// way, the rule of the solve's own Jacobian. A row that does not read
// XM(i) computes the same numbers both ways and gets an exact 0, so J_U has
// the structural form's incidence without asking for it. The truncation
// error is h^2/6 of the third derivative, the rounding error about 1e-16
// of the row's terms over h: about 1e-10 of the terms. On the example's
// run every derivative of every input by every given one agrees with
// central differences of whole solves (steps of 1e-6 of each input) within
// 2.3e-9 of the larger of it and the output's scale per unit of the input,
// the differences' own error (tests/bed/deactivation_derivatives_test.cpp).
// J_U is equilibrated (rows, then columns, by their largest entry) and
// factorised once with full pivoting (Eigen's FullPivLU: the matrix is
// 32 x 32, and its rank test reports a singular one);
// each given input is one back-solve.
//
// The run length. The end of run t_EOR is where the run's end temperature
// XM(44), a function of the run's end value XM(18) and of the parameters p,
// meets the limit: G(t, p) = XM44(t, p) - T_lim = 0. Then
//   dt_EOR/dp = -(dXM44/dp) / (dXM44/dXM(18)),
// with dXM44/dp = sum over the given inputs g that p moves of
// dXM44/dXM(g) * dXM(g)/dp: a kinetic parameter of the reactor moves the
// start temperature XM(2) by dT_SOR/dp (the reactor's design-target solve,
// bed/freed_sensitivity.h), a deactivation input XM(k) moves itself by 1.
// The limit itself, G's other term, gives dt_EOR/dT_lim = 1 / (dXM44/dXM(18)).
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "conformance/exports.h"
#include "hostlib/deactivation.h"

namespace hcrhost {

// The run's end value of the run variable, XM(18): the run length when the
// end temperature meets its limit there.
inline constexpr int kRunEnd = 18;
// The start temperature of the run, XM(2): the reactor's start-of-run
// temperature when it is given.
inline constexpr int kStartTemperature = 2;

struct DeactivationDerivatives {
  bool computed = false;
  std::string failure;       // why not, when not
  std::vector<int> outputs;  // XM indices, as asked
  std::vector<int> givens;
  // d XM(outputs[i]) / d XM(givens[j]), outputs x givens (when computed).
  Eigen::MatrixXd values;
  // The largest |F| of the model form at the point handed in: a converged
  // solution's is at rounding.
  double max_residual = 0.0;
  std::int64_t evaluations = 0;
  // The derivative of XM(output) by XM(given), both among those asked;
  // NaN when either is not.
  double at(int output, int given) const;
};

// The derivatives at `xm` (XM(1..45), xm[0] is XM(1)), a converged solution
// of the residuals for the XM indices `unknowns` (as many as the residuals,
// distinct), the other inputs given. `outputs` may name any input (a given
// one has derivative 1 by itself, 0 by the others); `givens` must be given
// inputs. `model_spar` is the "SPAR" answer the solve evaluated the model
// form with. DEACTC must be registered with the host. A refused argument, a
// residual that is not finite, a singular J_U or a derivative that is not
// finite is a failure, never a number.
DeactivationDerivatives deactivation_derivatives(hcrkin_user_model_fn* deactc,
                                                 std::int64_t model_spar,
                                                 const std::vector<double>& xm,
                                                 const std::vector<int>& unknowns,
                                                 const std::vector<int>& outputs,
                                                 const std::vector<int>& givens);

// The solve's unknowns with the start temperature XM(2) given and the start
// relation's additive term XM(5) solved in its place.
std::vector<int> deactivation_unknowns_given_start();

// A parameter of the run length and how it moves DEACTC's given inputs:
// (XM index g, dXM(g)/dp) pairs.
struct RunLengthParameter {
  std::string name;
  double value = 0.0;  // p
  std::vector<std::pair<int, double>> moves;
  double limit_rate = 0.0;  // dT_lim/dp: 1 for the end-of-run limit itself
};
// A kinetic parameter of the reactor: it moves the start temperature XM(2)
// by dT_SOR/dp.
RunLengthParameter kinetic_run_length_parameter(std::string name, double value,
                                                double start_temperature_derivative);
// A given input of the deactivation run (kDeactivationInputs), at its
// value: it moves XM(input.xm) by 1.
RunLengthParameter deactivation_run_length_parameter(const DeactivationInput& input, double value);
// The end-of-run temperature limit T_lim (K), by the name the caller gives it.
RunLengthParameter limit_run_length_parameter(std::string name, double limit);

struct RunLengthSensitivities {
  bool computed = false;
  std::string failure;
  double run_length = 0.0;               // t_EOR
  std::vector<std::string> names;        // the parameters', in their order
  std::vector<double> parameter_values;  // p
  std::vector<double> derivatives;       // dt_EOR/dp
  std::vector<double> normalised;        // d ln t_EOR / d ln p = p / t dt/dp
};

// The run length's derivatives from the end temperature's derivatives at
// the end of run (outputs holding XM(44), givens holding XM(18) and every
// input a parameter moves). Refused: XM(18) as a moved input (it is the
// run length itself), an input the derivatives were not taken for, an end
// temperature that does not move with XM(18) there (the limit is met where
// the run length is not a differentiable function of the parameters).
RunLengthSensitivities run_length_sensitivities(const DeactivationDerivatives& end,
                                                double run_length,
                                                const std::vector<RunLengthParameter>& parameters);

}  // namespace hcrhost
