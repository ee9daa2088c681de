// With the energy balance, the Arrhenius multipliers of every point, a host
// row per reaction: A_{L,p} - A_ref exp(-E_L/R (1/T_p - 1/T_ref)), the law of
// bed/multiplier_block.h at the point's own temperature; the point's rate
// equations read A_{L,p} at their R(5). Without energy data no rows.
#pragma once

#include "bed/row_block.h"

namespace hcrhost::bed {

class PointMultiplierBlock final : public RowBlock {
 public:
  explicit PointMultiplierBlock(BedContext& context)
      : c_(context), active_(context.bed_input.energy.has_value()) {
    if (active_) slot_.resize(c_.stages());
  }
  Scope scope() const override { return Scope::stage; }
  int rows() const override { return active_ ? static_cast<int>(c_.reactions()) : 0; }
  void unknowns(std::size_t point, std::vector<OwnedUnknown>& out) const override;
  int groups() const override { return rows(); }
  int start_rank() const override { return 1; }  // on T_p
  void start(std::size_t point) override;
  void structure(std::size_t point, PatternSink& sink) override;
  void resolve(const SlotMap& slots) override {
    for (auto& s : slot_) slots.resolve_all(s);
  }
  void residuals(std::size_t point, double* f) override;
  void jacobian(std::size_t point, const SlotValues& values) override;
  std::string row_name(int k) const override;
  std::string unknown_name(int local) const override { return row_name(local); }
  void parameter_derivative(const BedParameter& p, std::size_t point, double* rows) const override;

 private:
  double temperature(std::size_t point) const { return c_.at(c_.layout.stages[point].temperature); }
  BedContext& c_;
  bool active_;
  std::vector<std::vector<int>> slot_;  // per point, the T_p entry of each row
};

}  // namespace hcrhost::bed
