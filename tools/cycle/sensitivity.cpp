/*
 * Computes how the run length changes with inputs of the reactor, of the deactivation model and
 * with the temperature limit. A reactor input acts through what it moves at the start of run, the
 * start temperature and the two space velocities, and these are chained with DEACTC's derivatives
 * at the end of run. Names become CycleParameters in parse_cycle_parameter, which the default list
 * also goes through; cycle_sensitivities needs a study that found its end of run, and its outcome
 * is then printed or written as JSON.
 */
#include "cycle/sensitivity.h"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string_view>

#include "bed/callbacks.h"
#include "bed/design_target.h"
#include "bed/freed_sensitivity.h"
#include "bed/sensitivity.h"
#include "hostlib/deactivation_derivatives.h"

namespace hcrhost::cycle {

namespace {

using nlohmann::json;

// Kind and index identify an input; its name and value play no part.
bool same_input(const bed::BedParameter& a, const bed::BedParameter& b) {
  return a.kind == b.kind && a.index == b.index;
}

// The unit of a bed parameter's value.
std::string reactor_unit(const bed::BedParameter& p) {
  using Kind = bed::BedParameter::Kind;
  // Inputs that can be freed have their unit from freed_unit. The switch serves those it returns
  // nothing for, and an empty result here stands for a pure number.
  if (std::string u = bed::freed_unit(p); !u.empty()) return u;
  switch (p.kind) {
    case Kind::activation_energy:
    case Kind::heat_of_reaction:
      return "J/mol";
    case Kind::pressure_drop:
      return "Pa";
    default:
      return "";
  }
}

// The run variable's unit, as the case names it (none: "units of t").
std::string run_variable_unit(const std::string& run_unit) {
  return run_unit.empty() ? std::string("units of t") : run_unit;
}

// The unit of a DEACTC input: the one its meaning ends with (", K"), the
// run variable's for the run's start.
std::string deactivation_unit(const DeactivationInput& input, const RunLength& rl) {
  // Both ends of the run are in the run variable's unit, which the case names, so the meaning text
  // is not consulted for them.
  if (input.xm == kRunEnd || input.field == "run_start") return run_variable_unit(rl.run_unit);
  const std::string_view m = input.meaning;
  // Searching from the end takes the last ", ", so earlier commas in the meaning do no harm: "a,
  // b, K" gives "K". Without one the input has no unit.
  const auto comma = m.rfind(", ");
  return comma == std::string_view::npos ? "" : std::string(m.substr(comma + 2));
}

// Whether a DEACTC input is a parameter of the run length: not the
// additive term the cycle solves for in place of the start temperature,
// nor the run's end, which is the run length itself.
bool offered(const DeactivationInput& input) {
  const std::vector<int> solved = deactivation_unknowns_from_start();
  return input.xm != kRunEnd && std::find(solved.begin(), solved.end(), input.xm) == solved.end();
}

// The design target (the case's or the run's target) that frees p, if any.
const bed::Target* freed_by(const bed::BedParameter& p,
                            const std::vector<bed::Target>& held_targets) {
  // The pointer returned leads into the caller's vector and is good only while that vector lives
  // unchanged.
  for (const bed::Target& s : held_targets)
    if (same_input(s.freed, p)) return &s;
  return nullptr;
}

std::string figure(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", v);
  return buffer;
}

}  // namespace

// Resolves a name in a fixed order: the limit, then the deactivation prefix, then the bed's own
// parameters. On failure it returns nothing and leaves the reason in why. A bed name needs
// loaded.bed, which is used without a check.
std::optional<CycleParameter> parse_cycle_parameter(const std::string& name,
                                                    const LoadedCase& loaded,
                                                    const RunLength& run_length, std::string& why) {
  CycleParameter out;
  out.name = name;
  if (name == kLimitParameter) {
    if (!run_length.end_of_run_temperature) {
      why = "the case gives no end-of-run temperature";
      return std::nullopt;
    }
    out.kind = CycleParameter::Kind::limit;
    out.unit = "K";
    return out;
  }
  const std::string_view prefix = kDeactivationPrefix;
  // The prefix settles the kind: an unknown field behind it fails here and is not tried as a bed
  // parameter.
  if (name.starts_with(prefix)) {
    const std::string_view field = std::string_view(name).substr(prefix.size());
    for (const DeactivationInput& input : kDeactivationInputs) {
      if (input.field != field) continue;
      if (!offered(input)) {
        why = input.xm == kRunEnd ? "the run's end is the run length itself"
                                  : "hcrhost cycle solves it (in place of the start "
                                    "temperature, which the reactor gives)";
        return std::nullopt;
      }
      out.kind = CycleParameter::Kind::deactivation;
      // The loop variable is a reference, so this points at the table's own entry. With a copy in
      // the loop the pointer would dangle on return.
      out.input = &input;
      out.unit = deactivation_unit(input, run_length);
      return out;
    }
    why = "expected one of the deactivation section's inputs";
    for (const DeactivationInput& input : kDeactivationInputs)
      if (offered(input)) why += std::string(" ") + kDeactivationPrefix + std::string(input.field);
    return std::nullopt;
  }
  auto p = bed::parse_parameter(name, *loaded.bed, why);
  if (!p) {
    // Adds the other two forms to the bed parser's reason, so the message covers everything the
    // caller could have typed.
    why += ", or " + std::string(kDeactivationPrefix) + "FIELD, or " + kLimitParameter;
    return std::nullopt;
  }
  bed::SolveOptions start;
  // The targets held at the start of run decide which inputs are free. Building them can throw,
  // and the exception becomes a plain reason here.
  try {
    start = start_of_run_options(loaded, run_length);
  } catch (const bed::TargetError& e) {
    why = std::string("run_length.target: ") + e.what();
    return std::nullopt;
  }
  // A freed input is an unknown of the solve: it takes whatever value meets its target, so it
  // cannot be varied on its own.
  if (const bed::Target* s = freed_by(*p, start.held_targets)) {
    why = "the input is freed by the design target " + bed::describe(*s) +
          " (a freed input is solved, not a parameter)";
    return std::nullopt;
  }
  out.kind = CycleParameter::Kind::reactor;
  out.unit = reactor_unit(*p);
  out.reactor = std::move(p);
  return out;
}

// Offers the reactor's multipliers and activation energies, then the deactivation inputs, then the
// limit if the case has one. That order is also the order of the table and the JSON.
std::vector<CycleParameter> default_cycle_parameters(const LoadedCase& loaded,
                                                     const RunLength& run_length) {
  std::vector<CycleParameter> out;
  std::string why;
  for (const bed::BedParameter& p : bed::default_parameters(*loaded.bed)) {
    using Kind = bed::BedParameter::Kind;
    if (p.kind != Kind::multiplier && p.kind != Kind::activation_energy) continue;
    // A name the parser refuses, such as an input freed by a target, is left out without a
    // message.
    if (auto c = parse_cycle_parameter(p.name, loaded, run_length, why)) out.push_back(*c);
  }
  // The result is dereferenced unchecked because offered is the same test the parser applies to
  // these fields. The limit below relies on its own test in the same way.
  for (const DeactivationInput& input : kDeactivationInputs)
    if (offered(input))
      out.push_back(*parse_cycle_parameter(kDeactivationPrefix + std::string(input.field), loaded,
                                           run_length, why));
  if (run_length.end_of_run_temperature)
    out.push_back(*parse_cycle_parameter(kLimitParameter, loaded, run_length, why));
  return out;
}

// Composes the derivatives for the given parameters. When there is nothing to differentiate or a
// step fails, the result carries a message and computed stays false. The result must come from the
// same case and run length, since the held targets are rebuilt from them and matched by position.
CycleSensitivities cycle_sensitivities(const LoadedCase& loaded, const RunLength& run_length,
                                       const CycleResult& result,
                                       const hcrkin::hostkit::Exports& exports,
                                       const std::vector<CycleParameter>& parameters,
                                       const CycleOptions& options) {
  CycleSensitivities out;
  out.run_unit = run_length.run_unit;
  out.parameters = parameters;
  const bed::BedInput& bed_input = *loaded.bed;
  out.warnings = bed_input.warnings;
  if (!result.limit) {
    out.message =
        "the case gives no end-of-run temperature: there is no run length to "
        "differentiate";
    return out;
  }
  if (!result.ok() || !result.end_of_run) {
    out.message =
        "no end of run was found, so the run length has no sensitivities: " +
        (result.message.empty() ? std::string("the study did not finish") : result.message);
    return out;
  }
  const std::vector<double>& end = result.deactivation.xm;
  // kRunEnd and the other input numbers count from one, hence the minus one wherever they index
  // the vector.
  out.run_length = end[static_cast<std::size_t>(kRunEnd - 1)];
  const bed::SolveOptions start = start_of_run_options(loaded, run_length);
  // The run's own target is the last one held; its row of the derivatives is the start
  // temperature's.
  const std::size_t target = start.held_targets.size() - 1;

  // The reactor's parameters: what they move at the start of run.
  std::vector<bed::BedParameter> reactor;
  // Reactor parameters are packed together, so their columns differ from their places in the full
  // list: for reactor, limit, reactor the columns are 0 and 1.
  for (const CycleParameter& p : parameters)
    if (p.kind == CycleParameter::Kind::reactor) reactor.push_back(*p.reactor);
  bed::FreedSensitivities freed;
  // Without reactor parameters this work is skipped, and freed is then never read.
  if (!reactor.empty()) {
    const bed::Callbacks callbacks = bed::callbacks_of(exports, options.pressure_unit_pascals);
    freed = bed::freed_sensitivities(bed_input, callbacks, reactor, result.start, start);
    if (!freed.computed) {
      out.message = "the start-of-run temperature's sensitivities: " + freed.failure;
      return out;
    }
  }
  const OperatingPoint& op = result.operating;
  const double w = result.start_input.catalyst;  // t
  std::vector<RunLengthParameter> composed;
  std::size_t k = 0;
  for (const CycleParameter& p : parameters) {
    switch (p.kind) {
      case CycleParameter::Kind::reactor: {
        const auto col = static_cast<Eigen::Index>(k);
        const bed::BedParameter& theta = *p.reactor;
        // The direct effect: raising the catalyst amount by one changes it by one, and any other
        // parameter leaves it alone. The indirect effect, through the freed inputs, is added in
        // the loop below.
        double d_catalyst = theta.kind == bed::BedParameter::Kind::catalyst_amount ? 1.0 : 0.0;
        double d_gas = 0.0;  // kg/h
        std::vector<double> d_quench(result.start_input.quench.size(), 0.0);
        if (theta.kind == bed::BedParameter::Kind::quench_flow) d_quench[theta.index] = 1.0;
        // Holding the targets makes the freed inputs respond to the parameter. Where such an input
        // is the catalyst amount or a quench flow, its response changes the space velocities as
        // well.
        for (std::size_t i = 0; i < start.held_targets.size(); ++i) {
          const bed::BedParameter& f = start.held_targets[i].freed;
          const double d = freed.derivatives(static_cast<Eigen::Index>(i), col);
          if (f.kind == bed::BedParameter::Kind::catalyst_amount) d_catalyst += d;
          if (f.kind == bed::BedParameter::Kind::quench_flow) d_quench[f.index] += d;
        }
        // Turns each change of quench flow into mass with the stream's mean molar mass: 90% of 2
        // and 10% of 16 kg/kmol make 3.4 kg/h for each kmol/h.
        for (std::size_t b = 0; b < d_quench.size(); ++b) {
          const auto& q = result.start_input.quench[b];
          double kg_per_kmol = 0.0;
          for (std::size_t j = 0; j < q.composition.size(); ++j)
            kg_per_kmol += q.composition[j] * result.start_input.molecular_weights[j];
          d_gas += d_quench[b] * kg_per_kmol;
        }
        RunLengthParameter r =
            kinetic_run_length_parameter(p.name, freed.parameter_values[k],
                                         freed.derivatives(static_cast<Eigen::Index>(target), col));
        // Liquid WHSV is feed over catalyst with the feed fixed, so it falls by WHSV / w per
        // tonne: at 2 h^-1 over 50 t, one more tonne gives -0.04. w and d_catalyst are both in
        // tonnes, so the unit cancels.
        r.moves.emplace_back(kLiquidVelocityInput, -op.liquid_whsv / w * d_catalyst);
        // Gas WHSV has two contributions: more gas raises it, here in kg/h over kg of catalyst,
        // and more catalyst lowers it as for the liquid.
        r.moves.emplace_back(kGasVelocityInput,
                             d_gas / op.catalyst_kg - op.gas_whsv / w * d_catalyst);
        composed.push_back(std::move(r));
        // Advances for reactor parameters only, which keeps k in step with the packed columns.
        ++k;
        break;
      }
      case CycleParameter::Kind::deactivation:
        // The value is read from the solved end-of-run inputs, the point at which the derivatives
        // are taken.
        composed.push_back(deactivation_run_length_parameter(
            *p.input, end[static_cast<std::size_t>(p.input->xm - 1)]));
        composed.back().name = p.name;
        break;
      case CycleParameter::Kind::limit:
        composed.push_back(limit_run_length_parameter(p.name, *result.limit));
        break;
    }
  }

  // The first four are needed whatever was asked: the start temperature and both velocities carry
  // the reactor's effects, and the run's end is the variable whose change is sought. Requested
  // deactivation inputs follow.
  std::vector<int> givens = {kStartTemperature, kRunEnd, kLiquidVelocityInput, kGasVelocityInput};
  for (const CycleParameter& p : parameters)
    if (p.kind == CycleParameter::Kind::deactivation) givens.push_back(p.input->xm);
  const DeactivationDerivatives d = deactivation_derivatives(
      exports.deactc, options.spar, end, result.deactivation.unknowns, {kEndTemperature}, givens);
  const RunLengthSensitivities s = run_length_sensitivities(d, out.run_length, composed);
  if (!s.computed) {
    out.message = s.failure;
    return out;
  }
  out.values = s.parameter_values;
  out.derivatives = s.derivatives;
  out.normalised = s.normalised;
  // Set last, so a caller that sees it true can rely on values, derivatives and normalised being
  // filled.
  out.computed = true;
  return out;
}

// Prints the heading and the warnings in any case, then either the reason there are no figures or
// one row per parameter.
void print_sensitivities(std::ostream& out, const CycleSensitivities& s) {
  const std::string t = run_variable_unit(s.run_unit);
  out << "Sensitivities of the run length";
  if (s.computed)
    out << " t_EOR = " << figure(s.run_length) << (s.run_unit.empty() ? "" : " ") << s.run_unit;
  out << ":\n";
  for (const std::string& w : s.warnings)
    out << "  warning (the reactor's derivatives are those of its Jacobian, off by as much): " << w
        << "\n";
  if (!s.computed) {
    out << "  none: " << s.message << "\n";
    return;
  }
  char line[256];
  // The header and the rows share their column widths, so a change to one format belongs in the
  // other. Text beyond the buffer is cut by snprintf.
  std::snprintf(line, sizeof line, "  %-36s %13s %-16s %13s %13s  %s\n", "parameter", "value",
                "unit", "dt_EOR/dp", "d ln t/d ln p", "unit of dt_EOR/dp");
  out << line;
  for (std::size_t k = 0; k < s.parameters.size(); ++k) {
    const std::string& u = s.parameters[k].unit;
    // A parameter in the run's own unit (its start) has a pure number.
    const bool same = u == t;
    // With t in months, a parameter in K reads "months per K" and one without a unit "months". The
    // normalised column is free of units: t = 20, p = 2 and a derivative of 3 give 3 * 2 / 20 =
    // 0.3.
    const std::string per = same ? "-" : t + (u.empty() ? "" : " per " + u);
    std::snprintf(line, sizeof line, "  %-36s %13.6g %-16s %13.6g %13.4g  %s\n",
                  s.parameters[k].name.c_str(), s.values[k], u.empty() ? "-" : u.c_str(),
                  s.derivatives[k], s.normalised[k], per.c_str());
    out << line;
  }
}

// Mirrors the printed table. Exactly one of "message" and "run_length" is null, depending on
// whether the figures were computed.
json sensitivities_json(const CycleSensitivities& s) {
  json out;
  out["computed"] = s.computed;
  out["message"] = s.computed ? json(nullptr) : json(s.message);
  out["run_length"] = s.computed ? json(s.run_length) : json(nullptr);
  out["run_unit"] = s.run_unit;
  out["warnings"] = s.warnings;
  json parameters = json::array();
  // computed is part of the loop's condition because the parameters are stored before any figure
  // exists; after a failure the value arrays are empty and indexing them would run past their end.
  // "parameters" is then an empty array.
  for (std::size_t k = 0; s.computed && k < s.parameters.size(); ++k) {
    parameters.push_back({{"name", s.parameters[k].name},
                          {"value", s.values[k]},
                          {"unit", s.parameters[k].unit},
                          {"derivative", s.derivatives[k]},
                          {"normalised", s.normalised[k]}});
  }
  out["parameters"] = parameters;
  return out;
}

}  // namespace hcrhost::cycle
