// Newton's method as an equation-oriented host runs it: the sparsity pattern
// is known once, the Jacobian values are refreshed at every iteration, and
// each step is a sparse LU solve (Eigen's SparseLU, its symbolic analysis
// done once for the pattern).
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
  // Converged when no variable moves by more than this relative amount
  // (relative to max(|x|, scale_floor)), or when every residual is 0.
  double step_tolerance = 1e-12;
  double scale_floor = 1e-8;
};

struct NewtonIteration {
  int iteration = 0;
  double residual_norm = 0.0;  // ||F(x_k)||_2
  double residual_max = 0.0;   // ||F(x_k)||_inf
  double step = 0.0;           // max_i |dx_i| / max(|x_i|, floor), 0 on the last line
  double damping = 1.0;        // fraction of the Newton step taken
};

struct NewtonResult {
  bool converged = false;
  std::string failure;
  Eigen::VectorXd x;
  std::vector<NewtonIteration> history;  // one line per residual evaluation of an iterate
};

NewtonResult solve_newton(const NewtonSystem& system, Eigen::VectorXd x,
                          const NewtonOptions& options = {});

}  // namespace hcrhost
