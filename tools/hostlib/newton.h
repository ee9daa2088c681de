// Newton's method as an equation-oriented host runs it: the sparsity pattern
// is known once, the Jacobian values are refreshed at every iteration, and
// each step is a sparse LU solve with the linear solver the caller hands
// over (hostlib/sparse_lu.h: Eigen's SparseLU for the reactor block and the
// deactivation run, KLU for the bed), its symbolic analysis done once for
// the pattern. One entry point, one iteration record; the step rule is an
// option, because the two kinds of system the hosts solve want different
// ones.
//
// StepRule::guarded (a reactor block, the deactivation run): full Newton
// steps, halved only while they land where the residuals are not finite.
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
// is converged at once. Both tests take the Jacobian's word for the size of
// the terms: a Jacobian that is wrong by the same large factor everywhere,
// the start included, gives small steps and small scaled residuals alike.
// That is the derivative check's to find (hcrhost check), not the solver's.
//
// StepRule::error_oriented (the bed, thousands of rows of very different
// sizes): the step control of the error-oriented (affine-invariant) Newton
// methods. A damping factor lambda is accepted when the next simplified
// Newton correction, computed with the same factorisation at x + lambda dx,
// is small enough against the Newton correction:
// ||dx_bar(lambda)|| <= (1 - lambda/4) ||dx||; else lambda is reduced, and
// each iteration's first lambda is predicted from the last one's
// contraction. Unknowns marked positive keep at least keep_fraction of
// their value along a step. Norms are of scaled vectors: unknown i against
// w_i = max(|x_i|, 1e-6 * typical_i), residual row r against
// s_r = sum_i |J_ri| * w_i, the change of that row when every unknown moves
// by its own scale (root mean squares with Eigen's stableNorm). Converged
// when both the scaled residual and the scaled Newton correction are below
// their tolerances (max-norms); the correction is then applied and the
// residual at the result checked again.
//
// The two rules cannot be one without changing the numbers either host
// reports (their tests, scales and damping differ), so they stay two named
// rules over the same loop parts, record and linear solver.
//
// Non-finite residuals, Jacobian values or steps end the solve as a
// failure that names the row (and column) and the iteration.
#pragma once

#include <Eigen/Core>
#include <functional>
#include <string>
#include <vector>

#include "hostlib/sparse_lu.h"

namespace hcrhost {

enum class StepRule { guarded, error_oriented };

struct NewtonOptions {
  StepRule rule = StepRule::guarded;
  int max_iterations = 40;
  double step_tolerance = 1e-12;      // guarded: relative step; error_oriented: scaled correction
  double residual_tolerance = 1e-10;  // scaled residual, max-norm
  double scale_floor = 1e-8;          // guarded
  double min_damping = 1e-8;          // error_oriented
  // error_oriented: positive unknowns that are positive at an iterate keep
  // at least this fraction of their value along a step (it is shortened).
  double keep_fraction = 0.01;
};

struct NewtonProblem {
  const SparsePattern* pattern = nullptr;
  std::function<void(const Eigen::VectorXd& x, Eigen::VectorXd& f)> residuals;
  // Values at x, one per pattern slot; f is the residual at x.
  std::function<void(const Eigen::VectorXd& x, const Eigen::VectorXd& f,
                     std::vector<double>& values)>
      jacobian;
  // error_oriented only:
  const std::vector<char>* positive = nullptr;  // unknowns that must stay positive
  Eigen::VectorXd typical;                      // typical magnitude of each unknown
  std::function<std::string(int)> row_name, unknown_name;
  // Rows whose residual every line of the record keeps (a bed's design
  // design targets: how far each is from its target).
  std::vector<int> watched_rows;
};

struct NewtonIteration {
  int iteration = 0;
  double residual_norm = 0.0;    // ||F(x_k)||_2, finite whenever every F_i is (norm2)
  double residual_max = 0.0;     // ||F(x_k)||_inf
  double scaled_residual = 0.0;  // the residual test's measure (max-norm), by the rule's scales
  // guarded: max_j |dx_j| / max(|x_j|, floor); error_oriented: the scaled
  // Newton correction, max-norm. 0 on the last line.
  double step = 0.0;
  double damping = 0.0;           // fraction of the Newton step taken (0 on the bed's last line)
  double residual_rms = 0.0;      // error_oriented: scaled residual, root mean square
  double step_rms = 0.0;          // error_oriented: scaled correction, root mean square
  double contraction = 0.0;       // error_oriented: ||dx_bar|| / ||dx|| at the lambda taken
  int trials = 0;                 // error_oriented: residual evaluations for the step
  std::vector<double> watched{};  // F of the problem's watched rows at x_k, in their order
};

struct NewtonTiming {
  double factor = 0.0;   // numeric factorisations, s
  double solve = 0.0;    // triangular solves, s
  double analyse = 0.0;  // the one symbolic analysis, s
};

struct NewtonResult {
  bool converged = false;
  std::string failure;
  Eigen::VectorXd x;
  std::vector<NewtonIteration> history;  // one line per residual evaluation of an iterate
  NewtonTiming timing;
  long factor_nonzeros = 0;  // the linear solver's statistics, last factorisation
  int diagonal_blocks = 0;
  int full_factorisations = 0;
  int refactorisations = 0;
};

NewtonResult solve_newton(const NewtonProblem& problem, Eigen::VectorXd x, SparseLu& lu,
                          const NewtonOptions& options);

// A system given as a list of entries, as a callback's structure listing
// gives it: solved by the guarded rule with Eigen's SparseLU.
struct NewtonSystem {
  Eigen::Index size = 0;
  // Pattern: entry m is at (rows[m], cols[m]), 0-based; repeated positions add up.
  std::vector<Eigen::Index> rows, cols;
  std::function<void(const Eigen::VectorXd& x, Eigen::VectorXd& f)> residuals;
  // The values of the pattern's entries at x, in pattern order.
  std::function<void(const Eigen::VectorXd& x, std::vector<double>& values)> jacobian;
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
