/*
 * Gives each variable of a bed, or of several beds with quenches, its 1-based position in X. The
 * pieces are listed with their lengths, shuffled whole if asked, and placed by one running sum;
 * the index records are built last, since they copy finished positions. The order of the list is
 * the numbering, so a piece added in the middle moves all those after it.
 */
#include "bed/layout.h"

#include <algorithm>
#include <random>

#include "bed/block_facts.h"
#include "reactor/slate.h"

namespace hcrhost::bed {

namespace {

// Tells the placing loop which field receives a piece's position. A new kind needs both a push
// into the list and a case in the switch; without the case it takes up room in X but its position
// is lost.
enum class Kind {
  other,
  parameters,
  inlet_pressure,
  catalyst,
  temperature,
  multiplier,
  equilibrium,
  pressure,
  flows,
  block,
  rate,
  increment,
  fraction,
  point_temperature,
  point_multiplier,
  law_pressure,
  quench_flow,
  quench_temperature,
  mixed_flows,
  mixed_temperature,
  pressure_drop
};

// A run of X that stays contiguous under the shuffle. The fields are filled in order, so a longer
// run has to write index 0 before its length.
struct Piece {
  Kind kind;
  // For the quench, mixed-stream and pressure-drop pieces this is the bed.
  std::size_t stage = 0;  // or the reaction, for multiplier and equilibrium
  std::size_t index = 0;  // the reaction, for rate
  std::int64_t length = 1;
};

}  // namespace

BedLayout lay_out_bed(std::int64_t components, std::size_t reactions, std::int64_t stages,
                      const LayoutOptions& options, const ReactorShape& shape) {
  BedLayout l;
  // The extra components E in the parameter count below are clamped at zero, so a short slate
  // still gets the full 34; two extra components give 38.
  l.components = components;
  // P(1) to the last nitrogen weight, then two per extra component.
  l.parameter_count = hcrkin::reactor::extra_aromatic_weight(
                          std::max<std::int64_t>(components - hcrkin::reactor::slate_size, 0)) -
                      1;
  const auto stage_count = static_cast<std::size_t>(stages);

  // The natural order: a feed and a heater before the bed, the shared
  // variables, then stage by stage with a few of the stream's other
  // variables between the pieces, as a flowsheet host would number them.
  std::vector<Piece> pieces;
  auto others = [&](int count) {
    for (int i = 0; i < count; ++i) pieces.push_back({Kind::other});
  };
  others(3);
  pieces.push_back({Kind::inlet_pressure});
  pieces.push_back({Kind::catalyst});
  pieces.push_back({Kind::temperature});
  others(1);
  pieces.push_back({Kind::parameters, 0, 0, l.parameter_count});
  for (std::size_t i = 0; i < reactions; ++i) {
    pieces.push_back({Kind::multiplier, i});
    pieces.push_back({Kind::equilibrium, i});
  }
  others(2);
  for (std::size_t s = 0; s < stage_count; ++s) {
    pieces.push_back({Kind::pressure, s});
    others(1);
    pieces.push_back({Kind::flows, s, 0, components});
    pieces.push_back({Kind::block, s, 0, kBlockVariables});
    for (std::size_t i = 0; i < reactions; ++i) pieces.push_back({Kind::rate, s, i});
    pieces.push_back({Kind::increment, s});
    pieces.push_back({Kind::fraction, s});
    others(1);
  }
  others(2);
  // The reactor's variables after the bed's, so that a bed without them
  // keeps its positions.
  for (std::size_t s = 0; s < stage_count; ++s) {
    if (shape.energy) {
      pieces.push_back({Kind::point_temperature, s});
      for (std::size_t i = 0; i < reactions; ++i) pieces.push_back({Kind::point_multiplier, s, i});
    }
    if (shape.pressure_drop) pieces.push_back({Kind::law_pressure, s});
  }
  // Written as b + 1 < beds so that the unsigned count is never reduced below zero; a single bed
  // adds nothing here.
  for (std::size_t b = 0; b + 1 < shape.beds; ++b) {
    pieces.push_back({Kind::quench_flow, b});
    if (shape.energy) pieces.push_back({Kind::quench_temperature, b});
    pieces.push_back({Kind::mixed_flows, b, 0, components});
    if (shape.energy) pieces.push_back({Kind::mixed_temperature, b});
  }
  if (shape.pressure_drop)
    for (std::size_t b = 0; b < shape.beds; ++b) pieces.push_back({Kind::pressure_drop, b});
  if (options.shuffle != 0) {
    // A seed repeats its layout within one standard library only: the generator's numbers are
    // standardised, the way std::shuffle uses them is not.
    std::mt19937_64 random(options.shuffle);
    std::shuffle(pieces.begin(), pieces.end(), random);
  }

  // Sized before the placing loop, which writes by index and, after a shuffle, in no particular
  // order.
  l.multipliers.resize(reactions);
  l.equilibria.resize(reactions);
  l.stages.resize(stage_count);
  for (auto& s : l.stages) {
    s.rates.resize(reactions);
    if (shape.energy) s.multipliers.resize(reactions);
  }
  // shape.beds has to be at least 1, as the subtraction is unsigned; three beds give two quenches.
  l.quench.resize(shape.beds - 1);
  if (shape.pressure_drop) l.pressure_drops.resize(shape.beds);
  // In the natural order the first three others take 1 to 3, the inlet pressure 4, the catalyst 5,
  // the temperature 6 and another 7; 34 parameters then fill 8 to 41, and the first multiplier is
  // at 42.
  std::int64_t next = 1;
  for (const Piece& p : pieces) {
    const std::int64_t at = next;
    next += p.length;
    switch (p.kind) {
      case Kind::other:
        l.others.push_back(at);
        break;
      case Kind::parameters:
        l.parameters = at;
        break;
      case Kind::inlet_pressure:
        l.inlet_pressure = at;
        break;
      case Kind::catalyst:
        l.catalyst = at;
        break;
      case Kind::temperature:
        l.temperature = at;
        break;
      case Kind::multiplier:
        // The stage field holds the reaction here, as it does for the equilibrium constants.
        l.multipliers[p.stage] = at;
        break;
      case Kind::equilibrium:
        l.equilibria[p.stage] = at;
        break;
      case Kind::pressure:
        l.stages[p.stage].pressure = at;
        break;
      case Kind::flows:
        l.stages[p.stage].flows = at;
        break;
      case Kind::block:
        l.stages[p.stage].block = at;
        break;
      case Kind::rate:
        l.stages[p.stage].rates[p.index] = at;
        break;
      case Kind::increment:
        l.stages[p.stage].increment = at;
        break;
      case Kind::fraction:
        l.stages[p.stage].fraction = at;
        break;
      case Kind::point_temperature:
        l.stages[p.stage].temperature = at;
        break;
      case Kind::point_multiplier:
        l.stages[p.stage].multipliers[p.index] = at;
        break;
      case Kind::law_pressure:
        l.stages[p.stage].law_pressure = at;
        break;
      case Kind::quench_flow:
        l.quench[p.stage].flow = at;
        break;
      case Kind::quench_temperature:
        l.quench[p.stage].temperature = at;
        break;
      case Kind::mixed_flows:
        l.quench[p.stage].mixed_flows = at;
        break;
      case Kind::mixed_temperature:
        l.quench[p.stage].mixed_temperature = at;
        break;
      case Kind::pressure_drop:
        l.pressure_drops[p.stage] = at;
        break;
    }
  }
  // next is one past the last position used.
  l.size = next - 1;

  // Entries a callback does not read point at other units' variables (a
  // host fills whole records from its own tables).
  const std::vector<std::int64_t>& o = l.others;
  // The records read up to o[8], nine entries. Eight are listed outside the stage loop and two
  // more per stage, so one stage already gives ten, and without stages no record is built.
  for (auto& s : l.stages) {
    s.block_record = {o[0], s.pressure, s.flows, o[1], o[2], o[3], s.block, l.parameters};
    for (std::size_t i = 0; i < reactions; ++i) {
      auto r = s.block_record;
      // R(5) is the point's own multiplier with the energy balance, otherwise the one shared by
      // all stages.
      r[4] = shape.energy ? s.multipliers[i] : l.multipliers[i];
      r[5] = l.equilibria[i];
      s.rate_records.push_back(r);
    }
    // With a pressure-drop law the stage's pressure is tied to the law's value at that point
    // instead of to the inlet pressure.
    s.equal_record = {o[0], o[1], shape.pressure_drop ? s.law_pressure : l.inlet_pressure,
                      o[2], o[3], o[4],
                      o[5], o[6], s.pressure};
    s.product_record = {o[0], o[1], s.increment, o[2], o[3],       o[4],
                        o[5], o[6], o[7],        o[8], l.catalyst, s.fraction};
  }
  return l;
}

}  // namespace hcrhost::bed
