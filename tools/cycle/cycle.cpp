#include "cycle/cycle.h"

#include <algorithm>
#include <boost/math/tools/toms748_solve.hpp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "bed/callbacks.h"
#include "hostlib/deactivation_derivatives.h"
#include "hostlib/field_path.h"
#include "hostlib/units.h"
#include "reactor/slate.h"

namespace hcrhost::cycle {

namespace {

using nlohmann::json;

std::string number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", v);
  return buffer;
}

std::string kelvin(double v) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.3f K (%.2f C)", v, v - kZeroCelsius);
  return buffer;
}

CycleResult refused(CycleResult r, CycleStatus status, std::string message) {
  r.status = status;
  r.message = std::move(message);
  return r;
}

// Whether the programme rises at every step (a slope at or below 0, or not
// a number, is a programme that has stopped rising).
std::optional<double> first_fall(const DeactivationResult& d) {
  for (const auto& s : d.steps) {
    if (!(s.slope > 0.0) || !std::isfinite(s.temperature_end)) return s.t_start;
  }
  return std::nullopt;
}

// The user models' lock held, when there is one (CycleOptions::user_models).
std::unique_lock<std::mutex> models_held(std::mutex* lock) {
  return lock != nullptr ? std::unique_lock<std::mutex>(*lock) : std::unique_lock<std::mutex>();
}

class Programme {
 public:
  Programme(const hcrkin::hostkit::Exports& exports, Deactivation given, double start,
            std::int64_t spar, std::mutex* lock)
      : exports_(exports), given_(std::move(given)), start_(start), spar_(spar), lock_(lock) {}

  // DEACTC solved with the run ending at t_end.
  DeactivationResult at(double t_end) {
    given_.xm[kRunEnd] = t_end;
    ++solves;
    const auto held = models_held(lock_);
    return solve_deactivation(exports_.deactc, given_, spar_, true, start_);
  }
  const Deactivation& given() const { return given_; }
  int solves = 0;

 private:
  const hcrkin::hostkit::Exports& exports_;
  Deactivation given_;
  double start_;
  std::int64_t spar_;
  std::mutex* lock_;
};

// The run length where the programme's end temperature reaches the limit:
// a bracket from [run_start, run_end], widened by doubling the run up to
// run_end_max (or, where a run stops, looked for below it), then Alefeld,
// Potra and Shi's bracketing method (TOMS 748), which keeps the root
// bracketed and converges superlinearly on a smooth function. Returns the
// refusal, if any.
using Refusal = std::pair<CycleStatus, std::string>;

std::optional<Refusal> find_end_of_run(Programme& programme, const RunLength& rl, double limit,
                                       EndOfRun& out) {
  const double run_start = programme.given().xm[7];
  const double run_end = programme.given().xm[kRunEnd];
  const double t_sor = out.temperature;  // the start temperature, where the run has no length
  auto failed = [&](double t, const DeactivationResult& d) {
    return Refusal{
        CycleStatus::limit_not_reached,
        "the temperature programme stops before reaching the end-of-run "
        "temperature " +
            kelvin(limit) + ": DEACTC " +
            (d.converged ? "gives a programme that stops rising at t = " + number(*first_fall(d))
                         : "does not converge (" + d.failure + ")") +
            " with the run ending at t = " + number(t)};
  };
  auto not_reached = [&](double t, const std::string& why) {
    return Refusal{CycleStatus::limit_not_reached, "the end-of-run temperature " + kelvin(limit) +
                                                       " is not reached up to t = " + number(t) +
                                                       " " + why};
  };

  // The root inside a bracket; within kTemperatureTolerance of the limit is
  // a root: the method stops on an exact zero.
  auto search = [&](double low, double f_low, double high,
                    double f_high) -> std::optional<Refusal> {
    std::optional<Refusal> problem;
    auto f = [&](double t) {
      if (problem) return 0.0;
      const DeactivationResult d = programme.at(t);
      if (!d.converged || first_fall(d)) {
        problem = failed(t, d);
        return 0.0;
      }
      const double v = d.xm[kEndTemperature - 1] - limit;
      return std::abs(v) < kTemperatureTolerance ? 0.0 : v;
    };
    auto narrow = [](double a, double b) {
      return std::abs(b - a) <= kRunTolerance * std::max(std::abs(a), std::abs(b));
    };
    std::pair<double, double> bracket{high, high};
    if (std::abs(f_high) >= kTemperatureTolerance) {
      std::uintmax_t iterations = kMaxBracketEvaluations;
      bracket = boost::math::tools::toms748_solve(f, low, high, f_low, f_high, narrow, iterations);
    }
    if (problem) return problem;
    out.bracket_low = bracket.first;
    out.bracket_high = bracket.second;
    out.t = 0.5 * (bracket.first + bracket.second);
    return std::nullopt;
  };

  // f(t) = XM(44)(t) - limit; at run_start the run has no length and
  // XM(44) is the start temperature.
  double low = run_start, f_low = t_sor - limit;
  double high = run_end;
  // The shortest run known to stop (DEACTC not converging, or a step that
  // does not rise): the bracket is then looked for below it, halving the
  // distance to it, since the limit may be reached before the programme
  // stops.
  std::optional<double> stops;
  std::optional<DeactivationResult> stopped;
  for (int probe = 0; probe < kMaxExpansions + kMaxHalvings; ++probe) {
    DeactivationResult d = programme.at(high);
    if (!d.converged || first_fall(d)) {
      stops = high;
      stopped = std::move(d);
      if (*stops - low <= kRunTolerance * *stops) break;
      high = low + 0.5 * (*stops - low);
      continue;
    }
    const double f_high = d.xm[kEndTemperature - 1] - limit;
    if (f_high >= 0.0) return search(low, f_low, high, f_high);
    low = high;
    f_low = f_high;
    if (stops) {
      if (*stops - low <= kRunTolerance * *stops) break;
      high = low + 0.5 * (*stops - low);
    } else if (high >= rl.run_end_max) {
      return not_reached(high, "(run_length.run_end_max): the programme ends there at " +
                                   kelvin(d.xm[kEndTemperature - 1]));
    } else {
      high = std::min(run_start + 2.0 * (high - run_start), rl.run_end_max);
    }
  }
  if (stops) return failed(*stops, *stopped);
  return not_reached(high, "within " + std::to_string(kMaxExpansions + kMaxHalvings) + " probes");
}

// The bed input with the freed input at `temperature`, as hcrhost run reads
// it with --set FREED.value=T --set FREED.unit=K.
bed::BedInput input_at(const LoadedCase& loaded, const RunLength& rl, double temperature,
                       std::optional<std::int64_t> stages) {
  json document = loaded.document;
  set_field(document, rl.freed, json{{"value", temperature}, {"unit", "K"}});
  Case c = loaded.c;
  c.bed = std::make_shared<const json>(document.at("bed"));
  return bed_at_stages(c, stages);
}

}  // namespace

bed::SolveOptions start_of_run_options(const LoadedCase& loaded, const RunLength& rl) {
  bed::SolveOptions start;
  start.held_targets = bed::targets_from_case(loaded.document.value("bed", json()), *loaded.bed);
  start.held_targets.push_back(rl.target);
  bed::check_distinct(start.held_targets);
  return start;
}

OperatingPoint operating_point(const bed::BedInput& input, const bed::BedResult& result) {
  OperatingPoint op;
  op.pressure_pa = input.pressure_pa;
  op.catalyst_kg = input.catalyst * 1000.0;
  const auto first_oil = static_cast<std::size_t>(hcrkin::reactor::first_liquid - 1);
  for (std::size_t j = 0; j < input.feed.size(); ++j) {
    const double kg_h = input.feed[j] * input.molecular_weights[j];
    (j < first_oil ? op.gas_kg_h : op.liquid_kg_h) += kg_h;
  }
  for (std::size_t b = 0; b < input.quench.size() && b < result.beds.size(); ++b) {
    const auto& q = input.quench[b];
    for (std::size_t j = 0; j < q.composition.size(); ++j)
      op.gas_kg_h += result.beds[b].quench_flow * q.composition[j] * input.molecular_weights[j];
  }
  op.liquid_whsv = op.liquid_kg_h / op.catalyst_kg;
  op.gas_whsv = op.gas_kg_h / op.catalyst_kg;
  return op;
}

CycleResult solve_cycle(const LoadedCase& loaded, const RunLength& rl,
                        const hcrkin::hostkit::Exports& exports, const CycleOptions& options) {
  CycleResult r;
  const Case& c = loaded.c;
  const bed::BedInput& bed_input = *loaded.bed;
  const bed::Callbacks callbacks = bed::callbacks_of(exports, options.pressure_unit_pascals);
  r.limit = rl.end_of_run_temperature;

  // The start of run: the case's own design targets and the run's target.
  bed::SolveOptions start;
  try {
    start = start_of_run_options(loaded, rl);
  } catch (const bed::TargetError& e) {
    return refused(std::move(r), CycleStatus::target_refused,
                   std::string("run_length.target: ") + e.what());
  }
  start.keep = options.keep_start;
  r.start = bed::solve_bed(bed_input, callbacks, start);
  if (r.start.target_refused) {
    return refused(std::move(r), CycleStatus::target_refused,
                   "run_length.target: " + r.start.failure);
  }
  if (!r.start.converged) {
    return refused(std::move(r), CycleStatus::target_not_met,
                   "the start-of-run target " + bed::describe(rl.target) +
                       " is not met: the reactor does not converge (" + r.start.failure + ")");
  }
  r.start_input = bed_input;
  bed::apply_solved_inputs(r.start_input, start.held_targets, r.start.held_targets);
  r.start_temperature = r.start.held_targets.back().freed_value;
  r.operating = operating_point(r.start_input, r.start);

  // DEACTC from the reactor: its pressure and flows, its start temperature.
  Deactivation given = *c.deactivation;
  given.xm[kPressureInput] = r.operating.pressure_pa;
  given.xm[kLiquidVelocityInput] = r.operating.liquid_whsv;
  given.xm[kGasVelocityInput] = r.operating.gas_whsv;
  if (!options.registered) {
    const auto held = models_held(options.user_models);
    if (!register_deactivation(exports.deactc))
      return refused(std::move(r), CycleStatus::deactivation_failed,
                     "DEACTC refused its initialise request");
  }
  Programme programme(exports, given, r.start_temperature, options.spar, options.user_models);
  double run_end = c.deactivation->xm[kRunEnd];
  if (r.limit) {
    if (!(*r.limit > r.start_temperature)) {
      return refused(std::move(r), CycleStatus::limit_below_start,
                     "the end-of-run temperature " + kelvin(*r.limit) +
                         " is at or below the start-of-run temperature " +
                         kelvin(r.start_temperature) + ": the run has no length");
    }
    EndOfRun eor;
    eor.limit = *r.limit;
    eor.temperature = r.start_temperature;
    const auto problem = find_end_of_run(programme, rl, *r.limit, eor);
    r.deactivation_solves = programme.solves;
    if (problem) return refused(std::move(r), problem->first, problem->second);
    eor.evaluations = programme.solves;
    run_end = eor.t;
    r.end_of_run = eor;
  }
  r.deactivation = programme.at(run_end);
  r.deactivation_solves = programme.solves;
  r.given = programme.given();
  if (!r.deactivation.converged) {
    return refused(std::move(r), CycleStatus::deactivation_failed,
                   "DEACTC does not converge with the run ending at t = " + number(run_end) + ": " +
                       r.deactivation.failure);
  }
  if (r.end_of_run) r.end_of_run->temperature = r.deactivation.xm[kEndTemperature - 1];

  // The programme's seven points, the reactor solved plainly at each.
  if (c.light_ends) {
    const auto held = models_held(options.user_models);
    r.split = split_fractions(exports.hcrltend, *c.light_ends, options.spar, options.registered);
  }
  std::vector<std::pair<double, double>> programme_points;
  for (const auto& s : r.deactivation.steps)
    programme_points.emplace_back(s.t_start, s.temperature_start);
  programme_points.emplace_back(r.deactivation.xm[kEndRunVariable - 1],
                                r.deactivation.xm[kEndTemperature - 1]);
  bed::SolveOptions plain;
  plain.held_targets =
      std::vector<bed::Target>(start.held_targets.begin(), start.held_targets.end() - 1);
  for (const auto& [t, temperature] : programme_points) {
    CyclePoint p;
    p.t = t;
    p.temperature = temperature;
    const bed::BedInput input = input_at(loaded, rl, temperature, options.stages);
    p.bed = bed::solve_bed(input, callbacks, plain);
    if (p.bed.converged && loaded.products)
      p.yields = bed::reactor_yields(input, p.bed, *loaded.products, r.split);
    if (p.bed.converged && options.activity)
      p.activity = activity_at(input, rl.target, callbacks, plain);
    const bool converged = p.bed.converged;
    const std::string failure = p.bed.failure;
    r.points.push_back(std::move(p));
    if (!converged) {
      return refused(std::move(r), CycleStatus::reactor_failed,
                     "the reactor does not converge at t = " + number(t) + ", " +
                         kelvin(temperature) + ": " + failure);
    }
  }
  return r;
}

}  // namespace hcrhost::cycle
