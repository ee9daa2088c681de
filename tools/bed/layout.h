// The bed's variable vector X as a flowsheet host lays it out: per stage the
// pressure, the component flows, the reactor block's 25 variables, the
// rates, the catalyst increment and the stage's catalyst fraction; shared by
// all stages the block parameters (one copy, handed to every stage's block
// and rate equations), the inlet pressure, the catalyst amount, the bed
// temperature and each reaction's multiplier and equilibrium constant; and
// between them variables of other flowsheet units that no equation of the
// bed touches. Index records per callback instance point into X (1-based).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hcrhost::bed {

struct LayoutOptions {
  // 0: the natural order (shared variables, then the stages in order).
  // Any other value shuffles the pieces of the layout with that seed: each
  // piece is a run the callbacks need contiguous (a stage's flows, its block
  // variables, the parameters) or a single variable, other units' included.
  std::uint64_t shuffle = 0;
};

// What the reactor adds to one isothermal bed (nothing by default, and then
// the layout is the bed's of before, position for position).
struct ReactorShape {
  bool energy = false;         // a temperature and multipliers per point
  std::size_t beds = 1;        // beds - 1 quench streams
  bool pressure_drop = false;  // a pressure-drop law per point
};

struct StagePositions {
  std::int64_t pressure = 0;        // PR_s
  std::int64_t flows = 0;           // C_s(1); C_s(j) at flows + j - 1
  std::int64_t block = 0;           // V_s(1); V_s(k) at block + k - 1
  std::int64_t increment = 0;       // catalyst increment dw_s, t
  std::int64_t fraction = 0;        // the stage's fraction of the catalyst, phi_s
  std::vector<std::int64_t> rates;  // r_{L,s}, one per reaction
  // Index records, entry R(i) at [i-1]; entries a callback does not read
  // point at other units' variables.
  std::vector<std::int64_t> block_record;               // R(2) PR_s, R(3) C_s, R(7) V_s, R(8) P
  std::vector<std::vector<std::int64_t>> rate_records;  // the block's, R(5) A_L, R(6) K_L
  std::vector<std::int64_t> equal_record;               // R(3) PR_in, R(9) PR_s
  std::vector<std::int64_t> product_record;             // R(3) dw_s, R(11) W, R(12) phi_s
  // The reactor's (0 or empty without): the point's temperature T_p, its
  // multipliers A_{L,p} (the rate records' R(5) then), and the pressure the
  // drop law gives it (the equality relation's R(3) then).
  std::int64_t temperature = 0;
  std::vector<std::int64_t> multipliers;
  std::int64_t law_pressure = 0;
};

// The quench after a bed: its flow and temperature, and the stream mixed
// into the bed's outlet (the next bed's inlet).
struct QuenchPositions {
  std::int64_t flow = 0;               // Q_b, kmol/h
  std::int64_t temperature = 0;        // T_q, K (with the energy balance)
  std::int64_t mixed_flows = 0;        // M_b(1); M_b(j) at mixed_flows + j - 1
  std::int64_t mixed_temperature = 0;  // T_m (with the energy balance)
};

struct BedLayout {
  std::int64_t size = 0;                  // length of X
  std::int64_t components = 0;            // N
  std::int64_t parameter_count = 0;       // 34 + 2E
  std::int64_t parameters = 0;            // P(1); P(j) at parameters + j - 1
  std::int64_t inlet_pressure = 0;        // PR_in
  std::int64_t catalyst = 0;              // W
  std::int64_t temperature = 0;           // T
  std::vector<std::int64_t> multipliers;  // A_L
  std::vector<std::int64_t> equilibria;   // K_L
  std::vector<StagePositions> stages;
  std::vector<std::int64_t> others;          // other units' variables
  std::vector<QuenchPositions> quench;       // one per bed but the last
  std::vector<std::int64_t> pressure_drops;  // dP_b per bed, with a pressure-drop law
};

BedLayout lay_out_bed(std::int64_t components, std::size_t reactions, std::int64_t stages,
                      const LayoutOptions& options = {}, const ReactorShape& shape = {});

}  // namespace hcrhost::bed
