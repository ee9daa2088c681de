#include "bed/stage_sweep_lu.h"

#include <btf.h>
#include <klu.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "bed/block_factors.h"
#include "bed/sparse_lu.h"
#include "bed/system.h"

namespace hcrhost::bed {

namespace {

class StageSweepLu final : public SparseLu {
 public:
  explicit StageSweepLu(SweepGroups groups) : groups_(std::move(groups)) { klu_defaults(&common_); }
  ~StageSweepLu() override { clear(); }
  StageSweepLu(const StageSweepLu&) = delete;
  StageSweepLu& operator=(const StageSweepLu&) = delete;

  bool analyse(const SparsePattern& p) override {
    clear();
    n_ = p.size;
    if (!split(p)) {
      // Not block lower-triangular by the groups: the whole matrix to KLU,
      // with the groups' transversal as make_bed_lu gives it.
      whole_ = make_sparse_lu(LinearSolver::klu, [this](const SparsePattern& whole) {
        return group_transversal(whole, groups_);
      });
      return whole_->analyse(p) || fail(whole_->error());
    }
    for (BlockPattern& bp : patterns_) {
      bp.symbolic = klu_analyze(static_cast<int>(bp.starts.size()) - 1, bp.starts.data(),
                                bp.rows.data(), &common_);
      if (bp.symbolic == nullptr) return fail("KLU's analysis failed");
      if (bp.symbolic->structural_rank < bp.symbolic->n)
        return fail("the Jacobian is structurally singular");
    }
    x_.assign(static_cast<std::size_t>(n_), 0.0);
    return true;
  }

  bool factor(const double* values) override {
    if (whole_) return whole_->factor(values) || fail(whole_->error());
    for (std::size_t k = 0; k < diagonal_slots_.size(); ++k)
      diagonal_values_[k] = values[diagonal_slots_[k]];
    for (std::size_t k = 0; k < coupling_slots_.size(); ++k)
      coupling_values_[k] = values[coupling_slots_[k]];
    bool fresh = false;
    for (Group& g : blocks_) {
      BlockPattern& bp = patterns_[static_cast<std::size_t>(g.pattern)];
      double* ax = diagonal_values_.data() + g.first_value;
      // The pivots of the group's last fresh factorisation, while they
      // stay good against it; else while partial pivoting with KLU's
      // threshold accepts them (below), from the same pass.
      bool accepted = false;
      if (g.layout &&
          refactor(*g.layout, ax, g.factors.data(), zeros_.data(), common_.tol, &accepted)) {
        const double ratio = pivot_ratio(*g.layout, g.factors.data());
        if (ratio > 1e-3 * g.fresh_rcond) continue;
        if (accepted && ratio > 0.0) {
          g.fresh_rcond = ratio;
          continue;
        }
      }
      // Pivots chosen before, where partial pivoting with KLU's threshold
      // accepts every one of them on these values: the group's own (above),
      // then those the last fresh factorisation of its pattern chose (the
      // stage before, as a rule). Along a bed the stages differ by their
      // conversion and their pivots seldom do, and when the first Newton
      // steps move every stage far from the feed, the pivots stay what they
      // were: a thousand stages cost a few KLU factorisations, not a
      // thousand at each such step. KLU's own choice otherwise.
      if (accept_earlier_pivots(g, bp, ax)) continue;
      klu_numeric* numeric =
          klu_factor(bp.starts.data(), bp.rows.data(), ax, bp.symbolic, &common_);
      if (numeric == nullptr || common_.status != KLU_OK) {
        if (numeric != nullptr) klu_free_numeric(&numeric, &common_);
        g.layout.reset();
        return fail(common_.status == KLU_SINGULAR ? "the Jacobian is singular"
                                                   : "KLU's factorisation failed");
      }
      klu_rcond(bp.symbolic, numeric, &common_);
      g.fresh_rcond = common_.rcond;
      // The layout of these pivots, shared with the groups that have them.
      FactorLayout layout = layout_of(*bp.symbolic, *numeric, bp.starts.data(), bp.rows.data());
      g.layout.reset();
      for (std::size_t k = bp.layouts.size(); k-- > 0 && !g.layout;)
        if (*bp.layouts[k] == layout) g.layout = bp.layouts[k];
      if (!g.layout) {
        g.layout = std::make_shared<const FactorLayout>(std::move(layout));
        bp.layouts.push_back(g.layout);
      }
      copy_factors(*g.layout, *numeric, g.factors);
      klu_free_numeric(&numeric, &common_);
      fresh = true;
    }
    for (Group& g : blocks_) index_pivots(g);
    ++(fresh ? full_ : refactorisations_);
    return true;
  }

  bool solve(double* b) override {
    if (whole_) return whole_->solve(b) || fail(whole_->error());
    // Group by group: the coupling to the earlier groups subtracted from
    // b's rows, the group's rows taken in pivot order and scale, its
    // factors applied (bed/block_factors.h), the solution written to its
    // unknowns.
    std::size_t e = 0;
    double* t = work_.data();
    for (const Group& g : blocks_) {
      for (; e < g.coupling_end; ++e)
        b[coupling_[e].row] -= coupling_values_[e] * x_[static_cast<std::size_t>(coupling_[e].col)];
      const FactorLayout& f = *g.layout;
      const double* scale = g.factors.data() + f.scales();
      const std::size_t m = g.rows.size();
      for (std::size_t k = 0; k < m; ++k) t[k] = b[g.pivot_rows[k]] / scale[k];
      solve_in_place(f, g.factors.data(), t);
      for (std::size_t k = 0; k < m; ++k) x_[static_cast<std::size_t>(g.pivot_cols[k])] = t[k];
    }
    std::memcpy(b, x_.data(), x_.size() * sizeof(double));
    return true;
  }

  const std::string& error() const override { return error_; }
  long factor_nonzeros() const override {
    if (whole_) return whole_->factor_nonzeros();
    long nz = 0;
    for (const Group& g : blocks_)
      if (g.layout) nz += g.layout->factor_entries();
    return nz;
  }
  int diagonal_blocks() const override {
    if (whole_) return whole_->diagonal_blocks();
    int count = 0;
    for (const Group& g : blocks_)
      if (const klu_symbolic* sym = patterns_[static_cast<std::size_t>(g.pattern)].symbolic)
        count += sym->nblocks;
    return count;
  }
  int full_factorisations() const override {
    return whole_ ? whole_->full_factorisations() : full_;
  }
  int refactorisations() const override {
    return whole_ ? whole_->refactorisations() : refactorisations_;
  }

 private:
  struct BlockPattern {
    std::vector<int> starts, rows;  // the diagonal block in compressed columns, local
    klu_symbolic* symbolic = nullptr;
    // The layouts of the pivots its groups' fresh factorisations chose.
    std::vector<std::shared_ptr<const FactorLayout>> layouts;
  };
  struct Group {
    std::vector<int> rows, cols;  // global, ascending
    int pattern = -1;
    std::size_t first_value = 0;                 // its diagonal values in diagonal_values_
    std::size_t coupling_end = 0;                // its coupling entries end here in coupling_
    std::shared_ptr<const FactorLayout> layout;  // none before the first factorisation
    std::vector<double> factors;                 // its values (bed/block_factors.h)
    double fresh_rcond = 0.0;
    // The global rows in pivot order and the global unknowns in column
    // order of the layout's factors, for the layout they were made for.
    std::vector<int> pivot_rows, pivot_cols;
    std::shared_ptr<const FactorLayout> indexed;
  };

  // The solve's gather and scatter, composed once for each layout a group
  // is given instead of at every solve.
  static void index_pivots(Group& g) {
    if (g.layout == g.indexed) return;
    const FactorLayout* f = g.layout.get();
    const std::size_t m = g.rows.size();
    g.pivot_rows.resize(m);
    g.pivot_cols.resize(m);
    for (std::size_t k = 0; k < m; ++k) {
      g.pivot_rows[k] = g.rows[static_cast<std::size_t>(f->pnum[k])];
      g.pivot_cols[k] = g.cols[static_cast<std::size_t>(f->q[k])];
    }
    g.indexed = g.layout;
  }
  // An entry below the diagonal blocks, as the solve reads it: both
  // indices global, its slot apart (only the factorisation reads it).
  struct Coupling {
    int row;  // global row, of the later group
    int col;  // global unknown, of an earlier group
  };

  // The pivots the group's pattern was last given, where partial pivoting
  // accepts them on the group's values (its own were weighed before).
  bool accept_earlier_pivots(Group& g, const BlockPattern& bp, const double* ax) {
    if (bp.layouts.empty() || bp.layouts.back() == g.layout) return false;
    const std::shared_ptr<const FactorLayout>& last = bp.layouts.back();
    g.factors.resize(last->value_count());
    if (!refactor(*last, ax, g.factors.data(), zeros_.data(), common_.tol)) return false;
    const double ratio = pivot_ratio(*last, g.factors.data());
    if (!(ratio > 0.0)) return false;
    g.layout = last;
    g.fresh_rcond = ratio;
    return true;
  }

  // The diagonal blocks and the coupling; false when the pattern is not
  // block lower-triangular by the groups.
  bool split(const SparsePattern& p) {
    const auto n = static_cast<std::size_t>(p.size);
    if (groups_.of_row.size() != n || groups_.of_unknown.size() != n || n == 0) return false;
    int count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (groups_.of_row[i] < 0 || groups_.of_unknown[i] < 0) return false;
      count = std::max({count, groups_.of_row[i] + 1, groups_.of_unknown[i] + 1});
    }
    std::vector<Group> all(static_cast<std::size_t>(count));
    std::vector<int> local(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto& g = all[static_cast<std::size_t>(groups_.of_row[i])];
      local[i] = static_cast<int>(g.rows.size());
      g.rows.push_back(static_cast<int>(i));
      all[static_cast<std::size_t>(groups_.of_unknown[i])].cols.push_back(static_cast<int>(i));
    }
    struct Entry {
      Coupling at;
      int slot;
    };
    std::vector<std::vector<Entry>> coupling(all.size());
    BlockPattern bp;
    std::size_t widest = 0;
    for (std::size_t gi = 0; gi < all.size(); ++gi) {
      Group& g = all[gi];
      if (g.rows.size() != g.cols.size()) return false;
      if (g.rows.empty()) continue;
      widest = std::max(widest, g.rows.size());
      bp.starts.assign(1, 0);
      bp.rows.clear();
      g.first_value = diagonal_slots_.size();
      for (int c : g.cols) {
        for (int k = p.starts[static_cast<std::size_t>(c)];
             k < p.starts[static_cast<std::size_t>(c) + 1]; ++k) {
          const auto r = static_cast<std::size_t>(p.rows[static_cast<std::size_t>(k)]);
          const auto gr = static_cast<std::size_t>(groups_.of_row[r]);
          if (gr < gi) return false;
          if (gr == gi) {
            bp.rows.push_back(local[r]);
            diagonal_slots_.push_back(k);
          } else {
            coupling[gr].push_back({{static_cast<int>(r), c}, k});
          }
        }
        bp.starts.push_back(static_cast<int>(bp.rows.size()));
      }
      g.pattern = -1;
      for (std::size_t q = patterns_.size(); q-- > 0;) {
        if (patterns_[q].starts == bp.starts && patterns_[q].rows == bp.rows) {
          g.pattern = static_cast<int>(q);
          break;
        }
      }
      if (g.pattern < 0) {
        g.pattern = static_cast<int>(patterns_.size());
        patterns_.push_back(bp);
      }
    }
    for (std::size_t gi = 0; gi < all.size(); ++gi) {
      if (all[gi].rows.empty()) continue;
      for (const Entry& entry : coupling[gi]) {
        coupling_.push_back(entry.at);
        coupling_slots_.push_back(entry.slot);
      }
      all[gi].coupling_end = coupling_.size();
      blocks_.push_back(std::move(all[gi]));
    }
    diagonal_values_.assign(diagonal_slots_.size(), 0.0);
    coupling_values_.assign(coupling_slots_.size(), 0.0);
    work_.assign(widest, 0.0);
    zeros_.assign(widest, 0.0);
    return true;
  }

  // Back to the state before any analysis.
  void clear() {
    for (BlockPattern& bp : patterns_)
      if (bp.symbolic != nullptr) klu_free_symbolic(&bp.symbolic, &common_);
    blocks_.clear();
    patterns_.clear();
    diagonal_slots_.clear();
    coupling_.clear();
    coupling_slots_.clear();
    whole_.reset();
    full_ = refactorisations_ = 0;
  }

  bool fail(const std::string& why) {
    error_ = why;
    return false;
  }

  SweepGroups groups_;
  int n_ = 0;
  std::unique_ptr<SparseLu> whole_;  // when the pattern does not split
  klu_common common_{};
  std::vector<BlockPattern> patterns_;
  std::vector<Group> blocks_;  // in the order of the sweep, empty groups left out
  std::vector<int> diagonal_slots_;
  std::vector<double> diagonal_values_;
  std::vector<Coupling> coupling_;   // by group, in column order within it
  std::vector<int> coupling_slots_;  // their slots, in the same order
  std::vector<double> coupling_values_;
  std::vector<double> x_, work_;
  std::vector<double> zeros_;  // the refactorisation's workspace, zero between its uses
  int full_ = 0, refactorisations_ = 0;
  std::string error_;
};

}  // namespace

// The sweep's groups: the shared rows and unknowns first, then stage by
// stage, as the registry places them.
SweepGroups sweep_groups(const BedSystem& system) {
  const Registry& registry = system.registry();
  auto group = [&](const Registry::Place& at) {
    return at.block >= 0 && registry.per_stage(at.block) ? static_cast<int>(at.stage) + 1 : 0;
  };
  SweepGroups groups;
  groups.of_row.resize(static_cast<std::size_t>(system.size()));
  groups.of_unknown.resize(static_cast<std::size_t>(system.size()));
  for (int k = 0; k < system.size(); ++k) {
    groups.of_row[static_cast<std::size_t>(k)] = group(registry.row_owner(k));
    groups.of_unknown[static_cast<std::size_t>(k)] = group(registry.unknown_owner(k));
  }
  return groups;
}

// A shared row that reads a stage's unknowns (a quench's mixing reads the
// outlet of the bed before it) joins that stage's group, and the unknown it
// is matched to in the shared block (the mixed stream's flows and
// temperature, which the next bed reads) goes with it; repeated until no
// shared row reads a later group.
SweepGroups place_shared_rows(const SparsePattern& p, SweepGroups groups) {
  const auto n = static_cast<std::size_t>(p.size);
  if (groups.of_row.size() != n || groups.of_unknown.size() != n) return groups;
  std::vector<int> reads(n, 0);  // the latest group a row reads
  const auto latest = [&] {
    std::fill(reads.begin(), reads.end(), 0);
    for (std::size_t c = 0; c < n; ++c)
      for (int k = p.starts[c]; k < p.starts[c + 1]; ++k) {
        int& r = reads[static_cast<std::size_t>(p.rows[static_cast<std::size_t>(k)])];
        r = std::max(r, groups.of_unknown[c]);
      }
  };
  latest();
  bool moves = false;
  for (std::size_t r = 0; r < n && !moves; ++r) moves = groups.of_row[r] == 0 && reads[r] > 0;
  if (!moves) return groups;
  const std::vector<int> match = group_transversal(p, groups);
  if (match.empty()) return groups;
  std::vector<char> shared(n);
  for (std::size_t r = 0; r < n; ++r) shared[r] = groups.of_row[r] == 0;
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t r = 0; r < n; ++r) {
      if (!shared[r] || reads[r] <= groups.of_row[r]) continue;
      groups.of_row[r] = reads[r];
      groups.of_unknown[static_cast<std::size_t>(match[r])] = reads[r];
      changed = true;
    }
    if (changed) latest();
  }
  return groups;
}

std::unique_ptr<SparseLu> make_stage_sweep_lu(SweepGroups groups) {
  return std::make_unique<StageSweepLu>(std::move(groups));
}

std::vector<int> group_transversal(const SparsePattern& p, const SweepGroups& groups) {
  const auto n = static_cast<std::size_t>(p.size);
  if (groups.of_row.size() != n || groups.of_unknown.size() != n || p.starts.size() != n + 1)
    return {};
  int count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (groups.of_row[i] < 0 || groups.of_unknown[i] < 0) return {};
    count = std::max({count, groups.of_row[i] + 1, groups.of_unknown[i] + 1});
  }
  // Each group's rows and unknowns, ascending, and each row's place in its group.
  std::vector<std::vector<int>> rows_of(static_cast<std::size_t>(count)),
      cols_of(static_cast<std::size_t>(count));
  std::vector<int> local(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto& r = rows_of[static_cast<std::size_t>(groups.of_row[i])];
    local[i] = static_cast<int>(r.size());
    r.push_back(static_cast<int>(i));
    cols_of[static_cast<std::size_t>(groups.of_unknown[i])].push_back(static_cast<int>(i));
  }
  std::vector<int> match(n, -1), starts, rows, local_match, work;
  for (std::size_t g = 0; g < rows_of.size(); ++g) {
    const std::vector<int>& cols = cols_of[g];
    const auto m = static_cast<int>(cols.size());
    if (rows_of[g].size() != cols.size()) return {};
    if (m == 0) continue;
    starts.assign(1, 0);
    rows.clear();
    for (int c : cols) {
      for (int k = p.starts[static_cast<std::size_t>(c)];
           k < p.starts[static_cast<std::size_t>(c) + 1]; ++k) {
        const auto r = static_cast<std::size_t>(p.rows[static_cast<std::size_t>(k)]);
        if (groups.of_row[r] == static_cast<int>(g)) rows.push_back(local[r]);
      }
      starts.push_back(static_cast<int>(rows.size()));
    }
    local_match.assign(static_cast<std::size_t>(m), -1);
    work.assign(5 * static_cast<std::size_t>(m), 0);
    double done = 0.0;
    if (btf_maxtrans(m, m, starts.data(), rows.data(), 0.0, &done, local_match.data(),
                     work.data()) < m)
      return {};
    for (int i = 0; i < m; ++i)
      match[static_cast<std::size_t>(rows_of[g][static_cast<std::size_t>(i)])] =
          cols[static_cast<std::size_t>(local_match[static_cast<std::size_t>(i)])];
  }
  return match;
}

LinearSolver bed_solver(LinearSolver solver, const BedSystem& system) {
  return solver == LinearSolver::stage_sweep && !system.target_rows().empty() ? LinearSolver::klu
                                                                              : solver;
}

std::unique_ptr<SparseLu> make_bed_lu(LinearSolver asked, const BedSystem& system) {
  const LinearSolver solver = bed_solver(asked, system);
  if (solver == LinearSolver::stage_sweep)
    return make_stage_sweep_lu(place_shared_rows(system.pattern(), sweep_groups(system)));
  if (solver == LinearSolver::eigen_sparselu) return make_sparse_lu(solver);
  return make_sparse_lu(solver, [groups = sweep_groups(system)](const SparsePattern& p) {
    return group_transversal(p, groups);
  });
}

}  // namespace hcrhost::bed
