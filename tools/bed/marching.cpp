#include "bed/marching.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "bed/stage_sweep_lu.h"

namespace hcrhost::bed {

namespace {

// One group's rows and unknowns and its diagonal block: the slots of the
// system's pattern that lie in the group's rows and columns.
struct GroupBlock {
  std::vector<int> rows, unknowns;
  SparsePattern pattern;
  std::vector<int> slots;  // the system's slot of each of the block's entries
};

std::vector<GroupBlock> group_blocks(const SparsePattern& p, const SweepGroups& groups) {
  int count = 0;
  for (int g : groups.of_row) count = std::max(count, g + 1);
  std::vector<GroupBlock> blocks(static_cast<std::size_t>(count));
  std::vector<int> local_row(static_cast<std::size_t>(p.size), -1);
  for (int r = 0; r < p.size; ++r) {
    GroupBlock& b = blocks[static_cast<std::size_t>(groups.of_row[static_cast<std::size_t>(r)])];
    local_row[static_cast<std::size_t>(r)] = static_cast<int>(b.rows.size());
    b.rows.push_back(r);
  }
  for (int c = 0; c < p.size; ++c) {
    const int g = groups.of_unknown[static_cast<std::size_t>(c)];
    GroupBlock& b = blocks[static_cast<std::size_t>(g)];
    b.unknowns.push_back(c);
    if (b.pattern.starts.empty()) b.pattern.starts.push_back(0);
    for (int k = p.starts[static_cast<std::size_t>(c)];
         k < p.starts[static_cast<std::size_t>(c) + 1]; ++k) {
      const int r = p.rows[static_cast<std::size_t>(k)];
      if (groups.of_row[static_cast<std::size_t>(r)] != g) continue;
      b.pattern.rows.push_back(local_row[static_cast<std::size_t>(r)]);
      b.slots.push_back(k);
    }
    b.pattern.starts.push_back(static_cast<int>(b.pattern.rows.size()));
  }
  for (GroupBlock& b : blocks) {
    b.pattern.size = static_cast<int>(b.unknowns.size());
    if (b.pattern.starts.empty()) b.pattern.starts.push_back(0);
  }
  return blocks;
}

// Each stage unknown's counterpart at the stage before (the same block's
// same unknown), or -1: where a group's Newton starts.
std::vector<int> previous_stage(const BedSystem& system) {
  const Registry& registry = system.registry();
  std::map<std::tuple<int, std::size_t, int>, int> at;
  for (int u = 0; u < system.size(); ++u) {
    const Registry::Place& p = registry.unknown_owner(u);
    if (p.block >= 0 && registry.per_stage(p.block)) at[{p.block, p.stage, p.k}] = u;
  }
  std::vector<int> before(static_cast<std::size_t>(system.size()), -1);
  for (int u = 0; u < system.size(); ++u) {
    const Registry::Place& p = registry.unknown_owner(u);
    if (p.block < 0 || !registry.per_stage(p.block) || p.stage == 0) continue;
    if (auto it = at.find({p.block, p.stage - 1, p.k}); it != at.end())
      before[static_cast<std::size_t>(u)] = it->second;
  }
  return before;
}

}  // namespace

MarchingResult march_bed(BedSystem& system, const Eigen::VectorXd& u0,
                         const Eigen::VectorXd& typical,
                         const std::function<void(const Eigen::VectorXd&, const Eigen::VectorXd&,
                                                  std::vector<double>&)>& jacobian,
                         const NewtonOptions& options) {
  MarchingResult result;
  result.u = u0;
  // The sweep's groups, consecutive elements taken together so that the
  // march is at most kMarchSteps Newtons after the shared group's: each
  // step evaluates the whole system, and a march of one Newton per element
  // would cost the square of the element count.
  SweepGroups groups = place_shared_rows(system.pattern(), sweep_groups(system));
  int elements = 0;
  for (int g : groups.of_row) elements = std::max(elements, g);
  const int per_step = std::max(1, (elements + kMarchSteps - 1) / kMarchSteps);
  for (auto* of : {&groups.of_row, &groups.of_unknown})
    for (int& g : *of)
      if (g > 0) g = 1 + (g - 1) / per_step;
  const std::vector<GroupBlock> blocks = group_blocks(system.pattern(), groups);
  const std::vector<int> before = previous_stage(system);
  std::vector<std::size_t> stage_of(static_cast<std::size_t>(system.size()));
  for (int c = 0; c < system.size(); ++c)
    stage_of[static_cast<std::size_t>(c)] = system.registry().unknown_owner(c).stage;
  const std::vector<char>& positive = system.positive();
  result.groups = static_cast<int>(blocks.size());
  for (std::size_t g = 0; g < blocks.size(); ++g)
    if (blocks[g].rows.size() != blocks[g].unknowns.size()) {
      // The sweep hands such a pattern to KLU whole: there is nothing to
      // march along.
      result.failure = "the bed's rows do not split into square groups along the catalyst (group " +
                       std::to_string(g) + ": " + std::to_string(blocks[g].rows.size()) +
                       " rows, " + std::to_string(blocks[g].unknowns.size()) + " unknowns)";
      return result;
    }

  Eigen::VectorXd& u = result.u;
  Eigen::VectorXd f(system.size());
  std::vector<double> values(static_cast<std::size_t>(system.pattern().nonzeros()));
  for (std::size_t g = 0; g < blocks.size(); ++g) {
    const GroupBlock& b = blocks[g];
    if (b.unknowns.empty()) continue;
    const auto n = static_cast<Eigen::Index>(b.unknowns.size());
    const auto place = [&](const Eigen::VectorXd& v) {
      for (Eigen::Index i = 0; i < n; ++i) u[b.unknowns[static_cast<std::size_t>(i)]] = v[i];
    };
    // The start: each stage's unknowns at the stage before's values, in
    // stage order, so that a step's later elements start from its first's
    // start, which starts from the last solved element.
    std::vector<int> order = b.unknowns;
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
      return stage_of[static_cast<std::size_t>(x)] < stage_of[static_cast<std::size_t>(y)];
    });
    for (int c : order)
      if (const int from = before[static_cast<std::size_t>(c)]; from >= 0) u[c] = u[from];
    Eigen::VectorXd v(n), scale(n);
    std::vector<char> keep(static_cast<std::size_t>(n));
    for (Eigen::Index i = 0; i < n; ++i) {
      const int c = b.unknowns[static_cast<std::size_t>(i)];
      v[i] = u[c];
      scale[i] = typical[c];
      keep[static_cast<std::size_t>(i)] = positive[static_cast<std::size_t>(c)];
    }
    NewtonProblem problem;
    problem.pattern = &b.pattern;
    // The whole residual at the group's last evaluated point, which the
    // Jacobian's source reads (differences step from it).
    Eigen::VectorXd evaluated;
    problem.residuals = [&](const Eigen::VectorXd& x, Eigen::VectorXd& r) {
      place(x);
      system.residuals(u, f);
      evaluated = x;
      r.resize(n);
      for (Eigen::Index i = 0; i < n; ++i) r[i] = f[b.rows[static_cast<std::size_t>(i)]];
    };
    problem.jacobian = [&](const Eigen::VectorXd& x, const Eigen::VectorXd&,
                           std::vector<double>& block_values) {
      place(x);
      if (evaluated.size() != x.size() || evaluated != x) {
        system.residuals(u, f);
        evaluated = x;
      }
      jacobian(u, f, values);
      block_values.resize(b.slots.size());
      for (std::size_t k = 0; k < b.slots.size(); ++k)
        block_values[k] = values[static_cast<std::size_t>(b.slots[k])];
    };
    problem.positive = &keep;
    problem.typical = scale;
    problem.row_name = [&](int r) { return system.row_name(b.rows[static_cast<std::size_t>(r)]); };
    problem.unknown_name = [&](int c) {
      return system.unknown_name(b.unknowns[static_cast<std::size_t>(c)]);
    };
    const auto lu = make_sparse_lu(LinearSolver::klu);
    NewtonResult outcome = hcrhost::solve_newton(problem, v, *lu, options);
    result.iterations += static_cast<int>(outcome.history.size()) - 1;
    if (!outcome.converged) {
      result.failure = "its step " + std::to_string(g) + " of " + std::to_string(blocks.size()) +
                       " (" + system.row_name(b.rows.front()) +
                       " ...) did not converge: " + outcome.failure;
      return result;
    }
    place(outcome.x);
  }
  result.solved = true;
  return result;
}

}  // namespace hcrhost::bed
