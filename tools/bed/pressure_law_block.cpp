/*
 * Sets each point's pressure to the inlet pressure less the full drops of the beds before it and a
 * share of its own bed's drop. The constructor works out the shares once, and the other methods
 * use them as fixed coefficients. The row is linear, so structure gives all its entries as
 * constants.
 */
#include "bed/pressure_law_block.h"

#include "bed/scheme.h"

namespace hcrhost::bed {

PressureLawBlock::PressureLawBlock(BedContext& context)
    : c_(context), active_(!context.layout.pressure_drops.empty()) {
  if (!active_) return;
  const BedInput& b = c_.bed_input;
  double passed = 0.0;
  std::size_t bed = 0;
  for (std::size_t p = 0; p < c_.stages(); ++p) {
    const std::size_t now = b.bed_of_element(static_cast<std::int64_t>(p) / c_.points);
    if (now != bed) passed = 0.0;
    bed = now;
    // Converts a share of the whole catalyst into a share of this bed: 0.1 of 50 t in a bed of 20
    // t adds 0.25. The sum includes the point itself and restarts at each bed.
    passed += point_fraction(b, p) * b.catalyst / b.bed_catalyst(bed);
    passed_.push_back(passed);
    bed_.push_back(bed);
  }
}

void PressureLawBlock::start(std::size_t point) {
  if (!active_) return;
  double p = c_.at(c_.layout.inlet_pressure);
  for (std::size_t b = 0; b < bed_[point]; ++b) p -= c_.at(c_.layout.pressure_drops[b]);
  p -= passed_[point] * c_.at(c_.layout.pressure_drops[bed_[point]]);
  c_.at(c_.layout.stages[point].law_pressure) = p;
}

void PressureLawBlock::structure(std::size_t point, PatternSink& sink) {
  if (!active_) return;
  sink.constant(0, c_.layout.stages[point].law_pressure, 1.0);
  sink.constant(0, c_.layout.inlet_pressure, -1.0);
  for (std::size_t b = 0; b < bed_[point]; ++b) sink.constant(0, c_.layout.pressure_drops[b], 1.0);
  sink.constant(0, c_.layout.pressure_drops[bed_[point]], passed_[point]);
}

void PressureLawBlock::residuals(std::size_t point, double* f) {
  if (!active_) return;
  double r = c_.at(c_.layout.stages[point].law_pressure) - c_.at(c_.layout.inlet_pressure);
  for (std::size_t b = 0; b < bed_[point]; ++b) r += c_.at(c_.layout.pressure_drops[b]);
  f[0] = r + passed_[point] * c_.at(c_.layout.pressure_drops[bed_[point]]);
}

}  // namespace hcrhost::bed
