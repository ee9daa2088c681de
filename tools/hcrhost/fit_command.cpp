// hcrhost fit CASE.json DATA.csv: estimates the kinetic parameters the
// case's "fit" section names from the test runs in DATA.csv by weighted
// least squares (Ceres Solver), with the residuals' Jacobian exact from the
// bed's sensitivities; reports the estimates with their standard errors,
// 95 % intervals, correlations and identifiability, the residuals per run,
// a parity plot (--svg) and --json.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "fit/bed_case.h"
#include "fit/fit.h"
#include "fit/pictures.h"
#include "fit/profile.h"
#include "fit/starts.h"
#include "hostlib/host_services.h"
#include "hostlib/input_file.h"
#include "hostlib/json_output.h"
#include "hostlib/plugin.h"
#include "hostlib/side_file.h"

namespace hcrhost {

namespace {

using nlohmann::json;

// One object carries the options from the parser to fit_command. The initialisers are what an
// option that was not given leaves behind, so each must be a value fit_command can run with.
struct FitCommand {
  CommonOptions common;
  std::string case_path, data_path;
  bool json = false;
  std::string svg_path;
  // Empty unless --stages is given; read_bed_case gets it as it is, so that the case's own count
  // can be told from an override.
  std::optional<std::int64_t> stages;
  std::string scheme;  // --scheme, empty: the case's
  int max_iterations = 100;
  int threads = 1;
  // Kept as text, because names can be matched to parameters only once the fit section is read and
  // expanded over the runs.
  std::vector<std::string> profile;  // parameter names, or "all"
  std::string profile_svg;
  // 0 means a single fit from the section's own start; above 0 fit_command takes the
  // fit_from_starts path, and only there is the seed used.
  int starts = 0;
  std::uint64_t seed = 1;
};

// Set by SIGINT during the fit; the fit starts no bed solve after it. The
// handler is reset by its first signal, so that a second one ends the
// process as usual.
std::atomic<bool> interrupt_requested{false};
// A signal handler may touch an atomic only if it is lock-free: one built on a lock could deadlock
// when the signal lands while the interrupted thread holds it.
static_assert(std::atomic<bool>::is_always_lock_free);

// Stores the flag and nothing else, since little more is allowed in a signal handler. Nothing in
// this command clears the flag again, so fit_command can still read it after the watch is gone.
extern "C" void on_interrupt(int) { interrupt_requested.store(true); }

// SIGINT's handler for the life of a fit, the one before put back after.
class InterruptWatch {
 public:
  // Saves the previous action in before_ in the same call that installs the new one, so no signal
  // can fall between the two.
  InterruptWatch() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    // SA_RESETHAND puts the default action back as the handler is entered, which is what lets a
    // second Ctrl-C end a bed solve that is slow to return.
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &before_);
  }
  // Runs on the early return out of the fit's block as well. It also replaces the default action
  // that a first signal left in place.
  ~InterruptWatch() { ::sigaction(SIGINT, &before_, nullptr); }
  // A copy would put the old action back a second time, perhaps while another watch is still
  // active.
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  struct sigaction before_ {};
};

// Data files are small: a few hundred runs at most.
constexpr std::uintmax_t kMaxDataBytes = std::uintmax_t{1} << 22;

// Turns a file problem into FitInputError, so that fit_command reports an unreadable or oversized
// data file like any other bad input. The limit is 2^22 = 4194304 bytes, and the message states
// it.
std::string read_data(const std::string& path) {
  InputFile f = read_input_file(path, kMaxDataBytes);
  if (f.problem != InputFile::Problem::none)
    throw fit::FitInputError(
        shown_text(path) + ": " +
        input_problem(f, "a data file",
                      std::to_string(kMaxDataBytes) + " bytes a data file may have"));
  // f.text is a member, not a local variable, so without std::move the return would copy the whole
  // text.
  return std::move(f.text);
}

// Formats to a number of significant digits: 1234567 gives "1.23457e+06", and 1234.5 with 3 digits
// gives "1.23e+03". NaN and the infinities become "-", which marks a statistic that has no value
// in the tables.
std::string g(double v, int digits = 6) {
  if (!std::isfinite(v)) return "-";
  char b[40];
  // The callers ask for 8 digits at most, so sign, point and exponent fit easily into the 40
  // characters.
  std::snprintf(b, sizeof b, "%.*g", digits, v);
  return b;
}

// theta_a^e_a * theta_b^e_b ..., an exponent 1 left out.
std::string power_product(const fit::FitSetup& setup, const std::vector<std::size_t>& which,
                          const std::vector<double>& exponents) {
  // exponents is indexed by parameter, not by position in which, so it needs an entry for each
  // index that which names. With exponents 1 and -0.5 for a and b the result is "a * b^-0.5".
  std::string out;
  for (std::size_t k : which) {
    if (!out.empty()) out += " * ";
    out += setup.parameters[k].parameter.name;
    if (std::abs(exponents[k] - 1.0) > 5e-4) out += "^" + g(exponents[k], 3);
  }
  return out;
}

// BoundSide::none gives an empty string, so callers test for none first and print no side at all.
const char* side_name(fit::BoundSide side) {
  return side == fit::BoundSide::lower ? "lower" : side == fit::BoundSide::upper ? "upper" : "";
}

// What a weak direction means: the power product that may change freely,
// and, from its lead parameter, the pairs the data determine instead.
std::string direction_text(const fit::FitSetup& setup, const fit::WeakDirection& w) {
  // A direction along one parameter has no partner to form a determined product with, so it gets a
  // sentence of its own. involved[0] is read here and below, so a direction must involve at least
  // one parameter.
  if (w.involved.size() < 2)
    return "  " + setup.parameters[w.involved[0]].parameter.name +
           ": not determined by these data, no prediction depends on it measurably (singular "
           "value " +
           g(w.singular_value, 3) + ")";
  const std::size_t lead = w.involved[0];
  // The pairs below are built on a parameter whose exponent is 1. The last such one is taken, and
  // the first involved parameter stands in if none is within 1e-12 of 1.
  std::size_t top = lead;
  for (std::size_t k : w.involved)
    if (std::abs(w.exponents[k] - 1.0) < 1e-12) top = k;
  std::string pairs;
  for (std::size_t k : w.involved) {
    if (k == top) continue;
    // theta_top^(-e_k) * theta_k has no component along the direction.
    std::vector<double> e(w.exponents.size(), 1.0);
    // Moving along the direction by a factor s multiplies top by s and parameter k by s^e_k, so
    // top^(-e_k) * k stays put. With a^1 and b^-0.5 this prints "a^0.5 * b": a times 4 and b times
    // 0.5 leaves 4^0.5 * 0.5 = 1.
    e[top] = -w.exponents[k];
    if (!pairs.empty()) pairs += ", ";
    // The smaller index goes first, so a pair lists its parameters in the order of the setup
    // whichever of them is top.
    pairs += power_product(
        setup, k < top ? std::vector<std::size_t>{k, top} : std::vector<std::size_t>{top, k}, e);
  }
  return "  " + power_product(setup, w.involved, w.exponents) +
         " is not determined by these data (singular value " + g(w.singular_value, 3) +
         "): scaling it leaves every prediction unchanged; determined are " + pairs +
         ", not each factor";
}

// Prints the text report from top to bottom. The per-parameter vectors of r are indexed by the
// position in setup.parameters, and the rows' run numbers by the position in runs, so both must be
// the ones the fit was made with. fit_command checks the sizes of the estimates, standard errors
// and correlation before it calls this.
void print_report(std::ostream& out, const fit::FitReport& r, const fit::FitSetup& setup,
                  const std::vector<fit::TestRun>& runs) {
  // Shared by all the formatted rows; snprintf cuts a longer row to 255 characters instead of
  // writing past the end.
  char line[256];
  const std::size_t p = setup.parameters.size();
  out << "fit of " << p << " parameters to " << r.observations << " measurements in " << runs.size()
      << " test runs\n";
  if (r.interrupted)
    out << "  INTERRUPTED after " << r.iterations << " iterations, " << r.bed_solves
        << " bed solves, " << g(r.seconds, 3)
        << " s: the estimates are the best point evaluated so far, without statistics\n";
  else
    out << "  " << (r.converged ? "converged" : "NOT CONVERGED") << " in " << r.iterations
        << " iterations (" << r.message << "), " << r.bed_solves << " bed solves on " << r.threads
        << (r.threads == 1 ? " thread, " : " threads, ") << g(r.seconds, 3) << " s\n";
  out << ""
      << "  objective sum ((predicted - measured) / sd)^2: " << g(r.objective_start)
      << " at the start, " << g(r.objective_end) << " at the optimum\n"
      << "  residual variance s^2 = " << g(r.residual_variance)
      << " (the standard errors are scaled by s)\n\n";
  // The widths here and in the row format below must be changed together, or the headings no
  // longer stand over their columns.
  std::snprintf(line, sizeof line, "%-32s %13s %13s %13s %13s %13s  %s\n", "parameter", "start",
                "estimate", "std error", "95% low", "95% high", "notes");
  out << line;
  std::vector<std::string> active;
  for (std::size_t k = 0; k < p; ++k) {
    // Both remarks can apply to one parameter and are then joined, as in "at its upper bound;
    // interval cut at the upper bound".
    std::string notes;
    if (r.at_bound[k] != fit::BoundSide::none) {
      notes += std::string("at its ") + side_name(r.at_bound[k]) + " bound";
      // Collected here and printed after the table, so that the line on active bounds can give the
      // value as well as the side.
      active.push_back(setup.parameters[k].parameter.name + " at its " + side_name(r.at_bound[k]) +
                       " bound " + g(r.estimates[k]));
    }
    if (r.cut_lower[k] || r.cut_upper[k])
      notes += std::string(notes.empty() ? "" : "; ") + "interval cut at " +
               (r.cut_lower[k] && r.cut_upper[k] ? "both bounds"
                : r.cut_lower[k]                 ? "the lower bound"
                                                 : "the upper bound");
    // Numbers pass through g and %s rather than a numeric format, so that a missing value is a "-"
    // padded to the same width. The temporary strings live until the call ends, which keeps their
    // c_str() pointers valid.
    std::snprintf(line, sizeof line, "%-32s %13s %13s %13s %13s %13s  %s\n",
                  setup.parameters[k].parameter.name.c_str(), g(r.start[k]).c_str(),
                  g(r.estimates[k]).c_str(), g(r.standard_errors[k], 3).c_str(),
                  g(r.lower95[k]).c_str(), g(r.upper95[k]).c_str(), notes.c_str());
    out << line;
  }
  out << "  active bounds: ";
  if (active.empty()) out << "none";
  for (std::size_t a = 0; a < active.size(); ++a) out << (a ? "; " : "") << active[a];
  out << (active.empty() ? "\n"
                         : " (the interval there is one-sided: the linearisation assumes an "
                           "interior optimum)\n");
  // An interrupted fit has no statistics, so the identifiability, correlation and residual
  // sections are left out; the table above still shows the best point.
  if (r.interrupted) return;
  out << "\nidentifiability (singular values of the scaled sensitivity matrix d r / d ln theta:";
  for (double s : r.singular_values) out << " " << g(s, 3);
  out << ")\n";
  if (r.all_identifiable)
    out << "  every parameter is identifiable from these data\n";
  else
    out << "  NOT IDENTIFIABLE: " << r.weak_directions.size()
        << (r.weak_directions.size() == 1 ? " direction" : " directions")
        << " of the parameters the data do not determine\n";
  // Directions describe combinations of parameters, while the lines after them give the verdict
  // for each parameter alone.
  for (const fit::WeakDirection& w : r.weak_directions) out << direction_text(setup, w) << "\n";
  for (std::size_t k = 0; k < p; ++k) {
    out << "  " << setup.parameters[k].parameter.name << ": "
        << (r.identifiable[k] ? "identifiable" : "NOT IDENTIFIABLE from these data")
        << " (share along undetermined directions " << g(r.null_share[k], 3) << ")\n";
  }
  out << "\ncorrelation matrix\n";
  for (std::size_t k = 0; k < p; ++k) {
    std::snprintf(line, sizeof line, "  %2zu %-30s", k + 1,
                  setup.parameters[k].parameter.name.c_str());
    out << line;
    for (std::size_t l = 0; l < p; ++l) {
      // Eigen indexes with a signed type; the casts keep the compiler from warning about the
      // unsigned loop counters.
      const double c = r.correlation(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(l));
      // A correlation that is not finite gets a "-" of the same width 7, so the matrix keeps its
      // columns.
      if (std::isfinite(c))
        std::snprintf(line, sizeof line, " %7.3f", c);
      else
        std::snprintf(line, sizeof line, " %7s", "-");
      out << line;
    }
    out << "\n";
  }
  out << "\nresiduals at the optimum\n";
  std::snprintf(line, sizeof line, "  %-12s %-28s %14s %14s %12s %10s\n", "run", "quantity",
                "measured", "predicted", "sd", "weighted");
  out << line;
  // row.run is an index into runs, used to show the run's name from the data file.
  for (const fit::ResidualRow& row : r.residuals) {
    std::snprintf(line, sizeof line, "  %-12s %-28s %14s %14s %12s %10.3f\n",
                  runs[row.run].name.c_str(), row.key.c_str(), g(row.measured, 8).c_str(),
                  g(row.predicted, 8).c_str(), g(row.sd, 3).c_str(), row.weighted);
    out << line;
  }
}

// Sets each profile interval beside the linearised one from the fit's report, so that a reader
// sees where the linear approximation is poor.
void print_profiles(std::ostream& out, const fit::FitReport& r, const fit::FitSetup& setup,
                    const std::vector<fit::Profile>& profiles) {
  // Also guards profiles[0] below. The list is empty when no profile was asked for, when the fit
  // did not converge, or when no requested parameter is identifiable.
  if (profiles.empty()) return;
  char line[320];
  out << "\nprofile-likelihood 95% intervals (the others re-fitted along a grid; level S_min (1 + "
         "F(1, m - p) / (m - p)) = "
      << g(profiles[0].threshold) << ")\n";
  std::snprintf(line, sizeof line, "  %-32s %13s %13s %13s %13s %11s %8s\n", "parameter",
                "profile low", "profile high", "linear low", "linear high", "bed solves", "s");
  out << line;
  for (const fit::Profile& p : profiles) {
    const std::size_t k = p.parameter;
    // An open end is a limit on the search, not a crossing of the level: a lower end of 0.5 that
    // is open prints as "<=0.5". The sign is joined to the number first, so that %13s pads the two
    // as one.
    std::snprintf(line, sizeof line, "  %-32s %13s %13s %13s %13s %11ld %8s\n",
                  setup.parameters[k].parameter.name.c_str(),
                  ((p.lower_open ? "<=" : "") + g(p.lower)).c_str(),
                  ((p.upper_open ? ">=" : "") + g(p.upper)).c_str(), g(r.lower95[k]).c_str(),
                  g(r.upper95[k]).c_str(), p.bed_solves, g(p.seconds, 3).c_str());
    out << line;
  }
  out << "  (<= or >=: the objective stayed below the level to the grid's end or the bound)\n";
}

// Lists the optima in the order ManyStarts holds them. The report printed before this belongs to
// many->best, which fit_command copied into r.
void print_starts(std::ostream& out, const fit::FitSetup& setup, const fit::ManyStarts& m,
                  std::uint64_t seed) {
  out << "\nmany starts: the section's start and " << m.drawn << " drawn within the bounds (seed "
      << seed << "), " << m.bed_solves << " bed solves; " << m.failed
      << " did not converge; distinct optima, the best first (the report above):\n";
  for (const fit::Optimum& o : m.optima) {
    out << "  objective " << g(o.objective) << " from " << o.starts
        << (o.starts == 1 ? " start:" : " starts:");
    for (std::size_t k = 0; k < o.estimates.size(); ++k)
      out << " " << setup.parameters[k].parameter.name << "=" << g(o.estimates[k]);
    out << "\n";
  }
}

// The JSON counterpart of print_starts. The seed is written with the results because the drawn
// starts can be repeated only with it.
json starts_json(const fit::FitSetup& setup, const fit::ManyStarts& m, std::uint64_t seed) {
  json optima = json::array();
  for (const fit::Optimum& o : m.optima) {
    // Made an object explicitly: a default json value is null and would be printed as such if
    // nothing were added.
    json e = json::object();
    for (std::size_t k = 0; k < o.estimates.size(); ++k)
      e[setup.parameters[k].parameter.name] = o.estimates[k];
    optima.push_back({{"objective", o.objective}, {"starts", o.starts}, {"estimates", e}});
  }
  return {{"drawn", m.drawn},
          {"seed", seed},
          {"failed", m.failed},
          {"bed_solves", m.bed_solves},
          {"optima", optima}};
}

// Besides the interval it gives the curve itself, values against objectives, so that a reader can
// redraw it or apply another threshold.
json profiles_json(const fit::FitSetup& setup, const std::vector<fit::Profile>& profiles) {
  json out = json::array();
  for (const fit::Profile& p : profiles)
    out.push_back({{"name", setup.parameters[p.parameter].parameter.name},
                   {"values", p.values},
                   {"objectives", p.objectives},
                   {"threshold", p.threshold},
                   {"interval95", {p.lower, p.upper}},
                   {"open", {{"lower", p.lower_open}, {"upper", p.upper_open}}},
                   {"bed_solves", p.bed_solves}});
  return out;
}

// Unlike print_report it does not stop early for an interrupted fit, so a reader must look at
// "interrupted" before using the statistics. Numbers that are not finite are left in the document
// for fit_command to treat before it is printed.
json report_json(const fit::FitReport& r, const fit::FitSetup& setup,
                 const std::vector<fit::TestRun>& runs, const fit::BedCase& bc,
                 const std::string& data) {
  json out;
  out["format"] = "hcrhost-fit";
  // 2: the quantities named by the outlet's table; 3: identifiable, the weak
  // directions, the bounds met, interrupted, threads.
  out["format_version"] = 3;
  out["case"] = bc.c.source;
  out["data"] = data;
  out["converged"] = r.converged;
  out["interrupted"] = r.interrupted;
  out["identifiable"] = r.all_identifiable;
  out["threads"] = r.threads;
  out["termination"] = r.message;
  out["iterations"] = r.iterations;
  out["bed_solves"] = r.bed_solves;
  out["observations"] = r.observations;
  out["objective_start"] = r.objective_start;
  out["objective_end"] = r.objective_end;
  out["residual_variance"] = r.residual_variance;
  out["singular_values"] = r.singular_values;
  // An explicit array, so that a fit without weak directions gives [] and not null.
  json weak = json::array();
  for (const fit::WeakDirection& w : r.weak_directions) {
    // nlohmann's default object sorts its keys, so the names in exponents lose their order;
    // involved repeats them as an array to keep it, the lead parameter first.
    json exponents = json::object(), involved = json::array();
    for (std::size_t k : w.involved) {
      exponents[setup.parameters[k].parameter.name] = w.exponents[k];
      involved.push_back(setup.parameters[k].parameter.name);
    }
    weak.push_back(
        {{"singular_value", w.singular_value}, {"exponents", exponents}, {"involved", involved}});
  }
  out["weak_directions"] = weak;
  json active = json::array();
  json params = json::array();
  for (std::size_t k = 0; k < setup.parameters.size(); ++k) {
    // The whole row is written, diagonal included, in the order of "parameters", so entry l
    // belongs to the parameter at position l of that array.
    json corr = json::array();
    for (std::size_t l = 0; l < setup.parameters.size(); ++l)
      corr.push_back(r.correlation(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(l)));
    // The casts to bool make the flags true or false in JSON whatever element type the vectors
    // use. at_bound is null, not an empty string, for a parameter inside its bounds.
    params.push_back(
        {{"name", setup.parameters[k].parameter.name},
         {"log", setup.parameters[k].log},
         {"start", r.start[k]},
         {"estimate", r.estimates[k]},
         {"standard_error", r.standard_errors[k]},
         {"interval95", {r.lower95[k], r.upper95[k]}},
         {"identifiable", static_cast<bool>(r.identifiable[k])},
         {"undetermined_share", r.null_share[k]},
         {"at_bound",
          r.at_bound[k] == fit::BoundSide::none ? json(nullptr) : json(side_name(r.at_bound[k]))},
         {"interval_cut",
          {{"lower", static_cast<bool>(r.cut_lower[k])},
           {"upper", static_cast<bool>(r.cut_upper[k])}}},
         {"correlation", corr}});
  }
  out["parameters"] = params;
  // Repeats the at_bound entries as a list of their own, so that a reader can test for active
  // bounds without going through the parameters.
  for (std::size_t k = 0; k < setup.parameters.size(); ++k)
    if (r.at_bound[k] != fit::BoundSide::none)
      active.push_back(
          {{"name", setup.parameters[k].parameter.name}, {"side", side_name(r.at_bound[k])}});
  out["active_bounds"] = active;
  json rows = json::array();
  for (const fit::ResidualRow& row : r.residuals)
    rows.push_back({{"run", runs[row.run].name},
                    {"quantity", row.key},
                    {"measured", row.measured},
                    {"predicted", row.predicted},
                    {"sd", row.sd},
                    {"weighted_residual", row.weighted}});
  out["residuals"] = rows;
  return out;
}

// Groups the residual rows into one panel per quantity. Quantities of the outlet's table come
// first, in the table's order and with its labels and units; the rest follow.
std::string parity_svg(const fit::FitReport& r, const std::string& title) {
  std::vector<fit::ParitySeries> series;
  for (std::size_t q = 0; q < bed::kOutletQuantities; ++q) {
    fit::ParitySeries s;
    const auto& info = bed::quantity_info(static_cast<bed::OutletQuantity>(q));
    s.name = info.label;
    s.unit = info.unit;
    for (const fit::ResidualRow& row : r.residuals) {
      if (row.key != info.key) continue;
      s.measured.push_back(row.measured);
      s.predicted.push_back(row.predicted);
    }
    // A quantity that was not measured in any run gets no panel.
    if (!s.measured.empty()) series.push_back(std::move(s));
  }
  // The beds' temperatures and the cuts' yields, a panel each, in the order
  // they first appear.
  std::vector<std::string> further;
  // quantity_named finds no entry for keys outside the outlet's table, and those are the ones
  // wanted here. The search in further drops repeats: rows with keys A, B, A give the panels A, B.
  for (const fit::ResidualRow& row : r.residuals)
    if (!bed::quantity_named(row.key) &&
        std::find(further.begin(), further.end(), row.key) == further.end())
      further.push_back(row.key);
  for (const std::string& key : further) {
    fit::ParitySeries s;
    s.name = key;
    for (const fit::ResidualRow& row : r.residuals) {
      if (row.key != key) continue;
      // There is no table entry to ask for these keys, so the unit comes from the rows themselves.
      s.unit = row.unit;
      s.measured.push_back(row.measured);
      s.predicted.push_back(row.predicted);
    }
    series.push_back(std::move(s));
  }
  return fit::render_parity(title, series);
}

// Runs the command in order of cost: the paths, then the case and data, then the library, then the
// profile names, and only then the bed solves. Each stage returns its own exit code, so bad input
// is reported before time is spent on a fit. After the fit the report is printed before the exit
// code is decided, so a fit that did not converge or was interrupted still shows its numbers.
int fit_command(const FitCommand& command) {
  const char* me = "hcrhost fit";
  // A side file never replaces the case file or the data.
  if (const auto clash = side_file_clash(
          {{"the case file", command.case_path}, {"the data file", command.data_path}},
          {{"--svg", command.svg_path}})) {
    std::cerr << me << ": " << *clash << "\n";
    return kExitBadInput;
  }
  fit::BedCase bc;
  fit::FitSetup setup;
  std::vector<fit::TestRun> runs;
  try {
    bc = fit::read_bed_case(command.case_path, command.stages);
    // The dereference relies on the IsMember check in add_fit_command, which lets through only
    // keys from scheme_keys().
    if (!command.scheme.empty()) bc.bed_input.set_scheme(*bed::scheme_from_key(command.scheme));
    try {
      setup = fit::parse_fit_section(bc.fit, bc.bed_input, bc.products);
    } catch (const fit::FitInputError& e) {
      // The section's parser is not given the path, so its message is thrown again with the case
      // file in front.
      throw fit::FitInputError(shown_text(command.case_path) + ": " + e.what());
    }
    // The order matters: the setup is needed to parse the runs, the runs to expand the per-run
    // parameters, and the expanded setup to look for overrides. From here on parameter indices
    // refer to the expanded list.
    runs = fit::parse_runs(read_data(command.data_path), command.data_path, setup);
    setup = fit::expand_per_run(setup, runs);
    try {
      fit::check_no_silent_override(setup, runs, command.data_path);
    } catch (const fit::FitInputError& e) {
      throw fit::FitInputError(command.case_path + ": " + e.what());
    }
  } catch (const CaseError& e) {
    std::cerr << me << ": " << e.what() << "\n";
    return kExitBadInput;
  } catch (const fit::FitInputError& e) {
    std::cerr << me << ": " << e.what() << "\n";
    return kExitBadInput;
  }
  const std::string library =
      command.common.library.empty() ? default_library_path() : command.common.library;
  Host::instance().set_echo(command.common.log_services);
  int load_status = 0;
  const std::unique_ptr<Plugin> plugin =
      load_complete_plugin(me, library, command.common.timeout, load_status);
  // load_status holds the exit code for the reason the load failed, and it is set by the loader.
  if (!plugin) return load_status;
  // The cuts' yields divide a light-ends component by the split's fractions.
  try {
    // Has to wait for the library, since the shares are computed with it, and must come before the
    // fit, which takes setup with the shares in it.
    setup.shares = fit::light_ends_shares(*plugin, bc);
  } catch (const CaseError& e) {
    std::cerr << me << ": " << e.what() << "\n";
    return kExitBadInput;
  }
  fit::FitOptions options;
  options.max_iterations = command.max_iterations;
  options.threads = command.threads;
  // The solver gets the address of the flag, not its value, so that a signal during the fit is
  // seen.
  options.stop = &interrupt_requested;
  // The profiled parameters, checked before any bed is solved.
  std::vector<std::size_t> profiled;
  for (const std::string& name : command.profile) {
    bool found = false;
    // "all" passes over expanded parameters quietly, while asking for one by name is an error. The
    // loop does not stop at the first match because "all" has many.
    for (std::size_t k = 0; k < setup.parameters.size(); ++k)
      if ((name == "all" && !setup.parameters[k].expanded()) ||
          setup.parameters[k].parameter.name == name) {
        if (setup.parameters[k].expanded()) {
          std::cerr << me << ": --profile " << name
                    << ": the profile of a per-run or per-group parameter is not offered\n";
          return kExitBadInput;
        }
        // Keeps each index once, so "--profile all --profile x" does not pay for x's profile
        // twice.
        if (std::find(profiled.begin(), profiled.end(), k) == profiled.end()) profiled.push_back(k);
        found = true;
      }
    if (!found) {
      std::cerr << me << ": --profile " << name
                << ": not a parameter of the fit section (expected one of its names, or all)\n";
      return kExitBadInput;
    }
  }
  fit::FitReport r;
  std::vector<fit::Profile> profiles;
  std::optional<fit::ManyStarts> many;
  {
    // Covers the fit and the profiles, the long part of the command. The block ends before the
    // report is printed, so from then on Ctrl-C has its former effect again.
    const InterruptWatch watch;
    const bed::Callbacks callbacks = fit::bed_callbacks(*plugin, bc.c);
    if (command.starts > 0) {
      try {
        many = fit::fit_from_starts(bc.bed_input, callbacks, setup, runs, options, command.starts,
                                    command.seed);
      } catch (const fit::FitInputError& e) {
        std::cerr << me << ": --starts: " << command.case_path << ": " << e.what() << "\n";
        return kExitBadInput;
      }
      // many is kept as well, because the list of distinct optima is printed from it later.
      r = many->best;
    } else {
      r = fit::fit(bc.bed_input, callbacks, setup, runs, options);
    }
    // Profiles start from the optimum, so they are worth nothing without a converged one.
    if (r.converged && !r.interrupted)
      for (std::size_t k : profiled) {
        // A parameter the data do not determine has no finite interval to look for. The flag is
        // read before each profile, so after a signal the remaining ones are skipped and those
        // already made are still reported.
        if (!r.identifiable[k] || interrupt_requested.load()) continue;
        profiles.push_back(fit::profile(bc.bed_input, callbacks, setup, runs, r, k, options));
      }
  }
  // Tested before the sizes below, so that a bed that does not solve is reported with its own
  // reason and not as an objective that is not finite.
  if (!r.failure.empty()) {
    std::cerr << me << ": " << r.failure << " at the start values\n";
    return kExitFailed;
  }
  // A fit that stopped before its estimates (an objective that is not
  // finite at the start) has no report to print.
  if (r.estimates.size() != setup.parameters.size() ||
      r.standard_errors.size() != setup.parameters.size() ||
      r.correlation.rows() != static_cast<Eigen::Index>(setup.parameters.size())) {
    std::cerr << me << ": the objective is not finite at the start values (objective "
              << g(r.objective_start) << "): no estimate was made\n";
    return kExitFailed;
  }
  if (command.json) {
    json d = report_json(r, setup, runs, bc, command.data_path);
    // Depends on what was asked for, not on what was made: the key is present with an empty array
    // if every requested profile was skipped.
    if (!profiled.empty()) d["profiles"] = profiles_json(setup, profiles);
    if (many) d["starts"] = starts_json(setup, *many, command.seed);
    // Must come before dump, which would write NaN and the infinities as null.
    spell_non_finite(d);
    // A path that is not UTF-8 is written with U+FFFD for its bytes.
    std::cout << d.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  } else {
    print_report(std::cout, r, setup, runs);
    print_profiles(std::cout, r, setup, profiles);
    if (many) print_starts(std::cout, setup, *many, command.seed);
  }
  // Sends the report out before anything more goes to standard error or to the pictures' files.
  std::cout.flush();
  // The flag is tested as well as the report: a signal that arrives during the profiles leaves
  // r.interrupted false, although some profiles may be absent.
  if (r.interrupted || interrupt_requested.load()) {
    std::cerr << me << ": interrupted; the report gives the best point evaluated so far\n";
    return kExitInterrupted;
  }
  // No picture is drawn for a fit that did not converge.
  if (!r.converged) return kExitFailed;
  if (!command.svg_path.empty()) {
    const std::string title =
        "Parity: predicted against measured, " +
        shown_text(std::filesystem::path(command.data_path).filename().string()) + " (fit of " +
        shown_text(std::filesystem::path(command.case_path).filename().string()) + ")";
    // The report is already out at this point, so a picture that cannot be written changes the
    // exit code but loses no results.
    if (!write_side_file_after_results(me, command.svg_path, parity_svg(r, title)))
      return kExitSideFileNotWritten;
  }
  if (!command.profile_svg.empty()) {
    const std::string title = "Profiles of the objective, " +
                              std::filesystem::path(command.case_path).filename().string();
    if (!write_side_file_after_results(me, command.profile_svg,
                                       fit::render_profiles(title, setup, r, profiles)))
      return kExitSideFileNotWritten;
  }
  // Comes last, so a fit with undetermined parameters still gets its pictures; scripts can tell it
  // from a full success by the code.
  return r.all_identifiable ? 0 : kExitNotIdentifiable;
}

}  // namespace

// CLI11 keeps references to the fields of command and fills them when the arguments are parsed,
// after this function has returned. The returned action holds the shared pointer, which keeps the
// fields alive until then, so it must not be dropped before parsing.
Subcommand add_fit_command(CLI::App& app) {
  auto command = std::make_shared<FitCommand>();
  auto* sub = app.add_subcommand(
      "fit", "estimate kinetic parameters of a bed from test runs (weighted least squares)");
  add_common_options(*sub, command->common);
  sub->add_option("case", command->case_path, "case file (JSON) with bed and fit sections")
      ->required();
  sub->add_option("data", command->data_path, "test runs (CSV, docs/calibration.md)")->required();
  sub->add_flag("--json", command->json, "print the report as one JSON document");
  sub->add_option("--svg", command->svg_path, "write the parity plot to this SVG file");
  // Both spellings fill the same field. The upper limit is the bed's own kMaxStages, so a count it
  // cannot hold is refused while parsing.
  sub->add_option("--stages,--elements", command->stages, "override the bed's stage count")
      ->check(CLI::Range(std::int64_t{1}, bed::kMaxStages));
  // The permitted keys come from the bed's own list, so a new scheme is accepted here without a
  // change; fit_command depends on this check.
  sub->add_option("--scheme", command->scheme, "override the bed's scheme along the catalyst")
      ->check(CLI::IsMember(bed::scheme_keys()));
  sub->add_option("--max-iterations", command->max_iterations, "Ceres iterations at most")
      ->check(CLI::Range(1, 10000));
  sub->add_option("--threads", command->threads,
                  "solve the runs' beds on this many threads (the report is the same for any)")
      ->check(CLI::Range(1, 256));
  sub->add_option("--profile", command->profile,
                  "profile-likelihood interval of this parameter (repeatable; all: every one)");
  sub->add_option("--profile-svg", command->profile_svg,
                  "draw the profiles (objective against the parameter) to this SVG file");
  // 0 is within the range and is the same as leaving the option out.
  sub->add_option("--starts", command->starts,
                  "fit again from this many starts drawn within the bounds (log-uniform for log "
                  "parameters); the distinct optima are listed, the best is the result")
      ->check(CLI::Range(0, 10000));
  sub->add_option("--seed", command->seed, "seed of the drawn starts (default 1)");
  sub->footer(
      "Example:\n  hcrhost fit examples/calibration/vgo_calibration.json "
      "examples/vgo_test_runs.csv "
      "--threads 8 --svg build/parity.svg\n"
      "  hcrhost fit CASE.json RUNS.csv --profile 'reactions[2].multiplier' --profile-svg p.svg\n"
      "  hcrhost fit CASE.json RUNS.csv --starts 8 --seed 3 --threads 8\n"
      "  hcrhost fit examples/calibration/vgo_reactor_calibration.json "
      "examples/vgo_reactor_runs.csv\n"
      "    (data columns beds[b].outlet_temperature_C, wabt_K, yields.<cut>_wt_pct, ...)\n"
      "Exit: 0 converged and identifiable, 1 not converged or a run's bed does not solve at the "
      "start, 2 bad input, 3 no library, 4 the picture could not be written, 5 the library "
      "faulted, 6 the report could not be written to standard output, 7 an unexpected error, 8 "
      "converged but not every parameter is identifiable, 130 interrupted (SIGINT; "
      "the best point so far is reported)");
  return {sub, [command] { return fit_command(*command); }};
}

}  // namespace hcrhost
