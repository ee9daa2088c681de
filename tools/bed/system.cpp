/*
 * Builds one square sparse system out of row blocks and evaluates its residuals, Jacobian and
 * parameter derivatives. The constructor registers the blocks, numbers their unknowns, records the
 * structure and turns each recorded entry into a slot of the compressed pattern; later evaluations
 * write through those slots without searching. The blocks work on the shared vector X in the
 * context: residuals and jacobian first copy the unknowns into it, while parameter_derivative
 * reads X as it was left. In both evaluations a block's callback runs before its rows or entries
 * are read out. Design targets replace single rows and are written after the blocks.
 */
#include "bed/system.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "bed/balance_block.h"
#include "bed/energy_block.h"
#include "bed/equilibrium_block.h"
#include "bed/fixed_values_block.h"
#include "bed/fraction_block.h"
#include "bed/increment_relation.h"
#include "bed/mixing_block.h"
#include "bed/multiplier_block.h"
#include "bed/pattern.h"
#include "bed/point_multiplier_block.h"
#include "bed/points_block.h"
#include "bed/pressure_law_block.h"
#include "bed/pressure_relation.h"
#include "bed/rate_block.h"
#include "bed/reactor_block.h"
#include "bed/reactor_inputs_block.h"
#include "bed/scheme.h"

namespace hcrhost::bed {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

// The pattern entries of one block at one stage, at the block's rows as the
// registry places them. A position outside the bed's unknowns is a stray
// entry and gets no slot.
class BedSystem::Sink final : public PatternSink {
 public:
  // A constant entry as recorded during the structure pass. The id is the builder's entry number,
  // not a slot, because slots exist only once the builder has finished.
  struct Constant {
    int id;
    double value;
    int stage;  // -1 for a shared block's row
  };
  Sink(BedSystem& system, PatternBuilder& builder) : system_(system), builder_(builder) {}
  // Has to be called before a block's structure pass: the block numbers its rows from 0, and
  // first_row_ moves them to their place in the system.
  void at(int block, std::size_t stage) {
    first_row_ = system_.registry_.row_of(block, stage);
    stage_ = system_.registry_.per_stage(block) ? static_cast<int>(stage) : -1;
  }
  // Returns the builder's entry id, or -1 for an entry that is dropped. The replaced row is tested
  // first, so a stray position in such a row is not counted in stray_.
  int add(int row, std::int64_t position) override {
    // A row a design target took keeps none of its fixing entries.
    if (system_.replaced_[static_cast<std::size_t>(first_row_ + row)]) return -1;
    const int col = system_.registry_.unknown_at(position);
    if (col < 0) {
      ++system_.stray_;
      return -1;
    }
    return builder_.add(first_row_ + row, col);
  }
  int constant(int row, std::int64_t position, double value) override {
    const int id = add(row, position);
    // A dropped entry must leave no constant behind, since the id is later used as an index into
    // the slot table.
    if (id >= 0) constants.push_back({id, value, stage_});
    return id;
  }
  std::vector<Constant> constants;

 private:
  BedSystem& system_;
  PatternBuilder& builder_;
  int first_row_ = 0, stage_ = -1;
};

// Turns the ids handed out during the structure pass into slots. It holds references to the
// constructor's local table, so it serves only while the blocks resolve their entries there. An id
// of -1 stays -1, and shared() must not be asked about it because it indexes directly.
class BedSystem::Slots final : public SlotMap {
 public:
  Slots(const std::vector<int>& slot_of, const std::vector<char>& shared)
      : slot_of_(slot_of), shared_(shared) {}
  int slot(int id) const override { return id >= 0 ? slot_of_[static_cast<std::size_t>(id)] : -1; }
  bool shared(int slot) const override { return shared_[static_cast<std::size_t>(slot)] != 0; }

 private:
  const std::vector<int>& slot_of_;
  const std::vector<char>& shared_;
};

BedSystem::BedSystem(const BedInput& bed_input, const BedLayout& layout, const Callbacks& callbacks,
                     const std::vector<BlockFactory>& extra,
                     const std::vector<Target>& held_targets)
    : context_{bed_input, layout, callbacks, {}, false, tableau(bed_input.scheme).points},
      registry_(context_.elements()) {
  BedContext& c = context_;
  // With 3 points per element, for example, 10 stages cannot be a whole number of elements, and
  // the constructor throws.
  if (layout.stages.size() != c.elements() * static_cast<std::size_t>(c.points))
    throw std::logic_error("the layout's points are not whole elements of the scheme");
  // A block of one point's rows repeats at every point of an element (for
  // backward Euler the point is the stage, and the block is used as it is).
  auto per_point = [&](std::unique_ptr<RowBlock> b) -> std::unique_ptr<RowBlock> {
    if (c.points == 1) return b;
    return std::make_unique<PointsBlock>(std::move(b), c.points);
  };
  // In the order of BedBlock.
  blocks_.push_back(std::make_unique<BalanceBlock>(c));
  blocks_.push_back(per_point(std::make_unique<RateBlock>(c)));
  blocks_.push_back(per_point(std::make_unique<ReactorBlock>(c)));
  blocks_.push_back(per_point(std::make_unique<PressureRelation>(c)));
  blocks_.push_back(per_point(std::make_unique<IncrementRelation>(c)));
  blocks_.push_back(per_point(std::make_unique<FractionBlock>(c)));
  blocks_.push_back(std::make_unique<FixedValuesBlock>(c));
  blocks_.push_back(std::make_unique<MultiplierBlock>(c));
  blocks_.push_back(std::make_unique<EquilibriumBlock>(c));
  blocks_.push_back(std::make_unique<EnergyBlock>(c));
  blocks_.push_back(per_point(std::make_unique<PointMultiplierBlock>(c)));
  blocks_.push_back(per_point(std::make_unique<PressureLawBlock>(c)));
  blocks_.push_back(std::make_unique<MixingBlock>(c));
  blocks_.push_back(std::make_unique<ReactorInputsBlock>(c));
  // A block's id is its place in this list, and the ids are read as BedBlock values. Only the
  // count is compared here, so the order above has to be kept in step with the enumerators by
  // hand.
  if (blocks_.size() != kBedBlocks) throw std::logic_error("the bed's blocks and BedBlock differ");
  for (const BlockFactory& make : extra) blocks_.push_back(make(c));

  // Unknowns the layout does not place go after its positions.
  std::int64_t x_size = layout.size;
  // Positions are 1-based. With 100 positions in the layout, a block asking for 3 gets 101 to 103,
  // and the next block that asks starts at 104.
  for (auto& b : blocks_) {
    const std::int64_t count = b->extra_positions();
    if (count > 0) {
      b->place(x_size + 1);
      x_size += count;
    }
  }
  c.x.assign(static_cast<std::size_t>(x_size), 0.0);
  std::vector<const RowBlock*> list;
  for (const auto& b : blocks_) {
    // True once, just before the first extra block is registered; without extra blocks no second
    // section is opened.
    if (list.size() == kBedBlocks) registry_.begin_section();
    const int id = registry_.add(*b);
    (registry_.per_stage(id) ? stage_blocks_ : shared_blocks_).push_back(id);
    list.push_back(b.get());
  }
  start_order_ = stage_blocks_;
  // The stable sort keeps blocks of equal rank in registration order, so the start order is
  // deterministic.
  std::stable_sort(start_order_.begin(), start_order_.end(), [&](int a, int b) {
    return blocks_[static_cast<std::size_t>(a)]->start_rank() <
           blocks_[static_cast<std::size_t>(b)]->start_rank();
  });
  registry_.number_unknowns(list, x_size);
  // The sparse pattern has a single size for rows and columns, so the blocks must define as many
  // unknowns as they have rows.
  if (registry_.rows() != registry_.unknowns())
    throw std::logic_error("the bed's blocks define " + std::to_string(registry_.unknowns()) +
                           " unknowns in " + std::to_string(registry_.rows()) + " rows");
  // The flags must be set before the structure pass below, because Sink::add consults them to
  // leave out the entries of a replaced row.
  replaced_.assign(static_cast<std::size_t>(registry_.rows()), 0);
  for (const Target& s : held_targets) {
    const int row = fixing_row(freed_position(s.freed, layout));
    if (row < 0) throw std::invalid_argument(describe(s) + ": no row fixes the freed input");
    // Two targets that free the same position find the same row through fixing_row, so the flag
    // set by the first one reveals the second.
    if (replaced_[static_cast<std::size_t>(row)] != 0)
      throw std::invalid_argument(describe(s) + ": the input is freed twice");
    replaced_[static_cast<std::size_t>(row)] = 1;
    specified_.push_back({TargetRow(s, bed_input, layout), row, {}, {}});
  }

  // The structure: 'S' once per callback instance and the host's rows,
  // stage by stage, then the shared rows.
  PatternBuilder builder;
  Sink sink(*this, builder);
  // Here s counts elements, each holding c.points stages of the layout; the two counts agree when
  // the scheme has one point.
  for (std::size_t s = 0; s < c.elements(); ++s) {
    for (int id : stage_blocks_) {
      sink.at(id, s);
      blocks_[static_cast<std::size_t>(id)]->structure(s, sink);
    }
  }
  for (int id : shared_blocks_) {
    sink.at(id, 0);
    blocks_[static_cast<std::size_t>(id)]->structure(0, sink);
  }
  // These entries go straight to the builder, since the sink would reject them: their rows are
  // marked as replaced. The slots vector holds entry ids until resolve_all converts it at the end
  // of the constructor.
  for (Specified& s : specified_)
    for (std::int64_t p : s.equation.positions())
      s.slots.push_back(builder.add(s.row, registry_.unknown_at(p)));
  std::vector<int> slot_of;
  pattern_ = builder.finish(registry_.rows(), slot_of);

  // How many entries share each slot, and which are constant.
  const auto nnz = static_cast<std::size_t>(pattern_.nonzeros());
  std::vector<int> contributions(nnz, 0), constant_contributions(nnz, 0);
  for (int slot : slot_of)
    if (slot >= 0) ++contributions[static_cast<std::size_t>(slot)];
  constants_.assign(nnz, 0.0);
  std::vector<int> stage_of_slot(nnz, -1);
  for (const Sink::Constant& k : sink.constants) {
    const auto slot = static_cast<std::size_t>(slot_of[static_cast<std::size_t>(k.id)]);
    constants_[slot] += k.value;
    ++constant_contributions[slot];
    // A slot belongs to one row, and a row to one block at one stage, so several constants in the
    // same slot agree on the stage.
    if (k.stage >= 0) stage_of_slot[slot] = k.stage;
  }
  shared_.assign(nnz, 0);
  stage_constant_entries_.resize(c.elements());
  // Sorts the slots by comparing counts. Two constants 1 and -1 give 2 of 2, a constant slot with
  // value 0. A constant 1 plus a callback entry gives 1 of 2, a shared slot that starts from 1. A
  // single callback entry gives 0 of 1 and joins no list, as a plain store fills it.
  for (std::size_t k = 0; k < nnz; ++k) {
    if (constant_contributions[k] == contributions[k]) {
      const int s = stage_of_slot[k];
      (s >= 0 ? stage_constant_entries_[static_cast<std::size_t>(s)] : constant_entries_)
          .push_back({static_cast<int>(k), constants_[k]});
    } else if (contributions[k] > 1) {
      shared_[k] = 1;
      shared_slots_.push_back(static_cast<int>(k));
    }
  }
  // Resolving has to wait until shared_ is filled, because the blocks may ask for a slot's shared
  // flag as well as its number.
  const Slots slots(slot_of, shared_);
  for (auto& b : blocks_) b->resolve(slots);
  for (Specified& s : specified_) slots.resolve_all(s.slots);
}

// Searches the shared blocks' rows one by one and returns the first match, as a row of the whole
// system.
int BedSystem::fixing_row(std::int64_t position) const {
  for (int id : shared_blocks_) {
    const RowBlock& b = block(id);
    for (int k = 0; k < b.rows(); ++k)
      if (b.fixed_position(k) == position) return registry_.row_of(id, 0, k);
  }
  return -1;
}

std::vector<int> BedSystem::target_rows() const {
  std::vector<int> rows;
  for (const Specified& s : specified_) rows.push_back(s.row);
  return rows;
}

Eigen::VectorXd BedSystem::start() {
  const BedLayout& l = context_.layout;
  // Other units' variables get distinct values 300, 301, 302 and so on. They are not unknowns, so
  // set() leaves them as they are here.
  for (std::size_t i = 0; i < l.others.size(); ++i)
    context_.at(l.others[i]) = 300.0 + static_cast<double>(i);
  // Shared quantities are started before the stages, and the stages in ascending order, so a
  // block's start can build on values already in X.
  for (int id : shared_blocks_) blocks_[static_cast<std::size_t>(id)]->start(0);
  for (std::size_t s = 0; s < context_.elements(); ++s)
    for (int id : start_order_) blocks_[static_cast<std::size_t>(id)]->start(s);
  for (Specified& s : specified_) s.equation.set_inlet(context_.x);
  // The unknowns are gathered last, after the targets' set_inlet, so that u agrees with the X left
  // behind.
  Eigen::VectorXd u(size());
  for (int k = 0; k < size(); ++k) u[k] = context_.at(positions()[static_cast<std::size_t>(k)]);
  return u;
}

void BedSystem::set(const Eigen::VectorXd& u) {
  for (int k = 0; k < size(); ++k) context_.at(positions()[static_cast<std::size_t>(k)]) = u[k];
}

void BedSystem::residuals(const Eigen::VectorXd& u, Eigen::VectorXd& f) {
  const auto t0 = Clock::now();
  set(u);
  // Resizing does not clear the vector, so each row has to be written by a callback, a host row or
  // a target below.
  f.resize(size());
  const auto t1 = Clock::now();
  // Every stage's callbacks, then the host's rows (a block without rows
  // starts at the end: a pointer, not an element).
  for (std::size_t s = 0; s < context_.elements(); ++s)
    for (int id : stage_blocks_)
      blocks_[static_cast<std::size_t>(id)]->call('R', s, f.data() + registry_.row_of(id, s));
  for (int id : shared_blocks_)
    blocks_[static_cast<std::size_t>(id)]->call('R', 0, f.data() + registry_.row_of(id, 0));
  const auto t2 = Clock::now();
  for (std::size_t s = 0; s < context_.elements(); ++s)
    for (int id : stage_blocks_)
      blocks_[static_cast<std::size_t>(id)]->residuals(s, f.data() + registry_.row_of(id, s));
  for (int id : shared_blocks_)
    blocks_[static_cast<std::size_t>(id)]->residuals(0, f.data() + registry_.row_of(id, 0));
  // Must follow the shared blocks: the row still belongs to the block that fixed the input, and
  // the target's residual replaces what that block put there.
  for (const Specified& s : specified_) f[s.row] = s.equation.residual(context_.x);
  timing_.callbacks += std::chrono::duration<double>(t2 - t1).count();
  timing_.host += std::chrono::duration<double>(t1 - t0).count() + seconds_since(t2);
  ++timing_.residual_evaluations;
}

void BedSystem::jacobian(const Eigen::VectorXd& u, std::vector<double>& values) {
  auto t0 = Clock::now();
  set(u);
  // Every slot is written: the constant entries (the host rows' 1 and -1)
  // from their list, a slot with one entry by a store, and the few slots
  // that several entries share (a rate with a1 = a2, say) by additions to
  // their constant part.
  values.resize(static_cast<std::size_t>(pattern_.nonzeros()));
  for (const auto& [slot, v] : constant_entries_) values[static_cast<std::size_t>(slot)] = v;
  // Resets the shared slots before any block adds to them. With a constant part of 1 and an entry
  // of 0.25 the slot ends at 1.25; without the reset a second evaluation would reach 1.5.
  for (int slot : shared_slots_)
    values[static_cast<std::size_t>(slot)] = constants_[static_cast<std::size_t>(slot)];
  const SlotValues to{values.data(), shared_.data()};
  double callbacks = 0.0;
  for (std::size_t s = 0; s < context_.elements(); ++s) {
    // Each stage's callbacks, then its entries while their values are at
    // hand in the cache.
    const auto t1 = Clock::now();
    for (int id : stage_blocks_) blocks_[static_cast<std::size_t>(id)]->call('J', s, nullptr);
    callbacks += seconds_since(t1);
    // These slots appear in neither constant_entries_ nor shared_slots_, so this loop is the one
    // place that writes them.
    for (const auto& [slot, v] : stage_constant_entries_[s])
      values[static_cast<std::size_t>(slot)] = v;
    for (int id : stage_blocks_) blocks_[static_cast<std::size_t>(id)]->jacobian(s, to);
  }
  for (int id : shared_blocks_) {
    RowBlock& b = *blocks_[static_cast<std::size_t>(id)];
    b.call('J', 0, nullptr);
    b.jacobian(0, to);
  }
  for (Specified& s : specified_) {
    // The gradient must come in the order of the equation's positions(), since the slots were
    // recorded in that order and are matched by index.
    s.equation.gradient(context_.x, s.gradient);
    for (std::size_t k = 0; k < s.slots.size(); ++k) to.store(s.slots[k], s.gradient[k]);
  }
  timing_.callbacks += callbacks;
  timing_.host += seconds_since(t0) - callbacks;
  ++timing_.jacobian_evaluations;
}

// There is no set() here, so the caller must first bring X to the wanted point, by an evaluation
// or by set(). The right-hand side is cleared first, which lets a block write just the rows the
// parameter enters.
void BedSystem::parameter_derivative(const BedParameter& p, Eigen::VectorXd& rhs) const {
  rhs.setZero(size());
  for (int id = 0; id < registry_.blocks(); ++id)
    for (std::size_t s = 0; s < stage_count(id); ++s)
      blocks_[static_cast<std::size_t>(id)]->parameter_derivative(
          p, s, rhs.data() + registry_.row_of(id, s));
  // A freed input's value no longer enters: its row is the design target's.
  for (const Specified& s : specified_) rhs[s.row] = 0.0;
}

// Takes the largest finite absolute value within each kind and gives it to the whole kind: start
// values 0, 2 and -5 of one kind all get 5. A kind with nothing but zeros or non-finite values
// gets 1, so the result is positive throughout and can serve as a divisor.
Eigen::VectorXd BedSystem::typical_magnitudes(const Eigen::VectorXd& u0) const {
  const std::vector<int>& kind = registry_.groups();
  const int groups = *std::max_element(kind.begin(), kind.end()) + 1;
  std::vector<double> largest(static_cast<std::size_t>(groups), 0.0);
  for (int k = 0; k < size(); ++k) {
    auto& g = largest[static_cast<std::size_t>(kind[static_cast<std::size_t>(k)])];
    if (std::isfinite(u0[k])) g = std::max(g, std::abs(u0[k]));
  }
  Eigen::VectorXd typical(size());
  for (int k = 0; k < size(); ++k) {
    const double g = largest[static_cast<std::size_t>(kind[static_cast<std::size_t>(k)])];
    typical[k] = g > 0.0 ? g : 1.0;
  }
  return typical;
}

// A row without an owning block gets its bare number. Stages are stored from 0 and printed from 1,
// so stored stage 0 reads "stage 1: " before the block's own row name.
std::string BedSystem::row_name(int row) const {
  const Registry::Place at = registry_.row_owner(row);
  if (at.block < 0) return "row " + std::to_string(row);
  const std::string name = block(at.block).row_name(at.k);
  if (!registry_.per_stage(at.block)) return name;
  return "stage " + std::to_string(at.stage + 1) + ": " + name;
}

// Adds the 1-based position in X to the block's name for the unknown, so that a message can be
// matched to the host's vector. A shared block's unknown carries no stage.
std::string BedSystem::unknown_name(int unknown) const {
  const Registry::Place& at = registry_.unknown_owner(unknown);
  const std::string name = block(at.block).unknown_name(at.k) + " X(" +
                           std::to_string(positions()[static_cast<std::size_t>(unknown)]) + ")";
  if (!registry_.per_stage(at.block)) return name;
  return "stage " + std::to_string(at.stage + 1) + " " + name;
}

}  // namespace hcrhost::bed
