/*
 * Supplies the rows, unknowns and derivatives of the component balances to the bed's system of
 * equations. The constructor lists the reactions of each component, and those lists drive both the
 * matrix pattern and the sums over rates. For a stage, structure must run first to reserve its
 * matrix slots, then resolve converts them, and only then can jacobian write through them. Rows
 * and unknowns share one numbering, k * n + j - 1 for point k (from 0) and component j (from 1),
 * which the two naming methods decode.
 */
#include "bed/balance_block.h"

#include "bed/element_inlet.h"
#include "reactor/slate.h"

namespace hcrhost::bed {

BalanceBlock::BalanceBlock(BedContext& context)
    : c_(context),
      t_(tableau(context.bed_input.scheme)),
      q_(t_.points),
      stage_(context.elements()) {
  const std::int64_t n = c_.components();
  // Components count from 1, so entry 0 stays empty here and in powered_.
  involved_.assign(static_cast<std::size_t>(n) + 1, {});
  for (std::size_t i = 0; i < c_.reactions(); ++i) {
    for (std::int64_t j = 1; j <= n; ++j) {
      const double nu = c_.bed_input.nu(j, i);
      // Zero coefficients are dropped, so a reaction that leaves a component alone gets no matrix
      // entry in its balance.
      if (nu != 0.0) involved_[static_cast<std::size_t>(j)].push_back({i, nu});
    }
  }
  // Where the equations take powers: the rate equation raises its exponent
  // component's flow to powers, the block hydrogen's flow. Other flows may
  // pass through small negative values on the way (they enter linearly);
  // bounding them would let a flow that the bed drives to nearly zero hold
  // back the step of the whole system.
  powered_.assign(static_cast<std::size_t>(n) + 1, 0);
  powered_[static_cast<std::size_t>(hcrkin::reactor::hydrogen)] = 1;
  for (const BedReaction& r : c_.bed_input.reactions)
    powered_[static_cast<std::size_t>(r.rate.exponent_component)] = 1;
}

// The third field is the unknown's local number, equal to the number of the row that defines it;
// unknown_name relies on this order.
void BalanceBlock::unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const {
  for (int k = 0; k < q_; ++k) {
    const std::int64_t flows = at(stage, k).flows;
    for (std::int64_t j = 1; j <= c_.components(); ++j)
      out.push_back({flows + j - 1, 0,
                     k * static_cast<int>(c_.components()) + static_cast<int>(j - 1),
                     powered_[static_cast<std::size_t>(j)] != 0});
  }
}

// Each point starts from the feed, as if nothing had reacted yet, whatever its place in the bed.
void BalanceBlock::start(std::size_t stage) {
  for (int k = 0; k < q_; ++k) {
    const std::int64_t flows = at(stage, k).flows;
    for (std::int64_t j = 0; j < c_.components(); ++j)
      c_.at(flows + j) = c_.bed_input.feed[static_cast<std::size_t>(j)];
  }
}

// Slots are appended in row order, point by point and component by component within it, so one
// call per stage fills the lists that jacobian indexes by row.
void BalanceBlock::structure(std::size_t stage, PatternSink& sink) {
  Stage& st = stage_[stage];
  const auto n = static_cast<int>(c_.components());
  const ElementInlet inlet = element_inlet(c_, stage);
  for (int k = 0; k < q_; ++k) {
    for (std::int64_t j = 1; j <= c_.components(); ++j) {
      const int row = k * n + static_cast<int>(j - 1);
      sink.constant(row, at(stage, k).flows + j - 1, 1.0);
      // The first element starts from the feed, which is input and not an unknown, so it has no
      // upstream entry.
      if (inlet.flows != 0) sink.constant(row, inlet.flows + j - 1, -1.0);
      const auto& inv = involved_[static_cast<std::size_t>(j)];
      // The -1 entries keep q slots per row even where no reaction acts, so that row * q + m stays
      // a valid index.
      for (int m = 0; m < q_; ++m)
        st.increment_slot.push_back(inv.empty() ? -1 : sink.add(row, at(stage, m).increment));
      // Rows differ in their number of reactions, so the start of each row's rate slots is
      // recorded.
      st.rate_slot_first.push_back(static_cast<int>(st.rate_slot.size()));
      for (int l = 0; l < q_; ++l)
        for (const Involvement& v : inv)
          st.rate_slot.push_back(sink.add(row, at(stage, l).rates[v.reaction]));
    }
  }
}

// Replaces the slots handed out by structure with their final ones, in place; the order within the
// lists is unchanged.
void BalanceBlock::resolve(const SlotMap& slots) {
  for (Stage& st : stage_) {
    slots.resolve_all(st.increment_slot);
    slots.resolve_all(st.rate_slot);
  }
}

// Reads the rates as X holds them now; a component without reactions gives 0, which reduces its
// balance to outflow equals inflow.
double BalanceBlock::formed(std::size_t element, int k, std::int64_t j) const {
  const StagePositions& p = at(element, k);
  double sum = 0.0;
  for (const Involvement& v : involved_[static_cast<std::size_t>(j)])
    sum += v.nu * c_.at(p.rates[v.reaction]);
  return sum;
}

// The sum starts from the first increment, so with one point it is that increment unchanged.
double BalanceBlock::catalyst(std::size_t element) const {
  double h = c_.at(at(element, 0).increment);
  for (int m = 1; m < q_; ++m) h += c_.at(at(element, m).increment);
  return h;
}

void BalanceBlock::residuals(std::size_t stage, double* f) {
  const double h = catalyst(stage);
  const auto n = static_cast<int>(c_.components());
  std::array<double, kMaxPoints> g{};
  const ElementInlet inlet = element_inlet(c_, stage);
  for (std::int64_t j = 1; j <= c_.components(); ++j) {
    const double before = inlet.flows == 0 ? c_.bed_input.feed[static_cast<std::size_t>(j - 1)]
                                           : c_.at(inlet.flows + j - 1);
    // The formation at every point is needed before any row, because each point's equation may
    // weigh all of them.
    for (int l = 0; l < q_; ++l) g[static_cast<std::size_t>(l)] = formed(stage, l, j);
    for (int k = 0; k < q_; ++k) {
      const auto& a = t_.a[static_cast<std::size_t>(k)];
      // Starting from the first product instead of zero keeps the one-point scheme's arithmetic
      // exactly that of the plain stage balance.
      double slope = a[0] * g[0];
      for (int l = 1; l < q_; ++l)
        slope += a[static_cast<std::size_t>(l)] * g[static_cast<std::size_t>(l)];
      f[k * n + j - 1] = c_.at(at(stage, k).flows + j - 1) - before - h * slope;
    }
  }
}

// Writes only the entries that change with X; the 1 and -1 of the flows were given as constants in
// structure. The slopes are formed as in residuals, and the two must stay in step.
void BalanceBlock::jacobian(std::size_t stage, const SlotValues& values) {
  const Stage& st = stage_[stage];
  const double h = catalyst(stage);
  const auto n = static_cast<int>(c_.components());
  std::array<double, kMaxPoints> g{};
  for (std::int64_t j = 1; j <= c_.components(); ++j) {
    const auto& inv = involved_[static_cast<std::size_t>(j)];
    // Such a row holds constants only, and its increment slots are -1.
    if (inv.empty()) continue;
    for (int l = 0; l < q_; ++l) g[static_cast<std::size_t>(l)] = formed(stage, l, j);
    for (int k = 0; k < q_; ++k) {
      const auto row = static_cast<std::size_t>(k * n + static_cast<int>(j - 1));
      const auto& a = t_.a[static_cast<std::size_t>(k)];
      // Components are the outer loop here but the inner one in structure, so the slots are found
      // by row number. With n = 3 and q = 2, point 2 of component 2 is row 4, whose increment
      // slots are 8 and 9.
      int slot = st.rate_slot_first[row];
      double slope = a[0] * g[0];
      for (int l = 1; l < q_; ++l)
        slope += a[static_cast<std::size_t>(l)] * g[static_cast<std::size_t>(l)];
      for (int l = 0; l < q_; ++l) {
        const double ha = h * a[static_cast<std::size_t>(l)];
        // The order, points first and reactions within them, must match the one in which structure
        // added the slots.
        for (const Involvement& v : inv)
          values.put(st.rate_slot[static_cast<std::size_t>(slot++)], -ha * v.nu);
      }
      // Every increment adds equally to h, so all q of them share one derivative.
      for (int m = 0; m < q_; ++m)
        values.put(
            st.increment_slot[row * static_cast<std::size_t>(q_) + static_cast<std::size_t>(m)],
            -slope);
    }
  }
}

// With n = 3 and two points, row 4 reads as point 2, component 2, since 4 / 3 = 1 and 4 % 3 = 1.
std::string BalanceBlock::row_name(int k) const {
  const auto n = static_cast<int>(c_.components());
  const std::string name = "balance of component " + std::to_string(k % n + 1);
  return q_ == 1 ? name : "point " + std::to_string(k / n + 1) + ": " + name;
}

std::string BalanceBlock::unknown_name(int local) const {
  const auto n = static_cast<int>(c_.components());
  const std::string name = "C(" + std::to_string(local % n + 1) + ")";
  return q_ == 1 ? name : "point " + std::to_string(local / n + 1) + " " + name;
}

}  // namespace hcrhost::bed
