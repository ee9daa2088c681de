// The reactor over a catalyst cycle (docs/run-length.md): the start of run
// from the reactor at its design target, DEACTC's temperature programme from
// that start temperature and the reactor's operating point, the end of run
// where the programme reaches the case's end-of-run temperature, and the
// reactor solved plainly at each of the programme's seven points.
//
// DEACTC gives a temperature programme, not a catalyst activity: the
// reactor's kinetics know no deactivation, so each point is fresh catalyst at
// the programme's temperature.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bed/solve.h"
#include "bed/yields.h"
#include "cycle/activity.h"
#include "cycle/run_length.h"
#include "hostkit/exports.h"
#include "hostlib/case_load.h"
#include "hostlib/deactivation.h"
#include "hostlib/split_fractions.h"

namespace hcrhost::cycle {

// The end-of-run search stops when the programme's end temperature is within
// this of the limit (K), or when the bracket on the run variable is narrower
// than kRunTolerance relative to its end.
inline constexpr double kTemperatureTolerance = 1e-9;
inline constexpr double kRunTolerance = 1e-10;
// At most this many doublings of the run while looking for a bracket (and
// this many halvings towards a run that stops), and this many evaluations
// inside it.
inline constexpr int kMaxExpansions = 60;
inline constexpr int kMaxHalvings = 60;
inline constexpr int kMaxBracketEvaluations = 100;

enum class CycleStatus {
  ok,
  target_refused,       // the start-of-run target cannot be solved (a problem of the case)
  target_not_met,       // the reactor did not converge at its target
  deactivation_failed,  // DEACTC did not converge on the programme reported
  limit_below_start,    // the end-of-run temperature is at or below the start of run's
  limit_not_reached,    // not reached up to run_end_max, or the programme stopped rising first
  reactor_failed,       // the reactor did not converge at a point of the programme
};

// The DEACTC inputs the reactor's operating point gives (below).
inline constexpr int kPressureInput = 9;
inline constexpr int kLiquidVelocityInput = 10;
inline constexpr int kGasVelocityInput = 11;

// What the reactor gives DEACTC, at the start of run.
struct OperatingPoint {
  double pressure_pa = 0.0;  // XM(9): the reactor inlet pressure
  double catalyst_kg = 0.0;  // of all beds
  double liquid_kg_h = 0.0;  // the fresh feed (the inlet's oil)
  double gas_kg_h = 0.0;     // the treat gas: the inlet's light components and every quench
  double liquid_whsv = 0.0;  // XM(10), h^-1: liquid_kg_h / catalyst_kg
  double gas_whsv = 0.0;     // XM(11), h^-1: gas_kg_h / catalyst_kg
};

struct EndOfRun {
  double limit = 0.0;                            // K
  double t = 0.0;                                // the run variable where the programme reaches it
  double temperature = 0.0;                      // XM(44) there, K
  double bracket_low = 0.0, bracket_high = 0.0;  // the last bracket on t
  int evaluations = 0;  // DEACTC solves of the search, the expansion's included
};

// One point of the programme: the reactor solved plainly with the freed
// input at the programme's temperature.
struct CyclePoint {
  double t = 0.0;
  double temperature = 0.0;  // K
  bed::BedResult bed;
  std::optional<bed::Yields> yields;  // with a products section
  std::optional<Activity> activity;   // with CycleOptions::activity (cycle/activity.h)
};

struct CycleResult {
  CycleStatus status = CycleStatus::ok;
  std::string message;  // why not ok
  // The start of run: the reactor at the case's design targets and the
  // run's target, and its input with the freed inputs at their solved values.
  bed::BedResult start;
  bed::BedInput start_input;
  double start_temperature = 0.0;  // T_SOR, K: the target's freed input
  OperatingPoint operating;
  Deactivation given;                  // DEACTC's given inputs as solved (run_end the run's end)
  DeactivationResult deactivation;     // the programme reported (unknowns recorded)
  std::optional<EndOfRun> end_of_run;  // with a limit, when found
  std::optional<double> limit;         // K, the case's end-of-run temperature
  std::optional<SplitResult> split;    // with a light_ends section
  std::vector<CyclePoint> points;      // the seven points, start to end
  int deactivation_solves = 0;
  bool ok() const { return status == CycleStatus::ok; }
};

struct CycleOptions {
  std::int64_t spar = 0;               // the "SPAR" answer of model-form evaluations
  double pressure_unit_pascals = 0.0;  // the host's internal pressure unit
  // Keep the start of run's system and factorisation (BedResult::kept), for
  // sensitivities of the run length.
  bool keep_start = false;
  // The stage count the case's bed was read at (LoadOptions::stages), for
  // the bed read again at each point.
  std::optional<std::int64_t> stages;
  // DEACTC and HCRLTEND registered already: a host that solves many cycles
  // with one loaded library registers them once (the library accepts ten
  // initialise requests of each model in its life).
  bool registered = false;
  // Also find the activity that holds the target at each point (a scalar
  // solve of several bed solves per point).
  bool activity = false;
  // Held around every DEACTC solve and the light-ends split when given: the
  // library's user models are not reentrant, and the host names the model
  // being called for the services it calls, so that cycles solved at once on
  // threads (cycle/sweep.h) take turns at them; the beds need no lock.
  std::mutex* user_models = nullptr;
};

// Solves the whole study; the host settings of the case must be applied and
// the exports loaded (watched, for a front end). Registers DEACTC, and
// HCRLTEND when the case has light ends, once, unless options.registered.
CycleResult solve_cycle(const LoadedCase& loaded, const RunLength& run_length,
                        const hcrkin::hostkit::Exports& exports, const CycleOptions& options);

// The start of run's solve options: the case's own design targets, then the
// run's target, last. Throws bed::TargetError.
bed::SolveOptions start_of_run_options(const LoadedCase& loaded, const RunLength& run_length);

// The operating point of a reactor solved at its start of run.
OperatingPoint operating_point(const bed::BedInput& input, const bed::BedResult& result);

}  // namespace hcrhost::cycle
