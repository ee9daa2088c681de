// The data columns of a test run besides the outlet quantities: the beds'
// temperature figures and the cuts' yields, with their predictions and
// exact gradients over X at a solved bed, which the fit's sensitivities
// (bed/sensitivity.h, SolutionQuantities) turn into dq/dtheta.
//
// A column's head is the quantity's key with its unit:
//   beds[b].<figure>_K or _C   b from 0, <figure> a temperature of the beds'
//                              figure table (inlet_temperature,
//                              outlet_temperature, temperature_rise, wabt)
//   wabt_K or wabt_C           the reactor's WABT
//   yields.<cut>_wt_pct        a cut of the case's products section, wt % of
//                              the fresh feed
// and "_sd" after it for the standard deviation, in the same unit (a
// temperature difference: K and C alike). Temperatures are held in K.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fit/fit.h"

namespace hcrhost::fit {

struct FurtherColumn {
  FurtherQuantity quantity;
  bool celsius = false;  // the values in C: K = C + 273.15 (a rise the same in both)
  bool sd = false;       // the column of its standard deviation
};

// The column a head names; nothing for a head of another form. Throws
// FitInputError(where + ": " + why) for a head of these forms the case
// cannot measure: a bed outside the reactor, a figure that is no
// temperature, a temperature of an isothermal bed, a cut the products
// section does not define, a yield without a products section.
std::optional<FurtherColumn> further_column(const std::string& head, const FitSetup& setup,
                                            const std::string& where);

// A cell's value in the quantity's own unit (K, wt %); throws
// FitInputError(where + ": " + why) for a temperature at or below 0 K or a
// yield outside 0 to 100.
double further_value(const FurtherColumn& column, double value, const std::string& where);

// The run's further quantities at a solution (input, layout and X), in the
// order of its measurements, each with its gradient over X.
std::vector<bed::SolutionValue> further_values(const FitSetup& setup, const TestRun& run,
                                               const bed::BedInput& bed_input,
                                               const bed::BedLayout& layout,
                                               const std::vector<double>& x);

// Every measurement's prediction, in order: the outlet's from its values
// (bed::quantity_values, or Sensitivities::values), the others from
// `further` (in the order of further_values).
std::vector<double> predictions(const TestRun& run, std::span<const double> outlet,
                                const std::vector<double>& further);
// The same from a converged solve of `bed_input` laid out by `layout`.
std::vector<double> predictions(const FitSetup& setup, const TestRun& run,
                                const bed::BedInput& bed_input, const bed::BedResult& result,
                                const bed::LayoutOptions& layout = {});

}  // namespace hcrhost::fit
