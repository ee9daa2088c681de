// The component balances of every element, host rows: the collocation
// equations of the scheme (bed/scheme.h). For element e with start state
// C_{e,0} (bed/element_inlet.h: the previous element's last point, the
// mixed stream after a quench, the feed for the first) and
// points k = 1..q,
//   C_{e,k}(j) - C_{e,0}(j) - h_e * sum_l a_{kl} * sum_L nu(j, L) * r_{L,(e,l)},
// h_e = sum_m dw_{e,m} the element's catalyst, each row defining the
// point's flow C_{e,k}(j). For backward Euler (q = 1, a = 1) this is the
// stage balance C_s(j) - C_{s-1}(j) - dw_s * sum_L nu(j, L) * r_{L,s}, bit
// for bit. d/dC_{e,k}(j) = 1, d/dC_{e,0}(j) = -1,
// d/dr_{L,(e,l)} = -h_e a_{kl} nu(j, L), d/ddw_{e,m} = -sum_l a_{kl} sum_L nu r.
#pragma once

#include "bed/row_block.h"
#include "bed/scheme.h"

namespace hcrhost::bed {

class BalanceBlock final : public RowBlock {
 public:
  explicit BalanceBlock(BedContext& context);
  Scope scope() const override { return Scope::stage; }
  int rows() const override { return q_ * static_cast<int>(c_.components()); }
  void unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const override;
  int groups() const override { return 1; }
  void start(std::size_t stage) override;
  void structure(std::size_t stage, PatternSink& sink) override;
  void resolve(const SlotMap& slots) override;
  void residuals(std::size_t stage, double* f) override;
  void jacobian(std::size_t stage, const SlotValues& values) override;
  std::string row_name(int k) const override;
  std::string unknown_name(int local) const override;

 private:
  // For each component, the reactions that form or consume it and nu.
  struct Involvement {
    std::size_t reaction;
    double nu;
  };
  struct Stage {
    // Per row (point k, component j): the slots of the element's dw_{e,m}
    // (none for a component no reaction touches) and of the rates of every
    // point l, in the order of involved_[j].
    std::vector<int> increment_slot;   // q per row
    std::vector<int> rate_slot_first;  // into rate_slot, per row
    std::vector<int> rate_slot;
  };
  const StagePositions& at(std::size_t element, int k) const {
    return c_.layout.stages[element * static_cast<std::size_t>(q_) + static_cast<std::size_t>(k)];
  }
  // sum_L nu(j, L) r_L at point k of the element.
  double formed(std::size_t element, int k, std::int64_t j) const;
  double catalyst(std::size_t element) const;  // h_e

  BedContext& c_;
  const Tableau& t_;
  int q_;
  std::vector<std::vector<Involvement>> involved_;
  std::vector<char> powered_;  // per component: a flow the equations raise to powers
  std::vector<Stage> stage_;
};

}  // namespace hcrhost::bed
