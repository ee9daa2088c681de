#include "hostlib/deactivation.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "hostlib/host_services.h"
#include "hostlib/plugin_call.h"
#include "models/deactc_tables.h"

namespace hcrhost {

namespace {

namespace tables = hcrkin::models::deactivation;

constexpr std::size_t kInputs = tables::input_count;
constexpr std::size_t kResiduals = tables::residual_count;
constexpr int kSteps = tables::steps;

// XM(i) of the step inputs: step n (0-based) starts at its start
// temperature, then its run variable, slope and end temperature.
int step_input(int n, int offset) { return tables::step_layout(n + 1).ts + offset; }

constexpr const char* kModel = "DEACTC";

// One request of DEACTC, as the host calls it, watched.
std::int64_t call_model(hcrkin_user_model_fn* fn, const double* xm, double* fm,
                        std::int64_t iflag) {
  const PluginCall watched(kModel, iflag);
  return Host::instance().call_user_model(kModel, fn, xm, fm, iflag);
}

class Model {
 public:
  explicit Model(hcrkin_user_model_fn* fn) : fn_(fn) {}

  // One evaluate request, counted.
  std::vector<double> evaluate(const std::vector<double>& xm, std::int64_t spar) {
    ++evaluations;
    return evaluate_deactivation(fn_, xm, spar);
  }

  std::int64_t evaluations = 0;

 private:
  hcrkin_user_model_fn* fn_;
};

// Greedy grouping of columns that share no row (Curtis, Powell and Reid):
// one pair of evaluations then gives the derivatives of a whole group.
std::vector<std::vector<std::size_t>> column_groups(
    const std::vector<std::vector<std::size_t>>& rows_of_column, std::size_t rows) {
  std::vector<std::vector<std::size_t>> groups;
  std::vector<std::vector<bool>> used;
  for (std::size_t col = 0; col < rows_of_column.size(); ++col) {
    std::size_t g = 0;
    for (; g < groups.size(); ++g) {
      if (std::none_of(rows_of_column[col].begin(), rows_of_column[col].end(),
                       [&](std::size_t r) { return used[g][r]; })) {
        break;
      }
    }
    if (g == groups.size()) {
      groups.emplace_back();
      used.emplace_back(rows, false);
    }
    groups[g].push_back(col);
    for (std::size_t r : rows_of_column[col]) used[g][r] = true;
  }
  return groups;
}

}  // namespace

std::vector<double> evaluate_deactivation(hcrkin_user_model_fn* deactc,
                                          const std::vector<double>& xm, std::int64_t spar) {
  Host::instance().set_int_setting("SPAR", spar);
  std::vector<double> fm(kResiduals, unwritten_output());
  const std::int64_t iflag = call_model(deactc, xm.data(), fm.data(), 2);
  expect_evaluated(kModel, iflag, fm.data(), kResiduals);
  return fm;
}

std::vector<int> deactivation_unknowns() {
  std::vector<int> unknowns = {1, 2, 3, 4, 6, 19};
  for (int i = tables::first_step_input; i <= tables::input_count; ++i) unknowns.push_back(i);
  return unknowns;
}

std::vector<int> deactivation_unknowns_from_start() {
  std::vector<int> unknowns = deactivation_unknowns();
  std::replace(unknowns.begin(), unknowns.end(), 2, 5);
  return unknowns;
}

namespace {

void record_solution(DeactivationResult& result, std::vector<double> xm) {
  result.xm = std::move(xm);
  result.steps.clear();
  auto solved = [&](int i) { return result.xm[static_cast<std::size_t>(i - 1)]; };
  for (int n = 0; n < kSteps; ++n) {
    result.steps.push_back({solved(step_input(n, 1)), solved(step_input(n, 0)),
                            solved(step_input(n, 2)), solved(step_input(n, 3)),
                            solved(step_input(n, 5))});
  }
}

// Incidence, column groups and the Newton solve from the start point xm;
// ProtocolError when an answer of the model cannot be used.
void solve(DeactivationResult& result, Model& model, const std::vector<double>& xm,
           const std::vector<int>& unknowns, std::int64_t model_spar) {
  // Incidence from the structural form: each residual is there a sum of the
  // inputs it depends on, so moving one input by 1 moves exactly the
  // residuals that depend on it, by whole numbers.
  const std::vector<double> base = model.evaluate(xm, 1);
  std::vector<std::vector<std::size_t>> rows_of_column(unknowns.size());
  NewtonSystem system;
  system.size = static_cast<Eigen::Index>(unknowns.size());
  std::set<std::size_t> covered_rows;
  for (std::size_t col = 0; col < unknowns.size(); ++col) {
    std::vector<double> moved = xm;
    moved[static_cast<std::size_t>(unknowns[col] - 1)] += 1.0;
    const std::vector<double> f = model.evaluate(moved, 1);
    for (std::size_t r = 0; r < kResiduals; ++r) {
      if (f[r] != base[r]) {
        rows_of_column[col].push_back(r);
        system.rows.push_back(static_cast<Eigen::Index>(r));
        system.cols.push_back(static_cast<Eigen::Index>(col));
        covered_rows.insert(r);
      }
    }
  }
  result.incidence_entries = static_cast<std::int64_t>(system.rows.size());
  if (covered_rows.size() != kResiduals) {
    result.failure = "the structural form leaves a residual without any of the " +
                     std::to_string(kResiduals) + " unknowns";
    return;
  }
  const auto groups = column_groups(rows_of_column, kResiduals);
  result.column_groups = static_cast<std::int64_t>(groups.size());

  // Values by central differences of the model form, one pair of
  // evaluations per column group.
  auto place = [&](const Eigen::VectorXd& u) {
    std::vector<double> x = xm;
    for (std::size_t col = 0; col < unknowns.size(); ++col) {
      x[static_cast<std::size_t>(unknowns[col] - 1)] = u[static_cast<Eigen::Index>(col)];
    }
    return x;
  };
  system.residuals = [&](const Eigen::VectorXd& u, Eigen::VectorXd& f) {
    const auto fm = model.evaluate(place(u), model_spar);
    for (std::size_t r = 0; r < kResiduals; ++r) f[static_cast<Eigen::Index>(r)] = fm[r];
  };
  // Where each column's rows sit among the pattern's entries.
  std::vector<std::vector<std::size_t>> entries_of_column(unknowns.size());
  for (std::size_t m = 0; m < system.cols.size(); ++m) {
    entries_of_column[static_cast<std::size_t>(system.cols[m])].push_back(m);
  }
  system.jacobian = [&](const Eigen::VectorXd& u, std::vector<double>& values) {
    for (const auto& group : groups) {
      Eigen::VectorXd up = u, down = u;
      std::vector<double> h(unknowns.size(), 0.0);
      for (std::size_t col : group) {
        const auto i = static_cast<Eigen::Index>(col);
        h[col] = 1e-6 * std::max(std::abs(u[i]), 1.0);
        up[i] = u[i] + h[col];
        down[i] = u[i] - h[col];
      }
      const auto fu = model.evaluate(place(up), model_spar);
      const auto fd = model.evaluate(place(down), model_spar);
      for (std::size_t col : group) {
        const auto i = static_cast<Eigen::Index>(col);
        const double width = up[i] - down[i];
        for (std::size_t m : entries_of_column[col]) {
          const auto r = static_cast<std::size_t>(system.rows[m]);
          values[m] = (fu[r] - fd[r]) / width;
        }
      }
    }
  };

  Eigen::VectorXd u0(system.size);
  for (std::size_t col = 0; col < unknowns.size(); ++col) {
    u0[static_cast<Eigen::Index>(col)] = xm[static_cast<std::size_t>(unknowns[col] - 1)];
  }
  NewtonOptions options;
  // Finite-difference derivatives carry about 1e-10 of relative error: the
  // iteration stalls at rounding a little above exact convergence.
  options.step_tolerance = 1e-11;
  result.newton = solve_newton(system, u0, options);
  result.converged = result.newton.converged;
  if (!result.converged) result.failure = result.newton.failure;
  record_solution(result, place(result.newton.x));
  const auto fm = model.evaluate(result.xm, model_spar);
  result.max_residual =
      max_abs(Eigen::Map<const Eigen::VectorXd>(fm.data(), static_cast<Eigen::Index>(fm.size())));
}

}  // namespace

bool register_deactivation(hcrkin_user_model_fn* deactc) {
  std::vector<double> inputs(kInputs, 0.0);
  std::vector<double> scratch(kResiduals, 0.0);
  call_model(deactc, inputs.data(), scratch.data(), 5);
  return call_model(deactc, inputs.data(), scratch.data(), 1) == 1;
}

DeactivationResult solve_deactivation(hcrkin_user_model_fn* deactc, const Case& c,
                                      std::int64_t model_spar, bool registered) {
  return solve_deactivation(deactc, *c.deactivation, model_spar, registered, std::nullopt);
}

DeactivationResult solve_deactivation(hcrkin_user_model_fn* deactc, const Deactivation& d,
                                      std::int64_t model_spar, bool registered,
                                      std::optional<double> start_temperature) {
  DeactivationResult result;

  // The start point: the given inputs, every temperature at the guess (at
  // the given start temperature, when there is one), the run variable
  // advancing by equal steps, slopes and start terms 0; XM(5) starts at the
  // case's base temperature even when it is solved for.
  const double guess = start_temperature.value_or(d.temperature_guess);
  std::vector<double> xm(kInputs, 0.0);
  for (std::size_t i = 1; i <= kInputs; ++i) xm[i - 1] = d.xm[i];
  auto at = [&](int i) -> double& { return xm[static_cast<std::size_t>(i - 1)]; };
  const double step = (d.xm[18] - d.xm[7]) / kSteps;
  for (int i : {2, 6, kEndTemperature}) at(i) = guess;
  at(kEndRunVariable) = d.xm[18];
  for (int n = 0; n < kSteps; ++n) {
    at(step_input(n, 0)) = guess;
    at(step_input(n, 1)) = d.xm[7] + n * step;
    at(step_input(n, 2)) = 0.0;
    at(step_input(n, 3)) = guess;
  }
  result.unknowns =
      start_temperature ? deactivation_unknowns_from_start() : deactivation_unknowns();
  // Whatever stops the run, the results hold the point it stopped at.
  record_solution(result, xm);

  if (!registered && !register_deactivation(deactc)) {
    result.failure = "DEACTC refused its initialise request";
    return result;
  }

  Model model(deactc);
  try {
    solve(result, model, xm, result.unknowns, model_spar);
  } catch (const ProtocolError& e) {
    report_refused(e);
    result.converged = false;
    result.failure = e.what();
    result.newton.converged = false;
    result.newton.failure = e.what();
  }
  result.evaluations = model.evaluations;
  return result;
}

}  // namespace hcrhost
