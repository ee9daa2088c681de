/*
 * Ties each reaction's multiplier to the Arrhenius law at the one temperature shared by the bed.
 * The multiplier enters its own row linearly, so that entry is a constant, and jacobian rewrites
 * just the temperature entry. Those entries are registered in reaction order in structure and must
 * be resolved before jacobian looks them up by reaction index.
 */
#include "bed/multiplier_block.h"

#include <cmath>

namespace hcrhost::bed {

void MultiplierBlock::unknowns(std::size_t, std::vector<OwnedUnknown>& out) const {
  for (std::size_t i = 0; i < c_.reactions(); ++i)
    out.push_back({c_.layout.multipliers[i], static_cast<int>(i), static_cast<int>(i)});
}

// Evaluated at the input temperature, so the start does not depend on the temperature unknown
// being set first.
void MultiplierBlock::start(std::size_t) {
  for (std::size_t i = 0; i < c_.reactions(); ++i)
    c_.at(c_.layout.multipliers[i]) = c_.bed_input.multiplier(i, c_.bed_input.temperature);
}

void MultiplierBlock::structure(std::size_t, PatternSink& sink) {
  for (std::size_t i = 0; i < c_.reactions(); ++i) {
    const int row = static_cast<int>(i);
    sink.constant(row, c_.layout.multipliers[i], 1.0);
    temperature_slot_.push_back(sink.add(row, c_.layout.temperature));
  }
}

void MultiplierBlock::residuals(std::size_t, double* f) {
  const double t = c_.at(c_.layout.temperature);
  for (std::size_t i = 0; i < c_.reactions(); ++i)
    f[i] = c_.at(c_.layout.multipliers[i]) - c_.bed_input.multiplier(i, t);
}

void MultiplierBlock::jacobian(std::size_t, const SlotValues& values) {
  const BedInput& b = c_.bed_input;
  const double t = c_.at(c_.layout.temperature);
  for (std::size_t i = 0; i < c_.reactions(); ++i) {
    // d/dT of -A_ref exp(-E/R (1/T - 1/T_ref)) is -A(T) E / (R T^2).
    values.put(temperature_slot_[i],
               -b.multiplier(i, t) * b.reactions[i].activation_energy / (kGasConstant * t * t));
  }
}

std::string MultiplierBlock::row_name(int k) const {
  return "multiplier of reaction " +
         std::to_string(c_.bed_input.reactions[static_cast<std::size_t>(k)].rate.number);
}

// Writes the row of the parameter's own reaction and leaves the others as the caller set them.
void MultiplierBlock::parameter_derivative(const BedParameter& p, std::size_t, double* rows) const {
  const BedInput& b = c_.bed_input;
  // -dF/dA_ref = A(T)/A_ref; -dF/dE = -A(T) (1/T - 1/T_ref) / R.
  if (p.kind == BedParameter::Kind::multiplier) {
    // The exponential is taken directly instead of dividing A(T) by A_ref, so it stays defined for
    // a zero A_ref. At T = T_ref it is 1, and the activation energy derivative below is 0.
    const BedReaction& r = b.reactions[p.index];
    rows[p.index] = std::exp(-r.activation_energy / kGasConstant *
                             (1.0 / b.temperature - 1.0 / b.reference_temperature));
  } else if (p.kind == BedParameter::Kind::activation_energy) {
    rows[p.index] = -b.multiplier(p.index, b.temperature) *
                    (1.0 / b.temperature - 1.0 / b.reference_temperature) / kGasConstant;
  }
}

}  // namespace hcrhost::bed
