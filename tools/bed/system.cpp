/*
 * Assembles the bed's equations as one square sparse system, partly from the library's callbacks
 * and partly from rows the host writes itself. The constructor numbers the unknowns, asks each
 * callback once for its structure and works out where every matrix entry is stored; residuals()
 * and jacobian() then only fill in numbers. All of them work through x_, the full X vector that
 * the callbacks read, and set() copies the unknowns into it first. start() must run before the
 * first evaluation, since it also fills the positions that belong to other units. A callback that
 * breaks its agreed counts sets protocol_error_, which stays set for the caller to test.
 */
#include "bed/system.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

#include "bed/block_facts.h"
#include "reactor/slate.h"

namespace hcrhost::bed {

namespace {

// The block supplies one equation per variable of its own, which the square system relies on.
constexpr int kBlockRows = kBlockVariables;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Scale groups of the unknowns.
enum Group : int {
  // Unknowns of one group share one typical magnitude. A flow is scaled alike in all stages and
  // for all components, while each V(k) and each reaction has a group of its own.
  g_flow = 0,
  g_pressure,
  g_increment,
  g_fraction,
  g_parameter,
  g_inlet,
  g_catalyst,
  g_temperature,
  g_block,                        // + k - 1 for V(k)
  g_rate = g_block + kBlockRows,  // + i, then multipliers and equilibria
};

// Collects (row, column) coordinates; after finish() each coordinate id
// maps to its slot in the compressed columns (repeated coordinates share
// one slot, their values add up).
class PatternBuilder {
 public:
  // The id returned is the coordinate's place in the list. Callers keep it and exchange it for a
  // storage slot after finish().
  int add(int row, int col) {
    coords_.push_back({row, col});
    return static_cast<int>(coords_.size()) - 1;
  }
  // Example: the coordinates (2,0), (0,0), (2,0) with size 3 give rows {0, 2}, starts {0, 2, 2, 2}
  // and slot_of {1, 0, 1}, so the first and third share a slot.
  SparsePattern finish(int size, std::vector<int>& slot_of) {
    // Bucket the coordinates by column, then order each (short) column by
    // row and merge repeats.
    const auto n = static_cast<std::size_t>(size);
    std::vector<int> starts(n + 1, 0);
    // Counts go one place up, so that the running sum leaves in starts[c] the number of
    // coordinates in the columns before c.
    for (const auto& c : coords_) ++starts[static_cast<std::size_t>(c.second) + 1];
    for (std::size_t c = 0; c < n; ++c) starts[c + 1] += starts[c];
    std::vector<int> order(coords_.size());
    // A separate write cursor per column, because starts is needed intact for the sort ranges
    // below.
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
      std::sort(first, last, [&](int a, int b) {
        return coords_[static_cast<std::size_t>(a)].first <
               coords_[static_cast<std::size_t>(b)].first;
      });
      // No row is -1, so the first entry of a column always opens a new slot.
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

 private:
  std::vector<std::pair<int, int>> coords_;
};

}  // namespace

// Rows run stage by stage: n_ balances, the rates, the block's rows, then the pressure, increment
// and fraction rows. Component j counts from 1 and stage s from 0.
int BedSystem::balance_row(std::size_t s, std::int64_t j) const {
  return static_cast<int>(s) * rows_per_stage_ + static_cast<int>(j - 1);
}
// Reaction i counts from 0: with 97 components, rate_row(0, 1) is 98.
int BedSystem::rate_row(std::size_t s, std::size_t i) const {
  return static_cast<int>(s) * rows_per_stage_ + static_cast<int>(n_) + static_cast<int>(i);
}
// k counts from 1 as in V(k): with 97 components and 2 reactions, block_row(0, 1) is 99. Elsewhere
// block_row(s, kBlockRows) plus 1, 2 and 3 addresses the stage's last three rows.
int BedSystem::block_row(std::size_t s, int k) const {
  return static_cast<int>(s) * rows_per_stage_ + static_cast<int>(n_) +
         static_cast<int>(reactions_) + k - 1;
}

// The order of work matters: unknowns are numbered first, because structure entries are translated
// to columns through that numbering; the pattern is finished next, and only then can ids become
// slots. The callbacks are already called here, with X still all zero, so their 'S' answers are
// obtained without a start point.
BedSystem::BedSystem(const BedInput& bed_input, const BedLayout& layout, const Callbacks& callbacks)
    : bed_input_(bed_input),
      layout_(layout),
      callbacks_(callbacks),
      n_(bed_input.components),
      reactions_(bed_input.reactions.size()),
      stages_(layout.stages.size()) {
  rows_per_stage_ = static_cast<int>(n_) + static_cast<int>(reactions_) + kBlockRows + 3;
  shared_first_ = static_cast<int>(stages_) * rows_per_stage_;
  const int np = static_cast<int>(layout.parameter_count);
  // This matches the unknowns one for one. A stage has n_ flows, the block's variables, the rates,
  // and a pressure, increment and fraction; the shared part has the parameters, three bed
  // quantities, and a multiplier and an equilibrium constant per reaction.
  const int rows = shared_first_ + np + 3 + 2 * static_cast<int>(reactions_);
  x_.assign(static_cast<std::size_t>(layout.size), 0.0);

  // The unknowns, in the order of X, with their scale groups.
  std::vector<std::pair<std::int64_t, int>> bed;
  // A step of 0 puts the whole run in one group; a step of 1, used for the block, moves to the
  // next group with each variable.
  auto run = [&](std::int64_t first, std::int64_t count, int group, int step) {
    for (std::int64_t i = 0; i < count; ++i)
      bed.push_back({first + i, group + step * static_cast<int>(i)});
  };
  for (const StagePositions& s : layout.stages) {
    run(s.flows, n_, g_flow, 0);
    run(s.block, kBlockRows, g_block, 1);
    run(s.pressure, 1, g_pressure, 0);
    run(s.increment, 1, g_increment, 0);
    run(s.fraction, 1, g_fraction, 0);
    for (std::size_t i = 0; i < reactions_; ++i)
      run(s.rates[i], 1, g_rate + static_cast<int>(i), 0);
  }
  run(layout.parameters, np, g_parameter, 0);
  run(layout.inlet_pressure, 1, g_inlet, 0);
  run(layout.catalyst, 1, g_catalyst, 0);
  run(layout.temperature, 1, g_temperature, 0);
  for (std::size_t i = 0; i < reactions_; ++i) {
    run(layout.multipliers[i], 1, g_rate + static_cast<int>(reactions_ + i), 0);
    run(layout.equilibria[i], 1, g_rate + static_cast<int>(2 * reactions_ + i), 0);
  }
  // Numbered in the order of X: each position's group, then a sweep.
  std::vector<int> group_at(static_cast<std::size_t>(layout.size) + 1, -1);
  for (const auto& [position, group] : bed) group_at[static_cast<std::size_t>(position)] = group;
  // Index 0 stays unused so that positions counted from 1 index the array directly; -1 marks a
  // position the bed does not solve for. If the bed owns positions 3, 4 and 7, they become
  // unknowns 0, 1 and 2.
  unknown_of_.assign(static_cast<std::size_t>(layout.size) + 1, -1);
  for (std::int64_t position = 1; position <= layout.size; ++position) {
    const int group = group_at[static_cast<std::size_t>(position)];
    if (group < 0) continue;
    unknown_of_[static_cast<std::size_t>(position)] = static_cast<int>(positions_.size());
    positions_.push_back(position);
    kind_.push_back(group);
  }
  // Where the equations take powers: the rate equation raises its exponent
  // component's flow to powers, the block hydrogen's flow and V(25).
  // Other flows may pass through small negative values on the way (they
  // enter linearly); bounding them would let a flow that the bed drives to
  // nearly zero hold back the step of the whole system.
  positive_.assign(positions_.size(), 0);
  std::vector<std::int64_t> powered = {hcrkin::reactor::hydrogen};
  for (const BedReaction& r : bed_input.reactions) powered.push_back(r.rate.exponent_component);
  for (const StagePositions& s : layout.stages) {
    for (std::int64_t j : powered)
      positive_[static_cast<std::size_t>(unknown_at(s.flows + j - 1))] = 1;
    positive_[static_cast<std::size_t>(unknown_at(s.block + kLiquidFlowPerPressure - 1))] = 1;
  }

  // For each component, the reactions that change it and their coefficients. The balances loop
  // over these lists instead of over every reaction, and an empty list means the component passes
  // through unchanged.
  involved_.assign(static_cast<std::size_t>(n_) + 1, {});
  for (std::size_t i = 0; i < reactions_; ++i) {
    for (std::int64_t j = 1; j <= n_; ++j) {
      const double nu = bed_input.nu(j, i);
      if (nu != 0.0) involved_[static_cast<std::size_t>(j)].push_back({i, nu});
    }
    const Reaction& r = bed_input.reactions[i].rate;
    RateCall c{};
    c.number = r.number;
    c.lrev = r.reverse ? 1 : 0;
    c.lrevr = r.reverse_residual ? 1 : 0;
    c.icomp[0] = r.reactant;
    c.icomp[1] = r.exponent_component;
    c.rpar[1] = r.q;
    // Without a product the reactant's number is passed in its place instead of zero.
    c.iprod[0] = r.product > 0 ? r.product : r.reactant;
    rate_calls_.push_back(c);
  }

  // The structure: 'S' once per callback instance, then the host's rows.
  PatternBuilder b;
  // Translates a position in X to a matrix column and counts those that are no unknown of the bed.
  // solve_bed refuses to go on when the count is above zero.
  auto column = [&](std::int64_t position) {
    const int u = position >= 1 && position <= layout.size ? unknown_at(position) : -1;
    if (u < 0) ++stray_;
    return u;
  };
  // A callback entry outside the unknowns gets no slot (-1) and is skipped.
  auto add = [&](int row, std::int64_t position) {
    const int col = column(position);
    return col >= 0 ? b.add(row, col) : -1;
  };
  // The arrays are sized from the number of extra components, with a floor of zero. call_block()
  // rejects an answer that reports more entries than this.
  const auto cap = static_cast<std::size_t>(
      block_structure_entries(std::max<std::int64_t>(n_ - hcrkin::reactor::slate_size, 0)));
  stage_.resize(stages_);
  // One set of the block's output arrays serves every stage: each stage's
  // values are taken from them right after its call.
  block_jval_.resize(cap);
  block_irow_.resize(cap);
  block_jcol_.resize(cap);
  for (std::size_t s = 0; s < stages_; ++s) {
    Stage& st = stage_[s];
    // This points into the caller's layout, which therefore has to outlive the system.
    st.at = &layout.stages[s];
    st.fraction = bed_input.stage_fraction(static_cast<std::int64_t>(s) + 1);
    std::vector<double> f(kBlockRows);
    call_block('S', st, f.data());
    st.block_listed = st.block_nz;
    for (std::int64_t m = 0; m < st.block_nz; ++m) {
      const auto k = static_cast<int>(block_irow_[static_cast<std::size_t>(m)]);
      // Slots are kept in the order of the callback's list. Each later 'J' answer is matched by
      // that order alone, without reading its rows and columns again.
      st.block_slot.push_back(add(block_row(s, k), block_jcol_[static_cast<std::size_t>(m)]));
    }
    st.rate_jval.resize(reactions_);
    st.rate_jcol.resize(reactions_);
    st.rate_slot.resize(reactions_);
    st.rate_nz.resize(reactions_);
    st.rate_value.resize(reactions_);
    for (std::size_t i = 0; i < reactions_; ++i) {
      call_rate('S', st, i);
      for (std::int64_t m = 0; m < st.rate_nz[i]; ++m) {
        st.rate_slot[i][static_cast<std::size_t>(m)] =
            add(rate_row(s, i), st.rate_jcol[i][static_cast<std::size_t>(m)]);
      }
      // The row is X(rate) minus the callback's value, so the rate's own column needs an entry
      // besides those the callback lists.
      st.rate_self_slot.push_back(add(rate_row(s, i), st.at->rates[i]));
    }
    double g = 0.0;
    call_equal('S', st, &g);
    // The two relations have one row each, so the host sets the row and takes just the columns
    // from the callback.
    for (int m = 0; m < 2; ++m)
      st.equal_slot[m] = add(block_row(s, kBlockRows) + 1, st.equal_jcol[m]);
    call_product('S', st, &g);
    for (int m = 0; m < 3; ++m)
      st.product_slot[m] = add(block_row(s, kBlockRows) + 2, st.product_jcol[m]);
    st.fraction_slot = add(block_row(s, kBlockRows) + 3, st.at->fraction);

    for (std::int64_t j = 1; j <= n_; ++j) {
      const int row = balance_row(s, j);
      st.self_slot.push_back(add(row, st.at->flows + j - 1));
      // The first stage is fed by the constant feed, which has no column; -1 makes later writes
      // skip the entry.
      st.previous_slot.push_back(s > 0 ? add(row, layout.stages[s - 1].flows + j - 1) : -1);
      const auto& inv = involved_[static_cast<std::size_t>(j)];
      st.increment_slot.push_back(inv.empty() ? -1 : add(row, st.at->increment));
      // The rate entries of all balances lie in one flat list, and this records where component j
      // begins. If two components precede j with 1 and 3 reactions, j starts at 4.
      st.rate_slot_first.push_back(static_cast<int>(st.balance_rate_slot.size()));
      for (const Involvement& v : inv)
        st.balance_rate_slot.push_back(add(row, st.at->rates[v.reaction]));
    }
  }
  for (int j = 0; j < np; ++j)
    parameter_slot_.push_back(add(shared_first_ + j, layout.parameters + j));
  inlet_slot_ = add(shared_first_ + np, layout.inlet_pressure);
  catalyst_slot_ = add(shared_first_ + np + 1, layout.catalyst);
  temperature_slot_ = add(shared_first_ + np + 2, layout.temperature);
  for (std::size_t i = 0; i < reactions_; ++i) {
    const int row = shared_first_ + np + 3 + static_cast<int>(i);
    multiplier_slot_.push_back(add(row, layout.multipliers[i]));
    // The multiplier depends on the bed temperature, so its row has a second entry in the
    // temperature column.
    multiplier_temperature_slot_.push_back(add(row, layout.temperature));
    equilibrium_slot_.push_back(
        add(shared_first_ + np + 3 + static_cast<int>(reactions_ + i), layout.equilibria[i]));
  }

  std::vector<int> slot_of;
  pattern_ = b.finish(rows, slot_of);
  // Until here the members hold coordinate ids; from here on they hold slots in the value array. A
  // -1 stays -1, and put() and constant() ignore it.
  auto to_slot = [&](int& id) {
    if (id >= 0) id = slot_of[static_cast<std::size_t>(id)];
  };
  for (Stage& st : stage_) {
    for (int& id : st.block_slot) to_slot(id);
    for (auto& a : st.rate_slot)
      for (int& id : a) to_slot(id);
    for (int& id : st.rate_self_slot) to_slot(id);
    for (int& id : st.equal_slot) to_slot(id);
    for (int& id : st.product_slot) to_slot(id);
    to_slot(st.fraction_slot);
    for (int& id : st.self_slot) to_slot(id);
    for (int& id : st.previous_slot) to_slot(id);
    for (int& id : st.increment_slot) to_slot(id);
    for (int& id : st.balance_rate_slot) to_slot(id);
  }
  for (int& id : parameter_slot_) to_slot(id);
  to_slot(inlet_slot_);
  to_slot(catalyst_slot_);
  to_slot(temperature_slot_);
  for (auto* v : {&multiplier_slot_, &multiplier_temperature_slot_, &equilibrium_slot_})
    for (int& id : *v) to_slot(id);

  // How many entries share each slot, and which are constant.
  const auto nnz = static_cast<std::size_t>(pattern_.nonzeros());
  // Comparing the two counts sorts the slots. If they are equal, the slot is fixed and written
  // from a list. One varying entry alone is stored directly. A mixture, such as a rate's own 1 and
  // a callback entry on the same coordinate (2 against 1), is shared and must be summed.
  std::vector<int> contributions(nnz, 0), constant_contributions(nnz, 0);
  for (int c : slot_of)
    if (c >= 0) ++contributions[static_cast<std::size_t>(c)];
  constants_.assign(nnz, 0.0);
  auto constant = [&](int slot, double v) {
    if (slot < 0) return;
    constants_[static_cast<std::size_t>(slot)] += v;
    ++constant_contributions[static_cast<std::size_t>(slot)];
  };
  for (const Stage& st : stage_) {
    for (int slot : st.rate_self_slot) constant(slot, 1.0);
    constant(st.fraction_slot, 1.0);
    for (int slot : st.self_slot) constant(slot, 1.0);
    for (int slot : st.previous_slot) constant(slot, -1.0);
  }
  for (int slot : parameter_slot_) constant(slot, 1.0);
  for (int slot : {inlet_slot_, catalyst_slot_, temperature_slot_}) constant(slot, 1.0);
  for (int slot : multiplier_slot_) constant(slot, 1.0);
  for (int slot : equilibrium_slot_) constant(slot, 1.0);
  shared_.assign(nnz, 0);
  // Constant slots are written with the stage whose rows hold them, while
  // that stage's part of the matrix is in the cache.
  std::vector<int> stage_of_slot(nnz, -1);
  for (std::size_t s = 0; s < stages_; ++s) {
    const Stage& st = stage_[s];
    for (const auto* list : {&st.rate_self_slot, &st.self_slot, &st.previous_slot})
      for (int slot : *list)
        if (slot >= 0) stage_of_slot[static_cast<std::size_t>(slot)] = static_cast<int>(s);
    stage_of_slot[static_cast<std::size_t>(st.fraction_slot)] = static_cast<int>(s);
  }
  for (std::size_t k = 0; k < nnz; ++k) {
    if (constant_contributions[k] == contributions[k]) {
      // Slots of the shared rows belong to no stage and go to the system's own list, which
      // jacobian() writes once at its beginning.
      const int s = stage_of_slot[k];
      (s >= 0 ? stage_[static_cast<std::size_t>(s)].constant_entries : constant_entries_)
          .push_back({static_cast<int>(k), constants_[k]});
    } else if (contributions[k] > 1) {
      shared_[k] = 1;
      shared_slots_.push_back(static_cast<int>(k));
    }
  }
  for (Stage& st : stage_) {
    // With no missing and no shared slot among the block's entries, jacobian() can store them
    // without a test for each one.
    st.block_exclusive = std::all_of(st.block_slot.begin(), st.block_slot.end(), [&](int slot) {
      return slot >= 0 && !shared_[static_cast<std::size_t>(slot)];
    });
  }
}

// Stages share the output arrays, so a caller has to take what it needs before the next block
// call.
void BedSystem::call_block(char request, Stage& st, double* f) {
  callbacks_.block(&request, nullptr, &n_, st.at->block_record.data(), x_.data(), nullptr, f,
                   block_jval_.data(), &st.block_nz, block_irow_.data(), block_jcol_.data(),
                   callbacks_.host12, callbacks_.host13, callbacks_.host14);
  // The plug-in's counts are not trusted: a count beyond the host's arrays
  // is a protocol error, and nothing of that answer is read.
  if ((request == 'S' || request == 'J') &&
      (st.block_nz < 0 || static_cast<std::size_t>(st.block_nz) > block_jval_.size())) {
    protocol_error_ = true;
    st.block_nz = 0;
  }
  // The rows are checked for 'S' only, since that is the one answer whose rows are used to place
  // entries; an invalid row would land in another equation.
  if (request == 'S') {
    for (std::int64_t m = 0; m < st.block_nz; ++m) {
      const std::int64_t k = block_irow_[static_cast<std::size_t>(m)];
      if (k < 1 || k > kBlockRows) {
        protocol_error_ = true;
        st.block_nz = 0;
        break;
      }
    }
  }
}

// The count from 'S' is kept and a differing one from 'J' is flagged without replacing it.
// jacobian() loops up to the kept count, so it never runs past the slots recorded for this
// reaction.
void BedSystem::call_rate(char request, Stage& st, std::size_t i) {
  const RateCall& c = rate_calls_[i];
  std::int64_t nz = 0;
  callbacks_.rate(&request, nullptr, nullptr, nullptr, &c.number, &c.lrev, &c.lrevr, nullptr,
                  c.icomp, c.rpar, nullptr, c.iprod, nullptr, st.at->rate_records[i].data(),
                  x_.data(), &st.rate_value[i], st.rate_jval[i].data(), &nz,
                  st.rate_jcol[i].data());
  if ((request == 'S' || request == 'J') &&
      (nz < 0 || static_cast<std::size_t>(nz) > st.rate_jval[i].size())) {
    protocol_error_ = true;
    nz = 0;
  }
  if (request == 'S') st.rate_nz[i] = nz;
  if (request == 'J' && nz != st.rate_nz[i]) protocol_error_ = true;
}

void BedSystem::call_equal(char request, Stage& st, double* f) {
  std::int64_t nz = 0;
  callbacks_.equal(&request, nullptr, nullptr, nullptr, st.at->equal_record.data(), x_.data(),
                   nullptr, f, st.equal_jval, &nz, st.equal_irow, st.equal_jcol);
  // The host reserves exactly two slots for this relation, so any other count is a protocol error.
  if ((request == 'S' || request == 'J') && nz != 2) protocol_error_ = true;
}

void BedSystem::call_product(char request, Stage& st, double* f) {
  std::int64_t nz = 0;
  callbacks_.product(&request, nullptr, nullptr, nullptr, nullptr, st.at->product_record.data(),
                     x_.data(), nullptr, f, st.product_jval, &nz, st.product_irow, st.product_jcol);
  if ((request == 'S' || request == 'J') && nz != 3) protocol_error_ = true;
}

// Every stage starts with the feed's flows, as if nothing had reacted yet. The host sets no stage
// pressure or block variable itself; those come from the 'I' calls, which work on x_, so they have
// to run before the unknowns are gathered at the end.
Eigen::VectorXd BedSystem::start() {
  const BedLayout& l = layout_;
  // Other units' positions get the distinct values 300, 301, 302 and so on, which solve_bed later
  // compares bit for bit with what is left in X.
  for (std::size_t i = 0; i < l.others.size(); ++i)
    at(l.others[i]) = 300.0 + static_cast<double>(i);
  for (std::int64_t j = 0; j < l.parameter_count; ++j)
    at(l.parameters + j) = bed_input_.parameters[static_cast<std::size_t>(j)];
  // The library counts pressure in its own unit: with one of 98066.5 Pa, 9806650 Pa become 100.
  at(l.inlet_pressure) = bed_input_.pressure_pa / callbacks_.pressure_unit_pascals;
  at(l.catalyst) = bed_input_.catalyst;
  at(l.temperature) = bed_input_.temperature;
  for (std::size_t i = 0; i < reactions_; ++i) {
    at(l.multipliers[i]) = bed_input_.multiplier(i, bed_input_.temperature);
    at(l.equilibria[i]) = bed_input_.reactions[i].rate.equilibrium_constant;
  }
  std::vector<double> f(kBlockRows);
  for (Stage& st : stage_) {
    at(st.at->fraction) = st.fraction;
    // The stage's share of the catalyst: 40 t at a fraction of 0.25 give 10 t.
    at(st.at->increment) = bed_input_.catalyst * st.fraction;
    for (std::int64_t j = 0; j < n_; ++j)
      at(st.at->flows + j) = bed_input_.feed[static_cast<std::size_t>(j)];
    double g = 0.0;
    call_equal('I', st, &g);
    call_block('I', st, f.data());
    // Rates come last because they are evaluated from X, which by now holds the stage's flows and
    // the results of its 'I' calls. Storing the value as the unknown starts the rate row at a
    // residual near zero.
    for (std::size_t i = 0; i < reactions_; ++i) {
      call_rate('R', st, i);
      at(st.at->rates[i]) = st.rate_value[i];
    }
  }
  Eigen::VectorXd u(size());
  for (int k = 0; k < size(); ++k) u[k] = at(positions_[static_cast<std::size_t>(k)]);
  return u;
}

// Positions outside the bed are left alone, so they keep what start() gave them. Any evaluation
// leaves X at the u it was called with.
void BedSystem::set(const Eigen::VectorXd& u) {
  for (int k = 0; k < size(); ++k) at(positions_[static_cast<std::size_t>(k)]) = u[k];
}

// All callbacks run first and the host's rows follow, which lets two clock readings separate their
// times. The rate rows depend on that order, since they use the rate_value that call_rate() has
// just stored.
void BedSystem::residuals(const Eigen::VectorXd& u, Eigen::VectorXd& f) {
  const auto t0 = Clock::now();
  set(u);
  f.resize(size());
  const auto t1 = Clock::now();
  for (std::size_t s = 0; s < stages_; ++s) {
    Stage& st = stage_[s];
    // The block writes kBlockRows consecutive residuals straight into f, which works because its
    // rows are numbered without a gap.
    call_block('R', st, &f[block_row(s, 1)]);
    for (std::size_t i = 0; i < reactions_; ++i) call_rate('R', st, i);
    call_equal('R', st, &f[block_row(s, kBlockRows) + 1]);
    call_product('R', st, &f[block_row(s, kBlockRows) + 2]);
  }
  const auto t2 = Clock::now();
  for (std::size_t s = 0; s < stages_; ++s) {
    Stage& st = stage_[s];
    const double dw = at(st.at->increment);
    for (std::int64_t j = 1; j <= n_; ++j) {
      const double before = s == 0 ? bed_input_.feed[static_cast<std::size_t>(j - 1)]
                                   : at(layout_.stages[s - 1].flows + j - 1);
      double formed = 0.0;
      for (const Involvement& v : involved_[static_cast<std::size_t>(j)])
        formed += v.nu * at(st.at->rates[v.reaction]);
      // Outflow minus inflow minus what the stage forms. With 100 in, an increment of 2, nu = -1
      // and a rate of 3, the row is zero at an outflow of 94: 94 - 100 - 2 * (-3) = 0.
      f[balance_row(s, j)] = at(st.at->flows + j - 1) - before - dw * formed;
    }
    for (std::size_t i = 0; i < reactions_; ++i)
      f[rate_row(s, i)] = at(st.at->rates[i]) - st.rate_value[i];
    f[block_row(s, kBlockRows) + 3] = at(st.at->fraction) - st.fraction;
  }
  const BedLayout& l = layout_;
  const int np = static_cast<int>(l.parameter_count);
  for (int j = 0; j < np; ++j)
    f[shared_first_ + j] =
        at(l.parameters + j) - bed_input_.parameters[static_cast<std::size_t>(j)];
  f[shared_first_ + np] =
      at(l.inlet_pressure) - bed_input_.pressure_pa / callbacks_.pressure_unit_pascals;
  f[shared_first_ + np + 1] = at(l.catalyst) - bed_input_.catalyst;
  f[shared_first_ + np + 2] = at(l.temperature) - bed_input_.temperature;
  // The multipliers follow the unknown temperature of this iterate, not the input's, so that the
  // residual agrees with the temperature entry in the Jacobian.
  const double t = at(l.temperature);
  for (std::size_t i = 0; i < reactions_; ++i) {
    f[shared_first_ + np + 3 + static_cast<int>(i)] =
        at(l.multipliers[i]) - bed_input_.multiplier(i, t);
    f[shared_first_ + np + 3 + static_cast<int>(reactions_ + i)] =
        at(l.equilibria[i]) - bed_input_.reactions[i].rate.equilibrium_constant;
  }
  timing_.callbacks += std::chrono::duration<double>(t2 - t1).count();
  timing_.host += std::chrono::duration<double>(t1 - t0).count() + seconds_since(t2);
  ++timing_.residual_evaluations;
}

// Fills values in the order of pattern(), without clearing them first, so each slot has to be
// reached on every call. The constant parts go in before the varying ones, because put() adds to
// whatever a shared slot already holds.
void BedSystem::jacobian(const Eigen::VectorXd& u, std::vector<double>& values) {
  auto t0 = Clock::now();
  set(u);
  // Every slot is written: the constant entries (the host rows' 1 and -1)
  // from their list, a slot with one entry by a store, and the few slots
  // that several entries share (a rate with a1 = a2, say) by additions to
  // their constant part.
  values.resize(static_cast<std::size_t>(pattern_.nonzeros()));
  for (const auto& [slot, v] : constant_entries_) values[static_cast<std::size_t>(slot)] = v;
  // Resetting the shared slots keeps the previous iteration's sums from being added to again.
  for (int slot : shared_slots_)
    values[static_cast<std::size_t>(slot)] = constants_[static_cast<std::size_t>(slot)];
  auto put = [&](int slot, double v) {
    if (slot < 0) return;
    double& to = values[static_cast<std::size_t>(slot)];
    to = shared_[static_cast<std::size_t>(slot)] ? to + v : v;
  };
  double callbacks = 0.0;
  // The block call is given a residual array for 'J' as well; nothing reads it afterwards.
  double unused[kBlockRows];
  for (std::size_t s = 0; s < stages_; ++s) {
    Stage& st = stage_[s];
    // Each stage's callbacks, then its entries while their values are at
    // hand in the cache.
    const auto t1 = Clock::now();
    call_block('J', st, unused);
    for (std::size_t i = 0; i < reactions_; ++i) call_rate('J', st, i);
    double g = 0.0;
    call_equal('J', st, &g);
    call_product('J', st, &g);
    const auto t2 = Clock::now();
    callbacks += std::chrono::duration<double>(t2 - t1).count();
    // A count that differs from the one at 'S' would pair values with the wrong slots. The flag
    // lets the evaluation finish and leaves the rejection to the caller.
    if (st.block_nz != st.block_listed) protocol_error_ = true;
    for (const auto& [slot, v] : st.constant_entries) values[static_cast<std::size_t>(slot)] = v;
    if (st.block_exclusive) {
      // The block's entries own their slots: a plain store, no read.
      for (std::size_t m = 0; m < st.block_slot.size(); ++m)
        values[static_cast<std::size_t>(st.block_slot[m])] = block_jval_[m];
    } else {
      for (std::size_t m = 0; m < st.block_slot.size(); ++m) put(st.block_slot[m], block_jval_[m]);
    }
    // The sign flips because the callback's value is subtracted in the rate row. The block and the
    // two relations supply whole residuals, so their derivatives go in unchanged.
    for (std::size_t i = 0; i < reactions_; ++i) {
      for (std::int64_t m = 0; m < st.rate_nz[i]; ++m)
        put(st.rate_slot[i][static_cast<std::size_t>(m)],
            -st.rate_jval[i][static_cast<std::size_t>(m)]);
    }
    for (int m = 0; m < 2; ++m) put(st.equal_slot[m], st.equal_jval[m]);
    for (int m = 0; m < 3; ++m) put(st.product_slot[m], st.product_jval[m]);
    // The balance contains the product of increment and rates, which gives two kinds of entry.
    // With an increment of 2, nu = -1 and a rate of 3, the rate's column gets -2 * (-1) = 2 and
    // the increment's gets -(-3) = 3.
    const double dw = at(st.at->increment);
    for (std::int64_t j = 1; j <= n_; ++j) {
      const auto jj = static_cast<std::size_t>(j - 1);
      const auto& inv = involved_[static_cast<std::size_t>(j)];
      // An inert component has just the constant entries 1 and -1, which are already written.
      if (inv.empty()) continue;
      double formed = 0.0;
      int slot = st.rate_slot_first[jj];
      for (const Involvement& v : inv) {
        formed += v.nu * at(st.at->rates[v.reaction]);
        put(st.balance_rate_slot[static_cast<std::size_t>(slot++)], -dw * v.nu);
      }
      put(st.increment_slot[jj], -formed);
    }
  }
  const double t = at(layout_.temperature);
  // The entry is written even where the activation energy is 0 and the result is zero, as a
  // skipped slot would keep an old value.
  for (std::size_t i = 0; i < reactions_; ++i) {
    // d/dT of -A_ref exp(-E/R (1/T - 1/T_ref)) is -A(T) E / (R T^2).
    put(multiplier_temperature_slot_[i], -bed_input_.multiplier(i, t) *
                                             bed_input_.reactions[i].activation_energy /
                                             (kGasConstant * t * t));
  }
  timing_.callbacks += callbacks;
  timing_.host += seconds_since(t0) - callbacks;
  ++timing_.jacobian_evaluations;
}

// The largest absolute start value of a group stands for all its members, so a component that
// starts at zero still gets a usable scale: flows of 0, 5 and 1200 all get 1200. Values that are
// not finite are passed over, and a group with nothing but zeros gets 1.
Eigen::VectorXd BedSystem::typical_magnitudes(const Eigen::VectorXd& u0) const {
  const int groups = *std::max_element(kind_.begin(), kind_.end()) + 1;
  std::vector<double> largest(static_cast<std::size_t>(groups), 0.0);
  for (int k = 0; k < size(); ++k) {
    auto& g = largest[static_cast<std::size_t>(kind_[static_cast<std::size_t>(k)])];
    if (std::isfinite(u0[k])) g = std::max(g, std::abs(u0[k]));
  }
  Eigen::VectorXd typical(size());
  for (int k = 0; k < size(); ++k) {
    const double g = largest[static_cast<std::size_t>(kind_[static_cast<std::size_t>(k)])];
    typical[k] = g > 0.0 ? g : 1.0;
  }
  return typical;
}

// Undoes the row numbering for messages, so it must change together with balance_row(),
// rate_row(), block_row() and the order of the shared rows. With 97 components and 2 reactions,
// row 98 is the second reaction's rate in stage 1.
std::string BedSystem::row_name(int row) const {
  if (row < shared_first_) {
    const int s = row / rows_per_stage_;
    const int r = row % rows_per_stage_;
    const std::string stage = "stage " + std::to_string(s + 1) + ": ";
    const int n = static_cast<int>(n_), L = static_cast<int>(reactions_);
    if (r < n) return stage + "balance of component " + std::to_string(r + 1);
    if (r < n + L) {
      return stage + "rate of reaction " +
             std::to_string(bed_input_.reactions[static_cast<std::size_t>(r - n)].rate.number);
    }
    if (r < n + L + kBlockRows)
      return stage + "reactor block F(" + std::to_string(r - n - L + 1) + ")";
    if (r == n + L + kBlockRows) return stage + "pressure relation (QW_HCR_UKINCEQN)";
    if (r == n + L + kBlockRows + 1) return stage + "catalyst increment relation (QW_HCR_UKINREQN)";
    return stage + "catalyst fraction";
  }
  const int k = row - shared_first_;
  const int np = static_cast<int>(layout_.parameter_count);
  if (k < np) return "parameter P(" + std::to_string(k + 1) + ")";
  if (k == np) return "inlet pressure";
  if (k == np + 1) return "catalyst amount";
  if (k == np + 2) return "bed temperature";
  // The multipliers of all reactions come before the equilibrium constants: with 2 reactions, i =
  // 3 is the equilibrium constant of the second.
  const int i = k - np - 3;
  const int L = static_cast<int>(reactions_);
  const auto& r = bed_input_.reactions[static_cast<std::size_t>(i < L ? i : i - L)].rate;
  return std::string(i < L ? "multiplier" : "equilibrium constant") + " of reaction " +
         std::to_string(r.number);
}

// Finds the name by comparing the position with each range of the layout in turn, and adds the
// place in X so that a message can be traced to the vector the callbacks see.
std::string BedSystem::unknown_name(int unknown) const {
  const std::int64_t p = positions_[static_cast<std::size_t>(unknown)];
  const std::string at_x = " X(" + std::to_string(p) + ")";
  for (std::size_t s = 0; s < stages_; ++s) {
    const StagePositions& st = layout_.stages[s];
    const std::string stage = "stage " + std::to_string(s + 1) + " ";
    if (p >= st.flows && p < st.flows + n_)
      return stage + "C(" + std::to_string(p - st.flows + 1) + ")" + at_x;
    if (p >= st.block && p < st.block + kBlockRows)
      return stage + "V(" + std::to_string(p - st.block + 1) + ")" + at_x;
    if (p == st.pressure) return stage + "PR" + at_x;
    if (p == st.increment) return stage + "catalyst increment" + at_x;
    if (p == st.fraction) return stage + "catalyst fraction" + at_x;
    for (std::size_t i = 0; i < reactions_; ++i)
      if (p == st.rates[i])
        return stage + "rate of reaction " + std::to_string(bed_input_.reactions[i].rate.number) +
               at_x;
  }
  if (p >= layout_.parameters && p < layout_.parameters + layout_.parameter_count)
    return "P(" + std::to_string(p - layout_.parameters + 1) + ")" + at_x;
  if (p == layout_.inlet_pressure) return "inlet pressure" + at_x;
  if (p == layout_.catalyst) return "catalyst amount" + at_x;
  if (p == layout_.temperature) return "bed temperature" + at_x;
  for (std::size_t i = 0; i < reactions_; ++i) {
    const std::string r = " of reaction " + std::to_string(bed_input_.reactions[i].rate.number);
    if (p == layout_.multipliers[i]) return "multiplier" + r + at_x;
    if (p == layout_.equilibria[i]) return "equilibrium constant" + r + at_x;
  }
  // A position that matches no range is named by its place in X alone.
  return "X(" + std::to_string(p) + ")";
}

}  // namespace hcrhost::bed
