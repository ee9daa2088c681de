/*
 * Turns the "fit" JSON section and the text of the runs' data file into checked structures, and
 * derives from them what the estimator solves. parse_fit_section comes first: parse_runs needs its
 * default standard deviations, its group columns and the case's beds and products to make sense of
 * a header. expand_per_run then needs the parsed runs, to split a parameter into one per run or
 * per group. run_spec lays a run's own conditions over the base bed, and the estimator sets the
 * fitted parameters on top of that, which is why check_no_silent_override compares the two. Bad
 * input ends in a FitInputError that names the field, or the line and column.
 */
#include "fit/fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "fit/columns.h"
#include "hostlib/field_path.h"
#include "hostlib/json_reader.h"

namespace hcrhost::fit {

namespace {

// Strips blanks at both ends, and the carriage return that std::getline leaves on a line ending in
// CR LF. A text of blanks alone gives an empty string.
std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  const auto b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Cuts a line at each comma and trims the cells. Quotes have no meaning here, so a comma inside a
// quoted text still separates two cells.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, ',')) out.push_back(trim(cell));
  // std::getline reports no empty cell after a final comma: "a,b," yields a and b. The third cell
  // is added here, or a row whose last column is left unmeasured would fail the count against the
  // header.
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

// A whole cell as a finite decimal number, or nothing (no hexadecimal, no
// "inf" or "nan", which std::stod would take).
std::optional<double> number(const std::string& cell) {
  // The length limit comes first, so a huge cell is neither scanned nor converted.
  if (cell.empty() || cell.size() > 100 ||
      cell.find_first_not_of("0123456789+-.eE") != std::string::npos) {
    return std::nullopt;
  }
  std::size_t used = 0;
  double v = 0.0;
  // std::stod throws for a text without digits, such as "-" or ".", and for a number out of range,
  // such as 1e999. Both mean "no number" here.
  try {
    v = std::stod(cell, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The character set lets through texts like "1-2" or "1e", of which std::stod reads just the
  // leading 1. Comparing the count of characters used with the cell's size refuses them.
  if (used != cell.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Takes JSON integers as well as decimals; a number written as a string, a boolean or null is
// refused with the field's place in the message.
double finite_number(const nlohmann::json& v, const std::string& place) {
  if (!v.is_number() || !std::isfinite(v.get<double>()))
    throw FitInputError(place + ": expected a number");
  return v.get<double>();
}

}  // namespace

namespace {

// A quantity a test run may measure: one with a derivative, named by its
// key or by the name data files gave it before (bed/quantities.h).
std::optional<bed::OutletQuantity> measured_quantity(const std::string& name) {
  // A quantity without a derivative is treated as unknown, because the exact Jacobian needs a row
  // of dq/dtheta for each measurement.
  const auto q = bed::quantity_named(name);
  if (q && bed::quantity_info(*q).differentiated) return q;
  return std::nullopt;
}

// The conditions' columns of a data file, by their role in parse_runs.
constexpr std::array<std::pair<const char*, int>, 5> kConditionColumns{{{"run", -1},
                                                                        {"pressure_bar", -2},
                                                                        {"temperature_C", -3},
                                                                        {"catalyst_t", -4},
                                                                        {"feed_scale", -5}}};
// One role for all group columns: the header's cell at the same index tells which group column it
// is. It must stay clear of the condition roles -1 to -5 and of the quantities' roles from 0 up.
constexpr int kGroupColumn = -6;

// Whether the data read a column of this name as a condition, a measured
// quantity or its sd.
bool is_data_column(const std::string& h, const FitSetup& setup) {
  for (const auto& [name, role] : kConditionColumns)
    if (h == name) return true;
  // further_column throws for a head of its own form that this case cannot measure. Such a name
  // counts as taken too, so it cannot serve as a group column in one case and mean a measurement
  // in another.
  try {
    if (further_column(h, setup, h)) return true;
  } catch (const FitInputError&) {
    return true;  // of a further quantity's form
  }
  // The size test leaves at least one character before "_sd" for the quantity's name.
  return measured_quantity(h) || (h.size() > 3 && h.substr(h.size() - 3) == "_sd" &&
                                  measured_quantity(h.substr(0, h.size() - 3)));
}

// The further quantity a fit.default_sd key names (its key without unit:
// "beds[1].outlet_temperature", "wabt", "yields.naphtha"), or nothing.
std::optional<FurtherColumn> further_key(const std::string& key, const FitSetup& setup,
                                         const std::string& where) {
  // A key here carries no unit, so one is appended to give further_column a head it can read. K
  // serves for every temperature, since a standard deviation is the same number in K and in C.
  // Errors for a bed or cut the case lacks pass through to the caller.
  if (key.rfind("beds[", 0) == 0 || key == "wabt") return further_column(key + "_K", setup, where);
  if (key.rfind("yields.", 0) == 0) return further_column(key + "_wt_pct", setup, where);
  return std::nullopt;
}

}  // namespace

// Reads and checks the whole section, throwing at the first fault found. The parameters keep their
// order in the array, which becomes the order of the estimator's unknowns and of the Jacobian's
// columns.
FitSetup parse_fit_section(const nlohmann::json& fit, const bed::BedInput& bed_input,
                           const std::optional<Products>& products) {
  FitSetup out;
  // These three are filled before anything else: is_data_column and further_key below are handed
  // the half-built `out` and judge beds, temperatures and cuts by it.
  out.beds = bed_input.bed_count();
  out.energy = bed_input.energy.has_value();
  out.products = products;
  if (!fit.is_object())
    throw FitInputError("fit: missing (expected an object with \"parameters\")");
  // An unknown field is an error, so a misspelt "default_sd" cannot pass unnoticed. "notes" is
  // accepted and not read.
  for (const auto& [key, value] : fit.items())
    if (key != "parameters" && key != "default_sd" && key != "notes")
      throw FitInputError("fit." + key +
                          ": unknown field (expected parameters, default_sd, notes)");
  const auto params = fit.find("parameters");
  if (params == fit.end() || !params->is_array() || params->empty())
    throw FitInputError("fit.parameters: expected a non-empty array");
  std::set<std::string> seen;
  for (std::size_t k = 0; k < params->size(); ++k) {
    const nlohmann::json& p = (*params)[k];
    const std::string place = "fit.parameters[" + std::to_string(k) + "]";
    if (!p.is_object()) throw FitInputError(place + ": expected an object");
    for (const auto& [key, value] : p.items())
      if (key != "name" && key != "start" && key != "lower" && key != "upper" && key != "log" &&
          key != "shared_over_runs" && key != "per_run" && key != "per_group")
        throw FitInputError(place + "." + key +
                            ": unknown field (expected name, start, lower, upper, log, "
                            "shared_over_runs, per_run, per_group)");
    if (!p.contains("name") || !p["name"].is_string())
      throw FitInputError(place + ".name: expected the parameter's name");
    const std::string name = p["name"].get<std::string>();
    std::string why;
    auto parameter = bed::parse_parameter(name, bed_input, why);
    if (!parameter)
      throw FitInputError(place + ".name: unknown parameter " + shown(nlohmann::json(name)) + ": " +
                          why);
    // The same parameter twice would give the Jacobian two equal columns, which no data could tell
    // apart.
    if (!seen.insert(name).second)
      throw FitInputError(place + ".name: " + shown(nlohmann::json(name)) + " twice");
    FitParameter f;
    f.parameter = *parameter;
    if (!p.contains("start")) throw FitInputError(place + ".start: missing");
    f.start = finite_number(p["start"], place + ".start");
    if (p.contains("lower")) f.lower = finite_number(p["lower"], place + ".lower");
    if (p.contains("upper")) f.upper = finite_number(p["upper"], place + ".upper");
    if (p.contains("log")) {
      if (!p["log"].is_boolean()) throw FitInputError(place + ".log: expected true or false");
      f.log = p["log"].get<bool>();
    }
    if (p.contains("shared_over_runs")) {
      if (!p["shared_over_runs"].is_boolean())
        throw FitInputError(place + ".shared_over_runs: expected true or false");
      f.shared_over_runs = p["shared_over_runs"].get<bool>();
    }
    if (p.contains("per_run")) {
      if (!p["per_run"].is_boolean())
        throw FitInputError(place + ".per_run: expected true or false");
      f.per_run = p["per_run"].get<bool>();
    }
    // An empty name is refused because an empty per_group means "not per group" to parse_runs and
    // expand_per_run.
    if (p.contains("per_group")) {
      const nlohmann::json& g = p["per_group"];
      if (!g.is_string() || g.get<std::string>().empty() || g.get<std::string>().size() > 100 ||
          !is_utf8(g.get<std::string>()))
        throw FitInputError(place +
                            ".per_group: expected the name of the data column that "
                            "names each run's group");
      f.per_group = g.get<std::string>();
      // A column has one role. Were a group column allowed to be "temperature_C", say, parse_runs
      // could not both read it as a condition and take its cells as names.
      if (is_data_column(f.per_group, out))
        throw FitInputError(place + ".per_group: " + shown(g) +
                            " is a column the data read already (expected a column of its own "
                            "naming each run's group)");
      // expand_per_run can key a parameter by the run's name or by its group, not by both. An
      // explicit "per_run": false beside per_group is accepted.
      if (f.per_run)
        throw FitInputError(place + ": per_run and per_group both given (expected one)");
    }
    // Equal bounds are refused too, as they would leave the parameter no room to move.
    if (f.lower && f.upper && !(*f.lower < *f.upper))
      throw FitInputError(place + ": expected lower below upper");
    // The bounds are inclusive: a start equal to one of them is accepted.
    if ((f.lower && f.start < *f.lower) || (f.upper && f.start > *f.upper))
      throw FitInputError(place + ".start: " + std::to_string(f.start) +
                          " lies outside its bounds");
    // The estimator works with ln theta, which needs theta > 0 at the start and at the lower
    // bound. The upper bound needs no test of its own, since it was just found to be no smaller
    // than the start.
    if (f.log && (!(f.start > 0.0) || (f.lower && !(*f.lower > 0.0))))
      throw FitInputError(place +
                          ": a log-scaled parameter needs a positive start and lower bound");
    out.parameters.push_back(f);
  }
  if (const auto sd = fit.find("default_sd"); sd != fit.end()) {
    if (!sd->is_object()) throw FitInputError("fit.default_sd: expected an object");
    for (const auto& [key, value] : sd->items()) {
      const std::string at = "fit.default_sd." + key;
      const auto q = measured_quantity(key);
      // The outlet quantities are tried first; further_key is asked only when the key is none of
      // them, and may itself throw with a more exact reason.
      const auto further = q ? std::nullopt : further_key(key, out, at);
      if (!q && !further)
        throw FitInputError(at +
                            ": expected an outlet quantity, beds[b].<temperature figure>, wabt "
                            "or yields.<cut>");
      const double v = finite_number(value, at);
      // Residuals are divided by the standard deviation, so zero is refused along with negative
      // values.
      if (!(v > 0.0)) throw FitInputError(at + ": expected a value above 0");
      if (q)
        out.default_sd[static_cast<std::size_t>(*q)] = v;
      else
        out.further_default_sd[further->quantity.key] = v;
    }
  }
  return out;
}

// The first line that is neither blank nor a comment is the header; it gives each column a role,
// and each later line is read by those roles into one TestRun. Values and their standard
// deviations are gathered over the whole row and paired at its end, so their columns may stand in
// any order.
std::vector<TestRun> parse_runs(const std::string& text, const std::string& name,
                                const FitSetup& setup) {
  // A fit solves every run's bed at every evaluation: a data file holds at
  // most this many runs (docs/calibration.md), so that a fit ends in minutes.
  constexpr std::size_t kMaxRuns = 1000;
  constexpr std::size_t kMaxRunName = 200;
  // The square of 1e100 is 1e200, which leaves ample room below a double's largest value, about
  // 1.8e308, for the sum over all runs.
  constexpr double kMaxWeight = 1e100;
  // Spreadsheets save "CSV UTF-8" with a byte order mark before the header.
  const std::string_view bom = "\xEF\xBB\xBF";
  // Left in place, the mark would stick to the first column's name, and a first column "run" would
  // not be recognised.
  std::istringstream in(text.rfind(bom, 0) == 0 ? text.substr(bom.size()) : text);
  std::string line;
  int number_of_line = 0;
  std::vector<std::string> header;
  // What each column is: -1 run, -2..-5 conditions, q for a value, 100 + q its sd.
  std::vector<int> role;
  // Each measured quantity's column as the file spells it (a key or a former
  // name), for the messages.
  std::array<std::string, bed::kOutletQuantities> spelled, spelled_sd;
  // The further quantities' columns (fit/columns.h): role 1000 + i for
  // further[i]'s value, 2000 + i for its sd.
  std::vector<FurtherColumn> further;
  std::vector<std::string> further_spelled, further_spelled_sd;
  std::vector<TestRun> runs;
  std::set<std::string> names;
  std::set<std::string> group_columns;
  for (const FitParameter& f : setup.parameters)
    if (!f.per_group.empty()) group_columns.insert(f.per_group);
  // The file's own texts are shown escaped and shortened in the messages.
  auto where = [&](int l, const std::string& column) {
    return shown_text(name) + ": line " + std::to_string(l) + ", column " + shown_text(column);
  };
  while (std::getline(in, line)) {
    // Blank and comment lines are counted too, so the number in a message is the line an editor
    // shows.
    ++number_of_line;
    const std::string t = trim(line);
    // The line is trimmed already, so an indented '#' also starts a comment. A run whose first
    // cell begins with '#' is skipped in the same way.
    if (t.empty() || t[0] == '#') continue;
    std::vector<std::string> cells = split(t);
    // A line that gets this far has at least one cell, so the header is empty only until the first
    // such line is read.
    if (header.empty()) {
      header = cells;
      std::set<std::string> columns;
      for (const std::string& h : header) {
        if (!columns.insert(h).second) throw FitInputError(where(number_of_line, h) + ": twice");
        const auto condition = std::find_if(kConditionColumns.begin(), kConditionColumns.end(),
                                            [&](const auto& c) { return h == c.first; });
        // The order of these tests matters little for group columns: parse_fit_section has refused
        // a per_group name that the data would read as anything else.
        if (condition != kConditionColumns.end())
          role.push_back(condition->second);
        else if (group_columns.count(h) != 0)
          role.push_back(kGroupColumn);
        else if (auto q = measured_quantity(h)) {
          std::string& as = spelled[static_cast<std::size_t>(*q)];
          // The set of column names misses a quantity given once by its key and once by its former
          // name; `spelled`, indexed by the quantity, catches that pair.
          if (!as.empty())
            throw FitInputError(where(number_of_line, h) + ": the quantity of column " + as +
                                " twice");
          role.push_back(static_cast<int>(*q));
          as = h;
        } else if (h.size() > 3 && h.substr(h.size() - 3) == "_sd" &&
                   measured_quantity(h.substr(0, h.size() - 3))) {
          const auto sd_of =
              static_cast<std::size_t>(*measured_quantity(h.substr(0, h.size() - 3)));
          if (!spelled_sd[sd_of].empty())
            throw FitInputError(where(number_of_line, h) + ": the quantity of column " +
                                spelled_sd[sd_of] + " twice");
          // Quantity 7, for example, has role 7 for its value and 107 for its standard deviation.
          // The ranges stay apart only while there are at most 100 outlet quantities and at most
          // 1000 further ones.
          role.push_back(100 + static_cast<int>(sd_of));
          spelled_sd[sd_of] = h;
        } else if (const auto c = further_column(h, setup, where(number_of_line, h))) {
          // A further quantity's value and standard deviation share one entry, found by key, and
          // whichever column comes first creates it. The third entry has roles 1002 and 2002.
          std::size_t i = 0;
          while (i < further.size() && further[i].quantity.key != c->quantity.key) ++i;
          if (i == further.size()) {
            further.push_back(*c);
            further_spelled.emplace_back();
            further_spelled_sd.emplace_back();
          }
          std::string& as = c->sd ? further_spelled_sd[i] : further_spelled[i];
          // Also catches one temperature given both in K and in C: the heads differ, but the
          // quantity's key is the same.
          if (!as.empty())
            throw FitInputError(where(number_of_line, h) + ": the quantity of column " + as +
                                " twice");
          as = h;
          // When the sd column came first, its entry is replaced here, because further_value
          // converts by this entry's `celsius` flag.
          if (!c->sd) further[i] = *c;  // the values' unit
          role.push_back((c->sd ? 2000 : 1000) + static_cast<int>(i));
        } else
          throw FitInputError(where(number_of_line, h) +
                              ": unknown column (expected run, pressure_bar, temperature_C, "
                              "catalyst_t, feed_scale, an outlet quantity, beds[b].<temperature "
                              "figure>_K or _C, wabt_K or _C, yields.<cut>_wt_pct, "
                              "<quantity>_sd or a per_group column of the fit section)");
      }
      if (columns.count("run") == 0)
        throw FitInputError(shown_text(name) + ": line " + std::to_string(number_of_line) +
                            ": expected a column \"run\"");
      // Checked once at the header, so that expand_per_run later finds a group for each run.
      for (const std::string& column : group_columns)
        if (columns.count(column) == 0)
          throw FitInputError(shown_text(name) + ": line " + std::to_string(number_of_line) +
                              ": expected a column " + shown(nlohmann::json(column)) +
                              " (a parameter of the fit section is per_group by it)");
      continue;
    }
    // A short or long row is refused, not padded, since its cells may have shifted. A decimal
    // comma shows up here: "3,5" makes two cells of one number.
    if (cells.size() != header.size())
      throw FitInputError(shown_text(name) + ": line " + std::to_string(number_of_line) + ": " +
                          std::to_string(cells.size()) + " cells, expected " +
                          std::to_string(header.size()));
    TestRun run;
    run.line = number_of_line;
    std::array<std::optional<double>, bed::kOutletQuantities> value{}, sd{};
    std::vector<std::optional<double>> further_value_of(further.size()),
        further_sd_of(further.size());
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::string& cell = cells[c];
      // A run's or a group's name: plain text.
      auto check_name = [&](const std::string& column, const char* what) {
        if (cell.empty())
          throw FitInputError(where(number_of_line, column) + ": missing " + what + " name");
        if (cell.size() > kMaxRunName || !is_utf8(cell) ||
            std::any_of(cell.begin(), cell.end(), [](char ch) {
              // Where char is signed, the bytes of a non-ASCII UTF-8 character are negative and
              // would compare below 0x20; the cast keeps such names valid.
              return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f;
            }))
          throw FitInputError(where(number_of_line, column) + ": " + shown_text(cell) +
                              ": expected a " + what + " name of at most " +
                              std::to_string(kMaxRunName) +
                              " characters of UTF-8 text without control characters");
      };
      // Names are handled before the test for an empty cell: an empty measurement is allowed, an
      // empty run or group name is not.
      if (role[c] == kGroupColumn) {
        check_name(header[c], "group");
        run.groups[header[c]] = cell;
        continue;
      }
      if (role[c] == -1) {
        check_name("run", "run");
        // The name must be unique because expand_per_run keys a per_run parameter by it: two runs
        // of one name would share a value.
        if (!names.insert(cell).second)
          throw FitInputError(where(number_of_line, "run") + ": run \"" + cell + "\" twice");
        run.name = cell;
        continue;
      }
      // An empty condition leaves its optional unset, and run_spec then keeps the base bed's
      // value.
      if (cell.empty()) continue;  // not measured, or the case's condition
      const auto v = number(cell);
      if (!v)
        throw FitInputError(where(number_of_line, header[c]) + ": expected a number, got " +
                            shown(nlohmann::json(cell)));
      // Pressure, catalyst, feed scale and both kinds of standard deviation must be above 0. The
      // temperature in C is left out, as -5 is valid there, and so are the measured values.
      const bool positive_required = role[c] == -2 || role[c] == -4 || role[c] == -5 ||
                                     (role[c] >= 100 && role[c] < 1000) || role[c] >= 2000;
      if (positive_required && !(*v > 0.0))
        throw FitInputError(where(number_of_line, header[c]) + ": expected a value above 0");
      switch (role[c]) {
        case -2:
          run.pressure_bar = v;
          break;
        case -3:
          if (!(*v > -273.15))
            throw FitInputError(where(number_of_line, header[c]) +
                                ": expected a temperature above absolute zero");
          run.temperature_c = v;
          break;
        case -4:
          run.catalyst_t = v;
          break;
        case -5:
          run.feed_scale = v;
          break;
        default:
          if (role[c] >= 2000)
            further_sd_of[static_cast<std::size_t>(role[c] - 2000)] = v;
          else if (role[c] >= 1000)
            further_value_of[static_cast<std::size_t>(role[c] - 1000)] =
                further_value(further[static_cast<std::size_t>(role[c] - 1000)], *v,
                              where(number_of_line, header[c]));
          else if (role[c] >= 100)
            sd[static_cast<std::size_t>(role[c] - 100)] = v;
          else
            value[static_cast<std::size_t>(role[c])] = v;
      }
    }
    // The measurements are stored outlet quantities first, in their enumeration's order, then the
    // further ones in the order of their entries, whatever the columns' order. Residuals,
    // predictions and Jacobian rows all follow this order. A standard deviation without a value is
    // ignored.
    for (std::size_t q = 0; q < bed::kOutletQuantities; ++q) {
      if (!value[q]) continue;
      // The row's own standard deviation wins over the section's default.
      const std::optional<double> s = sd[q] ? sd[q] : setup.default_sd[q];
      if (!s)
        throw FitInputError(where(number_of_line, spelled[q] + "_sd") +
                            ": missing (no standard deviation in the row nor in fit.default_sd)");
      // A residual's square stays finite for any prediction of a physical
      // size only when the sd is not vanishingly small against the value.
      if (std::max(std::fabs(*value[q]), 1.0) / *s > kMaxWeight)
        throw FitInputError(
            where(number_of_line, spelled[q]) +
            ": the value and its sd make a weighted residual above 1e100 (max(|value|, 1) / sd)");
      run.measured.push_back({static_cast<bed::OutletQuantity>(q), *value[q], *s, {}});
    }
    for (std::size_t i = 0; i < further.size(); ++i) {
      if (!further_value_of[i]) continue;
      const FurtherQuantity& f = further[i].quantity;
      const auto fallback = setup.further_default_sd.find(f.key);
      const std::optional<double> s = further_sd_of[i] ? further_sd_of[i]
                                      : fallback != setup.further_default_sd.end()
                                          ? std::optional<double>(fallback->second)
                                          : std::nullopt;
      if (!s)
        throw FitInputError(where(number_of_line, further_spelled[i] + "_sd") +
                            ": missing (no standard deviation in the row nor in fit.default_sd)");
      // The floor of 1 covers values near zero, whose predictions may be far larger: a value of
      // 0.02 with an sd of 0.01 is judged as 1 / 0.01 = 100, not as 2.
      if (std::max(std::fabs(*further_value_of[i]), 1.0) / *s > kMaxWeight)
        throw FitInputError(
            where(number_of_line, further_spelled[i]) +
            ": the value and its sd make a weighted residual above 1e100 (max(|value|, 1) / sd)");
      // With `further` set, the outlet quantity only fills its field. Code that reads a
      // measurement must test `further` first, as the estimator does when it picks a Jacobian row.
      run.measured.push_back({bed::OutletQuantity::liquid_mass_flow, *further_value_of[i], *s, f});
    }
    // Such a run would cost a bed solve at each evaluation and add no residual.
    if (run.measured.empty())
      throw FitInputError(shown_text(name) + ": line " + std::to_string(number_of_line) + " (run " +
                          shown_text(run.name) + "): no measurement");
    // Tested before the run is added, so exactly kMaxRuns runs are accepted and the next one
    // throws.
    if (runs.size() == kMaxRuns)
      throw FitInputError(shown_text(name) + ": line " + std::to_string(number_of_line) +
                          ": more than " + std::to_string(kMaxRuns) +
                          " test runs (each costs a bed solve per evaluation)");
    runs.push_back(std::move(run));
  }
  if (runs.empty()) throw FitInputError(shown_text(name) + ": no test runs");
  return runs;
}

// Works on a copy, so the base stays as it is for the other runs. A condition the run leaves unset
// keeps the base's value. 150 bar becomes 1.5e7 Pa, and 380 C becomes 653.15 K.
bed::BedInput run_spec(const bed::BedInput& base, const TestRun& run) {
  bed::BedInput s = base;
  if (run.pressure_bar) s.pressure_pa = *run.pressure_bar * 1e5;
  if (run.temperature_c) s.temperature = *run.temperature_c + 273.15;
  if (run.catalyst_t) s.catalyst = *run.catalyst_t;
  // Every entry of the feed is scaled by the same factor, so the feed's composition does not
  // change.
  if (run.feed_scale)
    for (double& f : s.feed) f *= *run.feed_scale;
  return s;
}

// Replaces each per_run or per_group parameter by one copy per distinct key, in the place of the
// original, and passes the others through. With runs A, B, C in groups g1, g2, g1 a per_group
// parameter becomes two, used by runs 1,0,1 and 0,1,0. One that is expanded already is not split
// again.
FitSetup expand_per_run(const FitSetup& setup, const std::vector<TestRun>& runs) {
  FitSetup out = setup;
  out.parameters.clear();
  for (const FitParameter& f : setup.parameters) {
    if ((!f.per_run && f.per_group.empty()) || f.expanded()) {
      out.parameters.push_back(f);
      continue;
    }
    // Each run's key: its own name, or its group's.
    std::vector<std::string> keys;
    for (const TestRun& run : runs) {
      if (f.per_run) {
        keys.push_back(run.name);
        continue;
      }
      const auto group = run.groups.find(f.per_group);
      if (group == run.groups.end())  // runs read for another fit section
        throw FitInputError(f.parameter.name + ": run " + shown_text(run.name) +
                            " has no group in column " + shown(nlohmann::json(f.per_group)));
      keys.push_back(group->second);
    }
    std::vector<std::string> seen;
    for (const std::string& key : keys) {
      // Keys are taken in the order of their first appearance, which makes the order of the new
      // parameters follow the data file.
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(key);
      FitParameter each = f;
      each.used_by.assign(runs.size(), 0);
      // The flags go by a run's position, so the runs must keep their order from here on. Start,
      // bounds and scale are copied from the original.
      for (std::size_t r = 0; r < runs.size(); ++r) each.used_by[r] = keys[r] == key ? 1 : 0;
      each.parameter.name = f.parameter.name + "[" + key + "]";
      out.parameters.push_back(each);
    }
  }
  return out;
}

// The data column that sets the same condition as a fitted parameter, or null when the parameter
// has no such column to clash with.
const char* column_setting(const bed::BedParameter& p) {
  switch (p.kind) {
    case bed::BedParameter::Kind::temperature:
      return "temperature_C";
    case bed::BedParameter::Kind::catalyst_amount:
      return "catalyst_t";
    default:
      return nullptr;
  }
}

// The estimator sets the parameters after run_spec, so a fitted temperature or catalyst amount
// would replace the one in the run's row. This refuses that case unless the parameter has
// shared_over_runs, and throws at the first clash.
void check_no_silent_override(const FitSetup& setup, const std::vector<TestRun>& runs,
                              const std::string& data_name) {
  for (std::size_t k = 0; k < setup.parameters.size(); ++k) {
    const FitParameter& f = setup.parameters[k];
    const char* column = column_setting(f.parameter);
    if (column == nullptr || f.shared_over_runs) continue;
    for (const TestRun& run : runs) {
      // The run's index is taken from its address, which works only because `run` refers to the
      // element itself and not to a copy. Runs that the parameter does not reach keep their column
      // without a clash.
      if (!applies(f, static_cast<std::size_t>(&run - runs.data()))) continue;
      // Tests the field behind the column named above; a new kind in column_setting needs its own
      // case here, or it would be checked against the catalyst amount.
      const bool sets = f.parameter.kind == bed::BedParameter::Kind::temperature
                            ? run.temperature_c.has_value()
                            : run.catalyst_t.has_value();
      if (!sets) continue;
      throw FitInputError("fit.parameters[" + std::to_string(k) + "].name: " + f.parameter.name +
                          " is fitted, but column " + column + " of " + data_name +
                          " sets it in run " + run.name + " (line " + std::to_string(run.line) +
                          "): the fitted value would replace every run's own; leave the column "
                          "empty, or give the parameter \"shared_over_runs\": true to fit one "
                          "value for all runs on purpose");
    }
  }
}

}  // namespace hcrhost::fit
