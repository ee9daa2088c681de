// hcrhost sensitivity CASE.json: the normalised sensitivities
// d ln y / d ln theta of the bed's outlet quantities y to the parameters
// theta, exact from the bed's Jacobian at its solution (implicit function
// theorem: one back-solve per parameter), as a table, bars per quantity
// (--svg) and --json.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bed/sensitivity.h"
#include "commands.h"
#include "fit/bed_case.h"
#include "fit/pictures.h"
#include "hostlib/host_services.h"
#include "hostlib/json_output.h"
#include "hostlib/plugin.h"
#include "hostlib/side_file.h"
#include "run_design_targets.h"

namespace hcrhost {

namespace {

using nlohmann::json;

// What the command line gives for one run. CLI11 writes into these fields while parsing, and
// sensitivity_command reads them afterwards as const; an empty string, an empty list or an unset
// optional means the option was not given.
struct SensitivityCommand {
  CommonOptions common;
  std::string case_path;
  std::vector<std::string> parameters;
  bool json = false;
  std::string svg_path;
  std::optional<std::int64_t> stages;
  std::string scheme;          // --scheme, empty: the case's
  TargetOptions held_targets;  // --spec QUANTITY=VALUE with --free PATH
};

// The differentiated outlet quantities, in the order of the rows of the
// derivatives.
const bed::QuantityInfo& info_of(std::size_t q) {
  // The row number is cast straight to the enum, so q has to stay below kDifferentiatedQuantities,
  // as in the loops here; nothing checks it.
  return bed::quantity_info(static_cast<bed::OutletQuantity>(q));
}

// Prints one line per parameter and one column per quantity, the transpose of the matrix, whose
// rows are quantities. An entry of -0.5 says that raising the parameter by 1 % lowers the quantity
// by about 0.5 %.
void print_table(std::ostream& out, const bed::Sensitivities& s,
                 const std::vector<bed::BedParameter>& parameters) {
  const Eigen::MatrixXd n = s.normalised();
  out << "normalised sensitivities d ln y / d ln theta at the bed's solution\n\n";
  // Each piece is formatted on its own and streamed before the buffer is used again. The widest
  // fixed layout, 36 + 1 + 14 = 51 characters, fits; snprintf cuts a longer text at 63.
  char line[64];
  std::snprintf(line, sizeof line, "%-36s %14s", "parameter", "value");
  out << line;
  // The heads take a blank and nine places, the same width as the %9.4f entries below, which keeps
  // the columns aligned; a change to one format has to be made in the other.
  for (std::size_t q = 0; q < bed::kDifferentiatedQuantities; ++q) {
    std::snprintf(line, sizeof line, " %9s", info_of(q).head.c_str());
    out << line;
  }
  out << "\n";
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    std::snprintf(line, sizeof line, "%-36s %14.6g", parameters[k].name.c_str(),
                  s.parameter_values[k]);
    out << line;
    for (std::size_t q = 0; q < bed::kDifferentiatedQuantities; ++q) {
      std::snprintf(line, sizeof line, " %9.4f",
                    n(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(k)));
      out << line;
    }
    out << "\n";
  }
  out << "\nquantities at the solution:\n";
  for (std::size_t q = 0; q < bed::kDifferentiatedQuantities; ++q) {
    const bed::QuantityInfo& info = info_of(q);
    // Only the head and the value pass through the buffer. Unit, key and label are streamed
    // directly, so their length is not limited by it.
    std::snprintf(line, sizeof line, "  %-6s %14.8g ", info.head.c_str(), s.values[q]);
    out << line << info.unit << "  " << info.key << " (" << info.label << ")\n";
  }
}

// The design targets the sensitivities hold: each quantity at its
// target, the freed input at its solved value.
void print_targets(std::ostream& out, const bed::Sensitivities& s) {
  if (s.bed.held_targets.empty()) return;
  out << "with the design specifications held (a freed input is not a parameter):\n";
  char line[64];
  for (const bed::TargetOutcome& o : s.bed.held_targets) {
    // The one buffer holds first the target, then the freed value, so the target has to be
    // streamed before the second snprintf.
    std::snprintf(line, sizeof line, "%.10g", o.target);
    out << "  " << o.quantity << " = " << line << (o.unit.empty() ? "" : " " + o.unit)
        << " freeing " << o.freed;
    std::snprintf(line, sizeof line, "%.10g", o.freed_value);
    out << " = " << line << (o.freed_unit.empty() ? "" : " " + o.freed_unit) << "\n";
  }
  out << "\n";
}

// Builds the --json output from the same results the tables print. The derivatives and normalised
// lists of a quantity have one entry per parameter, in the order of the parameters list, so
// readers match them by position.
json document(const bed::Sensitivities& s, const std::vector<bed::BedParameter>& parameters,
              const fit::BedCase& bc) {
  const Eigen::MatrixXd n = s.normalised();
  json out;
  out["format"] = "hcrhost-sensitivity";
  // 2: the quantities named by the outlet's table; 3: the design targets held.
  out["format_version"] = 3;
  // Stays an empty array when no target is held, so the specifications key is present either way.
  json targets = json::array();
  for (const bed::TargetOutcome& o : s.bed.held_targets)
    targets.push_back({{"quantity", o.quantity},
                       {"unit", o.unit},
                       {"target", o.target},
                       {"achieved", o.achieved},
                       {"free", o.freed},
                       {"value", o.freed_value},
                       {"value_unit", o.freed_unit}});
  out["specifications"] = targets;
  out["case"] = bc.c.source;
  out["stages"] = bc.bed_input.stages;
  // The first history entry is not counted as an iteration: five entries give 4. The cast comes
  // before the subtraction, so an empty history would give -1 instead of wrapping round.
  out["newton_iterations"] = static_cast<int>(s.bed.history.size()) - 1;
  json params = json::array();
  for (std::size_t k = 0; k < parameters.size(); ++k)
    params.push_back({{"name", parameters[k].name}, {"value", s.parameter_values[k]}});
  out["parameters"] = params;
  json quantities = json::array();
  for (std::size_t q = 0; q < bed::kDifferentiatedQuantities; ++q) {
    const bed::QuantityInfo& info = info_of(q);
    // The plain derivatives carry the units of quantity and parameter; the normalised ones beside
    // them are dimensionless and can be compared across parameters.
    json d = json::array(), nd = json::array();
    for (std::size_t k = 0; k < parameters.size(); ++k) {
      d.push_back(s.derivatives(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(k)));
      nd.push_back(n(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(k)));
    }
    quantities.push_back({{"name", info.key},
                          {"unit", info.unit},
                          {"value", s.values[q]},
                          {"derivatives", d},
                          {"normalised", nd}});
  }
  out["quantities"] = quantities;
  return out;
}

// Runs in stages, each ending the command with its own message and exit code: check the paths,
// read the case, collect targets and parameters, load the plugin, solve, print, then draw. The
// checks of the input come before the plugin is loaded, so a mistyped option is reported without
// it.
int sensitivity_command(const SensitivityCommand& command) {
  const char* me = "hcrhost sensitivity";
  // Done before anything is read or written, so that --svg cannot name the case file and replace
  // it with the picture.
  if (const auto clash =
          side_file_clash({{"the case file", command.case_path}}, {{"--svg", command.svg_path}})) {
    std::cerr << me << ": " << *clash << "\n";
    return kExitBadInput;
  }
  fit::BedCase bc;
  try {
    bc = fit::read_bed_case(command.case_path, command.stages);
    // Dereferenced without a test: the IsMember check on --scheme has already limited the text to
    // known keys. A caller that fills the command some other way has to keep to them too.
    if (!command.scheme.empty()) bc.bed_input.set_scheme(*bed::scheme_from_key(command.scheme));
  } catch (const CaseError& e) {
    std::cerr << me << ": " << e.what() << "\n";
    return kExitBadInput;
  }
  // The case's design targets, then the command line's: the
  // sensitivities are those of the specified bed.
  bed::SolveOptions options;
  // A copy, because read_target_options fills wanted and the command is const.
  TargetOptions given = command.held_targets;
  if (const auto why = read_target_options(given)) {
    std::cerr << me << ": " << *why << "\n";
    return kExitBadInput;
  }
  try {
    // This assignment replaces the whole list, so it has to come before add_targets puts in the
    // command line's.
    options.held_targets = bed::case_targets(bc.document, bc.bed_input);
  } catch (const bed::TargetError& e) {
    std::cerr << me << ": " << shown_text(bc.c.source) << ": " << e.what() << "\n";
    return kExitBadInput;
  }
  try {
    bed::add_targets(options.held_targets, design_targets(given), bc.bed_input);
  } catch (const bed::TargetError& e) {
    std::cerr << me << ": --spec/--free: " << e.what() << "\n";
    return kExitBadInput;
  }
  // Finds the target that solves for a parameter, matching kind and index together: freeing
  // reactions[0].multiplier leaves reactions[1].multiplier a parameter. The pointer returned
  // points into options.held_targets and holds only while that list is unchanged.
  const auto freed_by = [&](const bed::BedParameter& p) -> const bed::Target* {
    for (const bed::Target& spec : options.held_targets)
      if (spec.freed.kind == p.kind && spec.freed.index == p.index) return &spec;
    return nullptr;
  };
  std::vector<bed::BedParameter> parameters;
  // By default a freed input is left out quietly, since nobody asked for it; one named with
  // --param is refused below, so that a requested row never goes missing without a word.
  if (command.parameters.empty()) {
    // A freed input is solved, not given: it is no parameter of the specified bed.
    for (const bed::BedParameter& p : bed::default_parameters(bc.bed_input))
      if (freed_by(p) == nullptr) parameters.push_back(p);
  } else {
    for (const std::string& name : command.parameters) {
      std::string why;
      // An empty result means the name was not accepted, and why then holds the reason to print.
      auto p = bed::parse_parameter(name, bc.bed_input, why);
      if (!p) {
        std::cerr << me << ": --param " << shown_text(name) << ": " << why << "\n";
        return kExitBadInput;
      }
      if (const bed::Target* spec = freed_by(*p)) {
        std::cerr << me << ": --param " << shown_text(name) << ": the input is freed by the "
                  << "design specification " << bed::describe(*spec)
                  << " (a freed input is solved, not a parameter)\n";
        return kExitBadInput;
      }
      // The order of --param is kept and becomes the column order of the matrix and the row order
      // of the table.
      parameters.push_back(*p);
    }
  }
  const std::string library =
      command.common.library.empty() ? default_library_path() : command.common.library;
  // Set before loading, so the choice already applies while the plugin is being loaded.
  Host::instance().set_echo(command.common.log_services);
  int load_status = 0;
  // A null plugin ends the command with the exit code left in load_status. The plugin is owned
  // here until the function returns, as the callbacks made from it are needed throughout the
  // solve.
  const std::unique_ptr<Plugin> plugin =
      load_complete_plugin(me, library, command.common.timeout, load_status);
  if (!plugin) return load_status;
  const bed::Sensitivities s =
      bed::sensitivities(bc.bed_input, fit::bed_callbacks(*plugin, bc.c), parameters, options);
  // Tested before computed, because a target refused during the solve counts as bad input, while a
  // bed that could not be solved gives kExitFailed.
  if (s.bed.target_refused) {
    std::cerr << me << ": " << s.bed.failure << "\n";
    return kExitBadInput;
  }
  if (!s.computed) {
    std::cerr << me << ": the bed was not solved: " << s.failure << "\n";
    return kExitFailed;
  }
  if (command.json) {
    json d = document(s, parameters, bc);
    // Has to run before dump, which writes NaN and infinities as null.
    spell_non_finite(d);
    // A case path that is not UTF-8 is written with U+FFFD for its bytes.
    std::cout << d.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  } else {
    print_targets(std::cout, s);
    print_table(std::cout, s, parameters);
  }
  // The results go out before the picture is tried, so a failed SVG write costs only the picture
  // and is told apart by its own exit code.
  std::cout.flush();
  if (!command.svg_path.empty()) {
    const Eigen::MatrixXd n = s.normalised();
    std::vector<std::string> labels;
    for (const auto& p : parameters) labels.push_back(p.name);
    // One panel per quantity, with a bar for each parameter; the values follow the same order as
    // labels, which is what ties a bar to its name.
    std::vector<fit::BarPanel> panels;
    for (std::size_t q = 0; q < bed::kDifferentiatedQuantities; ++q) {
      const bed::QuantityInfo& info = info_of(q);
      fit::BarPanel panel;
      panel.title = info.label + " [" + info.unit + "]";
      for (std::size_t k = 0; k < parameters.size(); ++k)
        panel.values.push_back(n(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(k)));
      panels.push_back(std::move(panel));
    }
    const std::string title = "Normalised sensitivities d ln y / d ln \u03b8 of the bed outlet (" +
                              shown_text(bc.c.source, 200) + ")";
    if (!write_side_file_after_results(me, command.svg_path,
                                       fit::render_sensitivity_bars(title, labels, panels)))
      return kExitSideFileNotWritten;
  }
  return 0;
}

}  // namespace

Subcommand add_sensitivity_command(CLI::App& app) {
  // Shared ownership keeps the fields alive after this function returns: the options hold
  // references to them for the later parse, and the returned lambda holds the pointer until the
  // command is run.
  auto command = std::make_shared<SensitivityCommand>();
  auto* sub = app.add_subcommand(
      "sensitivity", "normalised sensitivities of a bed's outlet to its parameters (exact)");
  add_common_options(*sub, command->common);
  sub->add_option("case", command->case_path, "case file (JSON) with a bed section")->required();
  sub->add_option("--param", command->parameters,
                  "a parameter: reactions[i].multiplier, reactions[i].activation_energy, "
                  "reactions[i].equilibrium_constant, block_parameters[j] (0-based), "
                  "bed.catalyst_amount or bed.temperature (repeatable; default: every reaction's "
                  "multiplier and activation energy, the catalyst amount and the temperature)");
  sub->add_flag("--json", command->json, "print the results as one JSON document");
  sub->add_option("--svg", command->svg_path, "write bars per quantity to this SVG file");
  // Two names for one option. Left out, the optional stays unset and the case is read without an
  // override.
  sub->add_option("--stages,--elements", command->stages, "override the bed's stage count")
      ->check(CLI::Range(std::int64_t{1}, bed::kMaxStages));
  // The check also guards sensitivity_command, which looks the key up without testing the result.
  sub->add_option("--scheme", command->scheme, "override the bed's scheme along the catalyst")
      ->check(CLI::IsMember(bed::scheme_keys()));
  add_target_options(*sub, command->held_targets);
  sub->footer(
      "Example:\n  hcrhost sensitivity examples/calibration/vgo_calibration.json --svg "
      "build/sensitivity.svg");
  return {sub, [command] { return sensitivity_command(*command); }};
}

}  // namespace hcrhost
