// The component balances of every stage, host rows (C_0 is the feed):
//   C_s(j) - C_{s-1}(j) - dw_s * sum_L nu(j, L) * r_{L,s},   j = 1..N,
// each defining the stage's flow C_s(j). dbalance/dC_s(j) = 1,
// d/dC_{s-1}(j) = -1, d/dr_{L,s} = -dw_s nu(j, L), d/ddw_s = -sum_L nu r.
#pragma once

#include "bed/row_block.h"

namespace hcrhost::bed {

class BalanceBlock final : public RowBlock {
 public:
  explicit BalanceBlock(BedContext& context);
  Scope scope() const override { return Scope::stage; }
  int rows() const override { return static_cast<int>(c_.components()); }
  void unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const override;
  int groups() const override { return 1; }
  void start(std::size_t stage) override;
  void structure(std::size_t stage, PatternSink& sink) override;
  void resolve(const SlotMap& slots) override;
  void residuals(std::size_t stage, double* f) override;
  void jacobian(std::size_t stage, const SlotValues& values) override;
  std::string row_name(int k) const override;
  std::string unknown_name(int local) const override;

 private:
  // For each component, the reactions that form or consume it and nu.
  struct Involvement {
    std::size_t reaction;
    double nu;
  };
  struct Stage {
    // The slots of dw_s (-1 for a component no reaction touches) and of
    // the rates, in the order of involved_[j].
    std::vector<int> increment_slot;
    std::vector<int> rate_slot_first;  // into rate_slot, per component
    std::vector<int> rate_slot;
  };
  BedContext& c_;
  std::vector<std::vector<Involvement>> involved_;
  std::vector<char> powered_;  // per component: a flow the equations raise to powers
  std::vector<Stage> stage_;
};

}  // namespace hcrhost::bed
