/*
 * Solves a sparse nonlinear system by damped Newton iteration. Each pass builds and factors the
 * Jacobian, solves for a correction dx, and shortens the step until a second correction, solved
 * with the same factors at the trial point, is sufficiently smaller than dx. Corrections are
 * measured against the size of the unknowns and residuals against the rows of the Jacobian, so
 * both scales are refreshed in each pass before a norm is taken. The accepted trial and its
 * residuals start the next pass.
 */
#include "bed/newton.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace hcrhost::bed {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string scientific(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3e", v);
  return buffer;
}

// The first entry that is not finite, or -1.
int first_non_finite(const double* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return static_cast<int>(i);
  return -1;
}

// stableNorm avoids overflow and underflow in the squares; an empty vector gives 0 instead of
// dividing by zero.
double rms(const Eigen::VectorXd& v) {
  return v.size() == 0 ? 0.0 : v.stableNorm() / std::sqrt(static_cast<double>(v.size()));
}

}  // namespace

// The by-value u is the current iterate. Failures are returned in the outcome together with that
// iterate and the history so far.
NewtonOutcome solve_newton(const NewtonProblem& problem, Eigen::VectorXd u,
                           const NewtonOptions& options) {
  NewtonOutcome out;
  const SparsePattern& pattern = *problem.pattern;
  const int n = pattern.size;
  auto lu = make_sparse_lu(options.solver);
  // Keeps the weights away from zero: an unknown at 0 with typical size 100 is weighted by 1e-4.
  const Eigen::VectorXd floors = 1e-6 * problem.typical;

  Eigen::VectorXd f(n), w(n), rows(n), dx(n), dx_bar(n), trial(n), trial_f(n);
  Eigen::VectorXd previous_dx, previous_dx_bar;
  Eigen::VectorXd scaled(n);  // scratch for the scaled norms, allocated once
  // Root mean square of v / w, v an expression of the iteration's vectors.
  auto scaled_rms = [&](const auto& v) {
    scaled = v.cwiseQuotient(w);
    return rms(scaled);
  };
  double previous_lambda = 1.0;
  std::vector<double> values;

  auto fail = [&](std::string why) {
    out.failure = std::move(why);
    out.u = u;
    return out;
  };
  auto weights = [&] {
    for (int i = 0; i < n; ++i) w[i] = std::max(std::abs(u[i]), floors[i]);
  };
  // s_r = sum_i |J_ri| w_i, from the values of this iteration.
  auto row_scales = [&] {
    rows.setZero();
    for (int c = 0; c < n; ++c) {
      for (int k = pattern.starts[static_cast<std::size_t>(c)];
           k < pattern.starts[static_cast<std::size_t>(c) + 1]; ++k) {
        // Entries 2 and -3 with weights 10 and 1 give a row scale of 23.
        rows[pattern.rows[static_cast<std::size_t>(k)]] +=
            std::abs(values[static_cast<std::size_t>(k)]) * w[c];
      }
    }
    // The negated test also catches NaN, so a row without a usable scale is left unscaled.
    for (int r = 0; r < n; ++r)
      if (!(rows[r] > 0.0)) rows[r] = 1.0;
  };
  auto scaled_residual = [&](const Eigen::VectorXd& v, double& rms_out) {
    scaled = v.cwiseQuotient(rows);
    rms_out = rms(scaled);
    return scaled.cwiseAbs().maxCoeff();
  };
  auto solve = [&](Eigen::VectorXd& b) {
    const auto t0 = Clock::now();
    // The solution overwrites b, so callers load the right-hand side into the vector first.
    const bool ok = lu->solve(b.data());
    out.timing.solve += since(t0);
    return ok && b.allFinite();
  };

  problem.residuals(u, f);
  if (int bad = first_non_finite(f.data(), static_cast<std::size_t>(n)); bad >= 0)
    return fail("the residuals at the start are not finite (" + problem.row_name(bad) + ")");

  for (int k = 0;; ++k) {
    problem.jacobian(u, f, values);
    if (int bad = first_non_finite(values.data(), values.size()); bad >= 0) {
      // Finds the column that owns the slot: with starts 0, 2, 5, slot 3 belongs to column 1.
      int col = 0;
      while (pattern.starts[static_cast<std::size_t>(col) + 1] <= bad) ++col;
      return fail("a Jacobian value is not finite at iteration " + std::to_string(k) + " (" +
                  problem.row_name(pattern.rows[static_cast<std::size_t>(bad)]) + ", " +
                  problem.unknown_name(col) + ")");
    }
    // The analysis needs only the pattern, so one serves all later factorisations.
    if (k == 0) {
      const auto t0 = Clock::now();
      if (!lu->analyse(pattern)) return fail(lu->error());
      out.timing.analyse += since(t0);
    }
    const auto t0 = Clock::now();
    const bool factored = lu->factor(values.data());
    out.timing.factor += since(t0);
    out.factor_nonzeros = lu->factor_nonzeros();
    out.diagonal_blocks = lu->diagonal_blocks();
    out.full_factorisations = lu->full_factorisations();
    out.refactorisations = lu->refactorisations();
    // The row scales use the weights, and the residual norm uses the row scales, so this order
    // matters. It runs before the check on the factorisation so that a failed pass still records
    // its residual.
    weights();
    row_scales();
    NewtonIteration line;
    line.iteration = k;
    line.residual = scaled_residual(f, line.residual_rms);
    if (!factored) {
      out.history.push_back(line);
      return fail(lu->error() + " at iteration " + std::to_string(k));
    }
    dx = -f;
    if (!solve(dx)) {
      out.history.push_back(line);
      return fail("the Newton correction is not finite at iteration " + std::to_string(k));
    }
    line.step_rms = scaled_rms(dx);
    // Reads the quotients that scaled_rms has just left in scratch, so no other norm may come
    // between.
    line.step = scaled.cwiseAbs().maxCoeff();

    if (line.residual <= options.residual_tolerance && line.step <= options.step_tolerance) {
      // The last correction costs one solve and brings the error of a
      // quadratically converging iterate down to rounding.
      line.damping = 1.0;
      out.history.push_back(line);
      u += dx;
      problem.residuals(u, f);
      NewtonIteration last;
      last.iteration = k + 1;
      if (int bad = first_non_finite(f.data(), static_cast<std::size_t>(n)); bad >= 0) {
        out.history.push_back(last);
        return fail("the residuals at the result are not finite (" + problem.row_name(bad) + ")");
      }
      last.residual = scaled_residual(f, last.residual_rms);
      out.history.push_back(last);
      if (!(last.residual <= options.residual_tolerance))
        return fail("the residual grew on the last correction to " + scientific(last.residual));
      out.converged = true;
      out.u = u;
      return out;
    }
    // Checked after convergence, so the iterate reached by the last permitted step is still
    // tested.
    if (k == options.max_iterations) {
      out.history.push_back(line);
      return fail("no convergence in " + std::to_string(k) + " iterations (scaled residual " +
                  scientific(line.residual) + ", scaled correction " + scientific(line.step) + ")");
    }

    const double norm_dx = line.step_rms;
    double lambda = 1.0;
    if (previous_dx.size() == n) {
      // Prediction from the last step's contraction.
      const double num = scaled_rms(previous_dx) * scaled_rms(previous_dx_bar);
      const double den = scaled_rms(previous_dx_bar - dx) * norm_dx;
      // With norms 1 and 0.5 above, 0.5 and 0.8 below, and a previous damping of 0.5, mu is 0.5 /
      // 0.4 * 0.5 = 0.625.
      const double mu = den > 0.0 ? num / den * previous_lambda : 1.0;
      lambda = std::min(1.0, mu);
    }
    // Positive unknowns keep a fraction of their value.
    double bound = 1.0;
    int bounding = -1;
    for (int i = 0; i < n; ++i) {
      if ((*problem.positive)[static_cast<std::size_t>(i)] && u[i] > 0.0 && dx[i] < 0.0) {
        // With keep_fraction 0.1, u = 2 and dx = -6 the bound is 0.3, which leaves 0.2, a tenth of
        // u.
        const double b = (1.0 - options.keep_fraction) * u[i] / -dx[i];
        if (b < bound) {
          bound = b;
          bounding = i;
        }
      }
    }
    if (!(bound >= options.min_damping)) {
      out.history.push_back(line);
      return fail("the Newton correction at iteration " + std::to_string(k) + " drives " +
                  problem.unknown_name(bounding) +
                  " far below zero; a step that keeps it positive is shorter than " +
                  scientific(options.min_damping) + " of the correction");
    }
    lambda = std::min(lambda, bound);

    int trials = 0;
    double theta = 0.0;
    for (;;) {
      if (!(lambda >= options.min_damping)) {
        line.trials = trials;
        out.history.push_back(line);
        return fail("the damping factor fell below " + scientific(options.min_damping) +
                    " at iteration " + std::to_string(k) +
                    " (no step along the Newton correction passes the monotonicity test)");
      }
      trial = u + lambda * dx;
      problem.residuals(trial, trial_f);
      ++trials;
      if (!trial_f.allFinite()) {
        // Only the trial vector has moved, so a point where the residuals cannot be evaluated just
        // costs a shorter retry from u.
        lambda *= 0.5;
        continue;
      }
      // Reusing the factors of the current Jacobian makes each trial cost one residual evaluation
      // and one solve.
      dx_bar = -trial_f;
      if (!solve(dx_bar)) {
        lambda *= 0.5;
        continue;
      }
      const double norm_bar = scaled_rms(dx_bar);
      theta = norm_dx > 0.0 ? norm_bar / norm_dx : 0.0;
      // A full step must shrink the correction to 0.75 of its norm, while a step of 0.2 needs only
      // 0.95.
      if (theta <= 1.0 - lambda / 4.0) break;
      // The estimate of the Lipschitz constant at this lambda gives the
      // next one; at least halved, at most divided by ten.
      const double den = scaled_rms(dx_bar - (1.0 - lambda) * dx);
      // For a linear system dx_bar would equal (1 - lambda) * dx, so den measures the
      // nonlinearity. With lambda 1, norm_dx 1 and den 2, mu is 0.25 and is taken as it is; den 20
      // gives 0.025, which is raised to 0.1.
      const double mu = den > 0.0 ? 0.5 * norm_dx * lambda * lambda / den : 0.5 * lambda;
      lambda = std::max(std::min(mu, 0.5 * lambda), 0.1 * lambda);
    }
    line.damping = lambda;
    line.contraction = theta;
    line.trials = trials;
    out.history.push_back(line);
    // Kept for the damping prediction of the next pass, which overwrites dx.
    previous_dx = dx;
    previous_dx_bar = dx_bar;
    previous_lambda = lambda;
    u = trial;
    // f must stay the residual at u, because the next Jacobian and right-hand side are built from
    // the pair.
    f = trial_f;
  }
}

}  // namespace hcrhost::bed
