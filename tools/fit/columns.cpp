/*
 * Ties a test run's columns for bed temperatures and cut yields to the quantities a bed solution
 * predicts. further_column turns a column head into a quantity, its unit and a standard-deviation
 * flag, and further_value brings the column's numbers into that unit, so that measured and
 * predicted values compare directly. further_values takes the same quantities, with their
 * gradients, from a solution vector. The predictions functions merge them with the outlet
 * quantities by position, so both sides have to walk run.measured in the same order.
 */
#include "fit/columns.h"

#include <algorithm>
#include <cmath>
#include <regex>
#include <string_view>

#include "bed/bed_temperatures.h"
#include "bed/quantities.h"
#include "bed/scheme.h"
#include "hostlib/field_path.h"

namespace hcrhost::fit {

namespace {

// The figures of the beds' table that are temperatures a column may
// measure, as the design targets name them ("inlet_temperature, ...").
std::string temperature_keys(const bed::BedInput* any) {
  // Each key is tried as a figure of bed 0, and those that temperature_named accepts are listed. A
  // null `any` gives an empty text.
  std::string out;
  for (const bed::FigureInfo& f : bed::bed_figure_table()) {
    std::string why;
    if (any != nullptr && bed::temperature_named(std::string("beds[0].") + f.key, *any, why))
      out += (out.empty() ? "" : ", ") + std::string(f.key);
  }
  return out;
}

}  // namespace

// Gives nullopt for a head of another kind, but throws for one that starts as a bed or yield
// column and does not hold up, so a misspelt head is reported with the accepted names. For
// example, beds[1].inlet_temperature_C_sd yields the key beds[1].inlet_temperature with celsius
// and sd both set.
std::optional<FurtherColumn> further_column(const std::string& head, const FitSetup& setup,
                                            const std::string& where) {
  // At most nine digits, so the bed index fits a 32-bit integer.
  static const std::regex bed_column(R"(beds\[(\d{1,9})\]\.(\w+?)_(K|C)(_sd)?)");
  static const std::regex wabt_column(R"(wabt_(K|C)(_sd)?)");
  std::smatch m;
  FurtherColumn out;
  const bool is_bed = head.rfind("beds[", 0) == 0;
  const bool is_yield = head.rfind("yields.", 0) == 0;
  // No figure's or cut's head is near this long; a longer one is not matched
  // (the patterns would recurse over it).
  constexpr std::size_t kLongest = 200;
  if ((is_bed || is_yield) && head.size() > kLongest)
    throw FitInputError(where + ": more than " + std::to_string(kLongest) +
                        " characters (expected beds[b].<figure>_K or _C, or yields.<cut>_wt_pct)");
  if (head.size() > kLongest) return std::nullopt;
  const bool is_wabt = std::regex_match(head, m, wabt_column);
  if (is_bed || is_wabt) {
    // A bed input of the reactor's shape, for the figure names and the bed
    // index: only its bed count matters to temperature_named.
    bed::BedInput shape;
    // A single bed is given as an empty list: setup.beds of 3 makes three entries, 1 makes none.
    shape.beds.resize(setup.beds > 1 ? setup.beds : 0);
    const std::string keys = temperature_keys(&shape);
    if (is_wabt) {
      out.quantity.temperature = {bed::TemperatureFigure::wabt, 0, true};
      out.quantity.key = "wabt";
      out.celsius = m[1].str() == "C";
      out.sd = m[2].matched;
    } else {
      if (!std::regex_match(head, m, bed_column))
        throw FitInputError(where +
                            ": expected beds[b].<figure>_K or _C (b from 0; <figure> one of " +
                            keys + "), with _sd after for its standard deviation");
      const std::string key = "beds[" + m[1].str() + "]." + m[2].str();
      std::string why;
      const auto t = bed::temperature_named(key, shape, why);
      if (!t) {
        // A reason in `why` is passed on as it stands; without one, the name itself is reported
        // beside the accepted keys.
        if (!why.empty()) throw FitInputError(where + ": " + why);
        throw FitInputError(where + ": " + shown_text(m[2].str()) +
                            " is no temperature of a bed (expected " + keys + ")");
      }
      out.quantity.temperature = *t;
      out.quantity.key = key;
      out.celsius = m[3].str() == "C";
      out.sd = m[4].matched;
    }
    if (!setup.energy)
      throw FitInputError(where +
                          ": the bed is isothermal (no bed.heat_capacity): its temperature is "
                          "the case's or the run's temperature_C, not a measured quantity");
    out.quantity.kind = FurtherQuantity::Kind::temperature;
    // The unit is kelvin even for a _C column, because further_value converts the readings.
    out.quantity.unit = "K";
    return out;
  }
  if (!is_yield) return std::nullopt;
  // yields.<cut>_wt_pct, or with _sd after.
  constexpr std::string_view unit = "_wt_pct", sd = "_sd";
  std::string_view rest = std::string_view(head).substr(std::string_view("yields.").size());
  // The suffixes come off from the end, _sd first: naphtha_wt_pct_sd becomes naphtha_wt_pct, then
  // naphtha. The size test below refuses a head with no cut name between the prefix and the unit.
  out.sd = rest.ends_with(std::string(unit) + std::string(sd));
  if (out.sd) rest.remove_suffix(sd.size());
  if (!rest.ends_with(unit) || rest.size() == unit.size())
    throw FitInputError(where +
                        ": expected yields.<cut>_wt_pct (a cut of the case's products section), "
                        "with _sd after for its standard deviation");
  rest.remove_suffix(unit.size());
  if (!setup.products)
    throw FitInputError(where +
                        ": the case has no products section, so no cuts whose yields a run "
                        "measures");
  const std::string name(rest);
  std::string names;
  // Cut names match exactly. The index is kept because further_values uses it to pick the cut from
  // the yields and the coefficients; the names gathered on the way serve the error text.
  for (std::size_t c = 0; c < setup.products->cuts.size(); ++c) {
    const std::string& cut = setup.products->cuts[c].name;
    if (cut == name) {
      out.quantity.kind = FurtherQuantity::Kind::cut_yield;
      out.quantity.cut = c;
      out.quantity.key = "yields." + name;
      out.quantity.unit = "wt%";
      return out;
    }
    names += (names.empty() ? "" : ", ") + cut;
  }
  throw FitInputError(where + ": the case's products section has no cut " + shown_text(name) +
                      " (its cuts: " + names + ")");
}

double further_value(const FurtherColumn& column, double value, const std::string& where) {
  // A deviation is a difference, the same number in K and in °C, so it takes no offset.
  if (column.sd) return value;  // checked above 0 as every sd
  if (column.quantity.kind == FurtherQuantity::Kind::cut_yield) {
    // Written as a negated range so that NaN is refused too.
    if (!(value >= 0.0 && value <= 100.0))
      throw FitInputError(where + ": expected a yield from 0 to 100 wt% of the fresh feed");
    return value;
  }
  // A rise is a difference of temperatures, so adding 273.15 would falsify it.
  if (column.quantity.temperature.figure == bed::TemperatureFigure::rise) return value;
  // 350 °C becomes 623.15 K; -273.15 °C becomes 0 and is refused.
  const double kelvin = column.celsius ? value + 273.15 : value;
  if (!(kelvin > 0.0)) throw FitInputError(where + ": expected a temperature above absolute zero");
  return kelvin;
}

std::vector<bed::SolutionValue> further_values(const FitSetup& setup, const TestRun& run,
                                               const bed::BedInput& bed_input,
                                               const bed::BedLayout& layout,
                                               const std::vector<double>& x) {
  // One value for each measurement with a further quantity, in the order of run.measured; the
  // others are skipped without leaving a gap.
  std::vector<bed::SolutionValue> out;
  std::optional<bed::Yields> yields;  // of the solution, once asked
  std::vector<std::vector<double>> compositions;
  for (const Measurement& m : run.measured) {
    if (!m.further) continue;
    const FurtherQuantity& f = *m.further;
    if (f.kind == FurtherQuantity::Kind::temperature) {
      const bed::TemperatureValue t = bed::temperature_figure(
          f.temperature.figure, f.temperature.bed, f.temperature.reactor, bed_input, layout, x);
      out.push_back({t.value, t.gradient});
      continue;
    }
    // The reactor's outlet is the last point's flows; each quench mixes in
    // its composition at its flow in X.
    const std::int64_t flows = layout.stages.back().flows;
    // The yields cover all cuts at once, so they are computed at the first cut measurement and
    // reused. The compositions are filled in the same pass and serve the later coefficients as
    // well.
    if (!yields) {
      bed::YieldFlows y;
      y.inlet = bed_input.feed;
      for (std::size_t q = 0; q < layout.quench.size(); ++q) {
        compositions.push_back(bed_input.quench[q].composition);
        std::vector<double> added = bed_input.quench[q].composition;
        // Positions in X count from 1, hence the -1. A composition entry of 0.9 at a quench flow
        // of 50 adds 45.
        for (double& c : added) c *= x[static_cast<std::size_t>(layout.quench[q].flow - 1)];
        y.added.push_back(std::move(added));
      }
      // With flows at 11 and 3 components, this copies x[10] to x[12].
      y.outlet.assign(x.begin() + (flows - 1), x.begin() + (flows - 1) + bed_input.components);
      yields = bed::yields_of(*setup.products, bed_input.molecular_weights, y, setup.shares);
    }
    // These coefficients are the gradient of the yield. They are given the feed and the unscaled
    // compositions but no values from x, so they do not change with the solution.
    const bed::CutYieldCoefficients c =
        bed::cut_yield_coefficients(*setup.products, bed_input.molecular_weights, bed_input.feed,
                                    compositions, f.cut, setup.shares);
    bed::SolutionValue v{yields->cuts[f.cut].wt_pct, {}};
    // Gradient positions stay 1-based as in the layout, so component j from 0 lies at flows + j.
    // Zero coefficients are left out.
    for (std::size_t j = 0; j < c.outlet.size(); ++j)
      if (c.outlet[j] != 0.0)
        v.gradient.emplace_back(flows + static_cast<std::int64_t>(j), c.outlet[j]);
    // The derivative to a quench is taken to its total flow, one position in X, not to its
    // separate components.
    for (std::size_t q = 0; q < c.added.size(); ++q)
      if (c.added[q] != 0.0) v.gradient.emplace_back(layout.quench[q].flow, c.added[q]);
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<double> predictions(const TestRun& run, std::span<const double> outlet,
                                const std::vector<double>& further) {
  std::vector<double> out;
  // k advances only on further measurements. For an outlet quantity 2, a wabt and a cut yield, the
  // result is outlet[2], further[0], further[1]. Too short a `further` makes at() throw.
  std::size_t k = 0;
  for (const Measurement& m : run.measured)
    out.push_back(m.further ? further.at(k++) : outlet[static_cast<std::size_t>(m.quantity)]);
  return out;
}

std::vector<double> predictions(const FitSetup& setup, const TestRun& run,
                                const bed::BedInput& bed_input, const bed::BedResult& result,
                                const bed::LayoutOptions& layout) {
  // The result must hold an outlet, as it is dereferenced without a test.
  const auto outlet = bed::quantity_values(*result.outlet);
  std::vector<double> further;
  const bool any = std::any_of(run.measured.begin(), run.measured.end(),
                               [](const Measurement& m) { return m.further.has_value(); });
  if (any) {
    // The layout says where each quantity lies in result.x. The kept one is used when present;
    // otherwise the bed is laid out again, and the options must then be those the solution was
    // computed with.
    const bed::BedLayout own = result.kept ? bed::BedLayout{} : bed::lay_out_bed(bed_input, layout);
    for (const bed::SolutionValue& v :
         further_values(setup, run, bed_input, result.kept ? result.kept->layout : own, result.x))
      further.push_back(v.value);
  }
  return predictions(run, outlet, further);
}

}  // namespace hcrhost::fit
