// With a pressure-drop law, the pressure it gives each point, a host row:
//   PL_p - PR_in + sum_{b' < b} dP_{b'} + Phi_p dP_b,
// Phi_p the fraction of bed b's catalyst from its inlet to point p: each
// bed loses its drop dP_b (bed/reactor_inputs_block.h) in proportion to the
// catalyst passed. The equality relation QW_HCR_UKINCEQN then ties the
// point's pressure PR_p to PL_p (its R(3)), and the point's reactor block
// reads PR_p. Without a drop no rows.
#pragma once

#include "bed/row_block.h"

namespace hcrhost::bed {

class PressureLawBlock final : public RowBlock {
 public:
  explicit PressureLawBlock(BedContext& context);
  Scope scope() const override { return Scope::stage; }
  int rows() const override { return active_ ? 1 : 0; }
  void unknowns(std::size_t point, std::vector<OwnedUnknown>& out) const override {
    if (active_) out.push_back({c_.layout.stages[point].law_pressure, 0, 0});
  }
  int groups() const override { return rows(); }
  void start(std::size_t point) override;
  void structure(std::size_t point, PatternSink& sink) override;
  void resolve(const SlotMap&) override {}
  void residuals(std::size_t point, double* f) override;
  void jacobian(std::size_t, const SlotValues&) override {}
  std::string row_name(int) const override { return "pressure-drop law"; }
  std::string unknown_name(int) const override { return "PL"; }

 private:
  BedContext& c_;
  bool active_;
  std::vector<double> passed_;    // Phi_p per point
  std::vector<std::size_t> bed_;  // the bed of each point
};

}  // namespace hcrhost::bed
