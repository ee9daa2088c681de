#include "bed/quantities.h"

#include "hostlib/liquid_properties.h"
#include "reactor/slate.h"

namespace hcrhost::bed {

namespace {

constexpr std::size_t index_of(OutletQuantity q) { return static_cast<std::size_t>(q); }

// Indices into Liquid.
constexpr std::size_t kMass = kLiquidMass - kFirstLiquidVariable,
                      kHeavy = kHeavyMass - kFirstLiquidVariable,
                      kSulfur = kSulfurPercent - kFirstLiquidVariable,
                      kNitrogen = kNitrogenPpm - kFirstLiquidVariable;

// The fraction of `in` that `out` no longer holds; 0 without a reference.
double removed(double in, double out) { return in > 0.0 ? 1.0 - out / in : 0.0; }

// The enumeration follows the block's variables for V(19..25).
static_assert(index_of(OutletQuantity::liquid_mass_flow) == kMass);
static_assert(index_of(OutletQuantity::heavy_mass_flow) == kHeavy);
static_assert(index_of(OutletQuantity::sulfur_wt_pct) == kSulfur);
static_assert(index_of(OutletQuantity::nitrogen_ppmw) == kNitrogen);
static_assert(index_of(OutletQuantity::heavy_wt_pct) == kHeavyPercent - kFirstLiquidVariable);
static_assert(index_of(OutletQuantity::aromatic_c_wt_pct) ==
              kAromaticCarbonPercent - kFirstLiquidVariable);
static_assert(index_of(OutletQuantity::liquid_per_pressure) + 1 == Liquid{}.size());

// The bed's own quantities after V(19..25): key, head, label, unit, whether
// they have a derivative.
struct BedOwn {
  const char* key;
  const char* head;
  const char* label;
  const char* unit;
  bool differentiated;
};
constexpr std::array<BedOwn, 6> kBedOwn{{
    {"heavy_conversion", "conv", "heavy conversion", "fraction", true},
    {"sulfur_removal", "S rem", "sulfur removal", "fraction", true},
    {"nitrogen_removal", "N rem", "nitrogen removal", "fraction", true},
    {"hydrogen_consumed", "H2", "hydrogen consumed", "kmol/h", true},
    {"hydrogen_consumed_mass", "H2 mass", "hydrogen consumed by mass", "kg/h", false},
    {"mass_closure", "closure", "mass balance closure", "fraction", false},
}};
static_assert(Liquid{}.size() + kBedOwn.size() == kOutletQuantities);
static_assert(index_of(OutletQuantity::heavy_conversion) == Liquid{}.size());

// What hcrhost sensitivity and fit data files called V(19..25) before
// the quantities had one name.
constexpr std::array<const char*, 7> kFormerLiquidNames{
    "liquid_mass",  "heavy_mass",       "heavy_percent",       "sulfur_percent",
    "nitrogen_ppm", "aromatic_percent", "liquid_per_pressure",
};

}  // namespace

const std::array<QuantityInfo, kOutletQuantities>& quantity_table() {
  static const std::array<QuantityInfo, kOutletQuantities> table = [] {
    std::array<QuantityInfo, kOutletQuantities> t;
    std::size_t i = 0;
    const auto& liquid = liquid_properties();
    static_assert(kFormerLiquidNames.size() == Liquid{}.size());
    for (const Property& p : liquid) {
      QuantityInfo& q = t[i];
      q.key = p.key;
      q.head = "V(" + std::to_string(p.v) + ")";
      q.label = p.label;
      q.unit = p.unit;
      if (q.key != kFormerLiquidNames[i]) q.former = {kFormerLiquidNames[i]};
      q.differentiated = true;
      ++i;
    }
    for (const BedOwn& b : kBedOwn) {
      t[i++] = {b.key, b.head, b.label, b.unit, {}, b.differentiated};
    }
    return t;
  }();
  return table;
}

const QuantityInfo& quantity_info(OutletQuantity q) { return quantity_table()[index_of(q)]; }

std::optional<OutletQuantity> quantity_named(const std::string& name) {
  const auto& table = quantity_table();
  for (std::size_t k = 0; k < table.size(); ++k) {
    if (name == table[k].key) return static_cast<OutletQuantity>(k);
    for (const auto& former : table[k].former)
      if (name == former) return static_cast<OutletQuantity>(k);
  }
  return std::nullopt;
}

double heavy_conversion(const Liquid& inlet, const Liquid& liquid) {
  return removed(inlet[kHeavy], liquid[kHeavy]);
}

Outlet outlet_of(const BedInput& bed_input, const std::vector<double>& fed, const Liquid& inlet,
                 const ProfilePoint& last) {
  const auto n = static_cast<std::size_t>(bed_input.components);
  Outlet out;
  out.flows = last.flows;
  out.liquid = last.liquid;
  out.heavy_conversion = last.heavy_conversion;
  const Liquid& in = inlet;
  out.sulfur_removal = removed(in[kSulfur] * in[kMass], out.liquid[kSulfur] * out.liquid[kMass]);
  out.nitrogen_removal =
      removed(in[kNitrogen] * in[kMass], out.liquid[kNitrogen] * out.liquid[kMass]);
  constexpr auto h2 = static_cast<std::size_t>(hcrkin::reactor::hydrogen - 1);
  out.hydrogen_consumed = fed[h2] - out.flows[h2];
  out.hydrogen_consumed_mass = out.hydrogen_consumed * bed_input.molecular_weights[h2];
  double mass_in = 0.0, mass_out = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    mass_in += bed_input.molecular_weights[j] * fed[j];
    mass_out += bed_input.molecular_weights[j] * out.flows[j];
  }
  out.mass_closure = (mass_in - mass_out) / mass_in;
  return out;
}

const std::array<FigureInfo, kBedFigures>& bed_figure_table() {
  static constexpr std::array<FigureInfo, kBedFigures> table{{
      {"catalyst", "catalyst", "t"},
      {"inlet_temperature", "inlet temperature", "K"},
      {"outlet_temperature", "outlet temperature", "K"},
      {"temperature_rise", "temperature rise", "K"},
      {"wabt", "weighted-average bed temperature", "K"},
      {"heavy_conversion", "heavy conversion at the outlet", "fraction"},
      {"outlet_pressure", "outlet pressure", "Pa"},
      {"quench_flow", "quench flow after the bed", "kmol/h"},
      {"quench_temperature", "quench temperature", "K"},
  }};
  return table;
}

double bed_figure(BedFigure f, const BedSummary& s) {
  switch (f) {
    case BedFigure::catalyst:
      return s.catalyst;
    case BedFigure::inlet_temperature:
      return s.inlet_temperature;
    case BedFigure::outlet_temperature:
      return s.outlet_temperature;
    case BedFigure::temperature_rise:
      return s.temperature_rise;
    case BedFigure::wabt:
      return s.wabt;
    case BedFigure::heavy_conversion:
      return s.heavy_conversion;
    case BedFigure::outlet_pressure:
      return s.outlet_pressure;
    case BedFigure::quench_flow:
      return s.quench_flow;
    case BedFigure::quench_temperature:
      return s.quench_temperature;
  }
  return 0.0;
}

double quantity_value(OutletQuantity q, const Outlet& outlet) {
  const std::size_t k = index_of(q);
  if (k < outlet.liquid.size()) return outlet.liquid[k];
  switch (q) {
    case OutletQuantity::heavy_conversion:
      return outlet.heavy_conversion;
    case OutletQuantity::sulfur_removal:
      return outlet.sulfur_removal;
    case OutletQuantity::nitrogen_removal:
      return outlet.nitrogen_removal;
    case OutletQuantity::hydrogen_consumed:
      return outlet.hydrogen_consumed;
    case OutletQuantity::hydrogen_consumed_mass:
      return outlet.hydrogen_consumed_mass;
    default:
      return outlet.mass_closure;
  }
}

std::array<double, kOutletQuantities> quantity_values(const Outlet& outlet) {
  std::array<double, kOutletQuantities> out{};
  for (std::size_t k = 0; k < kOutletQuantities; ++k)
    out[k] = quantity_value(static_cast<OutletQuantity>(k), outlet);
  return out;
}

std::vector<GradientTerm> quantity_gradient(OutletQuantity q, const Outlet& outlet,
                                            const Liquid& inlet) {
  using Of = GradientTerm::Of;
  const std::size_t k = index_of(q);
  if (k < outlet.liquid.size()) {
    return {{Of::block_variable, kFirstLiquidVariable + static_cast<int>(k), 1.0}};
  }
  const Liquid& in = inlet;
  const Liquid& o = outlet.liquid;
  auto removal = [&](std::size_t property, int variable) {
    const double reference = in[property] * in[kMass];
    if (!(reference > 0.0)) return std::vector<GradientTerm>{};
    return std::vector<GradientTerm>{{Of::block_variable, variable, -o[kMass] / reference},
                                     {Of::block_variable, kLiquidMass, -o[property] / reference}};
  };
  switch (q) {
    case OutletQuantity::heavy_conversion:
      if (in[kHeavy] > 0.0) return {{Of::block_variable, kHeavyMass, -1.0 / in[kHeavy]}};
      return {};
    case OutletQuantity::sulfur_removal:
      return removal(kSulfur, kSulfurPercent);
    case OutletQuantity::nitrogen_removal:
      return removal(kNitrogen, kNitrogenPpm);
    case OutletQuantity::hydrogen_consumed:
      return {{Of::flow, hcrkin::reactor::hydrogen, -1.0}};
    default:
      return {};
  }
}

}  // namespace hcrhost::bed
