// The equality relation of every stage, QW_HCR_UKINCEQN with R(3) = PR_in
// and R(9) = PR_s: PR_s - PR_in, one row defining PR_s. Its 'I' sets PR_s
// at the start.
#pragma once

#include "bed/row_block.h"

namespace hcrhost::bed {

class PressureRelation final : public RowBlock {
 public:
  explicit PressureRelation(BedContext& context) : c_(context), stage_(context.stages()) {}
  Scope scope() const override { return Scope::stage; }
  int rows() const override { return 1; }
  void unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const override {
    out.push_back({c_.layout.stages[stage].pressure, 0, 0});
  }
  int groups() const override { return 1; }
  int start_rank() const override { return 1; }  // on PR_in
  void start(std::size_t stage) override;
  void structure(std::size_t stage, PatternSink& sink) override;
  void resolve(const SlotMap& slots) override;
  void call(char request, std::size_t stage, double* f) override;
  void residuals(std::size_t, double*) override {}
  void jacobian(std::size_t stage, const SlotValues& values) override;
  std::string row_name(int) const override { return "pressure relation (QW_HCR_UKINCEQN)"; }
  std::string unknown_name(int) const override { return "PR"; }

 private:
  struct Stage {
    double jval[2] = {};
    std::int64_t irow[2] = {}, jcol[2] = {};
    int slot[2] = {};
  };
  BedContext& c_;
  std::vector<Stage> stage_;
};

}  // namespace hcrhost::bed
