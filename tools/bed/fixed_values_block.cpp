/*
 * Ties the block parameters, inlet pressure, catalyst amount and bed temperature in X to the
 * case's values through linear rows of the form variable minus value. position gives the row order
 * that the pattern, the unknowns and the names follow, and residuals writes its entries in that
 * same order. start sets the variables to the case's values, which makes these residuals zero at
 * the start.
 */
#include "bed/fixed_values_block.h"

namespace hcrhost::bed {

// X holds pressure in the callbacks' unit: 10000000 Pa with a unit of 100000 Pa becomes 100. start
// and residuals both convert here, so they agree.
double FixedValuesBlock::inlet_pressure() const {
  return c_.bed_input.pressure_pa / c_.callbacks.pressure_unit_pascals;
}

// Row k and the variable it fixes are paired here; a new row needs a branch before the final
// return, which takes whatever is left as the temperature.
std::int64_t FixedValuesBlock::position(int k) const {
  const BedLayout& l = c_.layout;
  if (k < parameters()) return l.parameters + k;
  if (k == inlet_row()) return l.inlet_pressure;
  if (k == catalyst_row()) return l.catalyst;
  return l.temperature;
}

void FixedValuesBlock::unknowns(std::size_t, std::vector<OwnedUnknown>& out) const {
  // Groups: the parameters, then the inlet pressure, W and T each alone.
  for (int k = 0; k < rows(); ++k)
    out.push_back({position(k), k < parameters() ? 0 : k - parameters() + 1, k});
}

void FixedValuesBlock::start(std::size_t) {
  const BedLayout& l = c_.layout;
  for (std::int64_t j = 0; j < l.parameter_count; ++j)
    c_.at(l.parameters + j) = c_.bed_input.parameters[static_cast<std::size_t>(j)];
  c_.at(l.inlet_pressure) = inlet_pressure();
  c_.at(l.catalyst) = c_.bed_input.catalyst;
  c_.at(l.temperature) = c_.bed_input.temperature;
}

void FixedValuesBlock::structure(std::size_t, PatternSink& sink) {
  // Each row has this single entry, constant at 1, so jacobian has no values to supply.
  for (int k = 0; k < rows(); ++k) sink.constant(k, position(k), 1.0);
}

void FixedValuesBlock::residuals(std::size_t, double* f) {
  const BedLayout& l = c_.layout;
  const int np = parameters();
  for (int j = 0; j < np; ++j)
    f[j] = c_.at(l.parameters + j) - c_.bed_input.parameters[static_cast<std::size_t>(j)];
  f[inlet_row()] = c_.at(l.inlet_pressure) - inlet_pressure();
  f[catalyst_row()] = c_.at(l.catalyst) - c_.bed_input.catalyst;
  f[temperature_row()] = c_.at(l.temperature) - c_.bed_input.temperature;
}

std::string FixedValuesBlock::row_name(int k) const {
  if (k < parameters()) return "parameter P(" + std::to_string(k + 1) + ")";
  return unknown_name(k);
}

std::string FixedValuesBlock::unknown_name(int local) const {
  if (local < parameters()) return "P(" + std::to_string(local + 1) + ")";
  if (local == inlet_row()) return "inlet pressure";
  if (local == catalyst_row()) return "catalyst amount";
  return "bed temperature";
}

// Just the one matching entry is written; the others keep what the caller put there.
void FixedValuesBlock::parameter_derivative(const BedParameter& p, std::size_t,
                                            double* rows) const {
  // -dF/dtheta = 1 in the fixing row.
  switch (p.kind) {
    case BedParameter::Kind::block_parameter:
      rows[p.index] = 1.0;
      break;
    case BedParameter::Kind::catalyst_amount:
      rows[catalyst_row()] = 1.0;
      break;
    case BedParameter::Kind::temperature:
      rows[temperature_row()] = 1.0;
      break;
    default:
      break;
  }
}

}  // namespace hcrhost::bed
