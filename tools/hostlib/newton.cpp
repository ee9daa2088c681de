/*
 * Runs the two Newton iterations the host offers, along with the norms both of them use.
 * solve_newton picks a rule and hands over the caller's start point and linear solver. Each rule
 * then repeats residuals, Jacobian values, a factorisation, a solve and a trial step, and adds one
 * record per iterate to the result. The sparsity pattern is analysed once, before the first
 * factorisation, and later iterations only supply new values for it. Failures come back as text in
 * the result, together with the history so far and the iterate reached.
 */
#include "hostlib/newton.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace hcrhost {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool finite(const Eigen::VectorXd& v) { return v.allFinite(); }

std::string sci(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3e", v);
  return buffer;
}
std::string scientific(double v) { return sci(v); }

// For values that are not finite only: a finite value would also be given one of the infinity
// names.
const char* kind(double v) { return std::isnan(v) ? "NaN" : v > 0 ? "+inf" : "-inf"; }

// "residual 3 is NaN (2 of 25 not finite)", rows 1-based.
std::string not_finite(const Eigen::VectorXd& f) {
  // The caller has found f not finite, so the loop sets first; with all entries finite it would
  // stay -1 and f[first] would read before the data.
  Eigen::Index first = -1, count = 0;
  for (Eigen::Index i = 0; i < f.size(); ++i) {
    if (!std::isfinite(f[i])) {
      if (first < 0) first = i;
      ++count;
    }
  }
  return "residual " + std::to_string(first + 1) + " is " + kind(f[first]) + " (" +
         std::to_string(count) + " of " + std::to_string(f.size()) + " not finite)";
}

// The first entry that is not finite, or -1.
int first_non_finite(const double* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return static_cast<int>(i);
  return -1;
}

// The column of a pattern slot.
int column_of(const SparsePattern& pattern, int slot) {
  // Walks to the first column whose end lies beyond the slot, which steps over empty columns. With
  // starts 0, 2, 2, 5, slot 2 passes the ends 2 and 2 and stops at column 2, whose end is 5. The
  // slot must be below the last start.
  int col = 0;
  while (pattern.starts[static_cast<std::size_t>(col) + 1] <= slot) ++col;
  return col;
}

// An empty vector gives 0 instead of 0/0. For (3, 4) the result is 5 / sqrt(2), about 3.54.
double rms(const Eigen::VectorXd& v) {
  return v.size() == 0 ? 0.0 : v.stableNorm() / std::sqrt(static_cast<double>(v.size()));
}

void note_statistics(NewtonResult& out, const SparseLu& lu) {
  out.factor_nonzeros = lu.factor_nonzeros();
  out.diagonal_blocks = lu.diagonal_blocks();
  out.full_factorisations = lu.full_factorisations();
  out.refactorisations = lu.refactorisations();
}

// Full steps, halved into the region where the residuals are defined.
NewtonResult guarded(const NewtonProblem& system, Eigen::VectorXd x, SparseLu& lu,
                     const NewtonOptions& options) {
  NewtonResult result;
  const SparsePattern& pattern = *system.pattern;
  const Eigen::Index n = pattern.size;
  Eigen::VectorXd f(n), trial_f(n);
  std::vector<double> values;
  bool analysed = false;

  // The residual test's row scales: |F_i(x_0)| and, once the first
  // Jacobian is at hand, its entries with the column they belong to.
  struct Slope {
    int row, col;
    double value;
  };
  // Both stay as taken at the start point; only the variables multiplied into the slopes follow
  // the iteration.
  Eigen::VectorXd start_f;
  std::vector<Slope> start_slopes;
  bool have_slopes = false;
  auto scaled_residual = [&](const Eigen::VectorXd& at, const Eigen::VectorXd& r) {
    // Returned as NaN or +inf, so that the record shows it: the std::max below would drop a NaN.
    if (!finite(r)) return max_abs(r);
    Eigen::VectorXd s = start_f.cwiseAbs();
    if (have_slopes) {
      for (const auto& e : start_slopes) {
        // A slope of 1e4 at a variable of 1e3 makes the row's scale 1e7, if its starting residual
        // was smaller, and a residual of 1e-4 then counts as 1e-11.
        s[e.row] = std::max(s[e.row],
                            std::abs(e.value) * std::max(std::abs(at[e.col]), options.scale_floor));
      }
    }
    double worst = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
      // A row with no residual at the start and no slope has scale 0 and is measured as it stands.
      worst = std::max(worst, std::abs(r[i]) / (s[i] > 0.0 ? s[i] : 1.0));
    }
    return worst;
  };
  auto line_at = [&](int k, const Eigen::VectorXd& at, const Eigen::VectorXd& r) {
    NewtonIteration line{k, norm2(r), max_abs(r), scaled_residual(at, r)};
    // The step stays 0 and the damping 1 unless a step is taken from this iterate, so the closing
    // line of a solve shows those values.
    line.damping = 1.0;
    for (int row : system.watched_rows) line.watched.push_back(r[row]);
    return line;
  };
  // Only records the failure; the caller has to leave the loop itself.
  auto stop = [&](const NewtonIteration& line, std::string failure) {
    result.history.push_back(line);
    result.failure = std::move(failure);
  };

  system.residuals(x, f);
  // Has to be set before the first line_at, which scales by it.
  start_f = f;
  for (int k = 0;; ++k) {
    const std::string at = " at iteration " + std::to_string(k);
    NewtonIteration line = line_at(k, x, f);
    if (!finite(f)) {
      stop(line, not_finite(f) + at);
      break;
    }
    // Tested before the Jacobian is asked for, so a start point that solves the system exactly
    // needs no factorisation, and its statistics stay 0.
    if (line.residual_max == 0.0) {
      result.history.push_back(line);
      result.converged = true;
      break;
    }
    // Tested after the residual of iterate k and before its step: a limit of 40 allows 40 steps,
    // and iterate 40 is still recorded.
    if (k == options.max_iterations) {
      stop(line, "no convergence in " + std::to_string(k) + " iterations");
      break;
    }
    system.jacobian(x, f, values);
    if (const int bad = first_non_finite(values.data(), values.size()); bad >= 0) {
      stop(line, "the Jacobian entry of residual " +
                     std::to_string(pattern.rows[static_cast<std::size_t>(bad)] + 1) +
                     " by variable " + std::to_string(column_of(pattern, bad) + 1) + " is " +
                     kind(values[static_cast<std::size_t>(bad)]) + at);
      break;
    }
    if (!have_slopes) {
      for (int c = 0; c < n; ++c) {
        for (int m = pattern.starts[static_cast<std::size_t>(c)];
             m < pattern.starts[static_cast<std::size_t>(c) + 1]; ++m)
          start_slopes.push_back(
              {pattern.rows[static_cast<std::size_t>(m)], c, values[static_cast<std::size_t>(m)]});
      }
      have_slopes = true;
      // The line was made before the slopes were known, when each nonzero row was divided by its
      // own starting residual and came out as 1. It is measured again with the full scales.
      line.scaled_residual = scaled_residual(x, f);
    }
    if (!analysed) {
      if (!lu.analyse(pattern)) {
        stop(line, lu.error());
        break;
      }
      analysed = true;
    }
    const bool factored = lu.factor(values.data());
    // Noted before the outcome is looked at, so a failed factorisation leaves its statistics in
    // the result too.
    note_statistics(result, lu);
    if (!factored) {
      stop(line, lu.error());
      break;
    }
    // The solver works in place: dx goes in as -F and comes out as the Newton step.
    Eigen::VectorXd dx = -f;
    if (!lu.solve(dx.data())) {
      stop(line, "the linear solve failed" + at);
      break;
    }
    if (!finite(dx)) {
      stop(line, "the Newton step is not finite" + at);
      break;
    }
    // A host's guard: a step into a region where the equations are not
    // defined (a power of a negative flow) is halved until they are.
    double t = 1.0;
    Eigen::VectorXd trial = x + dx;
    system.residuals(trial, trial_f);
    // At most ten halvings, down to 1/1024. If the residuals are still not finite there, the step
    // is taken all the same, and the finiteness check on the new iterate ends the solve and names
    // the row.
    while (!finite(trial_f) && t > 1.0 / 1024.0) {
      t *= 0.5;
      trial = x + t * dx;
      system.residuals(trial, trial_f);
    }
    double step = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
      // Measures the step as taken, after halving, against the new value of the variable.
      step =
          std::max(step, std::abs(t * dx[i]) / std::max(std::abs(trial[i]), options.scale_floor));
    }
    line.step = step;
    line.damping = t;
    result.history.push_back(line);
    x = trial;
    f = trial_f;
    // A small step ends the loop either way; the residual at the new iterate decides between
    // convergence and a stall.
    if (step <= options.step_tolerance) {
      const NewtonIteration last = line_at(k + 1, x, f);
      const std::string next = " at iteration " + std::to_string(k + 1);
      if (!finite(f)) {
        stop(last, not_finite(f) + next);
      } else if (last.scaled_residual <= options.residual_tolerance || last.residual_max == 0.0) {
        result.history.push_back(last);
        result.converged = true;
      } else {
        stop(last, "stalled: the step " + sci(step) + " is below its tolerance " +
                       sci(options.step_tolerance) + " but the scaled residual " +
                       sci(last.scaled_residual) + " is above its tolerance " +
                       sci(options.residual_tolerance) + next);
      }
      break;
    }
  }
  result.x = x;
  return result;
}

// Damped steps with the monotonicity test on simplified corrections.
NewtonResult error_oriented(const NewtonProblem& problem, Eigen::VectorXd u, SparseLu& lu_,
                            const NewtonOptions& options) {
  NewtonResult out;
  const SparsePattern& pattern = *problem.pattern;
  const int n = pattern.size;
  SparseLu* lu = &lu_;
  // Keeps the weight of an unknown at or near zero from vanishing, as the scaled norms divide by
  // it.
  const Eigen::VectorXd floors = 1e-6 * problem.typical;

  Eigen::VectorXd f(n), w(n), rows(n), dx(n), dx_bar(n), trial(n), trial_f(n);
  // Empty until a step has been accepted; the prediction of lambda tests their size for that.
  Eigen::VectorXd previous_dx, previous_dx_bar;
  Eigen::VectorXd scaled(n);  // scratch for the scaled norms, allocated once
  // Root mean square of v / w, v an expression of the iteration's vectors.
  auto scaled_rms = [&](const auto& v) {
    // The quotient stays in scaled after the call, and the max-norm of the correction is read from
    // there.
    scaled = v.cwiseQuotient(w);
    return rms(scaled);
  };
  double previous_lambda = 1.0;
  std::vector<double> values;

  // Hands back the last accepted iterate, not a trial point that was turned down.
  auto fail = [&](std::string why) {
    out.failure = std::move(why);
    out.x = u;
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
        rows[pattern.rows[static_cast<std::size_t>(k)]] +=
            std::abs(values[static_cast<std::size_t>(k)]) * w[c];
      }
    }
    // A row whose sum is not positive is measured unscaled, which avoids a division by zero.
    for (int r = 0; r < n; ++r)
      if (!(rows[r] > 0.0)) rows[r] = 1.0;
  };
  // The line's residual measures: the scaled max-norm and root mean
  // square, and the plain norms.
  auto measure = [&](const Eigen::VectorXd& v, NewtonIteration& line) {
    scaled = v.cwiseQuotient(rows);
    line.residual_rms = rms(scaled);
    line.scaled_residual = scaled.cwiseAbs().maxCoeff();
    line.residual_norm = norm2(v);
    line.residual_max = max_abs(v);
    line.watched.clear();
    for (int row : problem.watched_rows) line.watched.push_back(v[row]);
  };
  // Serves the Newton correction and the simplified ones alike, in place and with the current
  // factors. A solution that is not finite counts as a failed solve.
  auto solve = [&](Eigen::VectorXd& b) {
    const auto t0 = Clock::now();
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
      int col = 0;
      while (pattern.starts[static_cast<std::size_t>(col) + 1] <= bad) ++col;
      return fail("a Jacobian value is not finite at iteration " + std::to_string(k) + " (" +
                  problem.row_name(pattern.rows[static_cast<std::size_t>(bad)]) + ", " +
                  problem.unknown_name(col) + ")");
    }
    if (k == 0) {
      const auto t0 = Clock::now();
      if (!lu->analyse(pattern)) return fail(lu->error());
      out.timing.analyse += since(t0);
    }
    const auto t0 = Clock::now();
    const bool factored = lu->factor(values.data());
    out.timing.factor += since(t0);
    note_statistics(out, *lu);
    // The order matters: the row scales use the weights, and measure divides by the row scales.
    weights();
    row_scales();
    NewtonIteration line;
    line.iteration = k;
    measure(f, line);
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
    // Reads what scaled_rms(dx) has just left in scaled, so no other scaled norm may come between.
    line.step = scaled.cwiseAbs().maxCoeff();

    // Stands before the iteration limit, so an iterate that passes at the last permitted k still
    // converges.
    if (line.scaled_residual <= options.residual_tolerance && line.step <= options.step_tolerance) {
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
      // Uses the row scales of iteration k, so the residual before and after the correction are
      // compared by the same measure.
      measure(f, last);
      out.history.push_back(last);
      // Written as a negation so that a NaN fails as well.
      if (!(last.scaled_residual <= options.residual_tolerance))
        return fail("the residual grew on the last correction to " +
                    scientific(last.scaled_residual));
      out.converged = true;
      out.x = u;
      return out;
    }
    if (k == options.max_iterations) {
      out.history.push_back(line);
      return fail("no convergence in " + std::to_string(k) + " iterations (scaled residual " +
                  scientific(line.scaled_residual) + ", scaled correction " +
                  scientific(line.step) + ")");
    }

    const double norm_dx = line.step_rms;
    double lambda = 1.0;
    if (previous_dx.size() == n) {
      // Prediction from the last step's contraction.
      const double num = scaled_rms(previous_dx) * scaled_rms(previous_dx_bar);
      const double den = scaled_rms(previous_dx_bar - dx) * norm_dx;
      // With scaled norms of 2 and 1 for the previous corrections, 0.5 for their difference from
      // dx, 0.8 for dx and a previous lambda of 0.1, mu is 2 / 0.4 * 0.1 = 0.5.
      const double mu = den > 0.0 ? num / den * previous_lambda : 1.0;
      lambda = std::min(1.0, mu);
    }
    // Positive unknowns keep a fraction of their value.
    double bound = 1.0;
    int bounding = -1;
    for (int i = 0; i < n; ++i) {
      if ((*problem.positive)[static_cast<std::size_t>(i)] && u[i] > 0.0 && dx[i] < 0.0) {
        // For u = 2, dx = -4 and a kept fraction of 0.01, b is 0.99 * 2 / 4 = 0.495, and the step
        // ends at 0.02, one hundredth of 2.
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
    // Later changes only shrink lambda, so every trial point respects the bound.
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
      // Without a finite residual there is no correction to estimate from, so lambda is simply
      // halved.
      if (!trial_f.allFinite()) {
        lambda *= 0.5;
        continue;
      }
      dx_bar = -trial_f;
      if (!solve(dx_bar)) {
        lambda *= 0.5;
        continue;
      }
      const double norm_bar = scaled_rms(dx_bar);
      theta = norm_dx > 0.0 ? norm_bar / norm_dx : 0.0;
      // A full step needs theta at or below 0.75, while lambda = 0.1 already passes at 0.975.
      if (theta <= 1.0 - lambda / 4.0) break;
      // The estimate of the Lipschitz constant at this lambda gives the
      // next one; at least halved, at most divided by ten.
      const double den = scaled_rms(dx_bar - (1.0 - lambda) * dx);
      const double mu = den > 0.0 ? 0.5 * norm_dx * lambda * lambda / den : 0.5 * lambda;
      // With norm_dx = 1 and lambda = 1, den = 2 gives 0.25, which is taken; den = 20 gives 0.025,
      // which is raised to 0.1.
      lambda = std::max(std::min(mu, 0.5 * lambda), 0.1 * lambda);
    }
    line.damping = lambda;
    line.contraction = theta;
    line.trials = trials;
    out.history.push_back(line);
    previous_dx = dx;
    previous_dx_bar = dx_bar;
    previous_lambda = lambda;
    u = trial;
    // The accepted trial's residual is carried over, so the next iteration does not evaluate it
    // again.
    f = trial_f;
  }
}

}  // namespace

double max_abs(const Eigen::Ref<const Eigen::VectorXd>& v) {
  double m = 0.0;
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    if (std::isnan(v[i])) return v[i];
    m = std::max(m, std::abs(v[i]));
  }
  return m;
}

double norm2(const Eigen::Ref<const Eigen::VectorXd>& v) {
  const double m = max_abs(v);
  // Zero, infinity and NaN are already the answer, and dividing by them below would spoil it.
  if (m == 0.0 || !std::isfinite(m)) return m;
  // Within this range the squares neither overflow nor lose the smaller
  // entries to underflow that would matter against m^2.
  if (m >= 0x1p-500 && m <= 0x1p500) {
    const double plain = v.norm();
    // The sum can still overflow inside the range: 2^24 entries of 2^500 add up to 2^1024.
    if (std::isfinite(plain)) return plain;
  }
  // Scaled entries are at most 1 in size. For (3e200, 4e200), m is 4e200 and the norm of (0.75, 1)
  // is 1.25, giving 5e200.
  return m * (v / m).norm();
}

NewtonResult solve_newton(const NewtonProblem& problem, Eigen::VectorXd x, SparseLu& lu,
                          const NewtonOptions& options) {
  return options.rule == StepRule::guarded ? guarded(problem, std::move(x), lu, options)
                                           : error_oriented(problem, std::move(x), lu, options);
}

NewtonResult solve_newton(const NewtonSystem& system, Eigen::VectorXd x,
                          const NewtonOptions& options) {
  const EntryPattern entries(system.size, system.rows, system.cols);
  std::vector<double> entry_values(system.rows.size());
  NewtonProblem problem;
  problem.pattern = &entries.pattern;
  problem.residuals = system.residuals;
  // Captures the locals by reference, which holds because the solve ends before this function
  // returns. The callback fills one value per listed entry, and gather turns these into the slot
  // values the solver expects.
  problem.jacobian = [&](const Eigen::VectorXd& at, const Eigen::VectorXd&,
                         std::vector<double>& values) {
    system.jacobian(at, entry_values);
    entries.gather(entry_values, values);
  };
  const auto lu = make_eigen_sparse_lu();
  return solve_newton(problem, std::move(x), *lu, options);
}

}  // namespace hcrhost
