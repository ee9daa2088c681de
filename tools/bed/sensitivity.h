// Exact sensitivities of a bed's outlet to the quantities its host rows fix.
//
// Every quantity a study varies (the catalyst amount W, the bed temperature
// T, a block parameter P(j), each reaction's reference multiplier A_ref, its
// activation energy E and its equilibrium constant K) is fixed by one host
// row of the bed, F_row(u; theta) = 0. At the converged solution u*(theta),
// F(u*, theta) = 0 for all theta, so by the implicit function theorem
//   du*/dtheta = -J^-1 dF/dtheta,
// and dF/dtheta is non-zero in the fixing row only: -1 for W, T, P(j) and K;
// -A(T)/A_ref for A_ref; A(T) (1/T - 1/T_ref) / R for E. An outlet quantity
// y(u) then has dy/dtheta = (dy/du) . du*/dtheta, dy/du from the table of
// outlet quantities (bed/quantities.h: simple functions of the last stage's
// flows and V).
//
// Forward, one back-solve per parameter: the LU offers A x = b only, and a
// study's parameters are as few as the outlet's eleven differentiated
// quantities. The
// back-solves reuse the solve's last factorisation, refined against the
// Jacobian at the solution (sensitivity.cpp), when the solve kept it
// (SolveOptions::keep); else the Jacobian at the solution is factorised.
//
// The inlet's liquid properties (the reference of the conversion and the
// removals) come from the block's 'I' at the feed and do not move with W,
// T, the multipliers, K, the adsorption coefficients or the exponents; the
// nitrogen and aromatic weights would move them, and are not offered.
#pragma once

#include <Eigen/Core>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bed/bed_temperatures.h"
#include "bed/parameter.h"
#include "bed/quantities.h"
#include "bed/solve.h"
#include "bed/system.h"
#include "hostlib/bed_section.h"

namespace hcrhost::bed {

// The parameter a name gives, or nothing with `why` saying what was expected.
std::optional<BedParameter> parse_parameter(const std::string& name, const BedInput& bed_input,
                                            std::string& why);
// Every reaction's multiplier and activation energy, the catalyst amount
// and the temperature.
std::vector<BedParameter> default_parameters(const BedInput& bed_input);
double parameter_value(const BedInput& bed_input, const BedParameter& p);
void set_parameter(BedInput& bed_input, const BedParameter& p, double value);

// A caller's own quantity of the solution, a function of X (a bed's
// temperature, a cut's yield): its value and its gradient over X at the
// solution. Its derivatives come from the same back-solves as the outlet's,
// dq/dtheta = (dq/dX) . du*/dtheta; a position that is no unknown of the
// system contributes nothing.
struct SolutionValue {
  double value = 0.0;
  GradientTerms gradient;  // 1-based X positions
};
// The caller's quantities at a solution: the input (with a design
// design target's freed inputs where it solved them), the layout and X.
using SolutionQuantities = std::function<std::vector<SolutionValue>(
    const BedInput&, const BedLayout&, const std::vector<double>& x)>;

struct Sensitivities {
  BedResult bed;  // the solve; the rest is set only when it converged
  bool computed = false;
  std::string failure;
  std::array<double, kDifferentiatedQuantities> values{};  // y at the solution
  std::vector<double> parameter_values;                    // theta
  Eigen::MatrixXd derivatives;                             // dy/dtheta, quantities x parameters
  // The caller's quantities (SolutionQuantities) and their dq/dtheta,
  // quantities x parameters; empty without them.
  std::vector<double> further_values;
  Eigen::MatrixXd further_derivatives;
  // d ln y / d ln theta = theta / y dy/dtheta; NaN where y is 0.
  Eigen::MatrixXd normalised() const;
};

// d ln y / d ln theta = theta / y dy/dtheta of `derivatives` (y x theta) at
// the values y and parameters theta; NaN where y is 0.
Eigen::MatrixXd normalised_derivatives(const Eigen::MatrixXd& derivatives,
                                       const std::vector<double>& values,
                                       const std::vector<double>& parameter_values);

Sensitivities sensitivities(const BedInput& bed_input, const Callbacks& callbacks,
                            const std::vector<BedParameter>& parameters,
                            const SolveOptions& options = {},
                            const SolutionQuantities& further = {});
// The same from a solve already made of the same input with the same
// options (a host that solved the bed first and then wants its derivatives
// does not solve it again), with `keep` for the cheaper back-solves;
// `solved` becomes the result's `bed`, its kept system released.
Sensitivities sensitivities(const BedInput& bed_input, const Callbacks& callbacks,
                            const std::vector<BedParameter>& parameters, BedResult solved,
                            const SolveOptions& options = {},
                            const SolutionQuantities& further = {});

}  // namespace hcrhost::bed
