/*
 * Turns the collected coordinates into compressed columns by a counting sort on columns and a sort
 * by row within each. For (2,0), (0,1), (2,0) the buckets start at 0, 2, 3, the rows become 2, 0
 * and slot_of becomes 0, 1, 0.
 */
#include "bed/pattern.h"

#include <algorithm>

namespace hcrhost::bed {

SparsePattern PatternBuilder::finish(int size, std::vector<int>& slot_of) const {
  // Bucket the coordinates by column, then order each (short) column by
  // row and merge repeats.
  const auto n = static_cast<std::size_t>(size);
  std::vector<int> starts(n + 1, 0);
  for (const auto& c : coords_) ++starts[static_cast<std::size_t>(c.second) + 1];
  for (std::size_t c = 0; c < n; ++c) starts[c + 1] += starts[c];
  std::vector<int> order(coords_.size());
  std::vector<int> fill(starts.begin(), starts.end() - 1);
  for (std::size_t id = 0; id < coords_.size(); ++id)
    order[static_cast<std::size_t>(fill[static_cast<std::size_t>(coords_[id].second)]++)] =
        static_cast<int>(id);
  SparsePattern p;
  p.size = size;
  p.starts.assign(n + 1, 0);
  p.rows.reserve(coords_.size());
  slot_of.assign(coords_.size(), -1);
  for (std::size_t c = 0; c < n; ++c) {
    auto first = order.begin() + starts[c], last = order.begin() + starts[c + 1];
    // The order among equal rows is left open by std::sort, which is harmless because they share a
    // slot.
    std::sort(first, last, [&](int a, int b) {
      return coords_[static_cast<std::size_t>(a)].first <
             coords_[static_cast<std::size_t>(b)].first;
    });
    // Reset for each column, so that the same row in two neighbouring columns is not merged.
    int previous_row = -1;
    for (auto it = first; it != last; ++it) {
      const int row = coords_[static_cast<std::size_t>(*it)].first;
      if (row != previous_row) p.rows.push_back(row);
      previous_row = row;
      slot_of[static_cast<std::size_t>(*it)] = static_cast<int>(p.rows.size()) - 1;
    }
    p.starts[c + 1] = static_cast<int>(p.rows.size());
  }
  return p;
}

}  // namespace hcrhost::bed
