// The bed's outlet quantities: one table that every report of a solved bed
// reads (the sensitivities, the fit's data columns, a study's columns, hcrhost
// run's text, JSON and CSV, the Python package), so that each quantity has
// one name everywhere.
//
// V(19) to V(25) are the liquid properties of the last stage's reactor block,
// named by the library's table of block variables (reactor/block_rows.h);
// the bed's own follow: the heavy conversion 1 - V(20) / V(20)_in, the
// sulfur and nitrogen removals 1 - V(k) V(19) / (V(k) V(19))_in, the
// hydrogen consumed C(4)_in - C(4) (kmol/h and kg/h) and the mass balance
// closure. The inlet is the feed's V(19..25) from the block's 'I'. solve_bed
// computes them here (outlet_of, heavy_conversion).
//
// dy/du, the derivative of a quantity with respect to the bed's unknowns, is
// non-zero on the last stage only: 1 on V(k) itself for V(19..25);
// -1/V(20)_in on V(20) for the conversion; -V(19)/ref on V(k) and -V(k)/ref
// on V(19) for a removal, ref = (V(k) V(19))_in; -1 on C(4) for the hydrogen.
// The inlet does not move with the parameters a study varies
// (bed/sensitivity.h). The hydrogen's mass and the closure have none here:
// neither is measured nor differentiated.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "bed/solve.h"

namespace hcrhost::bed {

// The outlet quantities, in the order of every table and column list.
enum class OutletQuantity {
  liquid_mass_flow,        // V(19), kg/h
  heavy_mass_flow,         // V(20), kg/h
  heavy_wt_pct,            // V(21), wt%
  sulfur_wt_pct,           // V(22), wt%
  nitrogen_ppmw,           // V(23), ppm by weight
  aromatic_c_wt_pct,       // V(24), wt% aromatic carbon
  liquid_per_pressure,     // V(25), kmol/h per kg/cm2
  heavy_conversion,        // fraction
  sulfur_removal,          // fraction
  nitrogen_removal,        // fraction
  hydrogen_consumed,       // kmol/h
  hydrogen_consumed_mass,  // kg/h
  mass_closure,            // fraction
};
inline constexpr std::size_t kOutletQuantities = 13;
// The first eleven have a derivative: the sensitivities' rows and the
// quantities a fit's data may measure.
inline constexpr std::size_t kDifferentiatedQuantities = 11;

struct QuantityInfo {
  std::string key;    // the one name: columns, JSON keys, data files, Python
  std::string head;   // a short column head: "V(22)", "S rem"
  std::string label;  // words, for pictures and text
  std::string unit;   // this host's (flows in kmol/h)
  // Names the quantity went by in earlier data files, still read.
  std::vector<std::string> former;
  bool differentiated = false;
};

// Every quantity, in order.
const std::array<QuantityInfo, kOutletQuantities>& quantity_table();
const QuantityInfo& quantity_info(OutletQuantity q);
// The quantity of a key, or of a former name; nothing for another text.
std::optional<OutletQuantity> quantity_named(const std::string& name);

// The heavy conversion at a point along the bed, 1 - V(20) / V(20)_in (0
// for a feed without a heavy range).
double heavy_conversion(const Liquid& inlet, const Liquid& liquid);
// The outlet of a solved bed: the last point's flows and liquid (its heavy
// conversion included), and the bed's own quantities from them, the
// inlet's liquid and the feed.
// `fed` is what entered the reactor: the feed and every quench, kmol/h.
Outlet outlet_of(const BedInput& bed_input, const std::vector<double>& fed, const Liquid& inlet,
                 const ProfilePoint& last);

// The figures of each bed of a reactor (BedSummary, bed/solve.h), in the
// order of every report of them: run's text, JSON and CSV read this table.
enum class BedFigure {
  catalyst,            // t
  inlet_temperature,   // K: the feed, or the mixed stream after a quench
  outlet_temperature,  // K
  temperature_rise,    // K, outlet - inlet
  wabt,                // K, the catalyst-weighted average temperature
  heavy_conversion,    // fraction of the reactor feed's heavy mass, at the bed's outlet
  outlet_pressure,     // Pa
  quench_flow,         // kmol/h after the bed (0 after the last)
  quench_temperature,  // K
};
inline constexpr std::size_t kBedFigures = 9;
struct FigureInfo {
  const char* key;
  const char* label;
  const char* unit;
};
const std::array<FigureInfo, kBedFigures>& bed_figure_table();
double bed_figure(BedFigure f, const BedSummary& s);

// The quantity's value on a solved bed's outlet.
double quantity_value(OutletQuantity q, const Outlet& outlet);
std::array<double, kOutletQuantities> quantity_values(const Outlet& outlet);

// One term of dy/du: the coefficient of a variable of the last stage.
struct GradientTerm {
  enum class Of {
    block_variable,  // V(index) of the last stage's block
    flow,            // C(index) leaving the last stage
  } of;
  int index = 0;  // 1-based
  double coefficient = 0.0;
};
// dy/du at the solution, from its outlet and inlet: empty for a quantity
// without a derivative, and for a fraction whose reference is not positive.
std::vector<GradientTerm> quantity_gradient(OutletQuantity q, const Outlet& outlet,
                                            const Liquid& inlet);

}  // namespace hcrhost::bed
