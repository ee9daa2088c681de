// What the bed needs to know of the reactor block beyond the slate: its
// sizes and the block variables it reports, from the model's own tables.
#pragma once

#include <cstdint>

#include "reactor/block_rows.h"

namespace hcrhost::bed {

// The block's equations, each defining its own variable V(k).
inline constexpr int kBlockVariables = hcrkin::reactor::equation_count;

// Entries of the block's 'S' listing for E extra components.
constexpr std::int64_t block_structure_entries(std::int64_t extras) {
  return hcrkin::reactor::entry_count(extras);
}

// Block variables the bed reports or bounds, by their number k in V(k).
enum BlockVariable : int {
  kLiquidMass = hcrkin::reactor::liquid_mass,  // kg/h over the liquid range
  kHeavyMass = hcrkin::reactor::heavy_mass,    // kg/h over the heavy range
  kHeavyPercent = hcrkin::reactor::heavy_percent,
  // The content rows: sulfur, nitrogen, aromatic carbon.
  kSulfurPercent = hcrkin::reactor::content_rows[0].variable,
  kNitrogenPpm = hcrkin::reactor::content_rows[1].variable,
  kAromaticCarbonPercent = hcrkin::reactor::content_rows[2].variable,
  kLiquidFlowPerPressure = hcrkin::reactor::liquid_per_pressure,  // the block raises it to a power
};

}  // namespace hcrhost::bed
