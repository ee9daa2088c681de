/*
 * Renders one finished cycle study as a JSON document, a CSV table and plain text on a stream. All
 * three read the same Report and follow its result and run_length pointers without a check, so
 * both must be set before any call. A point whose bed did not converge has no outlet to show: JSON
 * cuts it down to its failure, the CSV leaves it out and the text gives it a one-line note. JSON
 * and CSV keep temperatures in K, while the text table converts them to C.
 */
#include "cycle/output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "hostlib/units.h"

namespace hcrhost::cycle {

namespace {

using nlohmann::json;

// Formats one double. The format may carry a unit after the number ("%.3f K"), but must consume
// exactly one double. NaN and infinities are spelled here because printf's spelling of them
// differs between platforms; they come back without the format's unit. A result over 63 characters
// is cut to fit the buffer.
std::string num(const char* format, double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}

// Pads on the left to make right-aligned columns: right("7", 3) gives two spaces and the 7. Text
// already at or over the width is returned whole, so a long figure shifts its row rather than
// losing digits.
std::string right(std::string s, std::size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// The run variable's label: its unit as the case says it.
std::string run_label(const Report& r) {
  return r.run_length->run_unit.empty() ? std::string("t") : "t, " + r.run_length->run_unit;
}

// A cut's column: its name (a products section's, at most 40 characters)
// and a space.
std::size_t cut_width(const std::string& name) { return std::max<std::size_t>(9, name.size() + 2); }

// Takes the products' own figure when the point has yields, otherwise relates the consumed mass to
// the liquid feed: 2000 kg/h on 100000 kg/h gives 2 wt%. The fallback reads the outlet, so callers
// must have checked that the point converged.
double hydrogen_wt_pct(const CyclePoint& p, const CycleResult& r) {
  if (p.yields) return p.yields->hydrogen_wt_pct;
  return 100.0 * p.bed.outlet->hydrogen_consumed_mass / r.operating.liquid_kg_h;
}

json point_json(const CyclePoint& p, const CycleResult& r) {
  json out = {{"t", p.t},
              {"inlet_temperature", p.temperature},
              {"converged", p.bed.converged},
              {"warnings", p.bed.warnings}};
  // The keys set so far and "failure" are all an unconverged point gets. A reader of the JSON must
  // look at "converged" before asking for "wabt", "beds" or the other results.
  if (!p.bed.converged) {
    out["failure"] = p.bed.failure;
    return out;
  }
  const bed::Outlet& o = *p.bed.outlet;
  // Created as an array explicitly: a default json value is null, so a list with no entries would
  // be written as null instead of [].
  json beds = json::array();
  for (const auto& b : p.bed.beds) {
    beds.push_back({{"inlet_temperature", b.inlet_temperature},
                    {"outlet_temperature", b.outlet_temperature},
                    {"wabt", b.wabt},
                    {"heavy_conversion", b.heavy_conversion}});
  }
  out["wabt"] = p.bed.wabt;
  out["beds"] = beds;
  out["heavy_conversion"] = o.heavy_conversion;
  out["sulfur_removal"] = o.sulfur_removal;
  out["nitrogen_removal"] = o.nitrogen_removal;
  out["hydrogen_consumed"] = {{"kmol_h", o.hydrogen_consumed},
                              {"kg_h", o.hydrogen_consumed_mass},
                              {"wt_pct", hydrogen_wt_pct(p, r)}};
  json cuts = json::array();
  if (p.yields) {
    for (const auto& c : p.yields->cuts)
      cuts.push_back({{"name", c.name}, {"kg_h", c.mass_flow}, {"wt_pct", c.wt_pct}});
  }
  out["yields"] = cuts;
  out["outlet_flows"] = o.flows;
  // The key is present just for points where an activity was looked for. If none was found the
  // factor is null, and the failure text and the number of solves still tell what happened.
  if (p.activity) {
    out["activity"] = {{"factor", p.activity->factor ? json(*p.activity->factor) : json(nullptr)},
                       {"failure", p.activity->failure},
                       {"solves", p.activity->solves}};
  }
  // back() on an empty history is undefined, so a solve without recorded steps counts as 0
  // iterations.
  out["iterations"] = p.bed.history.empty() ? 0 : p.bed.history.back().iteration;
  return out;
}

}  // namespace

std::string status_key(CycleStatus s) {
  // There is no default label, so a compiler that checks enum switches can point out a status
  // added without a key. The return after the switch covers a value outside the enumerators.
  switch (s) {
    case CycleStatus::ok:
      return "ok";
    case CycleStatus::target_refused:
      return "target_refused";
    case CycleStatus::target_not_met:
      return "target_not_met";
    case CycleStatus::deactivation_failed:
      return "deactivation_failed";
    case CycleStatus::limit_below_start:
      return "limit_below_start";
    case CycleStatus::limit_not_reached:
      return "limit_not_reached";
    case CycleStatus::reactor_failed:
      return "reactor_failed";
  }
  return "unknown";
}

// Builds the document section by section. Every top-level key is written whatever the outcome,
// with null for a part the study did not reach, so a reader can tell "no result" from a missing
// key. The order of the assignments does not show in the output, since nlohmann::json keeps object
// keys sorted. A NaN or infinite number becomes null when the document is dumped.
json cycle_json(const Report& report) {
  const CycleResult& r = *report.result;
  const RunLength& rl = *report.run_length;
  json out;
  out["format"] = kFormat;
  out["format_version"] = kFormatVersion;
  out["case"] = {{"title", report.loaded->c.title}, {"file", report.loaded->c.source}};
  out["library"] = report.library;
  out["status"] = status_key(r.status);
  out["message"] = r.message;
  out["run_unit"] = rl.run_unit;
  out["target"] = {{"quantity", bed::quantity_key(rl.target)},
                   {"unit", bed::quantity_unit(rl.target)},
                   {"value", rl.target.target},
                   {"free", rl.freed}};
  out["limit"] = r.limit ? json(*r.limit) : json(nullptr);
  json start = nullptr;
  // The operating point and the achieved target mean something only after a converged start. The
  // last held target is the run's own; cycle_sensitivities picks it by the same position, so the
  // order of held_targets matters in both places.
  if (r.start.converged) {
    start = {{"temperature", r.start_temperature},
             {"achieved", r.start.held_targets.back().achieved},
             {"iterations", r.start.history.empty() ? 0 : r.start.history.back().iteration},
             {"warnings", r.start.warnings},
             {"operating_point",
              {{"pressure_pa", r.operating.pressure_pa},
               {"catalyst_kg", r.operating.catalyst_kg},
               {"liquid_kg_h", r.operating.liquid_kg_h},
               {"gas_kg_h", r.operating.gas_kg_h},
               {"liquid_whsv", r.operating.liquid_whsv},
               {"gas_whsv", r.operating.gas_whsv}}}};
  }
  out["start_of_run"] = start;
  json deactivation = nullptr;
  // Needs both a vector of inputs and at least one solve. A solve that failed can still be
  // reported here, with "converged" false and its failure text.
  if (!r.deactivation.xm.empty() && r.deactivation_solves > 0) {
    json steps = json::array();
    for (const auto& s : r.deactivation.steps) {
      steps.push_back({{"t_start", s.t_start},
                       {"temperature_start", s.temperature_start},
                       {"slope", s.slope},
                       {"temperature_end", s.temperature_end},
                       {"t_end", s.t_end}});
    }
    deactivation = {{"converged", r.deactivation.converged},
                    {"failure", r.deactivation.failure},
                    {"max_residual", r.deactivation.max_residual},
                    {"unknowns", r.deactivation.unknowns},
                    {"xm", r.deactivation.xm},
                    {"steps", steps},
                    {"solves", r.deactivation_solves}};
  }
  out["deactivation"] = deactivation;
  json eor = nullptr;
  if (r.end_of_run) {
    // The bracket becomes a two-number array: an initializer list turns into an object just when
    // each element is a pair led by a string.
    eor = {{"limit", r.end_of_run->limit},
           {"t", r.end_of_run->t},
           {"temperature", r.end_of_run->temperature},
           {"bracket", {r.end_of_run->bracket_low, r.end_of_run->bracket_high}},
           {"evaluations", r.end_of_run->evaluations}};
  }
  out["end_of_run"] = eor;
  json points = json::array();
  for (const auto& p : r.points) points.push_back(point_json(p, r));
  out["points"] = points;
  out["sensitivities"] =
      report.sensitivities ? sensitivities_json(*report.sensitivities) : json(nullptr);
  out["csv"] = report.csv_path;
  out["svg"] = report.svg_path;
  // Says whether the study as a whole succeeded, which differs from the "converged" flags of the
  // start, the deactivation solve and the single points.
  out["converged"] = r.ok();
  return out;
}

// Writes the header from the first point, then one row per converged point in the same column
// order. A column added to the header must be added at the same place in the row code. Numbers
// carry 12 significant digits.
std::string cycle_csv(const Report& report) {
  const CycleResult& r = *report.result;
  std::string out = "t,inlet_temperature_K,wabt_K";
  // The column counts come from the first point, while each row writes its own beds and cuts. The
  // table lines up as long as the points agree with the first in both.
  const std::size_t beds = r.points.empty() ? 0 : r.points.front().bed.beds.size();
  for (std::size_t b = 0; b < beds; ++b)
    out += ",bed" + std::to_string(b + 1) + "_outlet_temperature_K";
  out += ",heavy_conversion,sulfur_removal,nitrogen_removal,hydrogen_kmol_h,hydrogen_wt_pct";
  if (!r.points.empty() && r.points.front().yields) {
    for (const auto& c : r.points.front().yields->cuts) out += "," + c.name + "_wt_pct";
  }
  const bool activity = !r.points.empty() && r.points.front().activity;
  if (activity) out += ",activity";
  out += "\n";
  for (const auto& p : r.points) {
    // Skipped points leave a gap in t, so a row's number is not the index of its point.
    if (!p.bed.converged) continue;
    const bed::Outlet& o = *p.bed.outlet;
    out += num("%.12g", p.t) + "," + num("%.12g", p.temperature) + "," + num("%.12g", p.bed.wabt);
    for (const auto& b : p.bed.beds) out += "," + num("%.12g", b.outlet_temperature);
    out += "," + num("%.12g", o.heavy_conversion) + "," + num("%.12g", o.sulfur_removal) + "," +
           num("%.12g", o.nitrogen_removal) + "," + num("%.12g", o.hydrogen_consumed) + "," +
           num("%.12g", hydrogen_wt_pct(p, r));
    if (p.yields) {
      for (const auto& c : p.yields->cuts) out += "," + num("%.12g", c.wt_pct);
    }
    // The header's decision is used for every row, so a point without a factor still writes its
    // comma and an empty field.
    if (activity)
      out += "," + (p.activity && p.activity->factor ? num("%.12g", *p.activity->factor) : "");
    out += "\n";
  }
  return out;
}

// Prints from the general to the particular and stops at the first stage with nothing to show: an
// unsolved start ends the report after the heading, and a study without points ends it after the
// limit line.
void print_cycle(std::ostream& out, const Report& report) {
  const CycleResult& r = *report.result;
  const RunLength& rl = *report.run_length;
  out << "case      " << report.loaded->c.title << "\n"
      << "file      " << report.loaded->c.source << "\n"
      << "library   " << report.library << "\n\n";
  out << "Start of run: " << bed::describe(rl.target) << "\n";
  // r.operating is read only past this check, since it describes the reactor of a solved start.
  if (!r.start.converged) {
    out << "  not solved\n";
    return;
  }
  const OperatingPoint& op = r.operating;
  out << "  start-of-run temperature " << num("%.3f K", r.start_temperature) << " ("
      << num("%.2f C", r.start_temperature - kZeroCelsius) << "), "
      << (r.start.history.empty() ? 0 : r.start.history.back().iteration) << " Newton iterations\n"
      << "  DEACTC from the reactor: XM(9) inlet pressure " << num("%.6g Pa", op.pressure_pa)
      << "; XM(10) liquid WHSV " << num("%.4f", op.liquid_whsv) << " h^-1 ("
      << num("%.6g", op.liquid_kg_h) << " kg/h), XM(11) treat-gas WHSV " << num("%.4f", op.gas_whsv)
      << " h^-1 (" << num("%.6g", op.gas_kg_h) << " kg/h), over " << num("%.6g", op.catalyst_kg)
      << " kg of catalyst\n";
  if (r.limit) {
    out << "End of run: limit " << num("%.3f K", *r.limit) << " ("
        << num("%.2f C", *r.limit - kZeroCelsius) << ")";
    // A limit that was never reached is still printed, without the "reached at" part.
    if (r.end_of_run) {
      out << " reached at t = " << num("%.6f", r.end_of_run->t)
          << (rl.run_unit.empty() ? "" : " " + rl.run_unit) << " (" << r.end_of_run->evaluations
          << " DEACTC solves; end temperature " << num("%.9f K", r.end_of_run->temperature) << ")";
    }
    out << "\n";
  }
  if (r.points.empty()) return;
  out << "\nThe run (" << run_label(report) << "; temperatures in C; yields and hydrogen in wt% of "
      << "the fresh feed)\n";
  // The header and the rows below repeat the same widths (10 for t, 9 for each temperature, and so
  // on). Change a width in both or the columns drift apart.
  std::string head = right("t", 10) + right("inlet", 9) + right("WABT", 9);
  const std::size_t beds = r.points.front().bed.beds.size();
  for (std::size_t b = 0; b < beds; ++b) head += right("out " + std::to_string(b + 1), 9);
  head += right("conv %", 9) + right("HDS %", 8);
  if (r.points.front().yields) {
    // The cut's name sets the width here and again in the rows: a 12-character name gets 14
    // columns, a 4-character one the minimum of 9.
    for (const auto& c : r.points.front().yields->cuts) head += right(c.name, cut_width(c.name));
  }
  head += right("H2 kmol/h", 11) + right("H2 wt%", 8);
  const bool activity = r.points.front().activity.has_value();
  if (activity) head += right("activity", 10);
  out << head << "\n";
  for (const auto& p : r.points) {
    // Started before the convergence check, so a failed point still shows where in the run, and at
    // what inlet temperature, it failed.
    std::string line =
        right(num("%.4g", p.t), 10) + right(num("%.2f", p.temperature - kZeroCelsius), 9);
    if (!p.bed.converged) {
      out << line << "  NOT converged: " << p.bed.failure << "\n";
      continue;
    }
    const bed::Outlet& o = *p.bed.outlet;
    line += right(num("%.2f", p.bed.wabt - kZeroCelsius), 9);
    for (const auto& b : p.bed.beds)
      line += right(num("%.2f", b.outlet_temperature - kZeroCelsius), 9);
    // Conversion and removals are stored as fractions and shown in percent: 0.7 prints as 70.00.
    line += right(num("%.2f", 100.0 * o.heavy_conversion), 9) +
            right(num("%.2f", 100.0 * o.sulfur_removal), 8);
    if (p.yields) {
      for (const auto& c : p.yields->cuts) line += right(num("%.2f", c.wt_pct), cut_width(c.name));
    }
    line +=
        right(num("%.1f", o.hydrogen_consumed), 11) + right(num("%.3f", hydrogen_wt_pct(p, r)), 8);
    if (activity) {
      line += p.activity && p.activity->factor ? right(num("%.4f", *p.activity->factor), 10)
                                               : "  not found: " + p.activity->failure;
    }
    out << line << "\n";
  }
  // What a solve had to do to converge (a marching start, a plain solve
  // before the target), or what it doubts, point by point.
  for (const std::string& w : r.start.warnings) out << "  warning (start of run): " << w << "\n";
  // Warnings come after the table so that they do not break up its rows; t ties each one back to
  // its point.
  for (const auto& p : r.points) {
    for (const std::string& w : p.bed.warnings)
      out << "  warning (t = " << num("%.6g", p.t) << "): " << w << "\n";
  }
  if (!report.csv_path.empty()) out << "  table: " << report.csv_path << "\n";
  if (!report.svg_path.empty()) out << "  picture: " << report.svg_path << "\n";
}

}  // namespace hcrhost::cycle
