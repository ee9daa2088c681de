// The catalyst fraction of every stage, a host row:
// phi_s - ((s/S)^m - ((s-1)/S)^m), m the stage grading; at a collocation
// point the fraction between it and the point before (bed/scheme.h).
#pragma once

#include "bed/row_block.h"

namespace hcrhost::bed {

class FractionBlock final : public RowBlock {
 public:
  explicit FractionBlock(BedContext& context);
  Scope scope() const override { return Scope::stage; }
  int rows() const override { return 1; }
  void unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const override {
    out.push_back({c_.layout.stages[stage].fraction, 0, 0});
  }
  int groups() const override { return 1; }
  void start(std::size_t stage) override {
    c_.at(c_.layout.stages[stage].fraction) = fraction_[stage];
  }
  void structure(std::size_t stage, PatternSink& sink) override {
    sink.constant(0, c_.layout.stages[stage].fraction, 1.0);
  }
  void resolve(const SlotMap&) override {}
  void residuals(std::size_t stage, double* f) override {
    f[0] = c_.at(c_.layout.stages[stage].fraction) - fraction_[stage];
  }
  void jacobian(std::size_t, const SlotValues&) override {}
  std::string row_name(int) const override { return "catalyst fraction"; }
  std::string unknown_name(int) const override { return "catalyst fraction"; }

 private:
  BedContext& c_;
  std::vector<double> fraction_;  // phi_s, the value the host fixes
};

}  // namespace hcrhost::bed
