// The bed's equations assembled as an equation-oriented host assembles a
// flowsheet: every callback instance (a reactor block, a rate equation per
// reaction, an equality and a product relation per stage) is asked for 'S'
// once; one sparse pattern in compressed columns is built from all of them
// and from the host's own rows, with a slot for every entry; at each
// iteration 'R' fills the residuals and 'J' refills the values.
//
// Rows, stage s = 1..S (C_0 is the feed):
//   balance (s, j)  C_s(j) - C_{s-1}(j) - dw_s * sum_L nu(j, L) * r_{L,s}   j = 1..N
//   rate (s, L)     r_{L,s} - rate equation 'R' at stage s
//   block (s, k)    the reactor block's F(k) on C_s, PR_s, V_s and P        k = 1..25
//   pressure (s)    QW_HCR_UKINCEQN: PR_s - PR_in
//   increment (s)   QW_HCR_UKINREQN: W * phi_s - dw_s
//   fraction (s)    phi_s - ((s/S)^m - ((s-1)/S)^m), m the stage grading
// shared:
//   P(j) - its value; PR_in - the inlet pressure; W - the catalyst amount;
//   T - the bed temperature; A_L - A_ref * exp(-E_L/R * (1/T - 1/T_ref));
//   K_L - the equilibrium constant.
// The unknowns are all the bed's variables in X, numbered in the order of
// their positions in X; other units' variables are not unknowns.
#pragma once

#include <hcrkin/hcrkin.h>

#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bed/layout.h"
#include "bed/section.h"
#include "bed/sparse_lu.h"

namespace hcrhost::bed {

// The library's four equation callbacks as the host found them, and what
// the host hands the reactor block for its unit services.
struct Callbacks {
  hcrkin_ukingeqn_fn* block = nullptr;
  hcrkin_ukinrate_fn* rate = nullptr;
  hcrkin_ukinceqn_fn* equal = nullptr;
  hcrkin_ukinreqn_fn* product = nullptr;
  void* host12 = nullptr;  // host arguments 12 to 14 of QW_HCR_UKINGEQN, passed on untouched
  void* host13 = nullptr;
  void* host14 = nullptr;
  // Size in Pa of the pressure unit of X, the unit the host's unit services
  // tell the block it works in.
  double pressure_unit_pascals = 1000.0;
};

// Time spent since the last reset, in seconds, split as a profile of one
// Newton iteration reads it.
struct AssemblyTiming {
  double callbacks = 0.0;  // inside the library's callbacks ('R', 'J')
  double host = 0.0;       // the host's rows and the scatter into the pattern
  long residual_evaluations = 0;
  long jacobian_evaluations = 0;
};

class BedSystem {
 public:
  // Asks every callback instance for 'S' and builds the pattern. The bed_input
  // and the layout must outlive the system.
  BedSystem(const BedInput& bed_input, const BedLayout& layout, const Callbacks& callbacks);

  int size() const { return pattern_.size; }
  const SparsePattern& pattern() const { return pattern_; }
  const BedLayout& layout() const { return layout_; }
  // The position in X (1-based) of each unknown.
  const std::vector<std::int64_t>& positions() const { return positions_; }
  // The unknown at X position p, or -1 for other units' variables.
  int unknown_at(std::int64_t p) const { return unknown_of_[static_cast<std::size_t>(p)]; }
  // Entries that a callback's 'S' placed outside the bed's unknowns (none
  // for a conforming library).
  int stray_entries() const { return stray_; }
  // Set when a 'J' reported another count than its 'S'.
  bool protocol_error() const { return protocol_error_; }

  // The start point: other units' variables, the fixed quantities, the feed
  // at every stage, PR_s from the equality relation's 'I', the block
  // variables from the block's 'I' and the rates from their 'R'. Returns
  // the unknowns and leaves X at that point.
  Eigen::VectorXd start();
  // X as the last evaluation left it (other units' variables untouched).
  const std::vector<double>& x() const { return x_; }
  // Puts the unknowns into X.
  void set(const Eigen::VectorXd& u);

  // Residuals at u, in row order.
  void residuals(const Eigen::VectorXd& u, Eigen::VectorXd& f);
  // Jacobian values at u, one per pattern slot.
  void jacobian(const Eigen::VectorXd& u, std::vector<double>& values);

  // Unknowns that must stay positive along a Newton step: the flows the
  // rate equation and the block raise to powers (each reaction's exponent
  // component, hydrogen) and V(25), at every stage.
  const std::vector<char>& positive() const { return positive_; }
  // A typical magnitude of each unknown: the largest start value of its
  // kind (all flows; V(k) of every stage; each reaction's rates; ...), or 1
  // where that is 0.
  Eigen::VectorXd typical_magnitudes(const Eigen::VectorXd& u0) const;

  std::string row_name(int row) const;
  std::string unknown_name(int unknown) const;

  AssemblyTiming& timing() { return timing_; }

  // Row and unknown numbers, 0-based stage s and reaction i.
  int balance_row(std::size_t s, std::int64_t j) const;
  int block_row(std::size_t s, int k) const;
  int rate_row(std::size_t s, std::size_t i) const;
  // The rows that fix the shared quantities: P(j + 1), W, T, A_i and K_i.
  int parameter_row(int j) const { return shared_first_ + j; }
  int catalyst_row() const { return shared_first_ + parameter_count() + 1; }
  int temperature_row() const { return shared_first_ + parameter_count() + 2; }
  int multiplier_row(std::size_t i) const {
    return shared_first_ + parameter_count() + 3 + static_cast<int>(i);
  }
  int equilibrium_row(std::size_t i) const {
    return shared_first_ + parameter_count() + 3 + static_cast<int>(reactions_ + i);
  }

 private:
  struct Stage;
  void call_block(char request, Stage& st, double* f);
  void call_rate(char request, Stage& st, std::size_t i);
  void call_equal(char request, Stage& st, double* f);
  void call_product(char request, Stage& st, double* f);
  int parameter_count() const { return static_cast<int>(layout_.parameter_count); }
  double& at(std::int64_t position) { return x_[static_cast<std::size_t>(position - 1)]; }

  const BedInput& bed_input_;
  const BedLayout& layout_;
  Callbacks callbacks_;
  std::int64_t n_;
  std::size_t reactions_;
  std::size_t stages_;
  int rows_per_stage_;
  int shared_first_;

  std::vector<double> x_;
  std::vector<std::int64_t> positions_;
  std::vector<int> unknown_of_;
  std::vector<char> positive_;
  std::vector<int> kind_;  // a scale group per unknown

  // For each component, the reactions that form or consume it and nu.
  struct Involvement {
    std::size_t reaction;
    double nu;
  };
  std::vector<std::vector<Involvement>> involved_;

  struct RateCall {
    std::int64_t number, lrev, lrevr;
    std::int64_t icomp[2];
    double rpar[2];
    std::int64_t iprod[1];
  };
  std::vector<RateCall> rate_calls_;

  struct Stage {
    const StagePositions* at;
    double fraction = 0.0;  // the catalyst fraction phi_s the host fixes
    std::vector<int> block_slot;
    bool block_exclusive = false;  // no other entry shares a slot with the block's
    std::vector<std::pair<int, double>> constant_entries;  // constant slots of this stage's rows
    std::int64_t block_nz = 0;                             // as the last call left it
    std::int64_t block_listed = 0;                         // as 'S' listed it
    std::vector<std::array<double, 8>> rate_jval;
    std::vector<std::array<std::int64_t, 8>> rate_jcol;
    std::vector<std::array<int, 8>> rate_slot;
    std::vector<std::int64_t> rate_nz;
    std::vector<double> rate_value;
    std::vector<int> rate_self_slot;
    double equal_jval[2] = {}, product_jval[3] = {};
    std::int64_t equal_irow[2] = {}, equal_jcol[2] = {}, product_irow[3] = {}, product_jcol[3] = {};
    int equal_slot[2] = {}, product_slot[3] = {};
    int fraction_slot = 0;
    // Balance rows: the slots of C_s(j), C_{s-1}(j) (-1 at the first stage)
    // and dw_s (-1 for a component no reaction touches), and of the rates,
    // in the order of involved_[j].
    std::vector<int> self_slot, previous_slot, increment_slot;
    std::vector<int> rate_slot_first;  // into balance_rate_slot, per component
    std::vector<int> balance_rate_slot;
  };
  std::vector<Stage> stage_;
  std::vector<double> block_jval_;  // the block's 'J' values, for the stage being assembled
  std::vector<std::int64_t> block_irow_, block_jcol_;

  std::vector<int> parameter_slot_;
  int inlet_slot_ = 0, catalyst_slot_ = 0, temperature_slot_ = 0;
  std::vector<int> multiplier_slot_, multiplier_temperature_slot_, equilibrium_slot_;

  SparsePattern pattern_;
  std::vector<double> constants_;  // the constant entries' values, 0 elsewhere
  std::vector<std::pair<int, double>> constant_entries_;  // slots only constants fill
  std::vector<char> shared_;                              // per slot: several entries add up in it
  std::vector<int> shared_slots_;
  int stray_ = 0;
  bool protocol_error_ = false;
  AssemblyTiming timing_;
};

}  // namespace hcrhost::bed
