// A sparse LU for a Jacobian that is block lower-triangular by groups of
// rows and unknowns: the bed's shared rows (each fixes one of the shared
// unknowns) first, then the stages along the catalyst, each coupling only
// its own unknowns, the shared ones and those of earlier stages. The
// groups come from the registry (a row's and an unknown's stage), not from
// the discretisation: a collocation element whose points are one stage
// group is one group.
//
// The solve is one forward sweep: each group's diagonal block is factorised
// on its own, the sub-diagonal coupling is applied as a product with the
// unknowns already solved. Blocks of the same pattern (every stage's, in a
// bed) share one symbolic analysis by KLU. The factors are kept in the
// compact form of bed/block_factors.h, whose indices the groups with the
// same pivots share, and refactorised with their pivots at later
// iterations while the pivots stay good against the group's last fresh
// factorisation, as the whole-matrix KLU does (bed/sparse_lu.h). Where they
// do not, or at a group's first factorisation, pivots chosen before (the
// group's own, then the last ones its pattern was given) are kept where
// partial pivoting with KLU's threshold accepts every one of them; KLU
// chooses afresh otherwise. A pattern that is not block lower-triangular by
// the groups given is handed whole to KLU.
#pragma once

#include <memory>
#include <vector>

#include "bed/sparse_lu.h"

namespace hcrhost::bed {

// Group of each row and each unknown, 0-based; groups are solved in
// ascending order, and every entry must lie in a column of its row's group
// or an earlier one.
struct SweepGroups {
  std::vector<int> of_row, of_unknown;
};

class BedSystem;
// The bed's groups: its shared rows and unknowns (group 0), then stage s in
// group s + 1, as the registry places them; a solve's extra blocks join the
// stage or the shared group of their rows.
SweepGroups sweep_groups(const BedSystem& system);

// The groups for the sweep: a shared row that reads a stage's unknowns (a
// quench's mixing reads the outlet of the bed before it) joins that stage's
// group, with the shared unknown it is matched to (the mixed stream, which
// the next bed reads), until no shared row reads a later group. Without
// this, a reactor's beds would not split.
SweepGroups place_shared_rows(const SparsePattern& pattern, SweepGroups groups);

std::unique_ptr<SparseLu> make_stage_sweep_lu(SweepGroups groups);

// A zero-free diagonal from the groups: a maximum transversal of each
// group's diagonal block on its own (BTF's maxtrans, as KLU's), at a cost
// that grows with the group count and not its square; empty when a group's
// block is not square or is structurally singular. For the whole-matrix
// KLU (bed/sparse_lu.h), whose own search along collocation elements goes
// back over the earlier groups.
std::vector<int> group_transversal(const SparsePattern& pattern, const SweepGroups& groups);

// The factorisation a system gets for a solve's choice: the sweep is the
// plain bed's; a system with design targets keeps the whole-matrix KLU,
// whose pivots the bordered solve of its targets (bed/sparse_lu.h) shares
// with the whole specified matrix, so that the two Newtons are one to
// rounding in the same iterations.
LinearSolver bed_solver(LinearSolver solver, const BedSystem& system);

// The bed's factorisation by bed_solver: the sweep over the system's
// groups, or make_sparse_lu's with the groups' transversal.
std::unique_ptr<SparseLu> make_bed_lu(LinearSolver solver, const BedSystem& system);

}  // namespace hcrhost::bed
