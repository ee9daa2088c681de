// Newton's method as an equation-oriented host runs it: the sparsity pattern
// is known once, the Jacobian values are refreshed at every iteration, and
// each step is a sparse LU solve (Eigen's SparseLU, its symbolic analysis
// done once for the pattern).
//
// An iterate reached by a step is converged when two tests hold:
//   - the step test: no variable moved by more than step_tolerance relative
//     to max(|x_j|, scale_floor);
//   - the residual test: max_i |F_i| / s_i <= residual_tolerance, where s_i
//     is the size of row i's terms, the larger of |F_i(x_0)| and
//     max_j |dF_i/dx_j(x_0)|·max(|x_j|, scale_floor): the start point's
//     residual and first Jacobian, the current variables. A row whose terms
//     are 10^7 (a content in ppm times a mass flow) is measured against
//     10^7, an inhibition factor's row against 1.
// A step below its tolerance with the residual test failing is a stall, not
// a success (the Jacobian no longer describes the residuals: wrong values,
// or a point where they are not differentiable). An exactly zero residual
// is converged at once.
//
// Both tests take the Jacobian's word for the size of the terms: a
// Jacobian that is wrong by the same large factor everywhere, the start
// included, gives small steps and small scaled residuals alike. That is
// the derivative check's to find (hcrhost check), not the solver's.
//
// Non-finite residuals, Jacobian values or steps end the solve as a
// failure that names the row (and column) and the iteration.
#pragma once

#include <Eigen/Core>
#include <functional>
#include <string>
#include <vector>

namespace hcrhost {

struct NewtonSystem {
  Eigen::Index size = 0;
  // Pattern: entry m is at (rows[m], cols[m]), 0-based; repeated positions add up.
  std::vector<Eigen::Index> rows, cols;
  std::function<void(const Eigen::VectorXd& x, Eigen::VectorXd& f)> residuals;
  // The values of the pattern's entries at x, in pattern order.
  std::function<void(const Eigen::VectorXd& x, std::vector<double>& values)> jacobian;
};

struct NewtonOptions {
  int max_iterations = 40;
  double step_tolerance = 1e-12;
  double residual_tolerance = 1e-10;
  double scale_floor = 1e-8;
};

struct NewtonIteration {
  int iteration = 0;
  double residual_norm = 0.0;    // ||F(x_k)||_2, finite whenever every F_i is (norm2)
  double residual_max = 0.0;     // ||F(x_k)||_inf
  double scaled_residual = 0.0;  // max_i |F_i(x_k)| / s_i, the residual test's measure
  double step = 0.0;             // max_j |dx_j| / max(|x_j|, floor), 0 on the last line
  double damping = 1.0;          // fraction of the Newton step taken
};

struct NewtonResult {
  bool converged = false;
  std::string failure;
  Eigen::VectorXd x;
  std::vector<NewtonIteration> history;  // one line per residual evaluation of an iterate
};

NewtonResult solve_newton(const NewtonSystem& system, Eigen::VectorXd x,
                          const NewtonOptions& options = {});

// ||v||_2 that neither overflows nor underflows: the plain sum of squares
// (bit for bit Eigen's norm()) while the largest |v_i| lies within
// 2^-500 .. 2^500 and the sum stays finite, otherwise sqrt of the sum of
// (v_i / m)^2 times m, m the largest |v_i|. NaN when any v_i is NaN, +inf
// when one is infinite.
double norm2(const Eigen::Ref<const Eigen::VectorXd>& v);

// max_i |v_i|; NaN when any v_i is NaN (a plain std::max would drop it).
double max_abs(const Eigen::Ref<const Eigen::VectorXd>& v);

}  // namespace hcrhost
