// Where an element's start state sits in X: the previous element's last
// point; for the first element of a later bed the stream mixed from the bed
// before and its quench (bed/mixing_block.h); for the first element the
// feed (no position: the case's flows) at the bed temperature T. The
// component balances and the energy balance read it alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bed/row_block.h"

namespace hcrhost::bed {

struct ElementInlet {
  std::int64_t flows = 0;        // C(1), 0: the feed
  std::int64_t temperature = 0;  // T at the start (the reactor's layout only)
};

inline ElementInlet element_inlet(const BedContext& c, std::size_t element) {
  if (element == 0) return {0, c.layout.temperature};
  const auto e = static_cast<std::int64_t>(element);
  for (std::size_t b = 1; b < c.bed_input.beds.size(); ++b) {
    if (c.bed_input.first_element(b) == e) {
      const QuenchPositions& q = c.layout.quench[b - 1];
      return {q.mixed_flows, q.mixed_temperature};
    }
  }
  const StagePositions& last = c.layout.stages[element * static_cast<std::size_t>(c.points) - 1];
  return {last.flows, last.temperature};
}

}  // namespace hcrhost::bed
