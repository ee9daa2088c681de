#include "footprint.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "callbacks/frame.h"
#include "models/deactc_tables.h"
#include "models/hcrltend_groups.h"
#include "rates/rate.h"
#include "rates/rate_groups.h"
#include "reactor/block.h"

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
  f.record_entries = {2, 3, 7, 8};
  if (request == 'S') return f;

  const reactor::Layout at = reactor::layout(n, IndexRecord(r));
  std::vector<std::int64_t> irow(static_cast<std::size_t>(reactor::entry_count(at.extras)));
  std::vector<std::int64_t> jcol(irow.size());
  reactor::structure(at, Positions(irow.data()), Positions(jcol.data()));
  f.reads = jcol;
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
  if (rates::find_group(call.irxn) == nullptr) return f;

  // The residual takes the reverse term only when LREVR holds as well; the
  // structure listing of that form names exactly the positions it reads.
  const unsigned char form = request == 'R' ? (call.lrev && call.lrevr) : call.lrev;
  const unsigned char never = 0;
  const std::int64_t icomp[2] = {call.a1, call.a2};
  const double rpar[2] = {0.0, 0.0};
  const std::int64_t iprod[1] = {call.b};
  std::int64_t jcol[8] = {};
  std::int64_t nz = 0;
  rates::evaluate(Request::structure,
                  {&call.irxn, &form, &never, View1(icomp), View1(rpar), View1(iprod),
                   IndexRecord(call.r), ConstVariables(nullptr)},
                  {Residuals(nullptr), Values(nullptr), &nz, Positions(jcol)});
  f.record_entries = {3, 5, 7, 8};
  if (nz == 7) f.record_entries = {3, 5, 6, 7, 8};
  if (request == 'S') return f;
  f.reads.assign(jcol, jcol + nz);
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
