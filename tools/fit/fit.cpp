#include "fit/fit.h"

#include <ceres/ceres.h>

#include <Eigen/SVD>
#include <algorithm>
#include <array>
#include <boost/math/distributions/students_t.hpp>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string_view>

#include "hostlib/field_path.h"
#include "hostlib/json_reader.h"

namespace hcrhost::fit {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  const auto b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, ',')) out.push_back(trim(cell));
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

// A whole cell as a finite decimal number, or nothing (no hexadecimal, no
// "inf" or "nan", which std::stod would take).
std::optional<double> number(const std::string& cell) {
  if (cell.empty() || cell.size() > 100 ||
      cell.find_first_not_of("0123456789+-.eE") != std::string::npos) {
    return std::nullopt;
  }
  std::size_t used = 0;
  double v = 0.0;
  try {
    v = std::stod(cell, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (used != cell.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

double finite_number(const nlohmann::json& v, const std::string& place) {
  if (!v.is_number() || !std::isfinite(v.get<double>()))
    throw FitInputError(place + ": expected a number");
  return v.get<double>();
}

}  // namespace

namespace {

// A quantity a test run may measure: one with a derivative, named by its
// key or by the name data files gave it before (bed/quantities.h).
std::optional<bed::OutletQuantity> measured_quantity(const std::string& name) {
  const auto q = bed::quantity_named(name);
  if (q && bed::quantity_info(*q).differentiated) return q;
  return std::nullopt;
}

}  // namespace

FitSetup parse_fit_section(const nlohmann::json& fit, const bed::BedInput& bed_input) {
  FitSetup out;
  if (!fit.is_object())
    throw FitInputError("fit: missing (expected an object with \"parameters\")");
  for (const auto& [key, value] : fit.items())
    if (key != "parameters" && key != "default_sd" && key != "notes")
      throw FitInputError("fit." + key +
                          ": unknown field (expected parameters, default_sd, notes)");
  const auto params = fit.find("parameters");
  if (params == fit.end() || !params->is_array() || params->empty())
    throw FitInputError("fit.parameters: expected a non-empty array");
  std::set<std::string> seen;
  for (std::size_t k = 0; k < params->size(); ++k) {
    const nlohmann::json& p = (*params)[k];
    const std::string place = "fit.parameters[" + std::to_string(k) + "]";
    if (!p.is_object()) throw FitInputError(place + ": expected an object");
    for (const auto& [key, value] : p.items())
      if (key != "name" && key != "start" && key != "lower" && key != "upper" && key != "log")
        throw FitInputError(place + "." + key +
                            ": unknown field (expected name, start, lower, upper, log)");
    if (!p.contains("name") || !p["name"].is_string())
      throw FitInputError(place + ".name: expected the parameter's name");
    const std::string name = p["name"].get<std::string>();
    std::string why;
    auto parameter = bed::parse_parameter(name, bed_input, why);
    if (!parameter)
      throw FitInputError(place + ".name: unknown parameter " + shown(nlohmann::json(name)) + ": " +
                          why);
    if (!seen.insert(name).second)
      throw FitInputError(place + ".name: " + shown(nlohmann::json(name)) + " twice");
    FitParameter f;
    f.parameter = *parameter;
    if (!p.contains("start")) throw FitInputError(place + ".start: missing");
    f.start = finite_number(p["start"], place + ".start");
    if (p.contains("lower")) f.lower = finite_number(p["lower"], place + ".lower");
    if (p.contains("upper")) f.upper = finite_number(p["upper"], place + ".upper");
    if (p.contains("log")) {
      if (!p["log"].is_boolean()) throw FitInputError(place + ".log: expected true or false");
      f.log = p["log"].get<bool>();
    }
    if (f.lower && f.upper && !(*f.lower < *f.upper))
      throw FitInputError(place + ": expected lower below upper");
    if ((f.lower && f.start < *f.lower) || (f.upper && f.start > *f.upper))
      throw FitInputError(place + ".start: " + std::to_string(f.start) +
                          " lies outside its bounds");
    if (f.log && (!(f.start > 0.0) || (f.lower && !(*f.lower > 0.0))))
      throw FitInputError(place +
                          ": a log-scaled parameter needs a positive start and lower bound");
    out.parameters.push_back(f);
  }
  if (const auto sd = fit.find("default_sd"); sd != fit.end()) {
    if (!sd->is_object()) throw FitInputError("fit.default_sd: expected an object");
    for (const auto& [key, value] : sd->items()) {
      const auto q = measured_quantity(key);
      if (!q) throw FitInputError("fit.default_sd." + key + ": expected an outlet quantity");
      const double v = finite_number(value, "fit.default_sd." + key);
      if (!(v > 0.0)) throw FitInputError("fit.default_sd." + key + ": expected a value above 0");
      out.default_sd[static_cast<std::size_t>(*q)] = v;
    }
  }
  return out;
}

std::vector<TestRun> parse_runs(const std::string& text, const std::string& name,
                                const FitSetup& setup) {
  // A fit solves every run's bed at every evaluation: a data file holds at
  // most this many runs (docs/calibration.md), so that a fit ends in minutes.
  constexpr std::size_t kMaxRuns = 1000;
  constexpr std::size_t kMaxRunName = 200;
  constexpr double kMaxWeight = 1e100;
  // Spreadsheets save "CSV UTF-8" with a byte order mark before the header.
  const std::string_view bom = "\xEF\xBB\xBF";
  std::istringstream in(text.rfind(bom, 0) == 0 ? text.substr(bom.size()) : text);
  std::string line;
  int number_of_line = 0;
  std::vector<std::string> header;
  // What each column is: -1 run, -2..-5 conditions, q for a value, 100 + q its sd.
  std::vector<int> role;
  // Each measured quantity's column as the file spells it (a key or a former
  // name), for the messages.
  std::array<std::string, bed::kOutletQuantities> spelled, spelled_sd;
  std::vector<TestRun> runs;
  std::set<std::string> names;
  // The file's own texts are shown escaped and shortened in the messages.
  auto where = [&](int l, const std::string& column) {
    return shown_text(name) + ": line " + std::to_string(l) + ", column " + shown_text(column);
  };
  while (std::getline(in, line)) {
    ++number_of_line;
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    std::vector<std::string> cells = split(t);
    if (header.empty()) {
      header = cells;
      std::set<std::string> columns;
      for (const std::string& h : header) {
        if (!columns.insert(h).second) throw FitInputError(where(number_of_line, h) + ": twice");
        if (h == "run")
          role.push_back(-1);
        else if (h == "pressure_bar")
          role.push_back(-2);
        else if (h == "temperature_C")
          role.push_back(-3);
        else if (h == "catalyst_t")
          role.push_back(-4);
        else if (h == "feed_scale")
          role.push_back(-5);
        else if (auto q = measured_quantity(h)) {
          std::string& as = spelled[static_cast<std::size_t>(*q)];
          if (!as.empty())
            throw FitInputError(where(number_of_line, h) + ": the quantity of column " + as +
                                " twice");
          role.push_back(static_cast<int>(*q));
          as = h;
        } else if (h.size() > 3 && h.substr(h.size() - 3) == "_sd" &&
                   measured_quantity(h.substr(0, h.size() - 3))) {
          const auto sd_of =
              static_cast<std::size_t>(*measured_quantity(h.substr(0, h.size() - 3)));
          if (!spelled_sd[sd_of].empty())
            throw FitInputError(where(number_of_line, h) + ": the quantity of column " +
                                spelled_sd[sd_of] + " twice");
          role.push_back(100 + static_cast<int>(sd_of));
          spelled_sd[sd_of] = h;
        } else
          throw FitInputError(where(number_of_line, h) +
                              ": unknown column (expected run, pressure_bar, temperature_C, "
                              "catalyst_t, feed_scale, an outlet quantity or <quantity>_sd)");
      }
      if (columns.count("run") == 0)
        throw FitInputError(shown_text(name) + ": line " + std::to_string(number_of_line) +
                            ": expected a column \"run\"");
      continue;
    }
    if (cells.size() != header.size())
      throw FitInputError(shown_text(name) + ": line " + std::to_string(number_of_line) + ": " +
                          std::to_string(cells.size()) + " cells, expected " +
                          std::to_string(header.size()));
    TestRun run;
    run.line = number_of_line;
    std::array<std::optional<double>, bed::kOutletQuantities> value{}, sd{};
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::string& cell = cells[c];
      if (role[c] == -1) {
        if (cell.empty()) throw FitInputError(where(number_of_line, "run") + ": missing run name");
        if (cell.size() > kMaxRunName || !is_utf8(cell) ||
            std::any_of(cell.begin(), cell.end(), [](char ch) {
              return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f;
            }))
          throw FitInputError(where(number_of_line, "run") + ": " + shown_text(cell) +
                              ": expected a run name of at most " + std::to_string(kMaxRunName) +
                              " characters of UTF-8 text without control characters");
        if (!names.insert(cell).second)
          throw FitInputError(where(number_of_line, "run") + ": run \"" + cell + "\" twice");
        run.name = cell;
        continue;
      }
      if (cell.empty()) continue;  // not measured, or the case's condition
      const auto v = number(cell);
      if (!v)
        throw FitInputError(where(number_of_line, header[c]) + ": expected a number, got " +
                            shown(nlohmann::json(cell)));
      const bool positive_required =
          role[c] == -2 || role[c] == -4 || role[c] == -5 || role[c] >= 100;
      if (positive_required && !(*v > 0.0))
        throw FitInputError(where(number_of_line, header[c]) + ": expected a value above 0");
      switch (role[c]) {
        case -2:
          run.pressure_bar = v;
          break;
        case -3:
          if (!(*v > -273.15))
            throw FitInputError(where(number_of_line, header[c]) +
                                ": expected a temperature above absolute zero");
          run.temperature_c = v;
          break;
        case -4:
          run.catalyst_t = v;
          break;
        case -5:
          run.feed_scale = v;
          break;
        default:
          if (role[c] >= 100)
            sd[static_cast<std::size_t>(role[c] - 100)] = v;
          else
            value[static_cast<std::size_t>(role[c])] = v;
      }
    }
    for (std::size_t q = 0; q < bed::kOutletQuantities; ++q) {
      if (!value[q]) continue;
      const std::optional<double> s = sd[q] ? sd[q] : setup.default_sd[q];
      if (!s)
        throw FitInputError(where(number_of_line, spelled[q] + "_sd") +
                            ": missing (no standard deviation in the row nor in fit.default_sd)");
      // A residual's square stays finite for any prediction of a physical
      // size only when the sd is not vanishingly small against the value.
      if (std::max(std::fabs(*value[q]), 1.0) / *s > kMaxWeight)
        throw FitInputError(
            where(number_of_line, spelled[q]) +
            ": the value and its sd make a weighted residual above 1e100 (max(|value|, 1) / sd)");
      run.measured.push_back({static_cast<bed::OutletQuantity>(q), *value[q], *s});
    }
    if (run.measured.empty())
      throw FitInputError(shown_text(name) + ": line " + std::to_string(number_of_line) + " (run " +
                          shown_text(run.name) + "): no measurement");
    if (runs.size() == kMaxRuns)
      throw FitInputError(shown_text(name) + ": line " + std::to_string(number_of_line) +
                          ": more than " + std::to_string(kMaxRuns) +
                          " test runs (each costs a bed solve per evaluation)");
    runs.push_back(std::move(run));
  }
  if (runs.empty()) throw FitInputError(shown_text(name) + ": no test runs");
  return runs;
}

bed::BedInput run_spec(const bed::BedInput& base, const TestRun& run) {
  bed::BedInput s = base;
  if (run.pressure_bar) s.pressure_pa = *run.pressure_bar * 1e5;
  if (run.temperature_c) s.temperature = *run.temperature_c + 273.15;
  if (run.catalyst_t) s.catalyst = *run.catalyst_t;
  if (run.feed_scale)
    for (double& f : s.feed) f *= *run.feed_scale;
  return s;
}

namespace {

// The parameters as Ceres sees them: phi = ln theta where log-scaled.
double to_theta(const FitParameter& p, double phi) { return p.log ? std::exp(phi) : phi; }
double to_phi(const FitParameter& p, double theta) { return p.log ? std::log(theta) : theta; }

// What a run's bed gave at the last point it was solved at. Ceres asks for
// the same point more than once (a candidate's cost, then its Jacobian once
// the step is accepted; the final cost), and the report asks again at the
// optimum; a bed solve is the whole cost of an evaluation, so a repeated point
// is answered from here. The answers are the same numbers a new solve gives.
struct LastEvaluation {
  std::vector<double> phi;
  bool solved = false;
  std::vector<double> residuals;
  std::optional<bed::BedResult> bed;                // the solve at phi, until derivatives are asked
  std::optional<bed::Sensitivities> sensitivities;  // when asked for at phi
};

struct Problem {
  const bed::BedInput* base;
  const bed::Callbacks* callbacks;
  const FitSetup* setup;
  const std::vector<TestRun>* runs;
  std::vector<bed::BedParameter> parameters;
  std::vector<LastEvaluation> last;
  long solves = 0;

  bed::BedInput bed_input(const TestRun& run, const double* phi) const {
    bed::BedInput s = run_spec(*base, run);
    for (std::size_t k = 0; k < parameters.size(); ++k)
      bed::set_parameter(s, parameters[k], to_theta(setup->parameters[k], phi[k]));
    return s;
  }
  bool at_last(std::size_t r, const double* phi) const {
    const std::vector<double>& at = last[r].phi;
    return !at.empty() && std::equal(at.begin(), at.end(), phi);
  }
  LastEvaluation& remember(std::size_t r, const double* phi) {
    LastEvaluation& e = last[r];
    e = LastEvaluation{};
    e.phi.assign(phi, phi + parameters.size());
    return e;
  }
  void weigh(std::size_t r, std::span<const double> values, LastEvaluation& e) const {
    const TestRun& run = (*runs)[r];
    e.residuals.resize(run.measured.size());
    for (std::size_t i = 0; i < run.measured.size(); ++i) {
      const Measurement& m = run.measured[i];
      e.residuals[i] = (values[static_cast<std::size_t>(m.quantity)] - m.value) / m.sd;
    }
  }
  // The weighted residuals of run r; false when the bed does not solve.
  bool residuals(std::size_t r, const double* phi, double* out) {
    if (!at_last(r, phi)) {
      ++solves;
      const bed::BedResult result = bed::solve_bed(bed_input((*runs)[r], phi), *callbacks);
      LastEvaluation& e = remember(r, phi);
      e.solved = result.converged;
      if (e.solved) {
        weigh(r, bed::quantity_values(*result.outlet), e);
      }
      e.bed = std::move(result);
    }
    const LastEvaluation& e = last[r];
    if (e.solved) std::copy(e.residuals.begin(), e.residuals.end(), out);
    return e.solved;
  }
  // The bed's sensitivities for run r at phi: held, from the solve held at
  // phi, or from a new solve.
  const bed::Sensitivities& sensitivities(std::size_t r, const double* phi) {
    if (at_last(r, phi) && !last[r].sensitivities && last[r].bed) {
      LastEvaluation& e = last[r];
      e.sensitivities =
          bed::sensitivities(bed_input((*runs)[r], phi), *callbacks, parameters, std::move(*e.bed));
      e.bed.reset();
    } else if (!at_last(r, phi) || !last[r].sensitivities) {
      ++solves;
      bed::Sensitivities s = bed::sensitivities(bed_input((*runs)[r], phi), *callbacks, parameters);
      LastEvaluation& e = remember(r, phi);
      e.solved = s.bed.converged;
      if (e.solved) weigh(r, s.values, e);
      e.sensitivities = std::move(s);
    }
    return *last[r].sensitivities;
  }
};

// One test run's weighted residuals with their exact Jacobian: the bed's
// sensitivities, one solve and one back-solve per parameter.
class RunCost : public ceres::CostFunction {
 public:
  RunCost(Problem& problem, std::size_t run) : problem_(problem), run_(run) {
    set_num_residuals(static_cast<int>((*problem.runs)[run].measured.size()));
    mutable_parameter_block_sizes()->push_back(static_cast<int>(problem.parameters.size()));
  }
  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override {
    const double* phi = parameters[0];
    if (jacobians == nullptr || jacobians[0] == nullptr)
      return problem_.residuals(run_, phi, residuals);
    const bed::Sensitivities& s = problem_.sensitivities(run_, phi);
    if (!s.computed) return false;
    const TestRun& run = (*problem_.runs)[run_];
    const std::vector<double>& weighted = problem_.last[run_].residuals;
    const std::size_t p = problem_.parameters.size();
    for (std::size_t i = 0; i < run.measured.size(); ++i) {
      const Measurement& m = run.measured[i];
      const auto q = static_cast<Eigen::Index>(m.quantity);
      residuals[i] = weighted[i];
      for (std::size_t k = 0; k < p; ++k) {
        const FitParameter& f = problem_.setup->parameters[k];
        const double chain = f.log ? to_theta(f, phi[k]) : 1.0;  // d theta / d phi
        jacobians[0][i * p + k] = s.derivatives(q, static_cast<Eigen::Index>(k)) * chain / m.sd;
      }
    }
    return true;
  }

 private:
  Problem& problem_;
  std::size_t run_;
};

// The same residuals for Ceres' numeric differentiation.
struct RunFunctor {
  Problem* problem;
  std::size_t run;
  bool operator()(double const* const* parameters, double* residuals) const {
    return problem->residuals(run, parameters[0], residuals);
  }
};

}  // namespace

FitReport fit(const bed::BedInput& base, const bed::Callbacks& callbacks, const FitSetup& setup,
              const std::vector<TestRun>& runs, const FitOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  FitReport report;
  Problem problem{&base, &callbacks, &setup, &runs, {}, std::vector<LastEvaluation>(runs.size()),
                  0};
  const std::size_t p = setup.parameters.size();
  for (const FitParameter& f : setup.parameters) problem.parameters.push_back(f.parameter);
  std::vector<double> phi(p);
  for (std::size_t k = 0; k < p; ++k) {
    phi[k] = to_phi(setup.parameters[k], setup.parameters[k].start);
    report.start.push_back(setup.parameters[k].start);
  }
  for (const TestRun& run : runs) report.observations += static_cast<int>(run.measured.size());

  // The objective at the start, and a run that does not solve there named.
  auto objective = [&](const double* at, std::vector<ResidualRow>* rows) {
    double sum = 0.0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      std::vector<double> res(runs[r].measured.size());
      if (!problem.residuals(r, at, res.data())) {
        report.failure = "the bed of run " + runs[r].name + " (line " +
                         std::to_string(runs[r].line) + ") did not solve";
        return kNaN;
      }
      for (std::size_t i = 0; i < res.size(); ++i) {
        sum += res[i] * res[i];
        if (rows) {
          const Measurement& m = runs[r].measured[i];
          rows->push_back({r, m.quantity, m.value, m.value + res[i] * m.sd, m.sd, res[i]});
        }
      }
    }
    return sum;
  };
  report.objective_start = objective(phi.data(), nullptr);
  if (!std::isfinite(report.objective_start)) return report;

  ceres::Problem cp;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const TestRun& run = runs[r];
    ceres::CostFunction* cost = nullptr;
    if (options.numeric_differentiation) {
      auto* numeric = new ceres::DynamicNumericDiffCostFunction<RunFunctor, ceres::CENTRAL>(
          new RunFunctor{&problem, r});
      numeric->AddParameterBlock(static_cast<int>(p));
      numeric->SetNumResiduals(static_cast<int>(run.measured.size()));
      cost = numeric;
    } else {
      cost = new RunCost(problem, r);
    }
    cp.AddResidualBlock(cost, nullptr, phi.data());
  }
  for (std::size_t k = 0; k < p; ++k) {
    const FitParameter& f = setup.parameters[k];
    if (f.lower) cp.SetParameterLowerBound(phi.data(), static_cast<int>(k), to_phi(f, *f.lower));
    if (f.upper) cp.SetParameterUpperBound(phi.data(), static_cast<int>(k), to_phi(f, *f.upper));
  }
  ceres::Solver::Options so;
  so.linear_solver_type = ceres::DENSE_QR;
  so.max_num_iterations = options.max_iterations;
  so.function_tolerance = 1e-12;
  so.gradient_tolerance = 1e-12;
  so.parameter_tolerance = 1e-12;
  so.num_threads = 1;  // the host's services are one per process
  so.logging_type = ceres::SILENT;
  ceres::Solver::Summary summary;
  ceres::Solve(so, &cp, &summary);
  report.converged = summary.termination_type == ceres::CONVERGENCE;
  report.message = summary.message;
  report.iterations = static_cast<int>(summary.iterations.size()) - 1;
  report.residual_evaluations = summary.num_residual_evaluations;
  report.jacobian_evaluations = summary.num_jacobian_evaluations;

  for (std::size_t k = 0; k < p; ++k)
    report.estimates.push_back(to_theta(setup.parameters[k], phi[k]));
  report.objective_end = objective(phi.data(), &report.residuals);

  // The scaled sensitivity matrix: d r / d ln theta (d r / d theta for a
  // parameter at 0), exact, at the optimum.
  Eigen::MatrixXd js(report.observations, static_cast<Eigen::Index>(p));
  Eigen::Index row = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const bed::Sensitivities& s = problem.sensitivities(r, phi.data());
    for (const Measurement& m : runs[r].measured) {
      for (std::size_t k = 0; k < p; ++k) {
        const double theta = report.estimates[k];
        const double scale = theta != 0.0 ? theta : 1.0;
        js(row, static_cast<Eigen::Index>(k)) =
            s.computed ? s.derivatives(static_cast<Eigen::Index>(m.quantity),
                                       static_cast<Eigen::Index>(k)) *
                             scale / m.sd
                       : kNaN;
      }
      ++row;
    }
  }
  const auto np = static_cast<Eigen::Index>(p);
  report.standard_errors.assign(p, kNaN);
  report.lower95.assign(p, kNaN);
  report.upper95.assign(p, kNaN);
  report.null_share.assign(p, 1.0);
  report.identifiable.assign(p, false);
  report.correlation = Eigen::MatrixXd::Constant(np, np, kNaN);
  if (!js.allFinite()) {
    report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    report.bed_solves = problem.solves;
    return report;
  }
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(js, Eigen::ComputeFullV);
  const Eigen::VectorXd sigma = svd.singularValues();
  const Eigen::MatrixXd v = svd.matrixV();
  for (Eigen::Index j = 0; j < np; ++j)
    report.singular_values.push_back(j < sigma.size() ? sigma[j] : 0.0);
  const double largest = sigma.size() > 0 ? sigma[0] : 0.0;
  std::vector<bool> determined(p, false);
  int rank = 0;
  for (Eigen::Index j = 0; j < np; ++j) {
    determined[static_cast<std::size_t>(j)] =
        j < sigma.size() && largest > 0.0 && sigma[j] > kIdentifiable * largest;
    if (determined[static_cast<std::size_t>(j)]) ++rank;
  }
  for (Eigen::Index k = 0; k < np; ++k) {
    double share = 0.0;
    for (Eigen::Index j = 0; j < np; ++j)
      if (!determined[static_cast<std::size_t>(j)]) share += v(k, j) * v(k, j);
    report.null_share[static_cast<std::size_t>(k)] = share;
    report.identifiable[static_cast<std::size_t>(k)] = share < 0.5;
  }
  const int dof = report.observations - rank;
  report.residual_variance = dof > 0 ? report.objective_end / dof : kNaN;
  // Covariance of the scaled parameters, the undetermined directions left out.
  Eigen::MatrixXd cov = Eigen::MatrixXd::Zero(np, np);
  for (Eigen::Index j = 0; j < np; ++j)
    if (determined[static_cast<std::size_t>(j)])
      cov += v.col(j) * v.col(j).transpose() / (sigma[j] * sigma[j]);
  cov *= report.residual_variance;
  const double t = dof > 0 ? boost::math::quantile(boost::math::students_t(dof), 0.975) : kNaN;
  for (std::size_t k = 0; k < p; ++k) {
    if (!report.identifiable[k]) continue;
    const auto kk = static_cast<Eigen::Index>(k);
    const double theta = report.estimates[k];
    const double scale = theta != 0.0 ? theta : 1.0;
    const double se_relative = std::sqrt(cov(kk, kk));  // of ln theta, or of theta at 0
    report.standard_errors[k] = std::abs(scale) * se_relative;
    if (setup.parameters[k].log) {
      report.lower95[k] = theta * std::exp(-t * se_relative);
      report.upper95[k] = theta * std::exp(t * se_relative);
    } else {
      report.lower95[k] = theta - t * report.standard_errors[k];
      report.upper95[k] = theta + t * report.standard_errors[k];
    }
    for (std::size_t l = 0; l < p; ++l) {
      if (!report.identifiable[l]) continue;
      const auto ll = static_cast<Eigen::Index>(l);
      report.correlation(kk, ll) = cov(kk, ll) / std::sqrt(cov(kk, kk) * cov(ll, ll));
    }
  }
  report.bed_solves = problem.solves;
  report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return report;
}

}  // namespace hcrhost::fit
