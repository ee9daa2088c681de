// Newton's method on the whole bed at once, with the step control of the
// error-oriented (affine-invariant) Newton methods: a damping factor lambda
// is accepted when the next simplified Newton correction, computed with the
// same factorisation at x + lambda * dx, is small enough against the
// Newton correction:  ||dx_bar(lambda)|| <= (1 - lambda/4) ||dx||;  else
// lambda is reduced, and each iteration's first lambda is predicted from the
// last one's contraction. The test looks at corrections in the unknowns,
// which are invariant under a scaling of the rows, instead of at the
// residual, whose rows here have very different sizes.
//
// Norms are of scaled vectors: unknown i is measured against
// w_i = max(|x_i|, 1e-6 * typical_i), residual row r against
// s_r = sum_i |J_ri| * w_i, the change of that row when every unknown moves
// by its own scale. Root mean squares are formed with Eigen's stableNorm,
// which does not overflow; maxima need no care.
//
// Converged when both the scaled residual and the scaled Newton correction
// are below their tolerances (max-norms); the correction is then applied and
// the residual at the result checked again. Non-finite residuals, Jacobian
// values or corrections end the solve as a failure naming the row or
// unknown, never as numbers.
#pragma once

#include <Eigen/Core>
#include <functional>
#include <string>
#include <vector>

#include "bed/sparse_lu.h"

namespace hcrhost::bed {

struct NewtonOptions {
  LinearSolver solver = LinearSolver::klu;
  int max_iterations = 50;
  double residual_tolerance = 1e-10;  // scaled residual, max-norm
  double step_tolerance = 1e-10;      // scaled Newton correction, max-norm
  double min_damping = 1e-8;
  // Positive unknowns that are positive at an iterate keep at least this
  // fraction of their value along a step (the step is shortened).
  double keep_fraction = 0.01;
};

struct NewtonProblem {
  const SparsePattern* pattern = nullptr;
  std::function<void(const Eigen::VectorXd& u, Eigen::VectorXd& f)> residuals;
  // Values at u, one per pattern slot; f is the residual at u.
  std::function<void(const Eigen::VectorXd& u, const Eigen::VectorXd& f,
                     std::vector<double>& values)>
      jacobian;
  const std::vector<char>* positive = nullptr;  // unknowns that must stay positive
  Eigen::VectorXd typical;                      // typical magnitude of each unknown
  std::function<std::string(int)> row_name, unknown_name;
};

struct NewtonIteration {
  int iteration = 0;
  double residual = 0.0;      // scaled residual, max-norm
  double residual_rms = 0.0;  // scaled residual, root mean square
  double step = 0.0;          // scaled Newton correction, max-norm (0 on the last line)
  double step_rms = 0.0;      // its root mean square
  double damping = 0.0;       // lambda taken (0 on the last line)
  double contraction = 0.0;   // ||dx_bar|| / ||dx|| at the lambda taken
  int trials = 0;             // residual evaluations for the step
};

struct NewtonTiming {
  double factor = 0.0;   // numeric factorisations, s
  double solve = 0.0;    // triangular solves, s
  double analyse = 0.0;  // the one symbolic analysis, s
};

struct NewtonOutcome {
  bool converged = false;
  std::string failure;
  Eigen::VectorXd u;
  std::vector<NewtonIteration> history;
  NewtonTiming timing;
  long factor_nonzeros = 0;
  int diagonal_blocks = 0;
  int full_factorisations = 0;
  int refactorisations = 0;
};

NewtonOutcome solve_newton(const NewtonProblem& problem, Eigen::VectorXd u,
                           const NewtonOptions& options = {});

}  // namespace hcrhost::bed
