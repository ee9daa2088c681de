// The bed's equations assembled as an equation-oriented host assembles a
// flowsheet: a list of row blocks (bed/row_block.h), each a group of rows
// with the unknowns they define, placed by one registry (bed/registry.h).
// Every callback instance (a reactor block, a rate equation per reaction,
// an equality and a product relation per stage) is asked for 'S' once; one
// sparse pattern in compressed columns is built from all of them and from
// the host's own rows, with a slot for every entry; at each iteration 'R'
// fills the residuals and 'J' refills the values.
//
// The bed's blocks, in the order of their rows within a stage (stage
// s = 1..S, C_0 is the feed), then shared by all stages:
//   balance (s, j)  C_s(j) - C_{s-1}(j) - dw_s * sum_L nu(j, L) * r_{L,s}   bed/balance_block.h
//   rate (s, L)     r_{L,s} - rate equation 'R' at stage s                  bed/rate_block.h
//   block (s, k)    the reactor block's F(k) on C_s, PR_s, V_s and P        bed/reactor_block.h
//   pressure (s)    QW_HCR_UKINCEQN: PR_s - PR_in                           bed/pressure_relation.h
//   increment (s)   QW_HCR_UKINREQN: W * phi_s - dw_s bed/increment_relation.h fraction (s) phi_s -
//   ((s/S)^m - ((s-1)/S)^m), m the stage grading    bed/fraction_block.h P(j) - its value; PR_in;
//   W; T                                           bed/fixed_values_block.h A_L - A_ref *
//   exp(-E_L/R * (1/T - 1/T_ref))                             bed/multiplier_block.h K_L - the
//   equilibrium constant                                          bed/equilibrium_block.h
// Extra blocks (a solve's options may carry them) follow the bed's own in
// each group. A design target (bed/design_target.h) takes the place
// of the row that fixes its freed input: q(X) - target, with q's gradient. The unknowns are all the
// bed's variables in X, numbered in the order of their positions in X; other units' variables are
// not unknowns.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bed/callbacks.h"
#include "bed/design_target.h"
#include "bed/layout.h"
#include "bed/registry.h"
#include "bed/row_block.h"
#include "bed/sparse_lu.h"
#include "hostlib/bed_section.h"

namespace hcrhost::bed {

// Time spent since the last reset, in seconds, split as a profile of one
// Newton iteration reads it.
struct AssemblyTiming {
  double callbacks = 0.0;  // inside the library's callbacks ('R', 'J')
  double host = 0.0;       // the host's rows and the scatter into the pattern
  long residual_evaluations = 0;
  long jacobian_evaluations = 0;
};

// The bed's own blocks, by their registry ids (the order they are
// registered in, which is the order of their rows).
enum BedBlock : int {
  kBalances,
  kRates,
  kReactorBlocks,
  kPressureRelations,
  kIncrementRelations,
  kFractions,
  kFixedValues,
  kMultipliers,
  kEquilibria,
  // The reactor's: no rows for one isothermal bed.
  kEnergy,            // bed/energy_block.h
  kPointMultipliers,  // bed/point_multiplier_block.h
  kPressureLaw,       // bed/pressure_law_block.h
  kMixing,            // bed/mixing_block.h
  kReactorInputs,     // bed/reactor_inputs_block.h
  kBedBlocks
};

class BedSystem {
 public:
  // Asks every callback instance for 'S' and builds the pattern. The bed_input
  // and the layout must outlive the system. `extra` adds blocks after the
  // bed's own.
  // `held_targets` replace the rows that fix their freed inputs (throws
  // std::invalid_argument for an input no row fixes, or one freed twice).
  BedSystem(const BedInput& bed_input, const BedLayout& layout, const Callbacks& callbacks,
            const std::vector<BlockFactory>& extra = {},
            const std::vector<Target>& held_targets = {});

  int size() const { return pattern_.size; }
  const SparsePattern& pattern() const { return pattern_; }
  const BedLayout& layout() const { return context_.layout; }
  const Registry& registry() const { return registry_; }
  const RowBlock& block(int id) const { return *blocks_[static_cast<std::size_t>(id)]; }
  // The position in X (1-based) of each unknown.
  const std::vector<std::int64_t>& positions() const { return registry_.positions(); }
  // The unknown at X position p, or -1 for other units' variables.
  int unknown_at(std::int64_t p) const { return registry_.unknown_at(p); }
  // Entries that a callback's 'S' placed outside the bed's unknowns (none
  // for a conforming library).
  int stray_entries() const { return stray_; }
  // The row of a shared block that fixes X position p to a case value
  // (RowBlock::fixed_position), or -1.
  int fixing_row(std::int64_t position) const;
  // The rows the design targets took, in their order.
  std::vector<int> target_rows() const;
  // Set when a 'J' reported another count than its 'S'.
  bool protocol_error() const { return context_.protocol_error; }

  // The start point: other units' variables, the fixed quantities, the feed
  // at every stage, PR_s from the equality relation's 'I', the block
  // variables from the block's 'I' and the rates from their 'R'. Returns
  // the unknowns and leaves X at that point.
  Eigen::VectorXd start();
  // X as the last evaluation left it (other units' variables untouched).
  const std::vector<double>& x() const { return context_.x; }
  // Puts the unknowns into X.
  void set(const Eigen::VectorXd& u);

  // Residuals at u, in row order.
  void residuals(const Eigen::VectorXd& u, Eigen::VectorXd& f);
  // Jacobian values at u, one per pattern slot.
  void jacobian(const Eigen::VectorXd& u, std::vector<double>& values);
  // -dF/dtheta at the current X, in row order (non-zero in the rows that
  // theta enters).
  void parameter_derivative(const BedParameter& p, Eigen::VectorXd& rhs) const;

  // Unknowns that must stay positive along a Newton step: the flows the
  // rate equation and the block raise to powers (each reaction's exponent
  // component, hydrogen) and V(25), at every stage.
  const std::vector<char>& positive() const { return registry_.positive(); }
  // A typical magnitude of each unknown: the largest start value of its
  // kind (all flows; V(k) of every stage; each reaction's rates; ...), or 1
  // where that is 0.
  Eigen::VectorXd typical_magnitudes(const Eigen::VectorXd& u0) const;

  std::string row_name(int row) const;
  std::string unknown_name(int unknown) const;

  AssemblyTiming& timing() { return timing_; }

 private:
  class Sink;
  class Slots;
  std::size_t stage_count(int block) const {
    return registry_.per_stage(block) ? context_.elements() : 1;
  }

  BedContext context_;
  Registry registry_;
  std::vector<std::unique_ptr<RowBlock>> blocks_;
  std::vector<int> stage_blocks_, shared_blocks_;  // ids, in registration order
  std::vector<int> start_order_;                   // the stage blocks by start rank

  // The design targets' rows: the equation, its row, its slots (one per
  // position of the equation) and the gradient's scratch.
  struct Specified {
    TargetRow equation;
    int row;
    std::vector<int> slots;
    std::vector<double> gradient;
  };
  std::vector<Specified> specified_;
  std::vector<char> replaced_;  // per row: a design target took it

  SparsePattern pattern_;
  std::vector<double> constants_;  // the constant entries' values, 0 elsewhere
  std::vector<std::pair<int, double>> constant_entries_;  // slots only shared rows' constants fill
  // Constant slots of each stage's rows, written with that stage while its
  // part of the matrix is in the cache.
  std::vector<std::vector<std::pair<int, double>>> stage_constant_entries_;
  std::vector<char> shared_;  // per slot: several entries add up in it
  std::vector<int> shared_slots_;
  int stray_ = 0;
  AssemblyTiming timing_;
};

}  // namespace hcrhost::bed
