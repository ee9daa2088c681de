/*
 * Fixes every stage's catalyst fraction at construction; a later input change goes unseen.
 */
#include "bed/fraction_block.h"

#include "bed/scheme.h"

namespace hcrhost::bed {

FractionBlock::FractionBlock(BedContext& context) : c_(context) {
  for (std::size_t s = 0; s < c_.stages(); ++s)
    fraction_.push_back(point_fraction(c_.bed_input, s));
}

}  // namespace hcrhost::bed
