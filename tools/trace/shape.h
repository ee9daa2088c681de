// What a record of each export can hold: the longest array of each kind
// that a call of the export reads or answers, from the model's facts. A
// reader bounds every count of a record by these before it allocates or
// compares anything, so that a record that passes its checksum but claims
// more than the export has (a million residuals of a block that has 25, an
// N of 10^12) is refused as damaged rather than believed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "trace/format.h"

namespace hcrkin::trace {

struct Shape {
  std::size_t entries = 0;    // index-record entries read
  std::size_t reads = 0;      // values of X (XM) read
  std::size_t writes = 0;     // values of X written
  std::size_t residuals = 0;  // F (FM)
  std::size_t listing = 0;    // IROW, JCOL, JVAL
  std::size_t services = max_services_per_call;
};

// The shape of a call of `e`; for the reactor block, with the component
// count N the record gives (none: the slate alone).
Shape shape_of(Export e, std::optional<std::int64_t> n);

// The reactor block's structure entries for a component count, saturated at
// max_array_length + 1 (an N no complete record can hold).
std::uint64_t reactor_entries(std::int64_t n);

// The largest N of a complete record of the reactor block: every array of a
// call with a larger N is longer than a record holds.
std::int64_t largest_recorded_n();

}  // namespace hcrkin::trace
