#include "hostlib/newton.h"

#include <Eigen/SparseLU>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace hcrhost {

namespace {

bool finite(const Eigen::VectorXd& v) { return v.allFinite(); }

std::string sci(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3e", v);
  return buffer;
}

const char* kind(double v) { return std::isnan(v) ? "NaN" : v > 0 ? "+inf" : "-inf"; }

// "residual 3 is NaN (2 of 25 not finite)", rows 1-based.
std::string not_finite(const Eigen::VectorXd& f) {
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
  if (m == 0.0 || !std::isfinite(m)) return m;
  // Within this range the squares neither overflow nor lose the smaller
  // entries to underflow that would matter against m^2.
  if (m >= 0x1p-500 && m <= 0x1p500) {
    const double plain = v.norm();
    if (std::isfinite(plain)) return plain;
  }
  return m * (v / m).norm();
}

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

  // The residual test's row scales: |F_i(x_0)| and, once the first
  // Jacobian is at hand, its entries with the column they belong to.
  Eigen::VectorXd start_f;
  std::vector<Eigen::Triplet<double>> start_slopes;
  bool have_slopes = false;
  auto scaled_residual = [&](const Eigen::VectorXd& at, const Eigen::VectorXd& r) {
    if (!finite(r)) return max_abs(r);
    Eigen::VectorXd s = start_f.cwiseAbs();
    if (have_slopes) {
      for (const auto& e : start_slopes) {
        s[e.row()] = std::max(
            s[e.row()], std::abs(e.value()) * std::max(std::abs(at[e.col()]), options.scale_floor));
      }
    }
    double worst = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
      worst = std::max(worst, std::abs(r[i]) / (s[i] > 0.0 ? s[i] : 1.0));
    }
    return worst;
  };
  auto line_at = [&](int k, const Eigen::VectorXd& at, const Eigen::VectorXd& r) {
    return NewtonIteration{k, norm2(r), max_abs(r), scaled_residual(at, r), 0.0, 1.0};
  };
  auto stop = [&](const NewtonIteration& line, std::string failure) {
    result.history.push_back(line);
    result.failure = std::move(failure);
  };

  system.residuals(x, f);
  start_f = f;
  for (int k = 0;; ++k) {
    const std::string at = " at iteration " + std::to_string(k);
    NewtonIteration line = line_at(k, x, f);
    if (!finite(f)) {
      stop(line, not_finite(f) + at);
      break;
    }
    if (line.residual_max == 0.0) {
      result.history.push_back(line);
      result.converged = true;
      break;
    }
    if (k == options.max_iterations) {
      stop(line, "no convergence in " + std::to_string(k) + " iterations");
      break;
    }
    system.jacobian(x, values);
    const auto bad =
        std::find_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); });
    if (bad != values.end()) {
      const auto m = static_cast<std::size_t>(bad - values.begin());
      stop(line, "the Jacobian entry of residual " + std::to_string(system.rows[m] + 1) +
                     " by variable " + std::to_string(system.cols[m] + 1) + " is " + kind(*bad) +
                     at);
      break;
    }
    for (std::size_t m = 0; m < values.size(); ++m) {
      triplets[m] = {static_cast<int>(system.rows[m]), static_cast<int>(system.cols[m]), values[m]};
    }
    jacobian.setFromTriplets(triplets.begin(), triplets.end());
    if (!have_slopes) {
      for (int c = 0; c < jacobian.outerSize(); ++c) {
        for (Matrix::InnerIterator it(jacobian, c); it; ++it) {
          start_slopes.emplace_back(static_cast<int>(it.row()), c, it.value());
        }
      }
      have_slopes = true;
      line.scaled_residual = scaled_residual(x, f);
    }
    if (!analysed) {
      lu.analyzePattern(jacobian);
      analysed = true;
    }
    lu.factorize(jacobian);
    if (lu.info() != Eigen::Success) {
      stop(line, "the Jacobian is singular: " + lu.lastErrorMessage());
      break;
    }
    const Eigen::VectorXd dx = lu.solve(-f);
    if (lu.info() != Eigen::Success) {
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
    while (!finite(trial_f) && t > 1.0 / 1024.0) {
      t *= 0.5;
      trial = x + t * dx;
      system.residuals(trial, trial_f);
    }
    double step = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
      step =
          std::max(step, std::abs(t * dx[i]) / std::max(std::abs(trial[i]), options.scale_floor));
    }
    line.step = step;
    line.damping = t;
    result.history.push_back(line);
    x = trial;
    f = trial_f;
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

}  // namespace hcrhost
