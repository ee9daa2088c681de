// The energy balance of every element, host rows written once for every
// scheme the way the component balances are (bed/balance_block.h), with the
// same collocation weights: for point k of element e with start state
// (C_{e,0}, T_{e,0}) (bed/element_inlet.h),
//   [ H(C_{e,k}, T_{e,k}) - H(C_{e,0}, T_{e,0})
//     - h_e sum_l a_{kl} sum_L (-dH_L) r_{L,(e,l)} ] / S = 0,
// H(C, T) = sum_j C(j) h_j(T) the enthalpy flow (kJ/h, h_j from the case's
// heat capacities, hostlib/bed_section.h), dH_L the heat of reaction (kJ per
// kmol of reaction), h_e the element's catalyst (t) and r in kmol/(h t).
// S = sum_j C_0(j) MW_j cp_j(T_0) of the feed (kJ/(h K)) makes the row a
// temperature: its residual is in kelvin. Each row defines the point's
// temperature T_{e,k}. A bed is adiabatic unless it gives a heat removed
// Q_b (kJ/h), taken out in proportion to the catalyst: the reactions' heat
// per tonne then less q_b = Q_b / W_b. Without energy data the block has no
// rows.
#pragma once

#include "bed/row_block.h"
#include "bed/scheme.h"

namespace hcrhost::bed {

class EnergyBlock final : public RowBlock {
 public:
  explicit EnergyBlock(BedContext& context);
  Scope scope() const override { return Scope::stage; }
  int rows() const override { return active_ ? q_ : 0; }
  void unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const override;
  int groups() const override { return active_ ? 1 : 0; }
  void start(std::size_t stage) override;
  void structure(std::size_t stage, PatternSink& sink) override;
  void resolve(const SlotMap& slots) override;
  void residuals(std::size_t stage, double* f) override;
  void jacobian(std::size_t stage, const SlotValues& values) override;
  std::string row_name(int k) const override;
  std::string unknown_name(int local) const override;
  void parameter_derivative(const BedParameter& p, std::size_t stage, double* rows) const override;

  // The enthalpy flow H(C, T) of the flows at `flows` (0: the feed), kJ/h.
  static double enthalpy_flow(const BedContext& c, std::int64_t flows, double t);
  // S of a bed with energy data, kJ/(h K) (1 for a feed without heat capacity).
  static double scale_of(const BedInput& bed_input);

 private:
  struct Stage {
    // Per row k: the slots of C_{e,k}(1..N), T_{e,k}, C_{e,0}(1..N) (none
    // for the feed), T_{e,0}, the rates r_{L,(e,l)} of the reactions with a
    // heat (l-major) and the increments dw_{e,m}.
    std::vector<int> flow, inlet_flow, rate, increment;
    std::vector<int> temperature, inlet_temperature;
  };
  const StagePositions& at(std::size_t element, int k) const {
    return c_.layout.stages[element * static_cast<std::size_t>(q_) + static_cast<std::size_t>(k)];
  }
  // sum_L (-dH_L) r_{L,(e,l)} - q_b, kJ/(h t), q_b the bed's heat removed per tonne.
  double heat(std::size_t element, int l) const;
  double catalyst(std::size_t element) const;  // h_e

  BedContext& c_;
  const Tableau& t_;
  int q_;
  bool active_;
  double scale_ = 1.0;
  std::vector<std::size_t> heated_;  // reactions with a heat of reaction
  std::vector<double> removed_;      // per element, the heat its bed loses per tonne, kJ/(h t)
  std::vector<Stage> stage_;
};

}  // namespace hcrhost::bed
