// hcrhost run CASE.json: solves a reactor case with the library's equations
// and user models, as a flowsheet host would, and reports the results as
// tables or (--json) as one JSON document.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bed/profile.h"
#include "bed_report.h"
#include "commands.h"
#include "hostlib/block.h"
#include "hostlib/case.h"
#include "hostlib/case_load.h"
#include "hostlib/deactivation.h"
#include "hostlib/host_services.h"
#include "hostlib/host_settings.h"
#include "hostlib/json_output.h"
#include "hostlib/json_reader.h"
#include "hostlib/liquid_properties.h"
#include "hostlib/plugin.h"
#include "hostlib/side_file.h"
#include "hostlib/split_fractions.h"
#include "hostlib/svg.h"
#include "hostlib/units.h"
#include "models/deactc_tables.h"
#include "reactor/block_rows.h"
#include "run_design_targets.h"
#include "yields_svg.h"

namespace hcrhost {

namespace {

using nlohmann::json;

// The options of one run, in two stages. The parser writes each option straight into its field,
// then read_options checks them and turns spar_text into spar and mdl_items into mdl. run_command
// works from the converted fields, so it relies on read_options having returned 0 first.
struct RunCommand {
  CommonOptions common;
  std::string case_path;  // "-": standard input
  bool json = false;
  bool crude_start = false;
  std::string svg_path;  // the deactivation run's picture, drawn only where --svg asks
  // Set after parsing from the option's count, because an empty svg_path alone cannot tell a
  // missing --svg from one given with an empty path. The first is a run without a picture, the
  // second a usage error.
  bool svg_given = false;
  bool no_svg = false;
  // Settings given on the command line override the case's, under the same
  // rules.
  std::optional<std::string> spar_text;  // as given
  // Stays empty unless --spar was given and its text was accepted; an empty value leaves the
  // case's setting in force.
  std::optional<long long> spar;
  std::optional<std::string> mdir;
  std::vector<std::string> mdl_items;      // MODEL=NAME as given
  // read_options admits DEACTC and HCRLTEND as keys and nothing else; a model without an entry
  // keeps the case's name for it.
  std::map<std::string, std::string> mdl;  // model export name -> name text
  BedOptions bed;                          // the case's bed, when it has one
  std::set<std::string> bed_paths_given;   // path options given (perhaps empty)
  std::string yields_svg;                  // --yields-svg, empty: none
  bool yields_svg_given = false;
  std::vector<std::string> settings;  // --set PATH=VALUE, applied to the case file
  TargetOptions held_targets;         // --spec QUANTITY=VALUE with --free PATH
};

// The format must consume exactly one double. Integers therefore go through it as doubles with a
// format such as "%4.0f", where 7 prints as three spaces and a 7. The buffer keeps at most 63
// characters, and snprintf cuts off anything longer.
std::string fmt(const char* format, double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}

// Text already at or beyond the width comes back whole, so a long label pushes its row to the
// right instead of losing characters.
std::string padded(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Options override the case, the case the defaults.
HostSettings settings_for(const Case& c, const RunCommand& command) {
  // An option that was not given travels as an empty optional, or as a map without that model, so
  // host_settings can tell it from a given value.
  SettingOverrides o;
  o.spar = command.spar;
  o.mdir = command.mdir;
  o.names = command.mdl;
  return host_settings(c, o);
}

// One entry for each Newton iteration in the history, with the solve's start and outcome around
// them. An empty history gives an empty array, not null, because lines is created as an array.
json newton_json(const BlockSolve& solve) {
  json lines = json::array();
  for (const auto& it : solve.newton.history) {
    lines.push_back({{"iteration", it.iteration},
                     {"residual_norm", it.residual_norm},
                     {"residual_max", it.residual_max},
                     {"scaled_residual", it.scaled_residual},
                     {"step", it.step},
                     {"damping", it.damping}});
  }
  return {{"start", solve.start},
          {"converged", solve.newton.converged},
          {"failure", solve.newton.failure},
          {"iterations", lines}};
}

// Prints the same history as newton_json, as a table. It takes the start's name separately because
// the deactivation run has a bare NewtonResult with no start of its own.
void print_newton(std::ostream& out, const std::string& start, const NewtonResult& r) {
  out << "  Newton from the " << start << "\n"
      << "    iter   ||F||_2      max|F|       max|F|/s     max|dx|/|x|\n";
  for (const auto& it : r.history) {
    // The iteration number is an integer passed as a double. A step of zero prints as "-", since
    // no step was taken to reach that row. Damping is mentioned only below 1: a damping of 0.25
    // adds "(step halved to 0.25)", a full step adds nothing.
    out << "    " << fmt("%4.0f", it.iteration) << "   " << fmt("%-11.3e", it.residual_norm) << "  "
        << fmt("%-11.3e", it.residual_max) << "  " << fmt("%-11.3e", it.scaled_residual) << "  "
        << (it.step > 0.0 ? fmt("%.3e", it.step) : std::string("-"))
        << (it.damping < 1.0 ? fmt("  (step halved to %g)", it.damping) : std::string()) << "\n";
  }
  // The count is the number carried by the last history row, not the number of rows. The test for
  // an empty history is needed because back() on an empty vector is undefined.
  out << "    " << (r.converged ? "converged" : "NOT converged: " + r.failure) << " after "
      << (r.history.empty() ? 0 : r.history.back().iteration) << " iterations\n";
}

// Everything the two reports read, gathered by run_command. The optional parts stay empty when the
// case lacks that section. The pointers c and products own nothing: they point into the LoadedCase
// held by run_command, which has to outlive this object.
struct Results {
  const Case* c = nullptr;
  std::string library;
  HostSettings settings;
  VariableLayout layout;
  BlockResult block;
  std::optional<DeactivationResult> deactivation;
  std::optional<SplitResult> split;
  std::string svg_path;
  std::optional<BedRun> bed;
  // The products section and the yields of the bed's outlet by its cuts.
  const Products* products = nullptr;
  std::optional<bed::Yields> yields;
  std::vector<bed::Yields> bed_yields;  // at each bed's outlet
  std::string yields_svg_path;          // the yields chart written, if any
  // A part the case does not have cannot fail the run: with no deactivation, split or bed, the
  // answer is the block's convergence alone. Side files that could not be written do not count
  // here; run_command gives them an exit status of their own.
  bool ok() const {
    return block.converged() && (!deactivation || deactivation->converged) &&
           (!split || split->ok) && (!bed || bed->result.converged);
  }
};

// Takes the 1-based XM number used in the report's labels and shifts it to the vector's index, so
// solution(d, 2) reads d.xm[1]. An i below 1 or beyond the vector is not caught.
double solution(const DeactivationResult& d, int i) {
  return d.xm[static_cast<std::size_t>(i - 1)];
}

// The curve has one point at the start of each step and a last one at the end of the run, so 4
// steps give 5 points. The end point comes from the solution vector because the loop takes only
// the steps' starts.
Chart deactivation_chart(const Case& c, const DeactivationResult& d) {
  Chart chart;
  chart.title = "Catalyst deactivation run (DEACTC)";
  chart.subtitle = c.title;
  chart.x_label = "run variable t";
  chart.y_label = "temperature, K";
  for (const auto& s : d.steps) chart.points.emplace_back(s.t_start, s.temperature_start);
  chart.points.emplace_back(solution(d, kEndRunVariable), solution(d, kEndTemperature));
  chart.notes.emplace_back(0, "start of run " + fmt("%.1f K", solution(d, 2)));
  // A note is tied to a point by index. The end point is the last one pushed, so this must follow
  // every addition to chart.points; with 5 points the note goes on index 4.
  chart.notes.emplace_back(chart.points.size() - 1, "end of run " + fmt("%.1f K", solution(d, 6)));
  return chart;
}

// Writes the report section by section and skips those whose optional is empty. The pressure ratio
// and the registration events are read from the Host singleton and not from Results, so the report
// must be made while the host still holds this run's state.
void print_text(std::ostream& out, const Results& r) {
  const Case& c = *r.c;
  const Host& host = Host::instance();
  const auto& l = r.layout;
  out << "case      " << c.title << "\n"
      << "file      " << c.source << "\n"
      << "library   " << r.library << "\n"
      << "host      pressure in " << c.pressure_unit
      << ": U = " << fmt("%.9g", host.pressure_ratio()) << " " << c.pressure_unit
      << " per kg/cm2; PR = " << fmt("%.6g", r.block.x[static_cast<std::size_t>(l.pr - 1)]) << " "
      << c.pressure_unit << " (" << c.pressure_value << " " << c.pressure_given_unit << ")\n"
      << "settings  \"SPAR\" " << r.settings.spar << " for model-form evaluations, \"MDIR\" \""
      << r.settings.mdir << "\"\n\n";

  // Layout positions are 1-based, and each range ends at start + count - 1: a block of 5 starting
  // at X(2) prints as X(2..6). The same positions need a - 1 when they index the vector block.x,
  // as for PR above.
  out << "Variable vector X: " << l.size << " variables\n"
      << "  PR X(" << l.pr << ")   C(1.." << c.component_count() << ") X(" << l.c << ".."
      << l.c + c.component_count() - 1 << ")   V(1.." << hcrkin::reactor::equation_count << ") X("
      << l.v << ".." << l.v + hcrkin::reactor::equation_count - 1 << ")   P(1.." << l.parameters
      << ") X(" << l.p << ".." << l.p + l.parameters - 1 << ")\n";
  // multiplier and equilibrium run parallel to the case's reactions: entry i of each holds the X
  // position for reaction i of the list, which is not necessarily the reaction numbered i.
  for (std::size_t i = 0; i < c.reactions.size(); ++i) {
    out << "  reaction " << c.reactions[i].number << ": A X(" << l.multiplier[i] << "), K X("
        << l.equilibrium[i] << ")\n";
  }
  out << "  " << l.others.size() << " variables of other units, "
      << (r.block.others_untouched ? "untouched by the library" : "CHANGED BY THE LIBRARY")
      << "\n\n";

  out << "Reactor block QW_HCR_UKINGEQN: " << hcrkin::reactor::equation_count << " equations, "
      << r.block.structure_entries << " structure entries from one 'S' (" << r.block.unknown_entries
      << " in the block variables' columns)\n"
      << "  'I' then 'R': max |F| = " << fmt("%.3e", r.block.max_initial_residual) << "\n";
  // There can be more than one solve: --crude-start asks for a further one from a crude guess.
  // Each gets its own table, headed by its start.
  for (const auto& s : r.block.solves) print_newton(out, s.start, s.newton);

  out << "\nLiquid stream\n";
  // The table of liquid properties decides which rows appear and in what order; results_json walks
  // the same table, so a new entry shows up in both reports.
  for (const auto& p : liquid_properties()) {
    out << "  " << padded(p.label, 32) << "V(" << p.v << ")  "
        << fmt("%14.6g", r.block.v[static_cast<std::size_t>(p.v - 1)]) << "  " << p.unit << "\n";
  }
  out << "Inhibition factors\n";
  for (int k = 1; k <= 4; ++k) {
    out << "  V(" << k << ")  " << fmt("%.6g", r.block.v[static_cast<std::size_t>(k - 1)]) << "\n";
  }
  if (!r.block.rates.empty()) {
    out << "Reaction rates (QW_HCR_UKINRATE 'R')\n"
        << "     L  group  form         a1   a2    b   rate\n";
    // The integer columns go through fmt as doubles to get fixed widths. The product column shows
    // "-" for a reaction without a reverse term, while the JSON report writes the product number
    // regardless of that flag.
    for (const auto& rate : r.block.rates) {
      out << "  " << fmt("%4.0f", static_cast<double>(rate.reaction.number)) << "  "
          << fmt("%5.0f", rate.group) << "  " << padded(rate.form, 10) << " "
          << fmt("%4.0f", static_cast<double>(rate.reaction.reactant)) << " "
          << fmt("%4.0f", static_cast<double>(rate.reaction.exponent_component)) << " "
          << (rate.reaction.reverse ? fmt("%4.0f", static_cast<double>(rate.reaction.product))
                                    : "   -")
          << "   " << fmt("%.6g", rate.rate) << "\n";
    }
  }

  if (r.deactivation) {
    const auto& d = *r.deactivation;
    out << "\nCatalyst deactivation run (DEACTC)\n"
        << "  incidence: " << d.incidence_entries << " entries in "
        << hcrkin::models::deactivation::residual_count << " x "
        << hcrkin::models::deactivation::residual_count
        << " from the structural form (\"SPAR\" = 1); values by central "
           "differences of the model form in "
        << d.column_groups << " column groups\n";
    print_newton(out, "start guess (" + fmt("%g K", c.deactivation->temperature_guess) + ")",
                 d.newton);
    out << "  max |FM| at the solution " << fmt("%.3e", d.max_residual) << ", " << d.evaluations
        << " evaluations of DEACTC\n"
        << "  start-of-run temperature XM(2)  " << fmt("%.3f K", solution(d, 2)) << "\n"
        << "  end-of-run temperature   XM(6)  " << fmt("%.3f K", solution(d, 6)) << "\n"
        << "  start-relation terms XM(3) " << fmt("%.6g", solution(d, 3)) << ", XM(4) "
        << fmt("%.6g", solution(d, 4)) << "; run totals XM(1) " << fmt("%.6g", solution(d, 1))
        << ", XM(19) " << fmt("%.6g", solution(d, 19)) << "\n"
        << "    step   t start     T start      slope dT/dt    T end\n";
    // Steps are numbered from 1 in the table, hence n + 1. The end of the run follows as a row of
    // its own, taken from the solution vector.
    for (std::size_t n = 0; n < d.steps.size(); ++n) {
      const auto& s = d.steps[n];
      out << "    " << fmt("%4.0f", static_cast<double>(n + 1)) << "   "
          << fmt("%-10.4g", s.t_start) << "  " << fmt("%-11.3f", s.temperature_start) << "  "
          << fmt("%-13.5g", s.slope) << "  " << fmt("%.3f", s.temperature_end) << "\n";
    }
    out << "    end    " << fmt("%-10.4g", solution(d, kEndRunVariable)) << "  "
        << fmt("%.3f", solution(d, kEndTemperature)) << "\n";
    // The path is non-empty here only when the picture was really written: run_command clears it
    // after a failed write or a run that did not converge.
    if (!r.svg_path.empty()) out << "  picture: " << r.svg_path << "\n";
  }

  if (r.split) {
    out << "\nLight-ends split fractions (HCRLTEND), by group\n";
    // A group whose source differs from its first index repeats another group's fractions, and the
    // heading says so: first 13 with source 5 prints "= FRAC(5..)". When both are equal the group
    // stands for itself and nothing is added.
    for (const auto& g : r.split->groups) {
      out << "  FRAC(" << g.first << ".." << g.last << ")"
          << (g.source != g.first ? " = FRAC(" + std::to_string(g.source) + "..)" : std::string())
          << ":";
      for (double f : g.fractions) out << " " << fmt("%.5f", f);
      out << "   sum " << fmt("%.12f", g.sum) << "\n";
    }
    out << "  residuals with the outputs set to the fractions: max |FM| "
        << fmt("%.3e", r.split->max_residual) << "\n";
  }

  if (r.bed) print_bed(out, *r.bed);
  // The products pointer may be dereferenced here because run_command sets it together with the
  // yields, and sets neither for a case without products or without a bed.
  if (r.yields) {
    print_yields(out, *r.products, *r.yields);
    if (!r.yields_svg_path.empty()) out << "  picture: " << r.yields_svg_path << "\n";
    print_bed_yields(out, r.bed_yields);
  }

  out << "\nRegistration\n";
  for (const auto& e : host.events()) out << "  " << e << "\n";
  out << "\n" << (r.ok() ? "converged" : "FAILED") << "\n";
}

// Builds the same results as print_text as one document. Numbers are stored as they are, NaN and
// infinity included, so the caller has to pass the document through spell_non_finite before
// dumping it.
json results_json(const Results& r) {
  const Case& c = *r.c;
  const Host& host = Host::instance();
  const auto& l = r.layout;
  json out;
  out["format"] = "hcrhost-run";
  // 2: the liquid quantities named by the outlet's table; 3: the bed's
  // scheme, points, accuracy and the profile's stage, point and node; 4:
  // the profile's temperature, pressure and bed, the beds and the WABT, the
  // yields by cut of a case with a products section, the bed's design
  // design targets and their residuals in its iterations.
  out["format_version"] = 5;  // 5: each bed's yields by cut, bed.beds[b].yields
  out["case"] = {{"title", c.title}, {"file", c.source}};
  out["library"] = r.library;
  out["host"] = {
      {"pressure_unit", c.pressure_unit},
      {"U", host.pressure_ratio()},
      {"PR", r.block.x[static_cast<std::size_t>(l.pr - 1)]},
      {"settings",
       {{"SPAR", r.settings.spar}, {"MDIR", r.settings.mdir}, {"MDL", r.settings.names}}}};
  out["layout"] = {{"size", l.size},
                   {"PR", l.pr},
                   {"C", l.c},
                   {"V", l.v},
                   {"P", l.p},
                   {"parameters", l.parameters},
                   {"multiplier", l.multiplier},
                   {"equilibrium_constant", l.equilibrium},
                   {"block_record", l.block_record},
                   {"others_untouched", r.block.others_untouched}};
  // Created as an array so that a block without solves is written as [] and not as null, the value
  // of a default-constructed json. The other lists here are built the same way.
  json solves = json::array();
  for (const auto& s : r.block.solves) solves.push_back(newton_json(s));
  json stream;
  for (const auto& p : liquid_properties()) {
    stream[p.key] = {
        {"value", r.block.v[static_cast<std::size_t>(p.v - 1)]}, {"unit", p.unit}, {"V", p.v}};
  }
  out["block"] = {
      {"structure_entries", r.block.structure_entries},
      {"initial_max_residual", r.block.max_initial_residual},
      {"newton", solves},
      {"converged", r.block.converged()},
      {"variables", r.block.v},
      {"inhibition_factors", std::vector<double>(r.block.v.begin(), r.block.v.begin() + 4)},
      {"stream", stream}};
  json rates = json::array();
  for (const auto& rate : r.block.rates) {
    rates.push_back({{"number", rate.reaction.number},
                     {"group", rate.group},
                     {"form", rate.form},
                     {"reactant", rate.reaction.reactant},
                     {"exponent_component", rate.reaction.exponent_component},
                     {"product", rate.reaction.product},
                     {"rate", rate.rate}});
  }
  out["rates"] = rates;
  if (r.deactivation) {
    const auto& d = *r.deactivation;
    json steps = json::array();
    for (const auto& s : d.steps) {
      steps.push_back({{"t_start", s.t_start},
                       {"temperature_start", s.temperature_start},
                       {"slope", s.slope},
                       {"temperature_end", s.temperature_end},
                       {"t_end", s.t_end}});
    }
    // newton_json expects a BlockSolve, so the deactivation's NewtonResult is wrapped in a
    // temporary one and only the iterations are kept. The outcome already stands at this level as
    // converged and failure. An empty svg means that no picture was written.
    out["deactivation"] = {
        {"converged", d.converged},
        {"failure", d.failure},
        {"incidence_entries", d.incidence_entries},
        {"column_groups", d.column_groups},
        {"evaluations", d.evaluations},
        {"newton", newton_json({"start guess", d.newton})["iterations"]},
        {"max_residual", d.max_residual},
        {"start_temperature", solution(d, 2)},
        {"end_temperature", solution(d, 6)},
        {"start_terms", {solution(d, 3), solution(d, 4)}},
        {"run_totals", {solution(d, 1), solution(d, 19)}},
        {"steps", steps},
        {"end",
         {{"t", solution(d, kEndRunVariable)}, {"temperature", solution(d, kEndTemperature)}}},
        {"xm", d.xm},
        {"svg", r.svg_path}};
  }
  if (r.split) {
    json groups = json::array();
    for (const auto& g : r.split->groups) {
      // The source index is written for every group under "repeats", so a reader must compare it
      // with "first": equal values mean that the group repeats no other.
      groups.push_back({{"first", g.first},
                        {"last", g.last},
                        {"repeats", g.source},
                        {"fractions", g.fractions},
                        {"sum", g.sum}});
    }
    out["light_ends"] = {
        {"ok", r.split->ok}, {"groups", groups}, {"max_residual", r.split->max_residual}};
  }
  if (r.bed) {
    // The bed object has to be assigned before the yields are added, since add_bed_yields_json
    // extends it in place; the other order would overwrite them. Without a products section
    // bed_yields is an empty vector.
    out["bed"] = bed_json(*r.bed);
    add_bed_yields_json(out["bed"], r.bed_yields);
  }
  if (r.yields) {
    out["yields"] = yields_json(*r.products, *r.yields);
    out["yields"]["svg"] = r.yields_svg_path;
  }
  out["registration"] = host.events();
  out["converged"] = r.ok();
  return out;
}

// Returns the exit status as well as printing, so that a caller can report and leave in one return
// statement.
int usage_error(const std::string& message) {
  // The same two lines as the parser's own usage errors.
  std::cerr << "hcrhost run: " << message << "\n"
            << "Run 'hcrhost run --help' for more information.\n";
  return kExitBadInput;
}

// The bed options of a case without a bed section are refused.
int check_bed_options(const Case& c, const RunCommand& command) {
  // Names the first option found in the order of the chain, not in the order typed. The optional
  // fields are tested for presence, so a value of 0 still counts as given. --yields-svg is missing
  // from the chain because it depends on the products section, which run_command checks itself.
  if (c.bed) return 0;
  const BedOptions& options = command.bed;
  const char* given = options.stages                 ? "--stages"
                      : !options.scheme.empty()      ? "--scheme"
                      : options.tolerance            ? "--tolerance"
                      : options.profile_points       ? "--profile-points"
                      : options.max_iterations       ? "--max-iterations"
                      : !options.profile_csv.empty() ? "--profile-csv"
                      : !options.svg.empty()         ? "--bed-svg"
                                                     : nullptr;
  // The design targets are looked at last and so are named only when no other bed option was
  // given.
  if (given == nullptr && !command.held_targets.wanted.empty()) given = "--spec";
  if (given != nullptr) return usage_error(std::string(given) + ": the case has no bed section");
  return 0;
}

// Checks all input, sets up the host, loads the library, solves, writes the side files and then
// reports. The return value is the exit status. Bad input and a failed load return before any
// result is printed; a solve that does not converge is still reported in full.
int run_command(const RunCommand& command) {
  // No side file replaces the case file or another side file.
  if (const auto clash =
          side_file_clash({{"the case file", command.case_path}},
                          {{"--svg", command.svg_given ? command.svg_path : std::string()},
                           {"--profile-csv", command.bed.profile_csv},
                           {"--bed-svg", command.bed.svg},
                           {"--yields-svg", command.yields_svg}})) {
    std::cerr << "hcrhost run: " << *clash << "\n";
    return kExitBadInput;
  }
  // Everything is read and checked before the library is touched: the case
  // and its bed under the command line's settings and stage count.
  LoadedCase loaded;
  try {
    loaded = load_case(command.case_path, {command.bed.stages, command.settings});
  } catch (const BedError& e) {
    // The override is the command line's, not the file's.
    for (const CaseProblem& p : e.problems()) {
      // A stage count refused because of the command line is reported as a usage error of that
      // option. The dashes in front turn the problem's text into the option's spelling; any other
      // bed problem is reported as the case file's.
      if (p.kind == CaseProblem::Kind::stage_override) return usage_error("--" + p.text());
    }
    std::cerr << "hcrhost run: " << e.what() << "\n";
    return kExitBadInput;
  } catch (const CaseError& e) {
    std::cerr << "hcrhost run: " << e.what() << "\n";
    return kExitBadInput;
  }
  // c and, through it, r.c refer into loaded, so loaded must not be reassigned or go out of scope
  // while r is in use.
  const Case& c = loaded.c;

  Results r;
  r.c = &c;
  if (const int status = check_bed_options(c, command); status != 0) return status;
  if (command.yields_svg_given && !loaded.products)
    return usage_error("--yields-svg: the case has no products section");
  // A working copy: collect_targets fills in its held targets, while command.bed stays as typed
  // and still supplies the output paths and the profile points.
  BedOptions bed_options = command.bed;
  if (loaded.bed) {
    r.bed.emplace();
    // The bed's input is moved out. loaded.bed still tests as present afterwards but may hold
    // moved-from contents, so later code reads r.bed->bed_input. The scheme options are applied to
    // it before the targets are collected, so collect_targets sees the input that will be solved.
    r.bed->bed_input = std::move(*loaded.bed);
    apply_bed_scheme_options(command.bed, r.bed->bed_input);
    r.bed->title = c.title;
    if (auto problem = collect_targets(command.held_targets, loaded, r.bed->bed_input,
                                       bed_options.held_targets)) {
      if (problem->usage) return usage_error(problem->message);
      std::cerr << "hcrhost run: " << problem->message << "\n";
      return kExitBadInput;
    }
  }
  r.library = command.common.library.empty() ? default_library_path() : command.common.library;
  r.settings = settings_for(c, command);
  // A side file only where an option asks for one.
  if (c.deactivation && command.svg_given) r.svg_path = command.svg_path;

  Host& host = Host::instance();
  host.set_echo(command.common.log_services);
  // The settings are in place before the library is loaded, so whatever setting it asks for, at
  // load or later, is answered with this run's values.
  apply_host_settings(r.settings);

  int load_status = 0;
  const std::unique_ptr<Plugin> plugin =
      load_complete_plugin("hcrhost run", r.library, command.common.timeout, load_status);
  // A null plugin means that the load failed; load_status then holds the exit status to return.
  if (!plugin) return load_status;
  // A reference into the plugin object, so plugin has to stay alive until the last solve below has
  // made its calls.
  const auto& exports = plugin->exports();

  r.layout = lay_out(c);
  // The solves do not stop at the first failure. Deactivation, split and bed run even if the block
  // did not converge, so the report shows every part, and Results::ok settles the outcome at the
  // end.
  r.block = solve_block(exports, c, r.layout, command.crude_start);
  if (c.deactivation) r.deactivation = solve_deactivation(exports.deactc, c, r.settings.spar);
  if (c.light_ends) r.split = split_fractions(exports.hcrltend, *c.light_ends, r.settings.spar);
  if (r.bed) {
    r.bed->result = solve_case_bed(exports, c, r.bed->bed_input, bed_options);
    // Targets that the solver refuses are an input error, unlike a bed that fails to converge: the
    // run ends here with no report and no side files.
    if (r.bed->result.target_refused) {
      std::cerr << "hcrhost run: " << r.bed->result.failure << "\n";
      return kExitBadInput;
    }
    // The reports read the freed inputs at their solved values.
    bed::apply_solved_inputs(r.bed->bed_input, bed_options.held_targets,
                             r.bed->result.held_targets);
    // Must follow apply_solved_inputs, because the profile is evaluated from bed_input; before
    // that step the freed inputs would still hold their starting values.
    if (command.bed.profile_points)
      r.bed->curve = bed::profile_at(r.bed->bed_input, r.bed->result,
                                     static_cast<int>(*command.bed.profile_points));
    if (loaded.products) {
      // Points into loaded rather than copying. It is set along with the yields, which is what
      // both reports rely on when they dereference it.
      r.products = &*loaded.products;
      r.yields = bed_yields(*r.bed, *loaded.products, r.split);
      r.bed_yields = outlet_yields_by_bed(*r.bed, *loaded.products, r.split);
    }
  }

  // The picture is written whole or not at all; when it cannot be, the
  // results say no picture and the reason follows them on stderr.
  std::optional<std::string> picture_failure;
  // Only a converged deactivation run is drawn. All pictures are written before the report,
  // because the report names just the files that exist.
  if (r.deactivation && r.deactivation->converged && !r.svg_path.empty()) {
    picture_failure =
        write_side_file(r.svg_path, render_svg(deactivation_chart(c, *r.deactivation)));
    if (picture_failure) picture_failure = "cannot write " + r.svg_path + ": " + *picture_failure;
  }
  // Covers both a failed write and a run that was not drawn. The failure message above has to be
  // built first, since it still needs the path.
  if (picture_failure || !(r.deactivation && r.deactivation->converged)) r.svg_path.clear();
  std::vector<std::string> bed_failures =
      r.bed ? write_bed_side_files(*r.bed, command.bed) : std::vector<std::string>{};
  // Unlike the deactivation picture, this chart does not depend on convergence. A failure joins
  // the bed's list, and the path is recorded only after a successful write, so the reports never
  // name a chart that could not be written.
  if (r.yields && !command.yields_svg.empty()) {
    if (auto why = write_side_file(command.yields_svg,
                                   render_yields_svg(c.title, *r.products, *r.yields))) {
      bed_failures.push_back("cannot write " + command.yields_svg + ": " + *why);
    } else {
      r.yields_svg_path = command.yields_svg;
    }
  }

  if (command.json) {
    json document = results_json(r);
    // JSON has no NaN or infinity, and the library would dump either as null, which hides what
    // went wrong; they are replaced by spelled-out values first.
    spell_non_finite(document);
    // With the replace handler, bytes that are not valid UTF-8, possible in a title or a path,
    // come out as the replacement character. The default handler would throw and lose the whole
    // report.
    std::cout << document.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  } else {
    print_text(std::cout, r);
  }
  // Flushed before anything goes to stderr, so the messages below that speak of "the results
  // above" do follow them when both streams share a terminal.
  std::cout.flush();
  // A solve that failed outranks an unwritten side file in the exit status.
  if (!r.ok()) return kExitFailed;
  if (picture_failure) {
    std::cerr << "hcrhost run: " << *picture_failure << " (the results above are complete)\n";
    return kExitSideFileNotWritten;
  }
  for (const auto& failure : bed_failures) {
    std::cerr << "hcrhost run: " << failure << " (the results above are complete)\n";
  }
  return bed_failures.empty() ? 0 : kExitSideFileNotWritten;
}

// The options' values under the case file's rules: --mdl MODEL=NAME each
// into the map of names, --spar as the case's "SPAR", the texts as its
// "MDIR" and "MDL" names; and options that contradict each other.
int read_options(RunCommand& command) {
  // Everything from here on works on the options alone, without the case or the library. Each
  // check returns at once, so the first problem found is the one reported.
  if (command.no_svg && command.svg_given) {
    return usage_error("--no-svg and --svg conflict: give one of them");
  }
  if (command.svg_given && command.svg_path.empty()) {
    return usage_error("--svg: expected the path of the picture");
  }
  for (const auto& [option, path] : {std::pair{"--profile-csv", &command.bed.profile_csv},
                                     {"--bed-svg", &command.bed.svg},
                                     {"--yields-svg", &command.yields_svg}}) {
    // An empty path is normal when the option was not given, so the set of given options decides.
    // Its entries must be spelled exactly like the names in this list, or an empty path would pass
    // unnoticed.
    if (path->empty() && command.bed_paths_given.count(option) > 0) {
      return usage_error(std::string(option) + ": expected a path");
    }
  }
  if (auto problem = bed_scheme_problem(command.bed)) return usage_error(*problem);
  if (command.bed.max_iterations &&
      (*command.bed.max_iterations < 1 || *command.bed.max_iterations > kMaxBedIterations)) {
    return usage_error("--max-iterations: expected an integer from 1 to " +
                       std::to_string(kMaxBedIterations) + ", got " +
                       std::to_string(*command.bed.max_iterations));
  }
  if (command.spar_text) {
    std::string expected;
    // On a refusal spar_from_text returns nothing and leaves in expected what it would have
    // accepted, which the message quotes together with the text as typed.
    command.spar = spar_from_text(*command.spar_text, expected);
    if (!command.spar) {
      return usage_error("--spar: " + expected + ", got " + shown(json(*command.spar_text)));
    }
  }
  if (command.mdir) {
    if (auto problem = setting_text_problem(*command.mdir))
      return usage_error("--mdir: " + *problem);
  }
  if (auto problem = read_target_options(command.held_targets)) return usage_error(*problem);
  for (const auto& item : command.mdl_items) {
    // The item is split at its first equals sign, so the name may contain others: "DEACTC=a=b"
    // gives the model DEACTC and the name "a=b". An item with no sign, or with nothing before it,
    // is refused.
    const auto eq = item.find('=');
    if (eq == std::string::npos || eq == 0) {
      return usage_error("--mdl: expected MODEL=NAME, got " + shown(json(item)));
    }
    const std::string model = item.substr(0, eq);
    if (model != "DEACTC" && model != "HCRLTEND") {
      return usage_error("--mdl: expected DEACTC=NAME or HCRLTEND=NAME, got model " +
                         shown(json(model)));
    }
    const std::string name = item.substr(eq + 1);
    if (auto problem = setting_text_problem(name)) {
      return usage_error("--mdl " + model + "=NAME: " + *problem);
    }
    // When a model is given twice, the later item replaces the earlier one.
    command.mdl[model] = name;
  }
  return 0;
}

}  // namespace

// Parsing happens after this function returns and writes through references to the command's
// fields, so the command lives in a shared_ptr that the returned callback keeps alive.
Subcommand add_run_command(CLI::App& app) {
  auto command = std::make_shared<RunCommand>();
  auto* sub = app.add_subcommand("run", "solve a reactor case");
  add_common_options(*sub, command->common);
  sub->add_option("case", command->case_path, "case file (JSON); - reads it from standard input")
      ->required();
  sub->add_flag("--json", command->json, "print all results as one JSON document");
  sub->add_flag("--crude-start", command->crude_start,
                "also solve the reactor block from a crude guess (all variables 1)");
  auto* svg = sub->add_option("--svg", command->svg_path,
                              "write a picture of the deactivation run (SVG) to this path");
  sub->add_flag("--no-svg", command->no_svg,
                "write no picture of the deactivation run (now the default without --svg; "
                "accepted for older scripts)");
  // Bound to a string instead of a number, so that a malformed value reaches spar_from_text and is
  // refused under the case file's rules, not by the parser's own conversion.
  sub->add_option("--spar", command->spar_text,
                  "the \"SPAR\" answer for model-form evaluations (an integer, not 1)");
  sub->add_option("--mdir", command->mdir, "the \"MDIR\" text");
  sub->add_option("--mdl", command->mdl_items, "the \"MDL\" name of a user model, MODEL=NAME");
  // Two names for one option; both fill the same field.
  sub->add_option("--stages,--elements", command->bed.stages,
                  "stage count of the bed, its finite elements (overrides the case's)");
  sub->add_option("--scheme", command->bed.scheme, bed_scheme_help());
  sub->add_option("--tolerance", command->bed.tolerance,
                  "raise the stage count until the outlet's error estimate meets this");
  // The default in the help text is read from NewtonOptions itself, so it follows any change made
  // there.
  sub->add_option("--max-iterations", command->bed.max_iterations,
                  "Newton's iteration limit for the bed (default " +
                      std::to_string(bed::NewtonOptions{}.max_iterations) + ")");
  sub->add_option("--profile-points", command->bed.profile_points,
                  "the profile (CSV, JSON, picture) at this many points evenly along the "
                  "catalyst, from the collocation polynomial (default: the nodes)");
  auto* csv = sub->add_option("--profile-csv", command->bed.profile_csv,
                              "write the bed's whole profile as CSV to this path");
  auto* bed_svg = sub->add_option("--bed-svg", command->bed.svg,
                                  "write a picture of the bed's profile (SVG) to this path");
  auto* yields_svg = sub->add_option(
      "--yields-svg", command->yields_svg,
      "write a chart of the yields by cut (SVG) to this path (a case with a products section)");
  sub->add_option("--set", command->settings, "set a case field, PATH=VALUE (repeatable)");
  add_target_options(*sub, command->held_targets);
  sub->footer(
      "Example:\n  hcrhost run examples/vgo_hydrocracker.json --svg build/run.svg\n"
      "  hcrhost run examples/vgo_hydrocracker.json --spec heavy_conversion=0.08 --free "
      "bed.temperature\n"
      "  hcrhost run examples/vgo_reactor.json --bed-svg build/reactor.svg --yields-svg "
      "build/yields.svg");
  // Must run after parsing, because the counts are zero until then. The option pointers belong to
  // the app, which therefore has to outlive the callback. The given flags are set first since
  // read_options depends on them, and run_command starts only when read_options returns 0.
  return {sub, [command, svg, csv, bed_svg, yields_svg] {
            command->svg_given = svg->count() > 0;
            if (csv->count() > 0) command->bed_paths_given.insert("--profile-csv");
            if (bed_svg->count() > 0) command->bed_paths_given.insert("--bed-svg");
            command->yields_svg_given = yields_svg->count() > 0;
            if (command->yields_svg_given) command->bed_paths_given.insert("--yields-svg");
            if (const int status = read_options(*command); status != 0) return status;
            return run_command(*command);
          }};
}

}  // namespace hcrhost
