// The estimator: Ceres' Levenberg-Marquardt on the weighted residuals of all
// test runs, each run's bed solved (and its sensitivities back-solved) on a
// pool of threads, the runs' rows in their order whatever thread made them.
#include <ceres/ceres.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <thread>

#include "fit/columns.h"
#include "fit/fit.h"
#include "fit/pool.h"

namespace hcrhost::fit {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The parameters as Ceres sees them: phi = ln theta where log-scaled.
double to_theta(const FitParameter& p, double phi) { return p.log ? std::exp(phi) : phi; }
double to_phi(const FitParameter& p, double theta) { return p.log ? std::log(theta) : theta; }

// What a run's bed gave at a point it was solved at. Ceres asks for the
// same point more than once (a candidate's cost, then its Jacobian once the
// step is accepted), and the report asks again at the optimum, the last
// accepted point, after Ceres may have tried (and refused) another; a bed
// solve is the whole cost of an evaluation, so a repeated point is answered
// from here. The answers are the same numbers a new solve gives.
struct LastEvaluation {
  std::vector<double> phi;
  bool solved = false;
  std::vector<double> residuals;
  std::optional<bed::BedResult> bed;                // the solve at phi, until derivatives are asked
  std::optional<bed::Sensitivities> sensitivities;  // when asked for at phi
};

struct Problem {
  Problem(const bed::BedInput& b, const bed::Callbacks& c, const FitSetup& s,
          const std::vector<TestRun>& r, const FitOptions& o)
      : base(&b), callbacks(&c), setup(&s), runs(&r), options(&o) {}
  const bed::BedInput* base;
  const bed::Callbacks* callbacks;
  const FitSetup* setup;
  const std::vector<TestRun>* runs;
  const FitOptions* options;
  std::vector<bed::BedParameter> parameters;
  // Per run: the last point solved, and the last one whose derivatives
  // were asked (Ceres' last accepted point).
  std::vector<LastEvaluation> last, derived;
  std::vector<std::size_t> offset;  // of each run's first residual
  std::size_t observations = 0;
  std::atomic<long> solves{0};
  std::atomic<bool> stopped{false};
  std::thread::id caller = std::this_thread::get_id();
  // The best point whose every run solved, for a fit that is interrupted.
  double best_objective = std::numeric_limits<double>::infinity();
  std::vector<double> best_phi, best_residuals;

  // Whether to stop before the next bed solve.
  bool stopping() {
    if (stopped.load()) return true;
    if ((options->stop != nullptr && options->stop->load()) ||
        (options->poll && std::this_thread::get_id() == caller && options->poll()))
      stopped.store(true);
    return stopped.load();
  }
  bed::BedInput bed_input(std::size_t r, const double* phi) const {
    bed::BedInput s = run_spec(*base, (*runs)[r]);
    for (std::size_t k = 0; k < parameters.size(); ++k)
      if (applies(setup->parameters[k], r))
        bed::set_parameter(s, parameters[k], to_theta(setup->parameters[k], phi[k]));
    return s;
  }
  // The exact Jacobian's solves keep their system and last factorisation
  // for the sensitivities' back-solves (bed/sensitivity.h).
  bed::SolveOptions solve_options() const {
    bed::SolveOptions o;
    o.keep = !options->numeric_differentiation;
    return o;
  }
  static bool at(const LastEvaluation& e, const double* phi) {
    return !e.phi.empty() && std::equal(e.phi.begin(), e.phi.end(), phi);
  }
  // The evaluation held at phi for run r, or null.
  LastEvaluation* held(std::size_t r, const double* phi) {
    if (at(last[r], phi)) return &last[r];
    if (at(derived[r], phi)) return &derived[r];
    return nullptr;
  }
  LastEvaluation& remember(std::size_t r, const double* phi) {
    LastEvaluation& e = last[r];
    e = LastEvaluation{};
    e.phi.assign(phi, phi + parameters.size());
    return e;
  }
  // The weighted residuals from each measurement's prediction.
  void weigh(std::size_t r, const std::vector<double>& predicted, LastEvaluation& e) const {
    const TestRun& run = (*runs)[r];
    e.residuals.resize(run.measured.size());
    for (std::size_t i = 0; i < run.measured.size(); ++i) {
      const Measurement& m = run.measured[i];
      e.residuals[i] = (predicted[i] - m.value) / m.sd;
    }
  }
  // The run's further quantities (a bed's temperature, a cut's yield) for
  // the sensitivities' back-solves.
  bed::SolutionQuantities further(std::size_t r) const {
    const bool any = std::any_of((*runs)[r].measured.begin(), (*runs)[r].measured.end(),
                                 [](const Measurement& m) { return m.further.has_value(); });
    if (!any) return {};
    return [this, r](const bed::BedInput& in, const bed::BedLayout& layout,
                     const std::vector<double>& x) {
      return further_values(*setup, (*runs)[r], in, layout, x);
    };
  }
  void weigh(std::size_t r, const bed::Sensitivities& s, LastEvaluation& e) const {
    weigh(r, predictions((*runs)[r], s.values, s.further_values), e);
  }
  // The weighted residuals of run r; false when the bed does not solve or
  // the fit is stopping.
  bool residuals(std::size_t r, const double* phi, double* out) {
    const LastEvaluation* e = held(r, phi);
    if (e == nullptr) {
      if (stopping()) return false;
      ++solves;
      // Kept for the sensitivities, which Ceres asks for at a point whose
      // residuals it accepts (bed/sensitivity.h).
      const bed::BedInput in = bed_input(r, phi);
      const bed::SolveOptions o = solve_options();
      bed::BedResult result = bed::solve_bed(in, *callbacks, o);
      LastEvaluation& fresh = remember(r, phi);
      fresh.solved = result.converged;
      if (fresh.solved) weigh(r, predictions(*setup, (*runs)[r], in, result, o.layout), fresh);
      fresh.bed = std::move(result);
      e = &fresh;
    }
    if (e->solved) std::copy(e->residuals.begin(), e->residuals.end(), out);
    return e->solved;
  }
  // Run r's evaluation at phi with the bed's sensitivities: held, from the
  // solve held at phi, or from a new solve; null when stopping.
  const LastEvaluation* sensitivities(std::size_t r, const double* phi) {
    LastEvaluation* e = held(r, phi);
    if (e != nullptr && e->sensitivities) return e;
    if (e != nullptr && e->bed) {
      e->sensitivities = bed::sensitivities(bed_input(r, phi), *callbacks, parameters,
                                            std::move(*e->bed), solve_options(), further(r));
      e->bed.reset();
    } else {
      if (stopping()) return nullptr;
      ++solves;
      const bed::BedInput in = bed_input(r, phi);
      const bed::SolveOptions o = solve_options();
      bed::Sensitivities s = bed::sensitivities(in, *callbacks, parameters, o, further(r));
      e = &remember(r, phi);
      e->solved = s.bed.converged;
      // A solve whose derivatives failed still has its residuals, held for
      // a later evaluation of the same point.
      if (e->solved && s.computed) weigh(r, s, *e);
      if (e->solved && !s.computed)
        weigh(r, predictions(*setup, (*runs)[r], in, s.bed, o.layout), *e);
      e->sensitivities = std::move(s);
    }
    if (e == &last[r]) {
      derived[r] = std::move(last[r]);
      last[r] = LastEvaluation{};
    }
    return &derived[r];
  }
  // Every run's residuals at phi into `out` (and the Jacobian, row major,
  // into `jacobian` when given), the runs shared among the pool's threads.
  bool evaluate(Pool& pool, const double* phi, double* out, double* jacobian) {
    const std::size_t p = parameters.size();
    std::vector<char> ok(runs->size(), 0);
    pool.run(runs->size(), [&](std::size_t r) {
      double* res = out + offset[r];
      if (jacobian == nullptr) {
        ok[r] = residuals(r, phi, res) ? 1 : 0;
        return;
      }
      const LastEvaluation* e = sensitivities(r, phi);
      if (e == nullptr || !e->sensitivities->computed) return;
      const bed::Sensitivities* s = &*e->sensitivities;
      const TestRun& run = (*runs)[r];
      const std::vector<double>& weighted = e->residuals;
      Eigen::Index further_row = 0;
      for (std::size_t i = 0; i < run.measured.size(); ++i) {
        const Measurement& m = run.measured[i];
        // dy/dtheta: the outlet quantity's row, or the further quantity's.
        const Eigen::MatrixXd& d = m.further ? s->further_derivatives : s->derivatives;
        const Eigen::Index q = m.further ? further_row++ : static_cast<Eigen::Index>(m.quantity);
        res[i] = weighted[i];
        double* row = jacobian + (offset[r] + i) * p;
        for (std::size_t k = 0; k < p; ++k) {
          const FitParameter& f = setup->parameters[k];
          const double chain = f.log ? to_theta(f, phi[k]) : 1.0;  // d theta / d phi
          // Another run's own parameter does not reach this run's bed.
          row[k] = applies(f, r) ? d(q, static_cast<Eigen::Index>(k)) * chain / m.sd : 0.0;
        }
      }
      ok[r] = 1;
    });
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return false;
    double sum = 0.0;  // in the runs' order
    for (std::size_t i = 0; i < observations; ++i) sum += out[i] * out[i];
    if (sum < best_objective) {
      best_objective = sum;
      best_phi.assign(phi, phi + p);
      best_residuals.assign(out, out + observations);
    }
    return true;
  }
};

// All the runs' weighted residuals as one cost, with the exact Jacobian:
// the bed's sensitivities, one solve and one back-solve per parameter.
class RunsCost : public ceres::CostFunction {
 public:
  RunsCost(Problem& problem, Pool& pool) : problem_(problem), pool_(pool) {
    set_num_residuals(static_cast<int>(problem.observations));
    mutable_parameter_block_sizes()->push_back(static_cast<int>(problem.parameters.size()));
  }
  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override {
    double* jacobian = jacobians != nullptr ? jacobians[0] : nullptr;
    return problem_.evaluate(pool_, parameters[0], residuals, jacobian);
  }

 private:
  Problem& problem_;
  Pool& pool_;
};

// The same residuals for Ceres' numeric differentiation.
struct RunsFunctor {
  Problem* problem;
  Pool* pool;
  bool operator()(double const* const* parameters, double* residuals) const {
    return problem->evaluate(*pool, parameters[0], residuals, nullptr);
  }
};

// Ends the solve after an iteration once the fit is stopping.
class StopCallback : public ceres::IterationCallback {
 public:
  explicit StopCallback(Problem& problem) : problem_(problem) {}
  ceres::CallbackReturnType operator()(const ceres::IterationSummary&) override {
    return problem_.stopping() ? ceres::SOLVER_ABORT : ceres::SOLVER_CONTINUE;
  }

 private:
  Problem& problem_;
};

// A parameter that reaches a bound the objective keeps pushing it past (the
// gradient points out of the box there: its projected gradient is zero) is
// held on the bound, and the fit goes on without it. Left free, each of
// Levenberg-Marquardt's steps would be cut at the bound, the model's
// predicted decrease would be wrong, and the trust region would shrink
// step after step (reaction 11's multiplier with the example's five: 24
// iterations and 312 bed solves against the example's 16 and 216). After
// each accepted step, a parameter found on a bound so is held: the solve
// ends and starts again from there with it held. At the end a held
// parameter that the gradient would pull back inside is released once
// more. A fit whose optimum is inside its bounds is never touched.
class BoundCallback : public ceres::IterationCallback {
 public:
  BoundCallback(Problem& problem, Pool& pool, const FitSetup& setup, std::vector<double>& phi)
      : problem_(problem), pool_(pool), setup_(setup), phi_(phi) {}
  // The parameter's side when it lies on a bound, else none.
  BoundSide side(std::size_t k) const {
    const FitParameter& f = setup_.parameters[k];
    if (f.lower && phi_[k] <= to_phi(f, *f.lower)) return BoundSide::lower;
    if (f.upper && phi_[k] >= to_phi(f, *f.upper)) return BoundSide::upper;
    return BoundSide::none;
  }
  // d (sum r^2 / 2) / d phi at phi_, from the evaluation held there; empty
  // when it fails.
  std::vector<double> gradient() {
    const std::size_t p = phi_.size();
    std::vector<double> res(problem_.observations), jac(problem_.observations * p);
    if (!problem_.evaluate(pool_, phi_.data(), res.data(), jac.data())) return {};
    std::vector<double> g(p, 0.0);
    for (std::size_t i = 0; i < problem_.observations; ++i)
      for (std::size_t k = 0; k < p; ++k) g[k] += jac[i * p + k] * res[i];
    return g;
  }
  // Whether the gradient pushes parameter k, on its bound, outwards.
  static bool pushed_out(BoundSide side, double g) {
    return (side == BoundSide::upper && g < 0.0) || (side == BoundSide::lower && g > 0.0);
  }
  ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override {
    if (!summary.step_is_successful) return ceres::SOLVER_CONTINUE;
    std::vector<std::size_t> candidates;
    for (std::size_t k = 0; k < phi_.size(); ++k)
      if (!is_held(k) && !released_[k] && side(k) != BoundSide::none) candidates.push_back(k);
    if (candidates.empty()) return ceres::SOLVER_CONTINUE;
    const std::vector<double> g = gradient();
    if (g.empty()) return ceres::SOLVER_CONTINUE;
    bool more = false;
    for (std::size_t k : candidates)
      if (pushed_out(side(k), g[k])) {
        held_.push_back(static_cast<int>(k));
        more = true;
      }
    newly_held_ = more;
    return more ? ceres::SOLVER_TERMINATE_SUCCESSFULLY : ceres::SOLVER_CONTINUE;
  }
  bool is_held(std::size_t k) const {
    return std::find(held_.begin(), held_.end(), static_cast<int>(k)) != held_.end();
  }
  // Releases the held parameters the gradient at the end pulls inside;
  // true when any was.
  bool release_pulled_in() {
    if (held_.empty()) return false;
    const std::vector<double> g = gradient();
    if (g.empty()) return false;
    bool any = false;
    for (auto it = held_.begin(); it != held_.end();) {
      const auto k = static_cast<std::size_t>(*it);
      if (!pushed_out(side(k), g[k])) {
        released_[k] = 1;
        it = held_.erase(it);
        any = true;
      } else {
        ++it;
      }
    }
    return any;
  }
  void reset() { released_.assign(phi_.size(), 0); }
  std::vector<int> held_;
  std::vector<char> released_;
  bool newly_held_ = false;

 private:
  Problem& problem_;
  Pool& pool_;
  const FitSetup& setup_;
  std::vector<double>& phi_;
};

void fill_residual_rows(const std::vector<TestRun>& runs, const std::vector<double>& res,
                        std::vector<ResidualRow>& rows) {
  std::size_t i = 0;
  for (std::size_t r = 0; r < runs.size(); ++r)
    for (const Measurement& m : runs[r].measured) {
      rows.push_back({r, m.quantity,
                      m.further ? m.further->key : bed::quantity_info(m.quantity).key,
                      m.further ? m.further->unit : bed::quantity_info(m.quantity).unit, m.value,
                      m.value + res[i] * m.sd, m.sd, res[i]});
      ++i;
    }
}

}  // namespace

FitReport fit(const bed::BedInput& base, const bed::Callbacks& callbacks, const FitSetup& setup,
              const std::vector<TestRun>& runs, const FitOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  FitReport report;
  report.threads = std::max(1, std::min<int>(options.threads, static_cast<int>(runs.size())));
  Problem problem(base, callbacks, setup, runs, options);
  problem.last.resize(runs.size());
  problem.derived.resize(runs.size());
  const std::size_t p = setup.parameters.size();
  for (const FitParameter& f : setup.parameters) problem.parameters.push_back(f.parameter);
  for (const TestRun& run : runs) {
    problem.offset.push_back(problem.observations);
    problem.observations += run.measured.size();
  }
  report.observations = static_cast<int>(problem.observations);
  std::vector<double> phi(p);
  for (std::size_t k = 0; k < p; ++k) {
    phi[k] = to_phi(setup.parameters[k], setup.parameters[k].start);
    report.start.push_back(setup.parameters[k].start);
  }
  Pool pool(report.threads);
  auto finish = [&] {
    report.bed_solves = problem.solves.load();
    report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  // The report at the best point so far, without statistics: the fit was
  // stopped, and no bed is solved after that.
  auto interrupted = [&] {
    report.interrupted = true;
    report.converged = false;
    if (!problem.best_phi.empty()) {
      report.estimates.clear();
      for (std::size_t k = 0; k < p; ++k)
        report.estimates.push_back(to_theta(setup.parameters[k], problem.best_phi[k]));
      report.objective_end = problem.best_objective;
      report.residuals.clear();
      fill_residual_rows(runs, problem.best_residuals, report.residuals);
    } else {
      // Stopped before every run had solved once: no objective is known,
      // not even the start's.
      report.estimates = report.start;
      report.objective_start = kNaN;
      report.objective_end = kNaN;
    }
    fill_statistics(
        Eigen::MatrixXd::Constant(report.observations, static_cast<Eigen::Index>(p), kNaN), setup,
        report);
    finish();
    return report;
  };

  // The objective at the start, and a run that does not solve there named.
  std::vector<double> res(problem.observations);
  if (!problem.evaluate(pool, phi.data(), res.data(), nullptr)) {
    if (problem.stopped.load()) return interrupted();
    for (std::size_t r = 0; r < runs.size(); ++r)
      if (!problem.last[r].solved) {
        report.failure = "the bed of run " + runs[r].name + " (line " +
                         std::to_string(runs[r].line) + ") did not solve";
        break;
      }
    report.objective_start = kNaN;
    finish();
    return report;
  }
  report.objective_start = problem.best_objective;

  ceres::Problem cp;
  if (options.numeric_differentiation) {
    auto* numeric = new ceres::DynamicNumericDiffCostFunction<RunsFunctor, ceres::CENTRAL>(
        new RunsFunctor{&problem, &pool});
    numeric->AddParameterBlock(static_cast<int>(p));
    numeric->SetNumResiduals(static_cast<int>(problem.observations));
    cp.AddResidualBlock(numeric, nullptr, phi.data());
  } else {
    cp.AddResidualBlock(new RunsCost(problem, pool), nullptr, phi.data());
  }
  for (std::size_t k = 0; k < p; ++k) {
    const FitParameter& f = setup.parameters[k];
    if (f.lower) cp.SetParameterLowerBound(phi.data(), static_cast<int>(k), to_phi(f, *f.lower));
    if (f.upper) cp.SetParameterUpperBound(phi.data(), static_cast<int>(k), to_phi(f, *f.upper));
  }
  StopCallback stop(problem);
  ceres::Solver::Options so;
  so.linear_solver_type = ceres::DENSE_QR;
  so.max_num_iterations = options.max_iterations;
  so.function_tolerance = 1e-12;
  so.gradient_tolerance = 1e-12;
  so.parameter_tolerance = 1e-12;
  so.num_threads = 1;  // the runs are shared among the pool's threads instead
  so.logging_type = ceres::SILENT;
  so.callbacks.push_back(&stop);
  // A step that a bound cuts is taken as projected and judged by the trust
  // region like any other, without Ceres' line search along the projected
  // path: that search evaluates the Jacobian at each of its points, and a
  // parameter running to its bound made it most of a fit's cost (a
  // multiplier bounded below its truth: 1164 bed solves for 10 iterations at
  // 10 stages, 156 without it, the same optimum). The example's fit, its
  // optimum inside the bounds, is the same bit for bit either way.
  so.max_num_line_search_step_size_iterations = 0;
  BoundCallback bounds(problem, pool, setup, phi);
  bounds.reset();
  so.callbacks.push_back(&bounds);
  so.update_state_every_iteration = true;  // for the callback: phi is the iterate
  ceres::Solver::Summary summary;
  for (;;) {
    bounds.newly_held_ = false;
    if (!bounds.held_.empty() && bounds.held_.size() < p)
      cp.SetManifold(phi.data(), new ceres::SubsetManifold(static_cast<int>(p), bounds.held_));
    else if (bounds.held_.empty() && cp.HasManifold(phi.data()))
      cp.SetManifold(phi.data(), nullptr);
    if (bounds.held_.size() < p) {
      // The rounds share the iteration limit.
      so.max_num_iterations = std::max(1, options.max_iterations - report.iterations);
      ceres::Solve(so, &cp, &summary);
      report.iterations += static_cast<int>(summary.iterations.size()) - 1;
      report.residual_evaluations += summary.num_residual_evaluations;
      report.jacobian_evaluations += summary.num_jacobian_evaluations;
    }
    if (problem.stopped.load()) break;
    if (bounds.newly_held_ && bounds.held_.size() < p) continue;
    if (summary.termination_type == ceres::CONVERGENCE && bounds.release_pulled_in()) continue;
    break;
  }
  const bool all_held = bounds.newly_held_ && bounds.held_.size() == p;
  report.converged = summary.termination_type == ceres::CONVERGENCE || all_held;
  report.message =
      all_held ? "every parameter is held on a bound the data push it past" : summary.message;
  if (problem.stopped.load()) return interrupted();

  for (std::size_t k = 0; k < p; ++k)
    report.estimates.push_back(to_theta(setup.parameters[k], phi[k]));
  // The residuals and the scaled sensitivity matrix d r / d ln theta
  // (d r / d theta for a parameter at 0), exact, at the optimum.
  Eigen::MatrixXd jac(report.observations, static_cast<Eigen::Index>(p));
  Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> rows(
      report.observations, static_cast<Eigen::Index>(p));
  if (!problem.evaluate(pool, phi.data(), res.data(), rows.data())) {
    if (problem.stopped.load()) return interrupted();
    report.objective_end = kNaN;
    rows.setConstant(kNaN);
  } else {
    report.objective_end = 0.0;
    for (double r : res) report.objective_end += r * r;
    fill_residual_rows(runs, res, report.residuals);
  }
  for (std::size_t k = 0; k < p; ++k) {
    const FitParameter& f = setup.parameters[k];
    const double theta = report.estimates[k];
    // d r / d phi is d r / d ln theta for a log-scaled parameter already.
    const double scale = f.log ? 1.0 : (theta != 0.0 ? theta : 1.0);
    jac.col(static_cast<Eigen::Index>(k)) = rows.col(static_cast<Eigen::Index>(k)) * scale;
  }
  fill_statistics(jac, setup, report);
  finish();
  return report;
}

}  // namespace hcrhost::fit
