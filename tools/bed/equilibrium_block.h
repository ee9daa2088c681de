// The equilibrium constants, a host row per reaction: K_L - the case's
// equilibrium constant, so that a study's derivative with respect to K is
// one back-solve.
#pragma once

#include "bed/row_block.h"

namespace hcrhost::bed {

// Holds each reaction's equilibrium constant as an unknown of X, fixed by one linear row to the
// value in the bed input. start puts the unknowns on those values, so the rows begin with zero
// residual. The row, the unknown and its group share the reaction's 0-based index.
class EquilibriumBlock final : public RowBlock {
 public:
  explicit EquilibriumBlock(BedContext& context) : c_(context) {}
  Scope scope() const override { return Scope::shared; }
  int rows() const override { return static_cast<int>(c_.reactions()); }
  void unknowns(std::size_t, std::vector<OwnedUnknown>& out) const override {
    for (std::size_t i = 0; i < c_.reactions(); ++i)
      out.push_back({c_.layout.equilibria[i], static_cast<int>(i), static_cast<int>(i)});
  }
  int groups() const override { return rows(); }
  void start(std::size_t) override {
    for (std::size_t i = 0; i < c_.reactions(); ++i) c_.at(c_.layout.equilibria[i]) = value(i);
  }
  void structure(std::size_t, PatternSink& sink) override {
    // The derivative is 1 at every iterate, so it is registered once as a constant; this is why
    // resolve and jacobian have nothing to do.
    for (std::size_t i = 0; i < c_.reactions(); ++i)
      sink.constant(static_cast<int>(i), c_.layout.equilibria[i], 1.0);
  }
  void resolve(const SlotMap&) override {}
  void residuals(std::size_t, double* f) override {
    for (std::size_t i = 0; i < c_.reactions(); ++i)
      f[i] = c_.at(c_.layout.equilibria[i]) - value(i);
  }
  void jacobian(std::size_t, const SlotValues&) override {}
  std::string row_name(int k) const override {
    // Messages use the reaction's own number from its rate data, which need not equal k + 1.
    return "equilibrium constant of reaction " +
           std::to_string(c_.bed_input.reactions[static_cast<std::size_t>(k)].rate.number);
  }
  std::string unknown_name(int local) const override { return row_name(local); }
  void parameter_derivative(const BedParameter& p, std::size_t, double* rows) const override {
    // The row is K - value, so minus its derivative with respect to the value is +1. Other kinds
    // of parameter leave rows untouched.
    if (p.kind == BedParameter::Kind::equilibrium_constant) rows[p.index] = 1.0;
  }

 private:
  double value(std::size_t i) const { return c_.bed_input.reactions[i].rate.equilibrium_constant; }
  BedContext& c_;
};

}  // namespace hcrhost::bed
