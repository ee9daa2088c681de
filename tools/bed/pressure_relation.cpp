#include "bed/pressure_relation.h"

namespace hcrhost::bed {

void PressureRelation::call(char request, std::size_t stage, double* f) {
  Stage& st = stage_[stage];
  double g = 0.0;
  std::int64_t nz = 0;
  c_.callbacks.equal(&request, nullptr, nullptr, nullptr,
                     c_.layout.stages[stage].equal_record.data(), c_.x.data(), nullptr,
                     f != nullptr ? f : &g, st.jval, &nz, st.irow, st.jcol);
  if ((request == 'S' || request == 'J') && nz != 2) c_.protocol_error = true;
}

void PressureRelation::start(std::size_t stage) { call('I', stage, nullptr); }

void PressureRelation::structure(std::size_t stage, PatternSink& sink) {
  call('S', stage, nullptr);
  Stage& st = stage_[stage];
  for (int m = 0; m < 2; ++m) st.slot[m] = sink.add(0, st.jcol[m]);
}

void PressureRelation::resolve(const SlotMap& slots) {
  for (Stage& st : stage_)
    for (int& id : st.slot) slots.resolve(id);
}

void PressureRelation::jacobian(std::size_t stage, const SlotValues& values) {
  const Stage& st = stage_[stage];
  for (int m = 0; m < 2; ++m) values.put(st.slot[m], st.jval[m]);
}

}  // namespace hcrhost::bed
