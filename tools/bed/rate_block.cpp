#include "bed/rate_block.h"

namespace hcrhost::bed {

RateBlock::RateBlock(BedContext& context) : c_(context), stage_(context.stages()) {
  for (const BedReaction& br : c_.bed_input.reactions) {
    const Reaction& r = br.rate;
    RateCall c{};
    c.number = r.number;
    c.lrev = r.reverse ? 1 : 0;
    c.lrevr = r.reverse_residual ? 1 : 0;
    c.icomp[0] = r.reactant;
    c.icomp[1] = r.exponent_component;
    c.rpar[1] = r.q;
    c.iprod[0] = r.product > 0 ? r.product : r.reactant;
    calls_.push_back(c);
  }
  const std::size_t L = c_.reactions();
  for (Stage& st : stage_) {
    st.jval.resize(L);
    st.jcol.resize(L);
    st.slot.resize(L);
    st.nz.resize(L);
    st.value.resize(L);
  }
}

void RateBlock::unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const {
  const auto& rates = c_.layout.stages[stage].rates;
  for (std::size_t i = 0; i < rates.size(); ++i)
    out.push_back({rates[i], static_cast<int>(i), static_cast<int>(i)});
}

void RateBlock::call_rate(char request, std::size_t stage, std::size_t i) {
  const RateCall& c = calls_[i];
  Stage& st = stage_[stage];
  std::int64_t nz = 0;
  c_.callbacks.rate(&request, nullptr, nullptr, nullptr, &c.number, &c.lrev, &c.lrevr, nullptr,
                    c.icomp, c.rpar, nullptr, c.iprod, nullptr,
                    c_.layout.stages[stage].rate_records[i].data(), c_.x.data(), &st.value[i],
                    st.jval[i].data(), &nz, st.jcol[i].data());
  if ((request == 'S' || request == 'J') &&
      (nz < 0 || static_cast<std::size_t>(nz) > st.jval[i].size())) {
    c_.protocol_error = true;
    nz = 0;
  }
  if (request == 'S') st.nz[i] = nz;
  if (request == 'J' && nz != st.nz[i]) c_.protocol_error = true;
}

void RateBlock::start(std::size_t stage) {
  for (std::size_t i = 0; i < calls_.size(); ++i) {
    call_rate('R', stage, i);
    c_.at(c_.layout.stages[stage].rates[i]) = stage_[stage].value[i];
  }
}

void RateBlock::structure(std::size_t stage, PatternSink& sink) {
  Stage& st = stage_[stage];
  for (std::size_t i = 0; i < calls_.size(); ++i) {
    call_rate('S', stage, i);
    const int row = static_cast<int>(i);
    for (std::int64_t m = 0; m < st.nz[i]; ++m)
      st.slot[i][static_cast<std::size_t>(m)] =
          sink.add(row, st.jcol[i][static_cast<std::size_t>(m)]);
    sink.constant(row, c_.layout.stages[stage].rates[i], 1.0);
  }
}

void RateBlock::resolve(const SlotMap& slots) {
  for (Stage& st : stage_)
    for (std::size_t i = 0; i < calls_.size(); ++i)
      for (std::int64_t m = 0; m < st.nz[i]; ++m)
        slots.resolve(st.slot[i][static_cast<std::size_t>(m)]);
}

void RateBlock::call(char request, std::size_t stage, double*) {
  for (std::size_t i = 0; i < calls_.size(); ++i) call_rate(request, stage, i);
}

void RateBlock::residuals(std::size_t stage, double* f) {
  const Stage& st = stage_[stage];
  const auto& rates = c_.layout.stages[stage].rates;
  for (std::size_t i = 0; i < calls_.size(); ++i) f[i] = c_.at(rates[i]) - st.value[i];
}

void RateBlock::jacobian(std::size_t stage, const SlotValues& values) {
  const Stage& st = stage_[stage];
  for (std::size_t i = 0; i < calls_.size(); ++i) {
    for (std::int64_t m = 0; m < st.nz[i]; ++m)
      values.put(st.slot[i][static_cast<std::size_t>(m)], -st.jval[i][static_cast<std::size_t>(m)]);
  }
}

std::string RateBlock::row_name(int k) const {
  return "rate of reaction " +
         std::to_string(c_.bed_input.reactions[static_cast<std::size_t>(k)].rate.number);
}

}  // namespace hcrhost::bed
