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
// one the data cannot determine, reported as the power product of the
// parameters it moves (statistics.cpp), and every parameter with a
// significant exponent in one is not identifiable (no interval), while the
// others keep theirs. The estimator is in estimate.cpp.
#pragma once

#include <Eigen/Core>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bed/design_target.h"
#include "bed/sensitivity.h"
#include "bed/yields.h"
#include "hostlib/cuts.h"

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
  // A parameter that a data column also sets (bed.temperature and
  // temperature_C, bed.catalyst_amount and catalyst_t) is refused unless the
  // case says the fitted value replaces the column in every run on purpose.
  bool shared_over_runs = false;
  // One value per test run instead of one for all ("per_run": true; a
  // per-run catalyst activity, say), or one per group of runs, the groups
  // named by a data column ("per_group": "campaign"; a per-campaign
  // activity): expand_per_run makes it one parameter for each run or
  // group, named "<name>[<run or group>]", that those runs alone use.
  bool per_run = false;
  std::string per_group;      // the data column naming the groups, or empty
  std::vector<char> used_by;  // per run, once expanded; empty: every run
  bool expanded() const { return !used_by.empty(); }
};

struct FitSetup {
  std::vector<FitParameter> parameters;
  // What the data's columns of the beds' temperatures and the cuts' yields
  // are read against and predicted from (fit/columns.h): the reactor's bed
  // count, whether it has the energy balance, the case's products section
  // (none: no yields columns) and the light-ends shares of its splits.
  std::size_t beds = 1;
  bool energy = false;
  std::optional<Products> products;
  std::vector<bed::ComponentShares> shares;
  // A default standard deviation per outlet quantity, for data without a
  // `<quantity>_sd` column or cell.
  std::array<std::optional<double>, bed::kOutletQuantities> default_sd{};
  // The same for the further quantities, by key (FurtherQuantity::key).
  std::map<std::string, double> further_default_sd;
};

// Reads the case's "fit" section; throws FitInputError naming the field.
// `products` is the case's products section, for data columns of the cuts'
// yields; a caller whose case has light-ends splits sets `shares` after
// (fit/bed_case.h, light_ends_shares).
FitSetup parse_fit_section(const nlohmann::json& fit, const bed::BedInput& bed_input,
                           const std::optional<Products>& products = std::nullopt);

// A measured quantity besides the outlet's (fit/columns.h): a temperature
// figure of a bed or the reactor's WABT, in K, or a cut's yield, wt % of
// the fresh feed.
struct FurtherQuantity {
  enum class Kind { temperature, cut_yield } kind = Kind::temperature;
  bed::TemperatureTarget temperature{bed::TemperatureFigure::outlet, 0, false};
  std::size_t cut = 0;  // into FitSetup::products->cuts
  std::string key;      // "beds[1].outlet_temperature", "yields.naphtha"
  std::string unit;     // "K", "wt%"
};

struct Measurement {
  bed::OutletQuantity quantity;  // when `further` is empty
  double value = 0.0;            // a temperature in K, whatever the column's unit
  double sd = 0.0;
  std::optional<FurtherQuantity> further;
};

// One test run: the conditions that differ from the case and what was
// measured at the outlet.
struct TestRun {
  std::string name;
  int line = 0;  // in the data file
  std::optional<double> pressure_bar, temperature_c, catalyst_t, feed_scale;
  std::vector<Measurement> measured;
  std::map<std::string, std::string> groups;  // group column -> the run's group
};

// Reads the test runs (CSV, docs/calibration.md); throws FitInputError
// naming the line and column.
std::vector<TestRun> parse_runs(const std::string& text, const std::string& name,
                                const FitSetup& setup);

// The setup with each per-run parameter made one parameter per run, in the
// runs' order, and each per-group one one parameter per group, in the order
// the groups first appear, at its place; the others as they are.
FitSetup expand_per_run(const FitSetup& setup, const std::vector<TestRun>& runs);

// Whether parameter `p` applies to run `r`.
inline bool applies(const FitParameter& p, std::size_t r) {
  return p.used_by.empty() || p.used_by[r] != 0;
}

// The data column that sets the same field of a run's bed as `p`
// ("temperature_C" for bed.temperature), or null.
const char* column_setting(const bed::BedParameter& p);

// Refuses a fitted parameter whose field a data column sets in some run,
// naming both, unless it is shared over the runs on purpose; throws
// FitInputError.
void check_no_silent_override(const FitSetup& setup, const std::vector<TestRun>& runs,
                              const std::string& data_name);

// The case's bed under the run's conditions.
bed::BedInput run_spec(const bed::BedInput& base, const TestRun& run);

struct FitOptions {
  int max_iterations = 100;
  // Ceres' central differences of the bed solution instead of the exact
  // Jacobian (for the benchmark only).
  bool numeric_differentiation = false;
  // The runs are evaluated on this many threads (the caller's among them);
  // each run's residuals and derivatives go to their own rows, so the
  // report is the same bit for bit for any count.
  int threads = 1;
  // Set (by a signal handler, say) to stop: no bed solve starts after it,
  // and the report gives the best point evaluated so far, `interrupted`.
  std::atomic<bool>* stop = nullptr;
  // Asked on the calling thread before each of its bed solves; true stops
  // as `stop` does (Python's pending KeyboardInterrupt).
  std::function<bool()> poll;
};

// A direction of the relative parameters (ln theta) along which the data
// hardly change: theta_k multiplied by c^exponents[k] for every k leaves the
// predictions unchanged to first order, so only combinations without a
// component along it are determined.
struct WeakDirection {
  double singular_value = 0.0;
  std::vector<double> exponents;      // the largest magnitude 1
  std::vector<std::size_t> involved;  // the parameters with a significant exponent
};

// Where an estimate or its interval meets a bound of the fit section.
enum class BoundSide { none, lower, upper };

struct ResidualRow {
  std::size_t run = 0;
  bed::OutletQuantity quantity{};  // of an outlet quantity's row
  std::string key, unit;           // the quantity's, of every row
  double measured = 0.0, predicted = 0.0, sd = 0.0;
  double weighted = 0.0;  // (predicted - measured) / sd
};

struct FitReport {
  bool converged = false;
  bool interrupted = false;  // stopped by FitOptions::stop or poll: the best point so far
  std::string message;       // Ceres' termination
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
  std::vector<WeakDirection> weak_directions;
  bool all_identifiable = false;
  std::vector<BoundSide> at_bound;  // an estimate on its bound (active)
  // The interval cut at a bound it crossed (the linearised one ran past it).
  std::vector<bool> cut_lower, cut_upper;
  int threads = 1;
  std::vector<ResidualRow> residuals;  // at the optimum
  std::string failure;                 // a bed that did not solve at the start
};

// The statistics at the optimum from the scaled sensitivity matrix
// (d r / d ln theta, observations x parameters): identifiability and weak
// directions, s^2, standard errors, intervals cut at the bounds, the active
// bounds, correlations (statistics.cpp).
void fill_statistics(const Eigen::MatrixXd& scaled, const FitSetup& setup, FitReport& report);

FitReport fit(const bed::BedInput& base, const bed::Callbacks& callbacks, const FitSetup& setup,
              const std::vector<TestRun>& runs, const FitOptions& options = {});

}  // namespace hcrhost::fit
