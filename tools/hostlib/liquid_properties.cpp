/*
 * Builds the list of liquid properties from the reactor block's own variable rows, with units
 * worded for the host. The list is made on the first call and shared by later ones.
 */
#include "hostlib/liquid_properties.h"

#include "reactor/block_rows.h"

namespace hcrhost {

namespace {

const char* host_unit(hcrkin::reactor::Measure measure) {
  using hcrkin::reactor::Measure;
  switch (measure) {
    // These flow measures get fixed texts here; the rest keep the block's wording.
    case Measure::mass_flow:
      return "kg/h";
    case Measure::molar_flow:
      return "kmol/h";
    case Measure::molar_flow_per_pressure:
      return "kmol/h per kg/cm2";
    default:
      return hcrkin::reactor::unit_text(measure);
  }
}

}  // namespace

const std::vector<Property>& liquid_properties() {
  static const std::vector<Property> properties = [] {
    namespace reactor = hcrkin::reactor;
    std::vector<Property> out;
    // Both ends are included, so the liquid variables must stay consecutive in the block's
    // numbering.
    for (int k = reactor::liquid_mass; k <= reactor::liquid_per_pressure; ++k) {
      const reactor::BlockVariable& v = reactor::block_variable_info(k);
      std::string label = v.label;
      if (k == reactor::heavy_mass) {
        label += " (" + std::to_string(reactor::first_heavy) + " to " +
                 std::to_string(reactor::slate_size) + ")";
      }
      out.push_back({k, v.key, label, host_unit(v.measure)});
    }
    return out;
  }();
  return properties;
}

}  // namespace hcrhost
