// What the bed needs to know of the reactor block beyond the slate: its
// sizes and the block variables it reports. Written here once for the bed's
// code; they belong with the block's own row tables and move there when the
// model's headers publish them.
#pragma once

#include <cstdint>

namespace hcrhost::bed {

// The block's 25 equations, each defining its own variable V(k).
inline constexpr int kBlockVariables = 25;

// Entries of the block's 'S' listing for E extra components.
constexpr std::int64_t block_structure_entries(std::int64_t extras) { return 453 + 4 * extras; }

// Block variables the bed reports or bounds, by their number k in V(k).
enum BlockVariable : int {
  kLiquidMass = 19,             // kg/h, components 9 to 97
  kHeavyMass = 20,              // kg/h, components 55 to 97
  kHeavyPercent = 21,           // weight percent of the liquid
  kSulfurPercent = 22,          // weight percent of the liquid
  kNitrogenPpm = 23,            // parts per million by weight of the liquid
  kAromaticCarbonPercent = 24,  // weight percent of the liquid
  kLiquidFlowPerPressure = 25,  // kmol/h per kg/cm2; the block raises it to a power
};

}  // namespace hcrhost::bed
