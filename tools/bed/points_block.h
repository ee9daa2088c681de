// A block of one collocation point's rows, repeated at every point of an
// element: the registry's stage is the element, so its rows are the inner
// block's rows at point 1, then at point 2, ... (the reactor block, the
// rates and the relations are the same at a point as at a backward-Euler
// stage). The unknowns' `local` numbers carry the point: inner * points + k.
#pragma once

#include <memory>

#include "bed/row_block.h"

namespace hcrhost::bed {

class PointsBlock final : public RowBlock {
 public:
  PointsBlock(std::unique_ptr<RowBlock> inner, int points) : inner_(std::move(inner)), q_(points) {}
  Scope scope() const override { return Scope::stage; }
  int rows() const override { return q_ * inner_->rows(); }
  void unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const override;
  int groups() const override { return inner_->groups(); }
  int start_rank() const override { return inner_->start_rank(); }
  void start(std::size_t stage) override;
  void structure(std::size_t stage, PatternSink& sink) override;
  void resolve(const SlotMap& slots) override { inner_->resolve(slots); }
  void call(char request, std::size_t stage, double* f) override;
  void residuals(std::size_t stage, double* f) override;
  void jacobian(std::size_t stage, const SlotValues& values) override;
  std::string row_name(int k) const override;
  std::string unknown_name(int local) const override;
  void parameter_derivative(const BedParameter& p, std::size_t stage, double* rows) const override;

 private:
  std::size_t point(std::size_t stage, int k) const {
    return stage * static_cast<std::size_t>(q_) + static_cast<std::size_t>(k);
  }
  std::unique_ptr<RowBlock> inner_;
  int q_;
};

}  // namespace hcrhost::bed
