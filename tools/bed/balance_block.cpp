#include "bed/balance_block.h"

#include "reactor/slate.h"

namespace hcrhost::bed {

BalanceBlock::BalanceBlock(BedContext& context) : c_(context), stage_(context.stages()) {
  const std::int64_t n = c_.components();
  involved_.assign(static_cast<std::size_t>(n) + 1, {});
  for (std::size_t i = 0; i < c_.reactions(); ++i) {
    for (std::int64_t j = 1; j <= n; ++j) {
      const double nu = c_.bed_input.nu(j, i);
      if (nu != 0.0) involved_[static_cast<std::size_t>(j)].push_back({i, nu});
    }
  }
  // Where the equations take powers: the rate equation raises its exponent
  // component's flow to powers, the block hydrogen's flow. Other flows may
  // pass through small negative values on the way (they enter linearly);
  // bounding them would let a flow that the bed drives to nearly zero hold
  // back the step of the whole system.
  powered_.assign(static_cast<std::size_t>(n) + 1, 0);
  powered_[static_cast<std::size_t>(hcrkin::reactor::hydrogen)] = 1;
  for (const BedReaction& r : c_.bed_input.reactions)
    powered_[static_cast<std::size_t>(r.rate.exponent_component)] = 1;
}

void BalanceBlock::unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const {
  const std::int64_t flows = c_.layout.stages[stage].flows;
  for (std::int64_t j = 1; j <= c_.components(); ++j)
    out.push_back(
        {flows + j - 1, 0, static_cast<int>(j - 1), powered_[static_cast<std::size_t>(j)] != 0});
}

void BalanceBlock::start(std::size_t stage) {
  const std::int64_t flows = c_.layout.stages[stage].flows;
  for (std::int64_t j = 0; j < c_.components(); ++j)
    c_.at(flows + j) = c_.bed_input.feed[static_cast<std::size_t>(j)];
}

void BalanceBlock::structure(std::size_t stage, PatternSink& sink) {
  const StagePositions& at = c_.layout.stages[stage];
  Stage& st = stage_[stage];
  for (std::int64_t j = 1; j <= c_.components(); ++j) {
    const int row = static_cast<int>(j - 1);
    sink.constant(row, at.flows + j - 1, 1.0);
    if (stage > 0) sink.constant(row, c_.layout.stages[stage - 1].flows + j - 1, -1.0);
    const auto& inv = involved_[static_cast<std::size_t>(j)];
    st.increment_slot.push_back(inv.empty() ? -1 : sink.add(row, at.increment));
    st.rate_slot_first.push_back(static_cast<int>(st.rate_slot.size()));
    for (const Involvement& v : inv) st.rate_slot.push_back(sink.add(row, at.rates[v.reaction]));
  }
}

void BalanceBlock::resolve(const SlotMap& slots) {
  for (Stage& st : stage_) {
    slots.resolve_all(st.increment_slot);
    slots.resolve_all(st.rate_slot);
  }
}

void BalanceBlock::residuals(std::size_t stage, double* f) {
  const StagePositions& at = c_.layout.stages[stage];
  const double dw = c_.at(at.increment);
  for (std::int64_t j = 1; j <= c_.components(); ++j) {
    const double before = stage == 0 ? c_.bed_input.feed[static_cast<std::size_t>(j - 1)]
                                     : c_.at(c_.layout.stages[stage - 1].flows + j - 1);
    double formed = 0.0;
    for (const Involvement& v : involved_[static_cast<std::size_t>(j)])
      formed += v.nu * c_.at(at.rates[v.reaction]);
    f[j - 1] = c_.at(at.flows + j - 1) - before - dw * formed;
  }
}

void BalanceBlock::jacobian(std::size_t stage, const SlotValues& values) {
  const StagePositions& at = c_.layout.stages[stage];
  const Stage& st = stage_[stage];
  const double dw = c_.at(at.increment);
  for (std::int64_t j = 1; j <= c_.components(); ++j) {
    const auto jj = static_cast<std::size_t>(j - 1);
    const auto& inv = involved_[static_cast<std::size_t>(j)];
    if (inv.empty()) continue;
    double formed = 0.0;
    int slot = st.rate_slot_first[jj];
    for (const Involvement& v : inv) {
      formed += v.nu * c_.at(at.rates[v.reaction]);
      values.put(st.rate_slot[static_cast<std::size_t>(slot++)], -dw * v.nu);
    }
    values.put(st.increment_slot[jj], -formed);
  }
}

std::string BalanceBlock::row_name(int k) const {
  return "balance of component " + std::to_string(k + 1);
}

std::string BalanceBlock::unknown_name(int local) const {
  return "C(" + std::to_string(local + 1) + ")";
}

}  // namespace hcrhost::bed
