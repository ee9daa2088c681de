// The product relation of every stage, QW_HCR_UKINREQN with R(3) = dw_s,
// R(11) = W and R(12) = phi_s: W * phi_s - dw_s, one row defining the
// stage's catalyst increment dw_s.
#pragma once

#include "bed/row_block.h"

namespace hcrhost::bed {

class IncrementRelation final : public RowBlock {
 public:
  explicit IncrementRelation(BedContext& context);
  Scope scope() const override { return Scope::stage; }
  int rows() const override { return 1; }
  void unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const override {
    out.push_back({c_.layout.stages[stage].increment, 0, 0});
  }
  int groups() const override { return 1; }
  void start(std::size_t stage) override;
  void structure(std::size_t stage, PatternSink& sink) override;
  void resolve(const SlotMap& slots) override;
  void call(char request, std::size_t stage, double* f) override;
  void residuals(std::size_t, double*) override {}
  void jacobian(std::size_t stage, const SlotValues& values) override;
  std::string row_name(int) const override {
    return "catalyst increment relation (QW_HCR_UKINREQN)";
  }
  std::string unknown_name(int) const override { return "catalyst increment"; }

 private:
  struct Stage {
    double fraction = 0.0;  // phi_s at the start
    double jval[3] = {};
    std::int64_t irow[3] = {}, jcol[3] = {};
    int slot[3] = {};
  };
  BedContext& c_;
  std::vector<Stage> stage_;
};

}  // namespace hcrhost::bed
