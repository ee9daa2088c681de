// Where every row block's rows and unknowns sit: the one place that numbers
// them. Rows come in sections (the bed's own blocks, then the blocks a
// solve adds, so that an added block leaves the bed's rows where they were
// and the matrix the LU sees keeps the bed's part as it was); within a
// section, stage by stage the per-stage blocks in the order they were
// registered, then the shared blocks in their order. Unknowns: the
// positions the blocks own, numbered in the order of X (other units'
// variables are not unknowns).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bed/row_block.h"

namespace hcrhost::bed {

class Registry {
 public:
  explicit Registry(std::size_t stages) : stages_(stages) {}

  // Registers a block's rows in the current section; returns its id, in
  // registration order.
  int add(const RowBlock& block);
  // Blocks registered from now on go after all rows registered so far.
  void begin_section();
  int blocks() const { return static_cast<int>(first_.size()); }
  bool per_stage(int block) const { return per_stage_[static_cast<std::size_t>(block)]; }

  // The block's row k (0-based) at stage s (0 for a shared block).
  int row_of(int block, std::size_t stage, int k = 0) const {
    const auto b = static_cast<std::size_t>(block);
    const Section& in = sections_[static_cast<std::size_t>(section_[b])];
    return in.first_row +
           (per_stage_[b] ? static_cast<int>(stage) : static_cast<int>(stages_)) *
               in.rows_per_stage +
           first_[b] + k;
  }
  int rows() const { return sections_.back().first_row + sections_.back().rows(stages_); }

  struct Place {
    int block;
    std::size_t stage;
    int k;  // the row, or the unknown's `local`
  };
  Place row_owner(int row) const;

  // The unknowns: every block's owned positions at every stage, then
  // numbered in the order of X of `x_size` positions.
  void number_unknowns(const std::vector<const RowBlock*>& blocks, std::int64_t x_size);
  int unknowns() const { return static_cast<int>(positions_.size()); }
  const std::vector<std::int64_t>& positions() const { return positions_; }
  // The unknown at X position p, or -1.
  int unknown_at(std::int64_t p) const {
    return p >= 1 && p < static_cast<std::int64_t>(unknown_of_.size())
               ? unknown_of_[static_cast<std::size_t>(p)]
               : -1;
  }
  const Place& unknown_owner(int unknown) const {
    return owner_[static_cast<std::size_t>(unknown)];
  }
  // A scale group per unknown, numbered over all blocks.
  const std::vector<int>& groups() const { return group_; }
  const std::vector<char>& positive() const { return positive_; }

 private:
  struct Section {
    int first_row = 0;
    int rows_per_stage = 0, shared_rows = 0;
    int rows(std::size_t stages) const {
      return static_cast<int>(stages) * rows_per_stage + shared_rows;
    }
  };
  std::size_t stages_;
  std::vector<Section> sections_{1};
  std::vector<int> first_, count_, section_;  // per block
  std::vector<char> per_stage_;
  std::vector<std::int64_t> positions_;
  std::vector<int> unknown_of_, group_;
  std::vector<char> positive_;
  std::vector<Place> owner_;
};

}  // namespace hcrhost::bed
