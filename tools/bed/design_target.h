// Design targets, solved in the same Newton as the bed: an outlet
// quantity held at a target, an input freed to meet it.
//
// Every input a study may vary is a variable of X with a host row that fixes
// it to the case's value (bed/fixed_values_block.h: W - value, T - value,
// P(j) - value; bed/multiplier_block.h: A_L - A_ref exp(...)). A
// design target replaces the row that fixes its freed input by
//   q(X) - target,
// q a quantity of the outlet table (bed/quantities.h), so that rows and
// unknowns still match and every other row keeps its number. The
// replacement row's Jacobian is q's exact gradient over X at the current
// iterate (the table's dy/du, mapped to X positions here). A bed's inlet or
// outlet temperature, its rise or WABT and the reactor's WABT are read from
// X directly (bed/bed_temperatures.h), with their gradients there. A freed
// quench flow or temperature (bed.quench[i].flow, .temperature) replaces its
// row of bed/reactor_inputs_block.h; a quench of the case that gives
// "inlet_temperature_target" in place of its flow is such a design target
// of the next bed's inlet temperature.
//
// A design target is refused, with a message naming the quantity and the
// freed input, when the freed input cannot move the quantity: structurally
// (no row but its own fixing row reads it, or no path in the pattern leads
// from it to the quantity) or numerically (dq/dtheta at the start, one
// back-solve with the start Jacobian of the plain bed, negligible against
// the quantity's scale); when two design targets free the same input; when
// the quantity or the path is unknown; when the target lies outside the
// quantity's physical range (a fraction outside 0..1, a weight percent
// outside 0..100, a flow or content below 0).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bed/bed_temperatures.h"
#include "bed/callbacks.h"
#include "bed/layout.h"
#include "bed/parameter.h"
#include "hostlib/bed_section.h"

namespace hcrhost::bed {

enum class OutletQuantity;  // bed/quantities.h
struct SolveOptions;        // bed/solve.h

// A temperature of the reactor held instead of an outlet quantity:
// beds[b].inlet_temperature, .outlet_temperature, .temperature_rise, .wabt
// (b from 0, as run's JSON lists the beds) or the reactor's wabt, in K
// (bed/bed_temperatures.h).
struct TemperatureTarget {
  TemperatureFigure figure;
  std::size_t bed = 0;
  bool reactor = false;  // the reactor's WABT
};

struct Target {
  OutletQuantity quantity;  // when `temperature` is empty
  std::optional<TemperatureTarget> temperature;
  double target = 0.0;
  BedParameter freed;  // bed.catalyst_amount, bed.temperature, reactions[i].multiplier,
                       // block_parameters[j], bed.quench[i].flow, bed.quench[i].temperature
};

// The temperature a key names ("beds[1].wabt", "wabt": the beds' figure
// table's keys), or nothing; `why` says what is wrong with a bed's index.
std::optional<TemperatureTarget> temperature_named(const std::string& name,
                                                   const BedInput& bed_input, std::string& why);

// The quantity's key ("heavy_conversion", "beds[1].inlet_temperature") and unit.
enum class BedFigure;                      // bed/quantities.h
BedFigure figure_of(TemperatureFigure f);  // its entry of the beds' figure table
// The temperature figures of a bed a design target may hold, in the order
// reports list them: inlet, outlet, rise, WABT.
const std::vector<TemperatureFigure>& temperature_figures();
// A temperature target's key: "beds[1].wabt", or the reactor's "wabt".
std::string temperature_key(const TemperatureTarget& t);
std::string quantity_key(const Target& s);
std::string quantity_unit(const Target& s);

// A design target that cannot be solved; what() names the quantity and,
// where there is one, the freed input.
class TargetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The design target of a quantity's key (or former name), a target and a
// field path as `run --set` takes it; throws TargetError.
Target make_target(const std::string& quantity, double target, const std::string& path,
                   const BedInput& bed_input);
// Throws when two design targets free the same input.
void check_distinct(const std::vector<Target>& held_targets);
// The bed section's "specifications" list (null or absent: none), each
//   { "quantity": KEY, "target": NUMBER, "free": FIELD PATH };
// throws TargetError naming the entry's field.
std::vector<Target> targets_from_case(const nlohmann::json& bed_section, const BedInput& bed_input);
// A design target as a front end is given it (a command line's --spec with
// its --free, a Python keyword): the quantity's key, the target and the
// field path freed, resolved against each case's bed by make_target.
struct DesignTarget {
  std::string quantity;
  double target = 0.0;
  std::string free;
};
// The design targets a case file makes of its bed: the bed section's
// "specifications" list, then each quench's inlet_temperature_target
// (targets_from_case of `case_document`'s "bed"). Every host that
// solves a case's bed hands these to the solve. Throws TargetError.
std::vector<Target> case_targets(const nlohmann::json& case_document, const BedInput& bed_input);
// `given` resolved against the bed and added after `out`, then every one
// checked distinct (check_distinct); throws TargetError.
void add_targets(std::vector<Target>& out, const std::vector<DesignTarget>& given,
                 const BedInput& bed_input);
// Whether the field path `path` (as --set and --vary take it) names the
// input a design target frees: "bed.temperature" and "bed.temperature.value"
// are one input, "reactions.2.multiplier" and "reactions[2].multiplier" too.
bool names_freed_input(const std::string& path, const Target& s);

// The quantities a design target may hold, by key, for messages and help.
std::string specifiable_quantities();

// "heavy_conversion = 0.5 freeing bed.temperature", for messages.
std::string describe(const Target& s);

// The X position of the freed input: W, T, P(j + 1), A_L, Q_b or T_q.
std::int64_t freed_position(const BedParameter& p, const BedLayout& layout);

// A design target's row of the system: q(X) - target and its gradient,
// from X and the feed's liquid properties (V(19..25) of the first point at
// the start, from the block's 'I').
class TargetRow {
 public:
  TargetRow(const Target& s, const BedInput& bed_input, const BedLayout& layout);
  const Target& held_target() const { return design_; }
  // The X positions of the row's entries (the last point's V and C the
  // quantity reads, or the temperatures and increments of a temperature
  // figure), each once, fixed for the pattern.
  const std::vector<std::int64_t>& positions() const { return positions_; }
  // Takes the inlet from X at the start point.
  void set_inlet(const std::vector<double>& x);
  double value(const std::vector<double>& x) const;  // q(X)
  double residual(const std::vector<double>& x) const { return value(x) - design_.target; }
  // dq/dX at x, one value per position.
  void gradient(const std::vector<double>& x, std::vector<double>& out) const;

 private:
  Target design_;
  TemperatureValue temperature_at(const std::vector<double>& x) const;
  const BedInput& bed_input_;
  const BedLayout& layout_;
  std::vector<double> inlet_;
  std::vector<std::int64_t> positions_;
};

// What a solved design target reports.
struct TargetOutcome {
  std::string quantity;  // the table's key
  std::string unit;      // the quantity's
  double target = 0.0;
  double achieved = 0.0;     // q at the solution
  std::string freed;         // the field path as given
  double freed_value = 0.0;  // the solved input, in the bed's units (t, K, A_ref, P(j), kmol/h)
  std::string freed_unit;
};

// The freed input's value at X: W, T or P(j) as X holds them, A_ref read back
// from A_L at the solved temperature.
double freed_value(const BedParameter& p, const BedInput& bed_input, const BedLayout& layout,
                   const std::vector<double>& x);
std::string freed_unit(const BedParameter& p);

// Why the options' design targets cannot be solved at the bed's start, if
// they cannot: the checks above that need the plain bed's start Jacobian.
std::optional<std::string> target_refusal(const BedInput& bed_input, const Callbacks& callbacks,
                                          const SolveOptions& options);

// The bed input with each freed input set to its solved value, as the
// reports read it (the catalyst of a profile point, the bed temperature).
void apply_solved_inputs(BedInput& bed_input, const std::vector<Target>& held_targets,
                         const std::vector<TargetOutcome>& outcomes);

}  // namespace hcrhost::bed
