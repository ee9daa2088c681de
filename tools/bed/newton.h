// The bed's Newton: the host library's (hostlib/newton.h) with the
// error-oriented step rule, the bed's tolerances and its choice of linear
// solver (KLU by default).
#pragma once

#include "bed/sparse_lu.h"
#include "hostlib/newton.h"

namespace hcrhost::bed {

using hcrhost::NewtonIteration;
using hcrhost::NewtonProblem;
using hcrhost::NewtonResult;
using hcrhost::NewtonTiming;

struct NewtonOptions : hcrhost::NewtonOptions {
  LinearSolver solver = LinearSolver::klu;
  NewtonOptions() {
    rule = StepRule::error_oriented;
    max_iterations = 50;
    step_tolerance = 1e-10;  // scaled Newton correction, max-norm
  }
};

// Newton on a bed's problem with the options' linear solver.
inline NewtonResult solve_newton(const NewtonProblem& problem, Eigen::VectorXd u,
                                 const NewtonOptions& options = {}) {
  const auto lu = make_sparse_lu(options.solver);
  return hcrhost::solve_newton(problem, std::move(u), *lu, options);
}

}  // namespace hcrhost::bed
