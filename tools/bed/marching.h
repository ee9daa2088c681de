// A start for the plain bed's Newton when the Newton from the feed start
// fails: the bed solved group by group along the catalyst. The plain bed's
// Jacobian is block lower-triangular by the sweep's groups (the shared rows
// first, then each element, coupling only to earlier ones;
// bed/stage_sweep_lu.h), so with the earlier groups solved each group's
// rows are a small system in its own unknowns alone. Each is solved by the
// bed's damped Newton on its rows and unknowns, with its diagonal block of
// the Jacobian the system assembles, from the element before's solution
// (a stage's unknowns start at the previous stage's values of the same
// kind): a short step along the catalyst instead of the whole bed's jump
// from the feed. Every Newton step evaluates the whole system (the system
// has no evaluation of one group's rows), so a bed of more than
// kMarchSteps elements is marched kMarchSteps times, each step several
// consecutive elements at once: the cost stays a few dozen whole solves'
// evaluations at any element count. This is a fallback's cost, paid only
// when the ordinary Newton has already failed.
#pragma once

#include <Eigen/Core>
#include <functional>
#include <string>

#include "bed/newton.h"
#include "bed/system.h"

namespace hcrhost::bed {

// The march's Newtons after the shared group's, at most.
inline constexpr int kMarchSteps = 64;

struct MarchingResult {
  bool solved = false;
  std::string failure;  // which step's Newton failed, and why
  Eigen::VectorXd u;    // the unknowns: every group solved (when solved)
  int groups = 0;       // the steps, the shared group's included
  int iterations = 0;   // the groups' Newton iterations, summed
};

// Marches the system from u0. `jacobian` fills the values of every slot of
// the system's pattern at u, f the residual there (the solve's own source of
// derivatives: analytic or differences). The groups' Newtons take the
// options' tolerances and step control.
MarchingResult march_bed(BedSystem& system, const Eigen::VectorXd& u0,
                         const Eigen::VectorXd& typical,
                         const std::function<void(const Eigen::VectorXd&, const Eigen::VectorXd&,
                                                  std::vector<double>&)>& jacobian,
                         const NewtonOptions& options);

}  // namespace hcrhost::bed
