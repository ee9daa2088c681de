// The rows that fix the bed's shared quantities to the case's values, host
// rows: P(j) - its value (34 + 2E rows), PR_in - the inlet pressure,
// W - the catalyst amount, T - the bed temperature. Each is a variable with
// a row of its own so that a derivative with respect to it is one
// back-solve (bed/sensitivity.h).
#pragma once

#include "bed/row_block.h"

namespace hcrhost::bed {

class FixedValuesBlock final : public RowBlock {
 public:
  explicit FixedValuesBlock(BedContext& context) : c_(context) {}
  Scope scope() const override { return Scope::shared; }
  int rows() const override { return parameters() + 3; }
  void unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const override;
  int groups() const override { return 4; }
  void start(std::size_t stage) override;
  void structure(std::size_t stage, PatternSink& sink) override;
  void resolve(const SlotMap&) override {}
  void residuals(std::size_t stage, double* f) override;
  void jacobian(std::size_t, const SlotValues&) override {}
  std::string row_name(int k) const override;
  std::string unknown_name(int local) const override;
  void parameter_derivative(const BedParameter& p, std::size_t stage, double* rows) const override;
  std::int64_t fixed_position(int k) const override { return position(k); }

  // Rows after the parameters' (0-based within the block).
  int inlet_row() const { return parameters(); }
  int catalyst_row() const { return parameters() + 1; }
  int temperature_row() const { return parameters() + 2; }

 private:
  int parameters() const { return static_cast<int>(c_.layout.parameter_count); }
  double inlet_pressure() const;  // in the pressure unit of X
  // The position of row k's quantity.
  std::int64_t position(int k) const;
  BedContext& c_;
};

}  // namespace hcrhost::bed
