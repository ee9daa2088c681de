#include "footprint.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "models/deactc_tables.h"
#include "models/hcrltend_groups.h"
#include "rates/rate_groups.h"
#include "reactor/block_rows.h"

namespace hcrkin::describe {
namespace {

void tidy(std::vector<std::int64_t>& positions) {
  std::ranges::sort(positions);
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}

bool is_request(char request) {
  return request == 'R' || request == 'I' || request == 'S' || request == 'J';
}

std::int64_t entry(const std::int64_t* r, int k) { return r[k - 1]; }

}  // namespace

Footprint equality_footprint(char request, const std::int64_t* r) {
  // The relations load their entries of R on every call, whatever the
  // request.
  Footprint f;
  f.record_entries = {3, 9};
  if (request == 'R') f.reads = {entry(r, 3), entry(r, 9)};
  if (request == 'I') {
    f.reads = {entry(r, 3)};
    f.writes = {entry(r, 9)};
  }
  tidy(f.reads);
  return f;
}

Footprint product_footprint(char request, const std::int64_t* r) {
  Footprint f;
  f.record_entries = {3, 11, 12};
  if (request == 'R' || request == 'J' || request == 'I') {
    f.reads = {entry(r, 12)};
    if (request != 'I') f.reads.push_back(entry(r, 11));
    if (request != 'J') f.reads.push_back(entry(r, 3));
  }
  if (request == 'I') f.writes = {entry(r, 11)};
  tidy(f.reads);
  return f;
}

Footprint reactor_footprint(char request, std::int64_t n, const std::int64_t* r) {
  Footprint f;
  if (!is_request(request)) return f;
  f.record_entries.assign(reactor::record_entries.begin(), reactor::record_entries.end());
  if (request == 'S') return f;

  // The positions the structure listing names for these arguments.
  const reactor::Layout at = reactor::layout_of(n, [r](int k) { return entry(r, k); });
  reactor::for_each_entry(at, [&](int, std::int64_t column) { f.reads.push_back(column); });
  tidy(f.reads);
  if (request == 'I') {
    // 'I' computes the block variables from the flows, the parameters and the
    // pressure alone: their values on entry do not matter.
    for (int k = 1; k <= reactor::equation_count; ++k) f.writes.push_back(at.v(k));
    tidy(f.writes);
    std::erase_if(f.reads, [&](std::int64_t p) { return std::ranges::binary_search(f.writes, p); });
  }
  return f;
}

Footprint rate_footprint(char request, const RateCall& call) {
  Footprint f;
  if (request != 'R' && request != 'S' && request != 'J') return f;
  const rates::RateGroup* group = rates::find_group(call.irxn);
  if (group == nullptr) return f;
  const rates::Reaction rx{call.irxn, *group};

  // The residual takes the reverse term only when LREVR holds as well; the
  // structure listing of that form names exactly the positions it reads.
  const auto lrev = [&] { return call.lrev; };
  const auto lrevr = [&] { return call.lrevr; };
  const rates::Form form =
      request == 'R' ? rates::residual_form(rx, lrev, lrevr) : rates::jacobian_form(rx, lrev);
  struct Arguments {
    const RateCall& call;
    std::int64_t r(int k) const { return entry(call.r, k); }
    std::int64_t icomp(int k) const { return k == 1 ? call.a1 : call.a2; }
    std::int64_t iprod(int) const { return call.b; }
  } const args{call};
  for (const rates::Variable v : rates::structure_variables(form)) {
    f.record_entries.push_back(rates::record_entry(v));
    f.reads.push_back(rates::position(v, rx, args));
  }
  std::ranges::sort(f.record_entries);
  f.record_entries.erase(std::unique(f.record_entries.begin(), f.record_entries.end()),
                         f.record_entries.end());
  if (request == 'S') {
    f.reads.clear();
    return f;
  }
  tidy(f.reads);
  return f;
}

std::vector<std::int64_t> model_inputs_loaded(std::string_view model) {
  std::vector<std::int64_t> out;
  auto add = [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t i = first; i <= last; ++i) out.push_back(i);
  };
  if (model == "DEACTC") add(1, models::deactivation::input_count);
  if (model == "HCRLTEND") {
    // The weighting inputs, a copy of all 98 parameter slots (read or not by
    // the groups), and the output variables.
    namespace tables = models::light_ends;
    add(1, tables::weighting_inputs);
    add(tables::first_slot, tables::input_count);
  }
  return out;
}

}  // namespace hcrkin::describe
