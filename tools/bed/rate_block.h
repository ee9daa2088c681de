// The rate equations of every stage, one per reaction: r_{L,s} - F_L, F_L
// the value of QW_HCR_UKINRATE's 'R' at stage s. The rate equation's 'S'
// gives JCOL only (all in its one row); the row's entries are -JVAL and the
// constant 1 of r_{L,s}.
#pragma once

#include <array>

#include "bed/row_block.h"

namespace hcrhost::bed {

class RateBlock final : public RowBlock {
 public:
  explicit RateBlock(BedContext& context);
  Scope scope() const override { return Scope::stage; }
  int rows() const override { return static_cast<int>(c_.reactions()); }
  void unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const override;
  int groups() const override { return rows(); }
  int start_rank() const override { return 3; }  // on V_s from the block's 'I'
  void start(std::size_t stage) override;
  void structure(std::size_t stage, PatternSink& sink) override;
  void resolve(const SlotMap& slots) override;
  void call(char request, std::size_t stage, double* f) override;
  void residuals(std::size_t stage, double* f) override;
  void jacobian(std::size_t stage, const SlotValues& values) override;
  std::string row_name(int k) const override;
  std::string unknown_name(int local) const override { return row_name(local); }

 private:
  void call_rate(char request, std::size_t stage, std::size_t i);

  struct RateCall {
    std::int64_t number, lrev, lrevr;
    std::int64_t icomp[2];
    double rpar[2];
    std::int64_t iprod[1];
  };
  struct Stage {
    std::vector<std::array<double, 8>> jval;
    std::vector<std::array<std::int64_t, 8>> jcol;
    std::vector<std::array<int, 8>> slot;
    std::vector<std::int64_t> nz;
    std::vector<double> value;
  };
  BedContext& c_;
  std::vector<RateCall> calls_;
  std::vector<Stage> stage_;
};

}  // namespace hcrhost::bed
