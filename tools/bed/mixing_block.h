// The mixing of each quench into a bed's outlet, host rows, once for the
// reactor: for the quench after bed b (flow Q_b kmol/h, mole fractions y_j,
// temperature T_q) and the bed's outlet (C_b, T_b, its last point),
//   M_b(j) - C_b(j) - Q_b y_j                                  (mass, per component)
//   [ H(M_b, T_m) - H(C_b, T_b) - Q_b sum_j y_j h_j(T_q) ] / S  (energy, with energy data)
// defining the mixed stream M_b and its temperature T_m, the next bed's
// inlet (bed/element_inlet.h); H and S as in bed/energy_block.h. Q_b and
// T_q are fixed by bed/reactor_inputs_block.h.
#pragma once

#include "bed/row_block.h"

namespace hcrhost::bed {

class MixingBlock final : public RowBlock {
 public:
  explicit MixingBlock(BedContext& context);
  Scope scope() const override { return Scope::shared; }
  int rows() const override { return static_cast<int>(c_.layout.quench.size()) * per_quench(); }
  void unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const override;
  int groups() const override { return rows() > 0 ? 2 : 0; }
  void start(std::size_t stage) override;
  void structure(std::size_t stage, PatternSink& sink) override;
  void resolve(const SlotMap& slots) override;
  void residuals(std::size_t stage, double* f) override;
  void jacobian(std::size_t stage, const SlotValues& values) override;
  std::string row_name(int k) const override;
  std::string unknown_name(int local) const override;

  // The last point of the bed before quench b.
  const StagePositions& outlet_of_bed(std::size_t b) const;

 private:
  int per_quench() const { return static_cast<int>(c_.components()) + (energy_ ? 1 : 0); }
  BedContext& c_;
  bool energy_;
  double scale_ = 1.0;
  struct Slots {
    // The energy row's entries: M_b(j), C_b(j), then T_m, T_b, Q_b, T_q.
    std::vector<int> mixed, outlet;
    int mixed_t = -1, outlet_t = -1, flow = -1, quench_t = -1;
  };
  std::vector<Slots> slots_;
};

}  // namespace hcrhost::bed
