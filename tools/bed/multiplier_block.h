// The Arrhenius multipliers, a host row per reaction:
//   A_L - A_ref exp(-E_L/R (1/T - 1/T_ref)),
// dA_L row/dT = -A_L(T) E_L / (R T^2).
#pragma once

#include "bed/row_block.h"

namespace hcrhost::bed {

class MultiplierBlock final : public RowBlock {
 public:
  explicit MultiplierBlock(BedContext& context) : c_(context) {}
  Scope scope() const override { return Scope::shared; }
  int rows() const override { return static_cast<int>(c_.reactions()); }
  void unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const override;
  int groups() const override { return rows(); }
  void start(std::size_t stage) override;
  void structure(std::size_t stage, PatternSink& sink) override;
  void resolve(const SlotMap& slots) override { slots.resolve_all(temperature_slot_); }
  void residuals(std::size_t stage, double* f) override;
  void jacobian(std::size_t stage, const SlotValues& values) override;
  std::string row_name(int k) const override;
  std::string unknown_name(int local) const override { return row_name(local); }
  void parameter_derivative(const BedParameter& p, std::size_t stage, double* rows) const override;
  // Row i fixes A_L to the case's A_ref at T: freeing reactions[i].multiplier
  // frees this row, and A_ref is read back from the solved A_L.
  std::int64_t fixed_position(int k) const override {
    return c_.layout.multipliers[static_cast<std::size_t>(k)];
  }

 private:
  BedContext& c_;
  std::vector<int> temperature_slot_;
};

}  // namespace hcrhost::bed
