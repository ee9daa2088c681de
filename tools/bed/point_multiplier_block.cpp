/*
 * Ties each point's multipliers to the Arrhenius law at that point's own temperature, and does
 * nothing without energy data. The temperature is read from the unknowns, so start needs it set
 * beforehand, and jacobian carries its derivative. Slots are kept by point and then by reaction;
 * structure fills them, and they must be resolved before jacobian runs.
 */
#include "bed/point_multiplier_block.h"

#include <cmath>

namespace hcrhost::bed {

void PointMultiplierBlock::unknowns(std::size_t point, std::vector<OwnedUnknown>& out) const {
  if (!active_) return;
  for (std::size_t i = 0; i < c_.reactions(); ++i)
    out.push_back(
        {c_.layout.stages[point].multipliers[i], static_cast<int>(i), static_cast<int>(i)});
}

void PointMultiplierBlock::start(std::size_t point) {
  if (!active_) return;
  for (std::size_t i = 0; i < c_.reactions(); ++i)
    c_.at(c_.layout.stages[point].multipliers[i]) = c_.bed_input.multiplier(i, temperature(point));
}

void PointMultiplierBlock::structure(std::size_t point, PatternSink& sink) {
  if (!active_) return;
  for (std::size_t i = 0; i < c_.reactions(); ++i) {
    const int row = static_cast<int>(i);
    sink.constant(row, c_.layout.stages[point].multipliers[i], 1.0);
    // The list exists just when the block is active, since the constructor sizes it then; the
    // early return above protects this index.
    slot_[point].push_back(sink.add(row, c_.layout.stages[point].temperature));
  }
}

void PointMultiplierBlock::residuals(std::size_t point, double* f) {
  if (!active_) return;
  const double t = temperature(point);
  for (std::size_t i = 0; i < c_.reactions(); ++i)
    f[i] = c_.at(c_.layout.stages[point].multipliers[i]) - c_.bed_input.multiplier(i, t);
}

void PointMultiplierBlock::jacobian(std::size_t point, const SlotValues& values) {
  if (!active_) return;
  const BedInput& b = c_.bed_input;
  const double t = temperature(point);
  // With E = 100000 J/mol and T = 600 K, E / (R T^2) is about 0.033, so one kelvin changes the
  // multiplier by about 3.3 percent.
  for (std::size_t i = 0; i < c_.reactions(); ++i)
    values.put(slot_[point][i],
               -b.multiplier(i, t) * b.reactions[i].activation_energy / (kGasConstant * t * t));
}

std::string PointMultiplierBlock::row_name(int k) const {
  return "multiplier of reaction " +
         std::to_string(c_.bed_input.reactions[static_cast<std::size_t>(k)].rate.number) +
         " at the point's temperature";
}

// Uses the point's current temperature, not the input's, so the unknowns must hold the solution.
// One row is written, that of the parameter's reaction; the others are left untouched.
void PointMultiplierBlock::parameter_derivative(const BedParameter& p, std::size_t point,
                                                double* rows) const {
  if (!active_) return;
  const BedInput& b = c_.bed_input;
  const double t = temperature(point);
  if (p.kind == BedParameter::Kind::multiplier) {
    const BedReaction& r = b.reactions[p.index];
    rows[p.index] =
        std::exp(-r.activation_energy / kGasConstant * (1.0 / t - 1.0 / b.reference_temperature));
  } else if (p.kind == BedParameter::Kind::activation_energy) {
    rows[p.index] =
        -b.multiplier(p.index, t) * (1.0 / t - 1.0 / b.reference_temperature) / kGasConstant;
  }
}

}  // namespace hcrhost::bed
