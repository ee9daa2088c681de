/*
 * Solves F(x) = 0 by damped Newton steps, each from a sparse LU factorisation. A pass judges the
 * residuals already in hand, refreshes the Jacobian, solves for the step and evaluates the
 * residuals at the new point, where the next pass starts. Failures come back as text in the
 * result, beside the last iterate and the history.
 */
#include "newton.h"

#include <Eigen/SparseLU>
#include <cmath>

namespace hcrhost {

namespace {

bool finite(const Eigen::VectorXd& v) { return v.allFinite(); }

}  // namespace

NewtonResult solve_newton(const NewtonSystem& system, Eigen::VectorXd x,
                          const NewtonOptions& options) {
  using Matrix = Eigen::SparseMatrix<double, Eigen::ColMajor>;
  NewtonResult result;
  const Eigen::Index n = system.size;
  Eigen::VectorXd f(n), trial_f(n);
  std::vector<double> values(system.rows.size());
  std::vector<Eigen::Triplet<double>> triplets(system.rows.size());
  Matrix jacobian(n, n);
  Eigen::SparseLU<Matrix, Eigen::COLAMDOrdering<int>> lu;
  bool analysed = false;

  system.residuals(x, f);
  for (int k = 0;; ++k) {
    // Step 0 and damping 1 stand until a step is taken, so a line pushed on an early exit keeps
    // them.
    NewtonIteration line{k, f.norm(), f.lpNorm<Eigen::Infinity>(), 0.0, 1.0};
    if (!finite(f)) {
      result.history.push_back(line);
      result.failure = "residuals are not finite";
      break;
    }
    if (line.residual_max == 0.0) {
      result.history.push_back(line);
      result.converged = true;
      break;
    }
    // Tested before the solve: a limit of 40 allows 40 steps and still judges the residuals after
    // the last.
    if (k == options.max_iterations) {
      result.history.push_back(line);
      result.failure = "no convergence in " + std::to_string(k) + " iterations";
      break;
    }
    system.jacobian(x, values);
    for (std::size_t m = 0; m < values.size(); ++m) {
      triplets[m] = {static_cast<int>(system.rows[m]), static_cast<int>(system.cols[m]), values[m]};
    }
    // Repeated positions are summed and explicit zeros kept, so the structure stays the same and
    // one analysis serves every factorisation.
    jacobian.setFromTriplets(triplets.begin(), triplets.end());
    if (!analysed) {
      lu.analyzePattern(jacobian);
      analysed = true;
    }
    lu.factorize(jacobian);
    if (lu.info() != Eigen::Success) {
      result.history.push_back(line);
      result.failure = "the Jacobian is singular: " + lu.lastErrorMessage();
      break;
    }
    const Eigen::VectorXd dx = lu.solve(-f);
    if (lu.info() != Eigen::Success || !finite(dx)) {
      result.history.push_back(line);
      result.failure = "the linear solve failed";
      break;
    }
    // A host's guard: a step into a region where the equations are not
    // defined (a power of a negative flow) is halved until they are.
    double t = 1.0;
    Eigen::VectorXd trial = x + dx;
    system.residuals(trial, trial_f);
    // At most ten halvings, down to 1/1024; a point still not finite is accepted here and ends the
    // solve as a failure.
    while (!finite(trial_f) && t > 1.0 / 1024.0) {
      t *= 0.5;
      trial = x + t * dx;
      system.residuals(trial, trial_f);
    }
    double step = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
      // With the default floor of 1e-8, a move of 1e-12 to x = 1e-10 counts as 1e-4, not 1e-2.
      step =
          std::max(step, std::abs(t * dx[i]) / std::max(std::abs(trial[i]), options.scale_floor));
    }
    line.step = step;
    line.damping = t;
    result.history.push_back(line);
    x = trial;
    f = trial_f;
    if (step <= options.step_tolerance) {
      result.history.push_back({k + 1, f.norm(), f.lpNorm<Eigen::Infinity>(), 0.0, 1.0});
      result.converged = finite(f);
      if (!result.converged) result.failure = "residuals are not finite";
      break;
    }
  }
  result.x = x;
  return result;
}

}  // namespace hcrhost
