/*
 * Gives blocks their rows and the positions they own their unknown numbers, and maps a row back to
 * its block. Blocks are added section by section, and number_unknowns() follows once all are
 * registered, because it looks up each block's scope by its registration index.
 */
#include "bed/registry.h"

namespace hcrhost::bed {

int Registry::add(const RowBlock& block) {
  const bool stage = block.scope() == RowBlock::Scope::stage;
  Section& in = sections_.back();
  // Only the offset inside a stage, or inside the shared part, is stored. row_of() adds the rest
  // from the section's totals, so a block's absolute rows can still move until its section is
  // complete.
  int& next = stage ? in.rows_per_stage : in.shared_rows;
  first_.push_back(next);
  count_.push_back(block.rows());
  section_.push_back(static_cast<int>(sections_.size()) - 1);
  per_stage_.push_back(stage ? 1 : 0);
  next += block.rows();
  return static_cast<int>(first_.size()) - 1;
}

void Registry::begin_section() {
  // rows() reads the last section, so the count must be taken before the new one is pushed.
  const int next = rows();
  sections_.push_back({});
  sections_.back().first_row = next;
}

// Inverse of row_of(). With 3 stages of 4 rows and 2 shared rows, local row 9 is row 1 of stage 2,
// and local row 13 is shared row 1. A row outside every section gives block -1.
Registry::Place Registry::row_owner(int row) const {
  for (std::size_t sec = 0; sec < sections_.size(); ++sec) {
    const Section& in = sections_[sec];
    if (row < in.first_row || row >= in.first_row + in.rows(stages_)) continue;
    const int local = row - in.first_row;
    const int stage_rows = static_cast<int>(stages_) * in.rows_per_stage;
    const bool in_stage = local < stage_rows;
    const int s = in_stage ? local / in.rows_per_stage : 0;
    const int r = in_stage ? local % in.rows_per_stage : local - stage_rows;
    for (std::size_t b = 0; b < first_.size(); ++b) {
      if (section_[b] == static_cast<int>(sec) && (per_stage_[b] != 0) == in_stage &&
          r >= first_[b] && r < first_[b] + count_[b])
        return {static_cast<int>(b), static_cast<std::size_t>(s), r - first_[b]};
    }
  }
  return {-1, 0, 0};
}

// The blocks must come in registration order. Results are appended to the member lists without
// clearing them, so this is meant to run once per registry.
void Registry::number_unknowns(const std::vector<const RowBlock*>& blocks, std::int64_t x_size) {
  struct Claim {
    int group = -1;
    bool positive = false;
    Place owner{-1, 0, 0};
  };
  // One extra element lets the 1-based positions index directly; element 0 stays unused.
  std::vector<Claim> at(static_cast<std::size_t>(x_size) + 1);
  std::vector<OwnedUnknown> owned;
  int group_base = 0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const std::size_t stages = per_stage_[b] ? stages_ : 1;
    for (std::size_t s = 0; s < stages; ++s) {
      owned.clear();
      blocks[b]->unknowns(s, owned);
      for (const OwnedUnknown& u : owned)
        at[static_cast<std::size_t>(u.position)] = {
            group_base + u.group, u.positive, {static_cast<int>(b), s, u.local}};
    }
    // Advanced per block, not per stage, so all stages of a block share its groups: after a block
    // with 3 groups, the next block's group 1 becomes 4.
    group_base += blocks[b]->groups();
  }
  unknown_of_.assign(static_cast<std::size_t>(x_size) + 1, -1);
  // Walking positions upwards numbers the unknowns in the order of X, whatever the block order;
  // unclaimed positions keep -1.
  for (std::int64_t p = 1; p <= x_size; ++p) {
    const Claim& c = at[static_cast<std::size_t>(p)];
    if (c.group < 0) continue;
    unknown_of_[static_cast<std::size_t>(p)] = static_cast<int>(positions_.size());
    positions_.push_back(p);
    group_.push_back(c.group);
    positive_.push_back(c.positive ? 1 : 0);
    owner_.push_back(c.owner);
  }
}

}  // namespace hcrhost::bed
