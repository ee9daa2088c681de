#include "bed/fraction_block.h"

namespace hcrhost::bed {

FractionBlock::FractionBlock(BedContext& context) : c_(context) {
  for (std::size_t s = 0; s < c_.stages(); ++s)
    fraction_.push_back(c_.bed_input.stage_fraction(static_cast<std::int64_t>(s) + 1));
}

}  // namespace hcrhost::bed
