// hcrhost fit CASE.json DATA.csv: estimates the kinetic parameters the
// case's "fit" section names from the test runs in DATA.csv by weighted
// least squares (Ceres Solver), with the residuals' Jacobian exact from the
// bed's sensitivities; reports the estimates with their standard errors,
// 95 % intervals, correlations and identifiability, the residuals per run,
// a parity plot (--svg) and --json.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "fit/bed_case.h"
#include "fit/fit.h"
#include "fit/pictures.h"
#include "hostlib/host_services.h"
#include "hostlib/input_file.h"
#include "hostlib/json_output.h"
#include "hostlib/plugin.h"
#include "hostlib/side_file.h"

namespace hcrhost {

namespace {

using nlohmann::json;

struct FitCommand {
  CommonOptions common;
  std::string case_path, data_path;
  bool json = false;
  std::string svg_path;
  std::optional<std::int64_t> stages;
  std::string scheme;  // --scheme, empty: the case's
  int max_iterations = 100;
};

// Data files are small: a few hundred runs at most.
constexpr std::uintmax_t kMaxDataBytes = std::uintmax_t{1} << 22;

std::string read_data(const std::string& path) {
  InputFile f = read_input_file(path, kMaxDataBytes);
  if (f.problem == InputFile::Problem::too_long)
    throw fit::FitInputError(path + ": longer than the " + std::to_string(kMaxDataBytes) +
                             " bytes a data file may have");
  if (f.problem != InputFile::Problem::none)
    throw fit::FitInputError(path + ": cannot be read: expected a regular file");
  return std::move(f.text);
}

std::string g(double v, int digits = 6) {
  if (!std::isfinite(v)) return "-";
  char b[40];
  std::snprintf(b, sizeof b, "%.*g", digits, v);
  return b;
}

void print_report(std::ostream& out, const fit::FitReport& r, const fit::FitSetup& setup,
                  const std::vector<fit::TestRun>& runs) {
  char line[256];
  const std::size_t p = setup.parameters.size();
  out << "fit of " << p << " parameters to " << r.observations << " measurements in " << runs.size()
      << " test runs\n"
      << "  " << (r.converged ? "converged" : "NOT CONVERGED") << " in " << r.iterations
      << " iterations (" << r.message << "), " << r.bed_solves << " bed solves, " << g(r.seconds, 3)
      << " s\n"
      << "  objective sum ((predicted - measured) / sd)^2: " << g(r.objective_start)
      << " at the start, " << g(r.objective_end) << " at the optimum\n"
      << "  residual variance s^2 = " << g(r.residual_variance)
      << " (the standard errors are scaled by s)\n\n";
  std::snprintf(line, sizeof line, "%-32s %13s %13s %13s %13s %13s\n", "parameter", "start",
                "estimate", "std error", "95% low", "95% high");
  out << line;
  for (std::size_t k = 0; k < p; ++k) {
    std::snprintf(line, sizeof line, "%-32s %13s %13s %13s %13s %13s\n",
                  setup.parameters[k].parameter.name.c_str(), g(r.start[k]).c_str(),
                  g(r.estimates[k]).c_str(), g(r.standard_errors[k], 3).c_str(),
                  g(r.lower95[k]).c_str(), g(r.upper95[k]).c_str());
    out << line;
  }
  out << "\nidentifiability (singular values of the scaled sensitivity matrix d r / d ln theta:";
  for (double s : r.singular_values) out << " " << g(s, 3);
  out << ")\n";
  for (std::size_t k = 0; k < p; ++k) {
    out << "  " << setup.parameters[k].parameter.name << ": "
        << (r.identifiable[k] ? "identifiable" : "NOT IDENTIFIABLE from these data")
        << " (share along undetermined directions " << g(r.null_share[k], 3) << ")\n";
  }
  out << "\ncorrelation matrix\n";
  for (std::size_t k = 0; k < p; ++k) {
    std::snprintf(line, sizeof line, "  %2zu %-30s", k + 1,
                  setup.parameters[k].parameter.name.c_str());
    out << line;
    for (std::size_t l = 0; l < p; ++l) {
      const double c = r.correlation(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(l));
      if (std::isfinite(c))
        std::snprintf(line, sizeof line, " %7.3f", c);
      else
        std::snprintf(line, sizeof line, " %7s", "-");
      out << line;
    }
    out << "\n";
  }
  out << "\nresiduals at the optimum\n";
  std::snprintf(line, sizeof line, "  %-12s %-20s %14s %14s %12s %10s\n", "run", "quantity",
                "measured", "predicted", "sd", "weighted");
  out << line;
  for (const fit::ResidualRow& row : r.residuals) {
    std::snprintf(line, sizeof line, "  %-12s %-20s %14s %14s %12s %10.3f\n",
                  runs[row.run].name.c_str(), bed::quantity_info(row.quantity).key.c_str(),
                  g(row.measured, 8).c_str(), g(row.predicted, 8).c_str(), g(row.sd, 3).c_str(),
                  row.weighted);
    out << line;
  }
}

json report_json(const fit::FitReport& r, const fit::FitSetup& setup,
                 const std::vector<fit::TestRun>& runs, const fit::BedCase& bc,
                 const std::string& data) {
  json out;
  out["format"] = "hcrhost-fit";
  out["format_version"] = 2;  // 2: the quantities named by the outlet's table
  out["case"] = bc.c.source;
  out["data"] = data;
  out["converged"] = r.converged;
  out["termination"] = r.message;
  out["iterations"] = r.iterations;
  out["bed_solves"] = r.bed_solves;
  out["observations"] = r.observations;
  out["objective_start"] = r.objective_start;
  out["objective_end"] = r.objective_end;
  out["residual_variance"] = r.residual_variance;
  out["singular_values"] = r.singular_values;
  json params = json::array();
  for (std::size_t k = 0; k < setup.parameters.size(); ++k) {
    json corr = json::array();
    for (std::size_t l = 0; l < setup.parameters.size(); ++l)
      corr.push_back(r.correlation(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(l)));
    params.push_back({{"name", setup.parameters[k].parameter.name},
                      {"log", setup.parameters[k].log},
                      {"start", r.start[k]},
                      {"estimate", r.estimates[k]},
                      {"standard_error", r.standard_errors[k]},
                      {"interval95", {r.lower95[k], r.upper95[k]}},
                      {"identifiable", static_cast<bool>(r.identifiable[k])},
                      {"undetermined_share", r.null_share[k]},
                      {"correlation", corr}});
  }
  out["parameters"] = params;
  json rows = json::array();
  for (const fit::ResidualRow& row : r.residuals)
    rows.push_back({{"run", runs[row.run].name},
                    {"quantity", bed::quantity_info(row.quantity).key},
                    {"measured", row.measured},
                    {"predicted", row.predicted},
                    {"sd", row.sd},
                    {"weighted_residual", row.weighted}});
  out["residuals"] = rows;
  return out;
}

std::string parity_svg(const fit::FitReport& r, const std::string& title) {
  std::vector<fit::ParitySeries> series;
  for (std::size_t q = 0; q < bed::kOutletQuantities; ++q) {
    fit::ParitySeries s;
    const auto& info = bed::quantity_info(static_cast<bed::OutletQuantity>(q));
    s.name = info.label;
    s.unit = info.unit;
    for (const fit::ResidualRow& row : r.residuals) {
      if (static_cast<std::size_t>(row.quantity) != q) continue;
      s.measured.push_back(row.measured);
      s.predicted.push_back(row.predicted);
    }
    if (!s.measured.empty()) series.push_back(std::move(s));
  }
  return fit::render_parity(title, series);
}

int fit_command(const FitCommand& command) {
  const char* me = "hcrhost fit";
  fit::BedCase bc;
  fit::FitSetup setup;
  std::vector<fit::TestRun> runs;
  try {
    bc = fit::read_bed_case(command.case_path, command.stages);
    if (!command.scheme.empty()) bc.bed_input.set_scheme(*bed::scheme_from_key(command.scheme));
    try {
      setup = fit::parse_fit_section(bc.fit, bc.bed_input);
    } catch (const fit::FitInputError& e) {
      throw fit::FitInputError(command.case_path + ": " + e.what());
    }
    runs = fit::parse_runs(read_data(command.data_path), command.data_path, setup);
  } catch (const CaseError& e) {
    std::cerr << me << ": " << e.what() << "\n";
    return kExitBadInput;
  } catch (const fit::FitInputError& e) {
    std::cerr << me << ": " << e.what() << "\n";
    return kExitBadInput;
  }
  const std::string library =
      command.common.library.empty() ? default_library_path() : command.common.library;
  Host::instance().set_echo(command.common.log_services);
  int load_status = 0;
  const std::unique_ptr<Plugin> plugin =
      load_complete_plugin(me, library, command.common.timeout, load_status);
  if (!plugin) return load_status;
  fit::FitOptions options;
  options.max_iterations = command.max_iterations;
  const fit::FitReport r =
      fit::fit(bc.bed_input, fit::bed_callbacks(*plugin, bc.c), setup, runs, options);
  if (!r.failure.empty()) {
    std::cerr << me << ": " << r.failure << " at the start values\n";
    return kExitFailed;
  }
  if (command.json) {
    json d = report_json(r, setup, runs, bc, command.data_path);
    spell_non_finite(d);
    std::cout << d.dump(2) << "\n";
  } else {
    print_report(std::cout, r, setup, runs);
  }
  std::cout.flush();
  if (!r.converged) return kExitFailed;
  if (!command.svg_path.empty()) {
    const std::string title = "Parity: predicted against measured, " +
                              std::filesystem::path(command.data_path).filename().string() +
                              " (fit of " +
                              std::filesystem::path(command.case_path).filename().string() + ")";
    if (!write_side_file_after_results(me, command.svg_path, parity_svg(r, title)))
      return kExitSideFileNotWritten;
  }
  return 0;
}

}  // namespace

Subcommand add_fit_command(CLI::App& app) {
  auto command = std::make_shared<FitCommand>();
  auto* sub = app.add_subcommand(
      "fit", "estimate kinetic parameters of a bed from test runs (weighted least squares)");
  add_common_options(*sub, command->common);
  sub->add_option("case", command->case_path, "case file (JSON) with bed and fit sections")
      ->required();
  sub->add_option("data", command->data_path, "test runs (CSV, docs/calibration.md)")->required();
  sub->add_flag("--json", command->json, "print the report as one JSON document");
  sub->add_option("--svg", command->svg_path, "write the parity plot to this SVG file");
  sub->add_option("--stages,--elements", command->stages, "override the bed's stage count")
      ->check(CLI::Range(std::int64_t{1}, bed::kMaxStages));
  sub->add_option("--scheme", command->scheme, "override the bed's scheme along the catalyst")
      ->check(CLI::IsMember(bed::scheme_keys()));
  sub->add_option("--max-iterations", command->max_iterations, "Ceres iterations at most")
      ->check(CLI::Range(1, 10000));
  sub->footer(
      "Example:\n  hcrhost fit examples/calibration/vgo_calibration.json "
      "examples/vgo_test_runs.csv "
      "--svg build/parity.svg");
  return {sub, [command] { return fit_command(*command); }};
}

}  // namespace hcrhost
