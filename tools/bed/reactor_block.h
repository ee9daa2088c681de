// The reactor block of every stage, QW_HCR_UKINGEQN: 25 rows F(k), each
// defining the stage's block variable V_s(k), on C_s, PR_s, V_s and the
// shared parameters P. Its 'S' gives (IROW, JCOL) pairs; its 'J' values are
// copied into their slots.
#pragma once

#include "bed/row_block.h"

namespace hcrhost::bed {

class ReactorBlock final : public RowBlock {
 public:
  explicit ReactorBlock(BedContext& context);
  Scope scope() const override { return Scope::stage; }
  int rows() const override;
  void unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const override;
  int groups() const override { return rows(); }
  int start_rank() const override { return 2; }  // on PR_s and C_s
  void start(std::size_t stage) override;
  void structure(std::size_t stage, PatternSink& sink) override;
  void resolve(const SlotMap& slots) override;
  void call(char request, std::size_t stage, double* f) override;
  void residuals(std::size_t, double*) override {}
  void jacobian(std::size_t stage, const SlotValues& values) override;
  std::string row_name(int k) const override;
  std::string unknown_name(int local) const override;

 private:
  struct Stage {
    std::vector<int> slot;
    bool exclusive = false;   // no other entry shares a slot with the block's
    std::int64_t nz = 0;      // as the last call left it
    std::int64_t listed = 0;  // as 'S' listed it
  };
  BedContext& c_;
  std::vector<Stage> stage_;
  // One set of the block's output arrays serves every stage: each stage's
  // values are taken from them right after its call.
  std::vector<double> jval_;
  std::vector<std::int64_t> irow_, jcol_;
};

}  // namespace hcrhost::bed
