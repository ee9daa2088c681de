// What one call reads and writes, for concrete arguments: the index-record
// entries, the positions of X whose values on entry the outputs depend on,
// and the positions of X the call writes. A recorder that keeps these values
// before and after each call, with the outputs, can replay the call.
//
// The reactor block's and the rate equation's positions come from their
// structure listings (reactor/block_rows.h, rates/rate_groups.h), which are
// those that 'S' reports for the same arguments, so they follow the library
// exactly; the relations' and the user models' follow the description and
// are checked against the library in tests/describe.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace hcrkin::describe {

struct Footprint {
  std::vector<int> record_entries;   // entries of R the call loads, ascending
  std::vector<std::int64_t> reads;   // positions in X, ascending, each once
  std::vector<std::int64_t> writes;  // positions in X, ascending, each once
};

// r is the index record as the host passes it (r[0] is R(1)).
Footprint equality_footprint(char request, const std::int64_t* r);
Footprint product_footprint(char request, const std::int64_t* r);
Footprint reactor_footprint(char request, std::int64_t n, const std::int64_t* r);

// The arguments of one rate-equation call that decide its footprint.
struct RateCall {
  std::int64_t irxn;
  bool lrev;  // as the library reads it: the lowest bit of the first byte
  bool lrevr;
  std::int64_t a1;  // ICOMP(1)
  std::int64_t a2;  // ICOMP(2)
  std::int64_t b;   // IPROD(1)
  const std::int64_t* r;
};
Footprint rate_footprint(char request, const RateCall& call);

// The XM indices that an evaluate request of a user model loads ("DEACTC" or
// "HCRLTEND"); no other request reads XM. Empty for another name.
std::vector<std::int64_t> model_inputs_loaded(std::string_view model);

}  // namespace hcrkin::describe
