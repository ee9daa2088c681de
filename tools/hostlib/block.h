// The reactor stream as a host lays it out and solves it: one variable
// vector X with the pressure, the component flows, the block's 25 variables,
// its parameters and each reaction's multiplier and equilibrium constant at
// their own offsets, among variables of other flowsheet units that the
// library must leave alone; index records pointing into it; and the block's
// 25 variables solved by Newton with 'S' once and 'R'/'J' per iteration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conformance/exports.h"
#include "hostlib/case.h"
#include "hostlib/newton.h"

namespace hcrhost {

struct VariableLayout {
  std::int64_t size = 0;
  std::int64_t pr = 0, c = 0, v = 0, p = 0;           // first positions, 1-based
  std::int64_t parameters = 0;                        // 34 + 2E
  std::vector<std::int64_t> others;                   // other units' variables
  std::vector<std::int64_t> block_record;             // R for the block, R(1) is [0]
  std::vector<std::int64_t> multiplier, equilibrium;  // per reaction
  std::vector<std::vector<std::int64_t>> rate_records;
};

VariableLayout lay_out(const Case& c);
// X with the case's values, the pressure in the host's internal unit (of
// that size in Pa); the block variables 0 until 'I' writes them.
std::vector<double> fill_variables(const Case& c, const VariableLayout& layout,
                                   double internal_unit_pascals);

struct BlockSolve {
  std::string start;  // "'I' point" or "crude guess"
  NewtonResult newton;
};

struct RateResult {
  Reaction reaction;
  int group = 0;
  std::string form;  // "forward" or "reversible"
  double rate = 0.0;
};

struct BlockResult {
  std::int64_t structure_entries = 0;  // NZ of 'S'
  std::int64_t unknown_entries = 0;    // entries in the block variables' columns
  std::vector<BlockSolve> solves;
  std::vector<double> x;              // X at the solution from the 'I' point
  std::vector<double> v;              // V(1..25), v[0] is V(1)
  double max_initial_residual = 0.0;  // max |F| right after 'I'
  bool others_untouched = true;       // other units' variables came through unchanged
  std::vector<RateResult> rates;
  bool converged() const;
};

BlockResult solve_block(const hcrkin::conformance::Exports& exports, const Case& c,
                        const VariableLayout& layout, bool crude_start);

// The rate group of a reaction, numbered from 1 in the order of the rate
// groups of the kinetic network; 0 for a number that is no reaction.
int rate_group(std::int64_t reaction);

}  // namespace hcrhost
