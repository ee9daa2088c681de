#include "bed/reactor_block.h"

#include <algorithm>

#include "bed/block_facts.h"
#include "reactor/slate.h"

namespace hcrhost::bed {

ReactorBlock::ReactorBlock(BedContext& context) : c_(context), stage_(context.stages()) {
  const auto cap = static_cast<std::size_t>(block_structure_entries(
      std::max<std::int64_t>(c_.components() - hcrkin::reactor::slate_size, 0)));
  jval_.resize(cap);
  irow_.resize(cap);
  jcol_.resize(cap);
}

int ReactorBlock::rows() const { return kBlockVariables; }

void ReactorBlock::unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const {
  const std::int64_t first = c_.layout.stages[stage].block;
  for (int k = 0; k < kBlockVariables; ++k)
    out.push_back({first + k, k, k, k + 1 == kLiquidFlowPerPressure});
}

void ReactorBlock::call(char request, std::size_t stage, double* f) {
  Stage& st = stage_[stage];
  double unused[kBlockVariables];
  std::int64_t n = c_.components();
  const Callbacks& cb = c_.callbacks;
  cb.block(&request, nullptr, &n, c_.layout.stages[stage].block_record.data(), c_.x.data(), nullptr,
           f != nullptr ? f : unused, jval_.data(), &st.nz, irow_.data(), jcol_.data(), cb.host12,
           cb.host13, cb.host14);
  // The plug-in's counts are not trusted: a count beyond the host's arrays
  // is a protocol error, and nothing of that answer is read.
  if ((request == 'S' || request == 'J') &&
      (st.nz < 0 || static_cast<std::size_t>(st.nz) > jval_.size())) {
    c_.protocol_error = true;
    st.nz = 0;
  }
  if (request == 'S') {
    for (std::int64_t m = 0; m < st.nz; ++m) {
      const std::int64_t k = irow_[static_cast<std::size_t>(m)];
      if (k < 1 || k > kBlockVariables) {
        c_.protocol_error = true;
        st.nz = 0;
        break;
      }
    }
  }
}

void ReactorBlock::start(std::size_t stage) { call('I', stage, nullptr); }

void ReactorBlock::structure(std::size_t stage, PatternSink& sink) {
  Stage& st = stage_[stage];
  call('S', stage, nullptr);
  st.listed = st.nz;
  for (std::int64_t m = 0; m < st.nz; ++m) {
    const auto k = static_cast<int>(irow_[static_cast<std::size_t>(m)]);
    st.slot.push_back(sink.add(k - 1, jcol_[static_cast<std::size_t>(m)]));
  }
}

void ReactorBlock::resolve(const SlotMap& slots) {
  for (Stage& st : stage_) {
    slots.resolve_all(st.slot);
    st.exclusive = std::all_of(st.slot.begin(), st.slot.end(),
                               [&](int slot) { return slot >= 0 && !slots.shared(slot); });
  }
}

void ReactorBlock::jacobian(std::size_t stage, const SlotValues& values) {
  const Stage& st = stage_[stage];
  if (st.nz != st.listed) c_.protocol_error = true;
  if (st.exclusive) {
    // The block's entries own their slots: a plain store, no read.
    for (std::size_t m = 0; m < st.slot.size(); ++m) values.store(st.slot[m], jval_[m]);
  } else {
    for (std::size_t m = 0; m < st.slot.size(); ++m) values.put(st.slot[m], jval_[m]);
  }
}

std::string ReactorBlock::row_name(int k) const {
  return "reactor block F(" + std::to_string(k + 1) + ")";
}

std::string ReactorBlock::unknown_name(int local) const {
  return "V(" + std::to_string(local + 1) + ")";
}

}  // namespace hcrhost::bed
