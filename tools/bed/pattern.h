// Collects (row, column) coordinates of the pattern; finish() builds the
// compressed columns, each coordinate id mapping to its slot (repeated
// coordinates share one slot, their values add up). The slots depend only
// on the set of coordinates, not on the order they were added in.
#pragma once

#include <utility>
#include <vector>

#include "bed/sparse_lu.h"

namespace hcrhost::bed {

class PatternBuilder {
 public:
  int add(int row, int col) {
    coords_.push_back({row, col});
    return static_cast<int>(coords_.size()) - 1;
  }
  SparsePattern finish(int size, std::vector<int>& slot_of) const;

 private:
  std::vector<std::pair<int, int>> coords_;
};

}  // namespace hcrhost::bed
