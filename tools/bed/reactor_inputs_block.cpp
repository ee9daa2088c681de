/*
 * Holds the case's quench flows, quench temperatures and bed pressure drops as variables of the
 * system, each fixed by a linear row x - value = 0. The constructor gathers them in one list, and
 * an entry's index there is at once its row, its unknown's local number and the key to its name,
 * so the order must not change afterwards. Since each row's derivative is a constant 1,
 * structure() supplies it once and no Jacobian update is needed.
 */
#include "bed/reactor_inputs_block.h"

namespace hcrhost::bed {

ReactorInputsBlock::ReactorInputsBlock(BedContext& context) : c_(context) {
  const BedInput& b = c_.bed_input;
  using Kind = BedParameter::Kind;
  for (std::size_t i = 0; i < c_.layout.quench.size(); ++i) {
    const QuenchPositions& q = c_.layout.quench[i];
    const std::string name = "quench " + std::to_string(i + 1);
    fixed_.push_back({q.flow, b.quench[i].flow, 0, name + " flow", Kind::quench_flow, i});
    // Positions in X count from 1, so 0 marks a quench without a temperature variable; it gets no
    // row either.
    if (q.temperature != 0)
      fixed_.push_back({q.temperature, b.quench[i].temperature, 1, name + " temperature",
                        Kind::quench_temperature, i});
  }
  // The row works in the pressure unit of X: a drop of 200000 Pa with a unit of 100000 Pa is
  // stored as 2.
  for (std::size_t i = 0; i < c_.layout.pressure_drops.size(); ++i)
    fixed_.push_back({c_.layout.pressure_drops[i],
                      b.beds[i].pressure_drop / c_.callbacks.pressure_unit_pascals, 2,
                      "bed " + std::to_string(i + 1) + " pressure drop", Kind::pressure_drop, i});
}

void ReactorInputsBlock::unknowns(std::size_t, std::vector<OwnedUnknown>& out) const {
  for (std::size_t k = 0; k < fixed_.size(); ++k)
    out.push_back({fixed_[k].position, fixed_[k].group, static_cast<int>(k)});
}

void ReactorInputsBlock::start(std::size_t) {
  // Starting at the fixed values makes these residuals zero from the outset.
  for (const Fixed& f : fixed_) c_.at(f.position) = f.value;
}

void ReactorInputsBlock::structure(std::size_t, PatternSink& sink) {
  for (std::size_t k = 0; k < fixed_.size(); ++k)
    sink.constant(static_cast<int>(k), fixed_[k].position, 1.0);
}

void ReactorInputsBlock::residuals(std::size_t, double* f) {
  for (std::size_t k = 0; k < fixed_.size(); ++k)
    f[k] = c_.at(fixed_[k].position) - fixed_[k].value;
}

std::string ReactorInputsBlock::row_name(int k) const {
  return fixed_[static_cast<std::size_t>(k)].name + " as the case gives it";
}

void ReactorInputsBlock::parameter_derivative(const BedParameter& p, std::size_t,
                                              double* rows) const {
  // -dF/dtheta = 1 in the fixing row (a pressure drop in Pa: the unit's
  // factor).
  for (std::size_t k = 0; k < fixed_.size(); ++k) {
    // Kind and index together identify the input; rows that do not match are left untouched, as
    // RowBlock asks.
    if (fixed_[k].kind != p.kind || fixed_[k].index != p.index) continue;
    rows[k] = p.kind == BedParameter::Kind::pressure_drop ? 1.0 / c_.callbacks.pressure_unit_pascals
                                                          : 1.0;
  }
}

}  // namespace hcrhost::bed
