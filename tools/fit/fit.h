// Calibration of a bed's kinetic parameters to test runs: weighted least
// squares with Ceres Solver, the residuals' Jacobian exact from the bed's
// sensitivities (bed/sensitivity.h), and the statistics at the optimum.
//
// The residual of a measurement is (predicted - measured) / sd. At the
// optimum the covariance of the estimates is s^2 (J^T J)^-1, J the weighted
// residuals' Jacobian and s^2 = sum r^2 / (m - p) the residual variance,
// which scales the given standard deviations to the scatter the fit leaves
// (docs/calibration.md). The inverse is taken through the singular values
// of J with its columns scaled to relative changes (d r / d ln theta): a
// direction whose singular value is below kIdentifiable of the largest is
// one the data cannot determine, and a parameter that lies mostly along
// such directions is reported as not identifiable (no interval), while the
// others keep theirs.
#pragma once

#include <Eigen/Core>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bed/sensitivity.h"

namespace hcrhost::fit {

inline constexpr double kIdentifiable = 1e-6;

// A bad fit section or data file: the message names the place.
class FitInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FitParameter {
  bed::BedParameter parameter;
  double start = 0.0;
  std::optional<double> lower, upper;
  bool log = false;  // estimated as ln theta (theta must stay positive)
};

struct FitSetup {
  std::vector<FitParameter> parameters;
  // A default standard deviation per outlet quantity, for data without a
  // `<quantity>_sd` column or cell.
  std::array<std::optional<double>, bed::kOutletQuantities> default_sd{};
};

// Reads the case's "fit" section; throws FitInputError naming the field.
FitSetup parse_fit_section(const nlohmann::json& fit, const bed::BedInput& bed_input);

struct Measurement {
  bed::OutletQuantity quantity;
  double value = 0.0;
  double sd = 0.0;
};

// One test run: the conditions that differ from the case and what was
// measured at the outlet.
struct TestRun {
  std::string name;
  int line = 0;  // in the data file
  std::optional<double> pressure_bar, temperature_c, catalyst_t, feed_scale;
  std::vector<Measurement> measured;
};

// Reads the test runs (CSV, docs/calibration.md); throws FitInputError
// naming the line and column.
std::vector<TestRun> parse_runs(const std::string& text, const std::string& name,
                                const FitSetup& setup);

// The case's bed under the run's conditions.
bed::BedInput run_spec(const bed::BedInput& base, const TestRun& run);

struct FitOptions {
  int max_iterations = 100;
  // Ceres' central differences of the bed solution instead of the exact
  // Jacobian (for the benchmark only).
  bool numeric_differentiation = false;
};

struct ResidualRow {
  std::size_t run = 0;
  bed::OutletQuantity quantity{};
  double measured = 0.0, predicted = 0.0, sd = 0.0;
  double weighted = 0.0;  // (predicted - measured) / sd
};

struct FitReport {
  bool converged = false;
  std::string message;  // Ceres' termination
  int iterations = 0;
  long bed_solves = 0;
  int residual_evaluations = 0;  // Ceres' counts, for the benchmark
  int jacobian_evaluations = 0;
  double seconds = 0.0;
  int observations = 0;
  double objective_start = 0.0;  // sum of the weighted residuals squared
  double objective_end = 0.0;
  double residual_variance = 0.0;  // s^2 = objective / (m - p identifiable)
  std::vector<double> start, estimates, standard_errors, lower95, upper95;
  Eigen::MatrixXd correlation;
  std::vector<double> singular_values;  // of the scaled sensitivity matrix, descending
  std::vector<double> null_share;       // of each parameter along undetermined directions
  std::vector<bool> identifiable;
  std::vector<ResidualRow> residuals;  // at the optimum
  std::string failure;                 // a bed that did not solve at the start
};

FitReport fit(const bed::BedInput& base, const bed::Callbacks& callbacks, const FitSetup& setup,
              const std::vector<TestRun>& runs, const FitOptions& options = {});

}  // namespace hcrhost::fit
