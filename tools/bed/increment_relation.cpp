/*
 * Has a callback supply the row for each stage's increment. call stores the returned entries per
 * stage and jacobian only copies them, so a 'J' call has to come first.
 */
#include "bed/increment_relation.h"

#include "bed/scheme.h"

namespace hcrhost::bed {

IncrementRelation::IncrementRelation(BedContext& context) : c_(context), stage_(context.stages()) {
  for (std::size_t s = 0; s < stage_.size(); ++s)
    stage_[s].fraction = point_fraction(c_.bed_input, s);
}

void IncrementRelation::call(char request, std::size_t stage, double* f) {
  Stage& st = stage_[stage];
  double g = 0.0;
  std::int64_t nz = 0;
  c_.callbacks.product(&request, nullptr, nullptr, nullptr, nullptr,
                       c_.layout.stages[stage].product_record.data(), c_.x.data(), nullptr,
                       f != nullptr ? f : &g, st.jval, &nz, st.irow, st.jcol);
  // Three variables enter the row, so another entry count is a protocol error.
  if ((request == 'S' || request == 'J') && nz != 3) c_.protocol_error = true;
}

void IncrementRelation::start(std::size_t stage) {
  // W = 80 and phi_s = 0.25 start at 20, where the row is zero.
  c_.at(c_.layout.stages[stage].increment) = c_.bed_input.catalyst * stage_[stage].fraction;
}

void IncrementRelation::structure(std::size_t stage, PatternSink& sink) {
  call('S', stage, nullptr);
  Stage& st = stage_[stage];
  // jacobian pairs slots with values by index, so 'J' must keep this order.
  for (int m = 0; m < 3; ++m) st.slot[m] = sink.add(0, st.jcol[m]);
}

void IncrementRelation::resolve(const SlotMap& slots) {
  for (Stage& st : stage_)
    for (int& id : st.slot) slots.resolve(id);
}

void IncrementRelation::jacobian(std::size_t stage, const SlotValues& values) {
  const Stage& st = stage_[stage];
  for (int m = 0; m < 3; ++m) values.put(st.slot[m], st.jval[m]);
}

}  // namespace hcrhost::bed
