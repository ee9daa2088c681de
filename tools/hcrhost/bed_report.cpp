/*
 * Runs a case's reactor bed and reports it. solve_case_bed turns a BedInput into a BedResult; the
 * two travel together in a BedRun, from which the text, JSON and CSV functions read.
 * bed_scheme_problem has to pass the options before apply_bed_scheme_options uses them, and
 * write_bed_side_files has to run before print_bed and bed_json, since it fills in the paths they
 * show. A bed that did not converge still gets its iteration history and failure reported, but no
 * outlet, profile rows or side files. The yield functions work on cuts and match them to the
 * products by position.
 */
#include "bed_report.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "bed/accuracy.h"
#include "bed/profile.h"
#include "bed/quantities.h"
#include "bed/scheme.h"
#include "bed_svg.h"
#include "hostlib/host_services.h"
#include "hostlib/plugin_call.h"
#include "hostlib/side_file.h"
#include "hostlib/units.h"
#include "reactor/slate.h"

namespace hcrhost {

namespace {

using nlohmann::json;

// A number as printed, or what it is when it is not one: a non-finite
// value is never shown as a number.
std::string num(const char* format, double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The format must take exactly one double. snprintf keeps the text within the buffer, so
  // anything beyond 63 characters is cut; the %g and %e forms used here stay far below that.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}

// Right-aligns by putting blanks in front, where left() puts them behind. Neither one shortens: a
// string wider than its column comes back whole and pushes the rest of that line to the right, so
// no digits are lost.
std::string padded(std::string s, std::size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}
std::string left(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Component numbers count from 1 and the flows from 0, so component 1 is flows[0]. A component of
// 0 would wrap to a huge index after the cast.
double flow(const bed::ProfilePoint& p, int component) {
  return p.flows[static_cast<std::size_t>(component - 1)];
}

// Takes the number v of a variable, not a position: kFirstLiquidVariable itself is element 0, the
// next number element 1. Numbers below it are out of range.
double liquid(const bed::Liquid& l, int v) {
  return l[static_cast<std::size_t>(v - bed::kFirstLiquidVariable)];
}

// V(19..25), the first of the outlet quantities.
constexpr std::size_t kLiquids = bed::Liquid{}.size();
// Relies on the quantity table starting with the liquid variables in the same order as
// bed::Liquid. If another entry were put in front of them, the CSV header, the JSON keys and the
// labels of the text would all name the wrong values.
const bed::QuantityInfo& liquid_info(std::size_t k) { return bed::quantity_table()[k]; }

json liquid_json(const bed::Liquid& l) {
  json out = json::object();
  for (std::size_t k = 0; k < kLiquids; ++k) out[liquid_info(k).key] = l[k];
  return out;
}

const std::string& key(bed::OutletQuantity q) { return bed::quantity_info(q).key; }

// About ten points of the profile spread along the bed by catalyst
// fraction, the inlet and the outlet included.
std::vector<std::size_t> table_points(const std::vector<bed::ProfilePoint>& profile) {
  // A set, because neighbouring targets can pick the same point and because it hands the indices
  // back in ascending order, which keeps the rows in profile order. With points at 0, 0.25 and 1,
  // the targets 0 and 0.1 pick the first, 0.2 to 0.6 the second and 0.7 to 1 the third, so eleven
  // targets give three rows.
  std::set<std::size_t> chosen;
  constexpr int kRows = 10;
  for (int k = 0; k <= kRows; ++k) {
    const double target = static_cast<double>(k) / kRows;
    std::size_t best = 0;
    for (std::size_t i = 0; i < profile.size(); ++i) {
      // The strict comparison keeps the earlier of two equally near points, so where several
      // points share one catalyst fraction the first of them is shown.
      if (std::abs(profile[i].catalyst_fraction - target) <
          std::abs(profile[best].catalyst_fraction - target)) {
        best = i;
      }
    }
    chosen.insert(best);
  }
  // The search above stops at the first point of fraction 1; this adds the very last one even when
  // others share its fraction. The profile must not be empty, as size() - 1 would wrap; print_bed
  // calls this for converged beds.
  chosen.insert(profile.size() - 1);
  return {chosen.begin(), chosen.end()};
}

// Each design target: the quantity held, its target and value, the input
// freed and its solved value.
json targets_json(const bed::BedResult& r) {
  json out = json::array();
  for (const bed::TargetOutcome& s : r.held_targets) {
    out.push_back({{"quantity", s.quantity},
                   {"unit", s.unit},
                   {"target", s.target},
                   {"achieved", s.achieved},
                   {"free", s.freed},
                   {"value", s.freed_value},
                   {"value_unit", s.freed_unit}});
  }
  return out;
}

// One line per bed: the figures of bed/quantities.h, temperatures in C too.
void print_beds(std::ostream& out, const bed::BedResult& r) {
  using F = bed::BedFigure;
  // Indexed by the enumerator's value, so the table's order must follow that of bed::BedFigure.
  // bed_json leans on the same order when it casts a position back to a BedFigure.
  const auto& table = bed::bed_figure_table();
  auto info = [&](F f) { return table[static_cast<std::size_t>(f)]; };
  // For absolute temperatures. The rise is a difference, the same in K and C, and is therefore
  // printed without this shift.
  const auto celsius = [](double k) { return num("%.2f", k - 273.15); };
  out << "Beds (temperatures in C; " << info(F::wabt).label
      << ": the bed's temperature averaged over its catalyst)\n"
      << "  bed  catalyst  inlet T   outlet T  rise      WABT      heavy conv  outlet P  quench\n"
      << "       t         C         C         K         C         %           bar       kmol/h at "
         "C\n";
  for (std::size_t b = 0; b < r.beds.size(); ++b) {
    // The summary holds SI and fractions, converted while printing: a conversion of 0.75 becomes
    // 75.0000 %, and 15000000 Pa divided by 1e5 becomes 150.000 bar. The quench stands last
    // because its text varies in length, from a dash without a quench flow to a flow with its
    // temperature.
    const bed::BedSummary& s = r.beds[b];
    out << "  " << left(std::to_string(b + 1), 3) << "  " << left(num("%.2f", s.catalyst), 8)
        << "  " << left(celsius(s.inlet_temperature), 8) << "  "
        << left(celsius(s.outlet_temperature), 8) << "  "
        << left(num("%.2f", s.temperature_rise), 8) << "  " << left(celsius(s.wabt), 8) << "  "
        << left(num("%.4f", 100.0 * s.heavy_conversion), 10) << "  "
        << left(num("%.3f", s.outlet_pressure / 1e5), 8) << "  "
        << (s.quench_flow > 0.0
                ? num("%.2f", s.quench_flow) + " at " + celsius(s.quench_temperature)
                : std::string("-"))
        << "\n";
  }
  out << "  reactor WABT " << celsius(r.wabt) << " C (the beds' WABT weighted by their catalyst)\n";
}

}  // namespace

bool is_reactor(const bed::BedInput& b) {
  const bed::ReactorShape shape = bed::reactor_shape(b);
  return shape.energy || shape.beds > 1 || shape.pressure_drop;
}

std::string scheme_names() {
  std::string names;
  // The separator goes in front of each name but the first. Both the help text and the error
  // message are built from this list, so a scheme added to bed::kSchemes appears in both.
  for (const auto& i : bed::kSchemes) names += std::string(names.empty() ? "" : ", ") + i.key;
  return names;
}

std::string bed_scheme_help() {
  return "discretisation of the bed: " + scheme_names() + " (default " +
         bed::scheme_info(bed::kDefaultScheme).key + ")";
}

// Stops at the first problem found, in the order scheme, tolerance, profile points. Options that
// were not given pass, which leaves the case's own values in force.
std::optional<std::string> bed_scheme_problem(const BedOptions& options) {
  if (!options.scheme.empty() && !bed::scheme_from_key(options.scheme))
    return "--scheme: expected one of " + scheme_names() + ", got \"" + options.scheme + "\"";
  // Written as "not inside the range" rather than "below or above it", so that a NaN, which fails
  // both comparisons, is refused too and reported as "got nan".
  if (options.tolerance &&
      !(*options.tolerance >= bed::kMinTolerance && *options.tolerance <= bed::kMaxTolerance))
    return "--tolerance: " + bed::tolerance_range() + ", got " + num("%g", *options.tolerance);
  if (options.profile_points &&
      !(*options.profile_points >= 2 && *options.profile_points <= bed::kMaxProfilePoints))
    return "--profile-points: expected an integer from 2 to " +
           std::to_string(bed::kMaxProfilePoints) + ", got " +
           std::to_string(*options.profile_points);
  return std::nullopt;
}

void apply_bed_scheme_options(const BedOptions& options, bed::BedInput& bed_input) {
  // The looked-up scheme is dereferenced without a test, so bed_scheme_problem must have accepted
  // these same options first. An empty name leaves the scheme of the case.
  if (!options.scheme.empty()) bed_input.set_scheme(*bed::scheme_from_key(options.scheme));
  if (options.tolerance) bed_input.tolerance = *options.tolerance;
}

bed::BedResult solve_case_bed(const hcrkin::hostkit::Exports& exports, const Case& c,
                              const bed::BedInput& bed_input, const BedOptions& options) {
  // The unit's name becomes an index and the index a table entry, whose pascals per unit go to the
  // callbacks. The entry is used untested, so the case must carry a pressure unit the table knows.
  const std::int64_t unit = pressure_unit_index(c.pressure_unit);
  // Each call is named and watched (plugin_call.h), so that a crash or a
  // hang inside the library ends the run with one message naming the export
  // and the request.
  const bed::Callbacks cb =
      bed::callbacks_of(watched_exports(exports), pressure_unit(unit)->pascals);
  bed::SolveOptions solve;
  // Without the option the solver's own default limit stays. The cast to int loses nothing for
  // values up to kMaxBedIterations.
  if (options.max_iterations)
    solve.newton.max_iterations = static_cast<int>(*options.max_iterations);
  solve.held_targets = options.held_targets;
  return bed::solve_bed_estimated(bed_input, cb, solve);
}

std::string profile_csv(const BedRun& run) {
  // The header and the rows below are built separately and have to agree column by column: a new
  // column goes into both at the same place. The liquid columns follow kLiquids in both loops and
  // need no such care.
  std::string out = "stage,point,node,catalyst_fraction,catalyst_t";
  for (std::size_t k = 0; k < kLiquids; ++k) out += "," + liquid_info(k).key;
  out += "," + key(bed::OutletQuantity::heavy_conversion) +
         ",hydrogen_kmol_h,hydrogen_sulfide_kmol_h,ammonia_kmol_h,temperature_K,pressure_Pa,bed\n";
  namespace reactor = hcrkin::reactor;
  // The interpolated curve replaces the solved points when there is one, and is not mixed with
  // them. bed_json makes the same choice, so the CSV and the JSON list the same points.
  for (const bed::ProfilePoint& p : run.curve.empty() ? run.result.profile : run.curve) {
    out += std::to_string(p.stage) + "," + std::to_string(p.point) + "," + (p.node ? "1" : "0") +
           "," + num("%.12g", p.catalyst_fraction) + "," +
           num("%.12g", p.catalyst_fraction * run.bed_input.catalyst);
    for (std::size_t k = 0; k < kLiquids; ++k) out += "," + num("%.12g", p.liquid[k]);
    out += "," + num("%.12g", p.heavy_conversion) + "," + num("%.12g", flow(p, reactor::hydrogen)) +
           "," + num("%.12g", flow(p, reactor::hydrogen_sulfide)) + "," +
           num("%.12g", flow(p, reactor::ammonia)) + "," + num("%.12g", p.temperature) + "," +
           num("%.12g", p.pressure) + "," + std::to_string(p.bed) + "\n";
  }
  return out;
}

std::vector<std::string> write_bed_side_files(BedRun& run, const BedOptions& options) {
  std::vector<std::string> failures;
  // A failed solve is not a side-file failure: the empty list says that nothing went wrong in
  // writing, not that files exist. print_bed reports the failed solve itself.
  if (!run.result.converged) return failures;
  // The target field is set after a successful write and not before, so a path in run.profile_csv
  // or run.svg means that the file was written. A failure is collected and the next file is still
  // tried, so one bad path does not cost the user the other file.
  const auto write = [&](const std::string& path, const std::string& content, std::string& done) {
    if (path.empty()) return;
    if (auto why = write_side_file(path, content)) {
      failures.push_back("cannot write " + path + ": " + *why);
    } else {
      done = path;
    }
  };
  write(options.profile_csv, profile_csv(run), run.profile_csv);
  write(options.svg, render_bed_svg(run), run.svg);
  return failures;
}

void print_bed(std::ostream& out, const BedRun& run) {
  const bed::BedInput& bed_input = run.bed_input;
  const bed::BedResult& r = run.result;
  const bed::BedStatistics& st = r.statistics;
  // The result's stage count wins, since the solve can end on another count than the input's, as
  // the stage counts listed with a tolerance show. A result without a count falls back to the
  // input. bed_json applies the same rule.
  const std::int64_t stages = r.stages > 0 ? r.stages : bed_input.stages;
  // The printed formula gives the ends of the stages: with 10 stages and a grading of 2, stage 5
  // ends at (5/10)^2 = 0.25 of the catalyst, so a grading above 1 makes the stages near the inlet
  // thinner. With several beds it holds within each bed, over that bed's own stages. The last
  // column's title depends on the first history entry having watched residuals.
  out << "\nReactor bed: " << stages << (stages == 1 ? " stage" : " stages") << " of "
      << bed::scheme_info(bed_input.scheme).key << ", " << st.points << " points"
      << (bed_input.beds.empty()
              ? " (stage s ends at the catalyst fraction (s/" + std::to_string(stages) + ")^" +
                    num("%g", bed_input.grading) + "), "
              : " in " + std::to_string(bed_input.beds.size()) +
                    " beds (stage s of a bed's S_b ends at its catalyst fraction (s/S_b)^" +
                    num("%g", bed_input.grading) + "), ")
      << num("%g", bed_input.catalyst) << " t of catalyst "
      << (bed_input.energy ? "from an inlet at " : "at ") << num("%.2f", bed_input.temperature)
      << " K, " << bed_input.reactions.size() << " reactions\n"
      << "  " << st.unknowns << " unknowns, " << st.nonzeros << " Jacobian entries, 'S' asked "
      << st.structure_requests << " times (blocks, rates, both relations per point)\n"
      << "  Newton from the feed at every stage; LU " << st.linear_solver << ": "
      << st.diagonal_blocks << " diagonal blocks, " << st.factor_nonzeros << " entries in L and U\n"
      << "    iter   scaled max|F|  rms|F|      max|dx|      damping"
      << (r.history.empty() || r.history[0].watched.empty() ? ""
                                                            : "     specifications: q - target")
      << "\n";
  for (const auto& it : r.history) {
    // A damping of exactly 0 marks an iterate from which no step was taken, so its step and
    // damping are shown as dashes instead of as misleading zeros.
    const bool last = it.damping == 0.0;
    const std::string damping = last ? std::string("-") : num("%g", it.damping);
    // The specification residuals, one per watched target. The damping is padded just when they
    // follow it, which keeps plain lines free of trailing blanks.
    std::string residuals;
    for (double w : it.watched) residuals += "  " + num("%.3e", w);
    out << "    " << padded(std::to_string(it.iteration), 4) << "   "
        << left(num("%.3e", it.scaled_residual), 13) << "  "
        << left(num("%.3e", it.residual_rms), 10) << "  "
        << left(last ? std::string("-") : num("%.3e", it.step), 11) << "  "
        << (residuals.empty() ? damping : left(damping, 11) + residuals) << "\n";
  }
  // Printed ahead of the convergence check, so that a failed run shows its warnings as well.
  if (!r.warnings.empty()) {
    out << "  Warnings\n";
    for (const auto& w : r.warnings) out << "    " << w << "\n";
  }
  // The way out for a failed bed. What follows reads the outlet and the profile, which need a
  // converged result, so new output that uses them belongs below this block. The history may be
  // empty if the solve failed before its first iterate, hence the test before back().
  if (!r.converged) {
    out << "  FAILED: " << r.failure;
    if (!r.history.empty()) {
      out << " (last scaled residual " << num("%.3e", r.history.back().scaled_residual) << ")";
    }
    out << "\n";
    return;
  }
  out << "  converged after " << (r.history.empty() ? 0 : r.history.back().iteration)
      << " iterations\n";
  if (!r.held_targets.empty()) out << "Design specifications (solved in the same Newton)\n";
  for (const bed::TargetOutcome& s : r.held_targets) {
    out << "  " << s.quantity << " = " << num("%.10g", s.achieved) << " " << s.unit << " (target "
        << num("%.10g", s.target) << "), freeing " << s.freed << " = "
        << num("%.10g", s.freed_value) << (s.freed_unit.empty() ? "" : " " + s.freed_unit) << "\n";
  }

  // Dereferenced on the strength of the converged check above: a converged result must carry an
  // outlet.
  const bed::Outlet& o = *r.outlet;
  out << "Bed outlet stream                        inlet           outlet\n";
  for (std::size_t k = 0; k < kLiquids; ++k) {
    const bed::QuantityInfo& info = liquid_info(k);
    out << "  " << left(info.label, 32) << info.head << "  " << padded(num("%.6g", r.inlet[k]), 14)
        << "  " << padded(num("%.6g", o.liquid[k]), 14) << "  " << info.unit << "\n";
  }
  out << "  heavy-range conversion         " << num("%.4f", 100.0 * o.heavy_conversion) << " %\n"
      << "  sulfur removal                 " << num("%.4f", 100.0 * o.sulfur_removal) << " %\n"
      << "  nitrogen removal               " << num("%.4f", 100.0 * o.nitrogen_removal) << " %\n"
      << "  hydrogen consumed              " << num("%.6g", o.hydrogen_consumed) << " kmol/h, "
      << num("%.6g", o.hydrogen_consumed_mass) << " kg/h\n"
      << "  mass balance closure           " << num("%.3e", o.mass_closure)
      << " (mass in - out, relative)\n";
  if (r.accuracy) {
    const bed::Accuracy& a = *r.accuracy;
    // A non-finite estimate stands for "no estimate", as with a single stage, which has no coarser
    // grid to compare with. bed_json writes null in the same case.
    if (std::isfinite(a.estimate)) {
      out << "  outlet accurate to about " << num("%.1e", a.estimate)
          << " relative (worst: " << a.worst << "; against " << a.coarse_stages << " stages)\n";
    } else {
      out << "  outlet accuracy not estimated (one stage has no coarser grid)\n";
    }
    // A tolerance of zero means that none was asked for, so there is no list of tried stage counts
    // to show.
    if (a.tolerance > 0.0) {
      out << "  tolerance " << num("%.1e", a.tolerance) << " met; stage counts solved:";
      for (std::int64_t n : a.tried) out << " " << n;
      out << "\n";
    }
  }

  if (is_reactor(bed_input)) print_beds(out, r);

  const bool reactor_columns = is_reactor(bed_input);  // the bed and its temperature
  // Indices into the solved profile, r.profile. The table keeps to the solved points even when
  // run.curve holds an interpolated profile.
  const std::vector<std::size_t> rows = table_points(r.profile);
  out << "Profile along the bed (" << rows.size() << " of " << r.profile.size()
      << " points; all of them with --json or --profile-csv)\n"
      << "  catalyst  catalyst  heavy conv  sulfur    nitrogen  aromatic C  H2         H2S       "
         "NH3"
      << (reactor_columns ? "       bed  T" : "") << "\n"
      << "  fraction  t         %           wt%       ppmw      wt%         kmol/h     kmol/h    "
         "kmol/h"
      << (reactor_columns ? "         C" : "") << "\n";
  namespace reactor = hcrkin::reactor;
  for (std::size_t i : rows) {
    const bed::ProfilePoint& p = r.profile[i];
    // Values are converted for reading: fractions to percent, kelvin to C. The ammonia column is
    // padded just when the bed and temperature columns follow it; otherwise it ends the line.
    out << "  " << left(num("%.4f", p.catalyst_fraction), 8) << "  "
        << left(num("%.3f", p.catalyst_fraction * bed_input.catalyst), 8) << "  "
        << left(num("%.4f", 100.0 * p.heavy_conversion), 10) << "  "
        << left(num("%.5f", liquid(p.liquid, bed::kSulfurPercent)), 8) << "  "
        << left(num("%.2f", liquid(p.liquid, bed::kNitrogenPpm)), 8) << "  "
        << left(num("%.4f", liquid(p.liquid, bed::kAromaticCarbonPercent)), 10) << "  "
        << left(num("%.4f", flow(p, reactor::hydrogen)), 9) << "  "
        << left(num("%.4f", flow(p, reactor::hydrogen_sulfide)), 8) << "  "
        << (reactor_columns
                ? left(num("%.4f", flow(p, reactor::ammonia)), 8) + "  " +
                      left(std::to_string(p.bed), 3) + "  " + num("%.2f", p.temperature - 273.15)
                : num("%.4f", flow(p, reactor::ammonia)))
        << "\n";
  }
  // Empty unless write_bed_side_files has already run and succeeded, so calling it after this
  // function would leave these lines out.
  if (!run.profile_csv.empty()) out << "  profile: " << run.profile_csv << "\n";
  if (!run.svg.empty()) out << "  picture: " << run.svg << "\n";
}

// Builds the parts that exist for any result first, with outlet null and profile an empty array,
// and returns there when the bed did not converge. The keys beds and wabt are then absent, which
// is what add_bed_yields_json tests for.
json bed_json(const BedRun& run) {
  const bed::BedInput& bed_input = run.bed_input;
  const bed::BedResult& r = run.result;
  const bed::BedStatistics& st = r.statistics;
  json iterations = json::array();
  for (const auto& it : r.history) {
    iterations.push_back({{"iteration", it.iteration},
                          {"residual", it.scaled_residual},
                          {"residual_rms", it.residual_rms},
                          {"step", it.step},
                          {"step_rms", it.step_rms},
                          {"damping", it.damping},
                          {"contraction", it.contraction},
                          {"trials", it.trials}});
    // Only a specified bed's lines have them (the plain bed's keep their
    // keys, as Python's history reads them).
    if (!it.watched.empty()) iterations.back()["specification_residuals"] = it.watched;
  }
  // Stays null when the result has no accuracy. Inside it, a non-finite estimate and an unset
  // tolerance also become null, because JSON has no way to write NaN or infinity as a number.
  json accuracy = nullptr;
  if (r.accuracy) {
    const bed::Accuracy& a = *r.accuracy;
    accuracy = {{"estimate", std::isfinite(a.estimate) ? json(a.estimate) : json(nullptr)},
                {"worst", a.worst},
                {"method", "half the elements, Richardson with a margin of 2"},
                {"coarse_stages", a.coarse_stages},
                {"tolerance", a.tolerance > 0.0 ? json(a.tolerance) : json(nullptr)},
                {"stage_counts_tried", a.tried}};
  }
  // The json library reads a braced list as an object when all its elements are pairs that begin
  // with a string, and as an array otherwise. One entry with a missing or an extra value would
  // silently turn the whole report into an array.
  json out = {{"scheme", bed::scheme_info(bed_input.scheme).key},
              {"stages", r.stages > 0 ? r.stages : bed_input.stages},
              {"points", st.points},
              {"grading", bed_input.grading},
              {"accuracy", accuracy},
              {"catalyst_amount", {{"value", bed_input.catalyst}, {"unit", "t"}}},
              {"temperature", {{"value", bed_input.temperature}, {"unit", "K"}}},
              {"converged", r.converged},
              {"failure", r.failure},
              {"iterations", iterations},
              {"specifications", targets_json(r)},
              {"warnings", r.warnings},
              {"inlet", liquid_json(r.inlet)},
              {"others_untouched", r.others_untouched},
              {"statistics",
               {{"unknowns", st.unknowns},
                {"nonzeros", st.nonzeros},
                {"structure_requests", st.structure_requests},
                {"linear_solver", st.linear_solver},
                {"factor_nonzeros", st.factor_nonzeros},
                {"diagonal_blocks", st.diagonal_blocks},
                {"full_factorisations", st.full_factorisations},
                {"refactorisations", st.refactorisations},
                {"residual_evaluations", st.assembly.residual_evaluations},
                {"jacobian_evaluations", st.assembly.jacobian_evaluations}}},
              {"outlet", nullptr},
              {"profile", json::array()},
              {"profile_csv", run.profile_csv},
              {"svg", run.svg}};
  if (!r.converged) return out;
  namespace reactor = hcrkin::reactor;
  const bed::Outlet& o = *r.outlet;
  using Q = bed::OutletQuantity;
  // Pairs a value with its unit, for the hydrogen quantities. The conversions, removals and mass
  // closure are written as bare fractions, so 0.75 here is the 75 % of the text report.
  auto with_unit = [&](Q q) {
    return json{{"value", bed::quantity_value(q, o)}, {"unit", bed::quantity_info(q).unit}};
  };
  out["outlet"] = {{"liquid", liquid_json(o.liquid)},
                   {key(Q::heavy_conversion), o.heavy_conversion},
                   {key(Q::sulfur_removal), o.sulfur_removal},
                   {key(Q::nitrogen_removal), o.nitrogen_removal},
                   {key(Q::hydrogen_consumed), with_unit(Q::hydrogen_consumed)},
                   {key(Q::hydrogen_consumed_mass), with_unit(Q::hydrogen_consumed_mass)},
                   {key(Q::mass_closure), o.mass_closure},
                   {"flows", o.flows}};
  json& profile = out["profile"];
  for (const auto& p : run.curve.empty() ? r.profile : run.curve) {
    // Numbers stay as the solver holds them, with the temperature in kelvin, the pressure in
    // pascals and the conversion as a fraction, unlike the converted columns of print_bed.
    profile.push_back({{"catalyst_fraction", p.catalyst_fraction},
                       {"stage", p.stage},
                       {"point", p.point},
                       {"node", p.node},
                       {"liquid", liquid_json(p.liquid)},
                       {key(bed::OutletQuantity::heavy_conversion), p.heavy_conversion},
                       {"hydrogen", flow(p, reactor::hydrogen)},
                       {"hydrogen_sulfide", flow(p, reactor::hydrogen_sulfide)},
                       {"ammonia", flow(p, reactor::ammonia)},
                       {"temperature", p.temperature},
                       {"pressure", p.pressure},
                       {"bed", p.bed}});
  }
  json beds = json::array();
  const auto& figures = bed::bed_figure_table();
  for (const bed::BedSummary& s : r.beds) {
    json b = json::object();
    // Walks the figure table instead of naming the fields, so a figure added to the table and to
    // bed_figure reaches the JSON without a change here.
    for (std::size_t k = 0; k < figures.size(); ++k)
      b[figures[k].key] = bed::bed_figure(static_cast<bed::BedFigure>(k), s);
    beds.push_back(std::move(b));
  }
  out["beds"] = std::move(beds);
  out["wabt"] = {{"value", r.wabt}, {"unit", "K"}};
  return out;
}

std::optional<bed::Yields> bed_yields(const BedRun& run, const Products& products,
                                      const std::optional<SplitResult>& split) {
  return bed::reactor_yields(run.bed_input, run.result, products, split);
}

void print_yields(std::ostream& out, const Products& products, const bed::Yields& y) {
  out << "\nYields by cut at the reactor outlet, wt% of the fresh feed ("
      << num("%.6g", y.fresh_feed) << " kg/h)";
  if (y.split_applied) {
    // Gathers the divided components so that the heading can name them, in the singular for one
    // and the plural for several.
    std::vector<std::int64_t> divided;
    for (const auto& s : products.splits) divided.push_back(s.component);
    out << "; light-ends fractions divide component" << (divided.size() == 1 ? " " : "s ")
        << component_ranges(divided);
  }
  out << "\n  cut               components        kg/h          wt%\n";
  // Cuts are matched by position: y.cuts[k] must be the yield of products.cuts[k], so the products
  // passed in have to be those the yields were computed from. yields_json has the same need.
  for (std::size_t k = 0; k < y.cuts.size(); ++k) {
    out << "  " << left(y.cuts[k].name, 16) << "  "
        << left(component_ranges(products.cuts[k].components), 16) << "  "
        << left(num("%.6g", y.cuts[k].mass_flow), 12) << "  " << num("%.4f", y.cuts[k].wt_pct)
        << "\n";
  }
  // The basis is the fresh feed alone, while the products also contain the hydrogen taken up, so
  // the total exceeds 100: with 2.5 wt% consumed it comes to about 102.5.
  out << "  " << left("total", 48) << num("%.4f", y.total_wt_pct) << " (100 + hydrogen consumed)\n"
      << "  hydrogen consumed " << num("%.6g", y.hydrogen_kmol_h) << " kmol/h, "
      << num("%.6g", y.hydrogen_kg_h) << " kg/h, " << num("%.4f", y.hydrogen_wt_pct)
      << " wt% of the fresh feed";
  // The volume figure needs the feed's density, so its presence is taken to mean that feed_density
  // is set as well; the density is read without a test of its own.
  if (y.hydrogen_nm3_per_m3) {
    out << ", " << num("%.1f", *y.hydrogen_nm3_per_m3) << " Nm3/m3 of feed at "
        << num("%g", *y.feed_density)
        << " kg/m3 (0 C, 101.325 kPa: " << num("%.3f", bed::kNormalCubicMetresPerKmol)
        << " Nm3/kmol)";
  }
  out << "\n";
}

std::vector<bed::Yields> outlet_yields_by_bed(const BedRun& run, const Products& products,
                                              const std::optional<SplitResult>& split) {
  return bed::bed_outlet_yields(run.bed_input, run.result, products, split);
}

void print_bed_yields(std::ostream& out, const std::vector<bed::Yields>& by_bed) {
  // With a single bed the table would repeat the reactor's yields; with none, front() below would
  // have nothing to return.
  if (by_bed.size() < 2) return;
  out << "\nYields by cut at each bed's outlet, " << bed::kYieldBasis << "\n  bed";
  std::vector<std::size_t> widths;
  for (const bed::CutYield& c : by_bed.front().cuts) {
    // At least 9 characters, so that a value such as 100.0000, which takes 8, fits under a short
    // name. A longer name widens its column for the rows too.
    widths.push_back(std::max<std::size_t>(c.name.size(), 9));
    out << "  " << left(c.name, widths.back());
  }
  out << "  H2 consumed\n";
  for (std::size_t b = 0; b < by_bed.size(); ++b) {
    out << "  " << left(std::to_string(b + 1), 3);
    // The columns come from the first bed's cuts. The second bound keeps a bed with more cuts than
    // that from reading past widths.
    for (std::size_t k = 0; k < by_bed[b].cuts.size() && k < widths.size(); ++k)
      out << "  " << left(num("%.4f", by_bed[b].cuts[k].wt_pct), widths[k]);
    out << "  " << num("%.4f", by_bed[b].hydrogen_wt_pct) << "\n";
  }
}

void add_bed_yields_json(json& bed, const std::vector<bed::Yields>& by_bed) {
  // The order of the two tests matters: indexing a missing key of a non-const json would insert a
  // null, so contains comes first. The yields are matched to beds by position, and when the counts
  // differ the JSON is left untouched rather than filled with yields of the wrong bed.
  if (!bed.contains("beds") || bed["beds"].size() != by_bed.size()) return;
  for (std::size_t b = 0; b < by_bed.size(); ++b) {
    const bed::Yields& y = by_bed[b];
    json cuts = json::array();
    for (const bed::CutYield& c : y.cuts)
      cuts.push_back({{"name", c.name}, {"kg_h", c.mass_flow}, {"wt_pct", c.wt_pct}});
    bed["beds"][b]["yields"] = {{"cuts", cuts},
                                {"total_wt_pct", y.total_wt_pct},
                                {"hydrogen_consumed",
                                 {{"kmol_h", y.hydrogen_kmol_h},
                                  {"kg_h", y.hydrogen_kg_h},
                                  {"wt_pct", y.hydrogen_wt_pct}}}};
  }
}

json yields_json(const Products& products, const bed::Yields& y) {
  json cuts = json::array();
  for (std::size_t k = 0; k < y.cuts.size(); ++k) {
    cuts.push_back({{"name", y.cuts[k].name},
                    {"components", products.cuts[k].components},
                    {"kg_h", y.cuts[k].mass_flow},
                    {"wt_pct", y.cuts[k].wt_pct}});
  }
  json splits = json::array();
  for (const auto& s : products.splits) {
    json names = json::array();
    // A split stores its cuts as positions in products.cuts; the JSON gives their names, so a
    // reader need not know the order.
    for (std::size_t c : s.cuts) names.push_back(products.cuts[c].name);
    splits.push_back(
        {{"component", s.component}, {"fractions", s.first_fraction}, {"cuts", names}});
  }
  // A missing value becomes an explicit null, so that the key is present in every report and a
  // reader can tell "not available" from a misspelt name.
  const auto optional = [](const std::optional<double>& v) { return v ? json(*v) : json(nullptr); };
  return {{"basis", bed::kYieldBasis},
          {"normal_conditions",
           {{"temperature_K", bed::kNormalTemperature},
            {"pressure_kPa", bed::kNormalPressure / 1000.0},
            {"Nm3_per_kmol", bed::kNormalCubicMetresPerKmol}}},
          {"feed_density_kg_m3", optional(y.feed_density)},
          {"splits", splits},
          {"light_ends_split_applied", y.split_applied},
          {"reactor",
           {{"fresh_feed_kg_h", y.fresh_feed},
            {"cuts", cuts},
            {"total_wt_pct", y.total_wt_pct},
            {"hydrogen_consumed",
             {{"kmol_h", y.hydrogen_kmol_h},
              {"kg_h", y.hydrogen_kg_h},
              {"wt_pct", y.hydrogen_wt_pct},
              {"Nm3_per_m3", optional(y.hydrogen_nm3_per_m3)}}}}}};
}

}  // namespace hcrhost
