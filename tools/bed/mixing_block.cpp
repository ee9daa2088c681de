/*
 * Writes the rows that mix each quench into the outlet of the bed before it and, with energy data,
 * fix the mixed stream's temperature. Rows and owned unknowns share one numbering: quench by
 * quench, the component flows first and the temperature last. The component rows are linear, so
 * their entries are handed over once as constants. The energy row's entries are registered in
 * structure, translated in resolve and filled in jacobian, so the three must run in that order.
 */
#include "bed/mixing_block.h"

#include <cmath>

#include "bed/energy_block.h"

namespace hcrhost::bed {

MixingBlock::MixingBlock(BedContext& context)
    : c_(context),
      energy_(context.bed_input.energy.has_value()),
      slots_(context.layout.quench.size()) {
  // Without energy data the scale stays 1 and no row reads it.
  if (energy_) scale_ = EnergyBlock::scale_of(context.bed_input);
}

// The first element of the next bed, less one, is bed b's last element, and its last point closes
// the bed. If the next bed starts at element 4 and an element has 3 points, the last element is 3
// and the index is (3 + 1) * 3 - 1 = 11.
const StagePositions& MixingBlock::outlet_of_bed(std::size_t b) const {
  const auto last_element = static_cast<std::size_t>(c_.bed_input.first_element(b + 1)) - 1;
  return c_.layout.stages[(last_element + 1) * static_cast<std::size_t>(c_.points) - 1];
}

// Flows go into group 0 and temperatures into group 1. Local numbers equal row numbers: with 5
// components and energy n is 6, so the second quench has locals 6 to 10 for its flows and 11 for
// its temperature.
void MixingBlock::unknowns(std::size_t, std::vector<OwnedUnknown>& out) const {
  const int n = per_quench();
  for (std::size_t b = 0; b < c_.layout.quench.size(); ++b) {
    const QuenchPositions& q = c_.layout.quench[b];
    const int first = static_cast<int>(b) * n;
    for (std::int64_t j = 0; j < c_.components(); ++j)
      out.push_back({q.mixed_flows + j, 0, first + static_cast<int>(j)});
    if (energy_) out.push_back({q.mixed_temperature, 1, first + n - 1, true});
  }
}

void MixingBlock::start(std::size_t) {
  // The feed with the quench added, at the bed temperature.
  for (std::size_t b = 0; b < c_.layout.quench.size(); ++b) {
    const QuenchPositions& q = c_.layout.quench[b];
    const Quench& in = c_.bed_input.quench[b];
    // Each quench is added to the feed alone, without the quenches before it; this only sets where
    // Newton begins.
    for (std::size_t j = 0; j < static_cast<std::size_t>(c_.components()); ++j)
      c_.at(q.mixed_flows + static_cast<std::int64_t>(j)) =
          c_.bed_input.feed[j] + in.flow * in.composition[j];
    if (!energy_) continue;
    // The feed at the bed temperature mixed with the quench: T_m from its
    // energy row by a few Newton steps on the one temperature.
    const BedInput& bi = c_.bed_input;
    // The flows are read from position 0 on, so the unknowns there must hold their start values
    // before this runs.
    double target = EnergyBlock::enthalpy_flow(c_, 0, bi.temperature);
    for (std::int64_t j = 1; j <= bi.components; ++j)
      target += in.flow * in.composition[static_cast<std::size_t>(j - 1)] *
                bi.enthalpy(j, in.temperature);
    double t = bi.temperature;
    // Each step divides the enthalpy excess by the stream's heat capacity flow. With an excess of
    // 60000 and a capacity of 3000, t falls by 20; if the heat capacities do not vary with t, the
    // first step already lands on the answer.
    for (int step = 0; step < 20; ++step) {
      double h = -target, capacity = 0.0;
      for (std::int64_t j = 1; j <= bi.components; ++j) {
        const double m = c_.at(q.mixed_flows + j - 1);
        h += m * bi.enthalpy(j, t);
        capacity += m * bi.molar_heat_capacity(j, t);
      }
      // Written as a negation so that a NaN capacity stops the loop as well as a zero one, for
      // example when the mixed flows are all zero.
      if (!(capacity > 0.0)) break;
      t -= h / capacity;
    }
    // A diverged or non-positive temperature is replaced by the bed temperature, so Newton does
    // not start from an unusable value.
    c_.at(q.mixed_temperature) = std::isfinite(t) && t > 0.0 ? t : bi.temperature;
  }
}

void MixingBlock::structure(std::size_t, PatternSink& sink) {
  const int n = per_quench();
  for (std::size_t b = 0; b < c_.layout.quench.size(); ++b) {
    const QuenchPositions& q = c_.layout.quench[b];
    const StagePositions& o = outlet_of_bed(b);
    const Quench& in = c_.bed_input.quench[b];
    const int first = static_cast<int>(b) * n;
    for (std::int64_t j = 0; j < c_.components(); ++j) {
      const int row = first + static_cast<int>(j);
      sink.constant(row, q.mixed_flows + j, 1.0);
      sink.constant(row, o.flows + j, -1.0);
      const double y = in.composition[static_cast<std::size_t>(j)];
      // A component missing from the quench gets no entry for the quench flow, which keeps the
      // pattern free of a permanent zero.
      if (y != 0.0) sink.constant(row, q.flow, -y);
    }
    if (!energy_) continue;
    // The ids are appended in component order, which jacobian relies on when it indexes by
    // component; structure therefore expects a single call.
    Slots& s = slots_[b];
    const int row = first + n - 1;
    for (std::int64_t j = 0; j < c_.components(); ++j) {
      s.mixed.push_back(sink.add(row, q.mixed_flows + j));
      s.outlet.push_back(sink.add(row, o.flows + j));
    }
    s.mixed_t = sink.add(row, q.mixed_temperature);
    s.outlet_t = sink.add(row, o.temperature);
    s.flow = sink.add(row, q.flow);
    s.quench_t = sink.add(row, q.temperature);
  }
}

void MixingBlock::resolve(const SlotMap& slots) {
  for (Slots& s : slots_) {
    slots.resolve_all(s.mixed);
    slots.resolve_all(s.outlet);
    for (int* id : {&s.mixed_t, &s.outlet_t, &s.flow, &s.quench_t}) slots.resolve(*id);
  }
}

void MixingBlock::residuals(std::size_t, double* f) {
  const int n = per_quench();
  const BedInput& bi = c_.bed_input;
  for (std::size_t b = 0; b < c_.layout.quench.size(); ++b) {
    const QuenchPositions& q = c_.layout.quench[b];
    const StagePositions& o = outlet_of_bed(b);
    const Quench& in = bi.quench[b];
    double* row = f + static_cast<std::ptrdiff_t>(b) * n;
    const double flow = c_.at(q.flow);
    for (std::int64_t j = 0; j < c_.components(); ++j)
      row[j] = c_.at(q.mixed_flows + j) - c_.at(o.flows + j) -
               flow * in.composition[static_cast<std::size_t>(j)];
    if (!energy_) continue;
    // The quench temperature and flow are read from the unknowns, not the input, so the row
    // responds to them and needs their derivatives.
    const double tq = c_.at(q.temperature);
    double quench = 0.0;
    for (std::int64_t j = 1; j <= c_.components(); ++j)
      quench += in.composition[static_cast<std::size_t>(j - 1)] * bi.enthalpy(j, tq);
    row[n - 1] = (EnergyBlock::enthalpy_flow(c_, q.mixed_flows, c_.at(q.mixed_temperature)) -
                  EnergyBlock::enthalpy_flow(c_, o.flows, c_.at(o.temperature)) - flow * quench) /
                 scale_;
  }
}

void MixingBlock::jacobian(std::size_t, const SlotValues& values) {
  if (!energy_) return;
  const BedInput& bi = c_.bed_input;
  for (std::size_t b = 0; b < c_.layout.quench.size(); ++b) {
    const QuenchPositions& q = c_.layout.quench[b];
    const StagePositions& o = outlet_of_bed(b);
    const Quench& in = bi.quench[b];
    const Slots& s = slots_[b];
    const double tm = c_.at(q.mixed_temperature), tb = c_.at(o.temperature),
                 tq = c_.at(q.temperature), flow = c_.at(q.flow);
    // Sums for the temperature and flow derivatives: cm and cb are the heat capacity flows of the
    // mixed stream and the outlet, hq and cq the enthalpy and heat capacity per mole of quench.
    // The heat capacity must be the temperature derivative of the enthalpy used in residuals, or
    // Newton gets a wrong slope.
    double cm = 0.0, cb = 0.0, hq = 0.0, cq = 0.0;
    for (std::int64_t j = 1; j <= c_.components(); ++j) {
      const auto i = static_cast<std::size_t>(j - 1);
      values.put(s.mixed[i], bi.enthalpy(j, tm) / scale_);
      values.put(s.outlet[i], -bi.enthalpy(j, tb) / scale_);
      cm += c_.at(q.mixed_flows + j - 1) * bi.molar_heat_capacity(j, tm);
      cb += c_.at(o.flows + j - 1) * bi.molar_heat_capacity(j, tb);
      hq += in.composition[i] * bi.enthalpy(j, tq);
      cq += in.composition[i] * bi.molar_heat_capacity(j, tq);
    }
    values.put(s.mixed_t, cm / scale_);
    values.put(s.outlet_t, -cb / scale_);
    values.put(s.flow, -hq / scale_);
    values.put(s.quench_t, -flow * cq / scale_);
  }
}

// With 5 components and energy, k = 11 gives 11 / 6 = 1 and 11 % 6 = 5: the second quench's energy
// row.
std::string MixingBlock::row_name(int k) const {
  const int n = per_quench();
  const std::string quench = "quench " + std::to_string(k / n + 1) + ": ";
  if (energy_ && k % n == n - 1) return quench + "energy of the mixing";
  return quench + "mixing of component " + std::to_string(k % n + 1);
}

std::string MixingBlock::unknown_name(int local) const {
  const int n = per_quench();
  const std::string quench = "quench " + std::to_string(local / n + 1) + " mixed ";
  if (energy_ && local % n == n - 1) return quench + "T";
  return quench + "C(" + std::to_string(local % n + 1) + ")";
}

}  // namespace hcrhost::bed
