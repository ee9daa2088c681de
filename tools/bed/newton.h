// The bed's Newton: the host library's (hostlib/newton.h) with the
// error-oriented step rule, the bed's tolerances and its choice of linear
// solver: by default the sweep along the catalyst (bed/stage_sweep_lu.h),
// which factorises stage by stage what KLU on the whole matrix finds as the
// same diagonal blocks, without the whole matrix's analysis and in half the
// memory (docs/performance.md).
#pragma once

#include "bed/sparse_lu.h"
#include "hostlib/newton.h"

namespace hcrhost::bed {

using hcrhost::NewtonIteration;
using hcrhost::NewtonProblem;
using hcrhost::NewtonResult;
using hcrhost::NewtonTiming;

struct NewtonOptions : hcrhost::NewtonOptions {
  LinearSolver solver = LinearSolver::stage_sweep;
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
