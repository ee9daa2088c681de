// The rows that fix the reactor's inputs to the case's values, host rows
// like bed/fixed_values_block.h: per quench its flow Q_b (kmol/h) and, with
// energy data, its temperature T_q (K); with a pressure-drop law each bed's
// drop dP_b (in the pressure unit of X). Each is a variable with a row of its
// own, so that a design target may free it (fixed_position).
#pragma once

#include "bed/row_block.h"

namespace hcrhost::bed {

class ReactorInputsBlock final : public RowBlock {
 public:
  explicit ReactorInputsBlock(BedContext& context);
  Scope scope() const override { return Scope::shared; }
  int rows() const override { return static_cast<int>(fixed_.size()); }
  void unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const override;
  int groups() const override { return rows() > 0 ? 3 : 0; }
  void start(std::size_t stage) override;
  void structure(std::size_t stage, PatternSink& sink) override;
  void resolve(const SlotMap&) override {}
  void residuals(std::size_t stage, double* f) override;
  void jacobian(std::size_t, const SlotValues&) override {}
  std::string row_name(int k) const override;
  std::string unknown_name(int local) const override {
    return fixed_[static_cast<std::size_t>(local)].name;
  }
  std::int64_t fixed_position(int k) const override {
    return fixed_[static_cast<std::size_t>(k)].position;
  }
  void parameter_derivative(const BedParameter& p, std::size_t stage, double* rows) const override;

 private:
  struct Fixed {
    std::int64_t position;
    double value;
    int group;
    std::string name;
    BedParameter::Kind kind;
    std::size_t index;
  };
  BedContext& c_;
  std::vector<Fixed> fixed_;
};

}  // namespace hcrhost::bed
