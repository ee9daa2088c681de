/*
 * Writes an energy row for each collocation point of an element, which closes that point's
 * temperature, together with the row's analytic Jacobian. The constructor works out the scale, the
 * heat removed per tonne and the reactions that carry heat; these then stay fixed, while the state
 * is read from X on each call. structure registers the entries and keeps their ids, resolve maps
 * the ids to slots, and jacobian fills the slots in the order structure pushed them, so the two
 * loops must change together.
 */
#include "bed/energy_block.h"

#include "bed/element_inlet.h"

namespace hcrhost::bed {

EnergyBlock::EnergyBlock(BedContext& context)
    : c_(context),
      t_(tableau(context.bed_input.scheme)),
      q_(t_.points),
      active_(context.bed_input.energy.has_value()) {
  // Returning here leaves stage_, removed_ and heated_ empty, so a method that indexes them has to
  // test active_ first. heat and catalyst rely on their callers for that test.
  if (!active_) return;
  stage_.resize(c_.elements());
  const BedInput& b = c_.bed_input;
  scale_ = scale_of(b);
  for (std::size_t e = 0; e < c_.elements(); ++e) {
    const std::size_t bed = b.bed_of_element(static_cast<std::int64_t>(e));
    // A bed of 4 t losing 12000 kJ/h gives 3000 kJ/(h t) in each of its elements; an input without
    // a bed list loses nothing.
    removed_.push_back(b.beds.empty() ? 0.0 : b.beds[bed].heat_removed / b.bed_catalyst(bed));
  }
  // A reaction with zero heat gets no rate entry in the pattern, since its derivative would be
  // zero at every iterate.
  for (std::size_t i = 0; i < c_.reactions(); ++i)
    if (b.reactions[i].heat_of_reaction != 0.0) heated_.push_back(i);
}

double EnergyBlock::scale_of(const BedInput& b) {
  double s = 0.0;
  for (std::int64_t j = 1; j <= b.components; ++j)
    s += b.feed[static_cast<std::size_t>(j - 1)] * b.molar_heat_capacity(j, b.temperature);
  // The fallback keeps the rows from being divided by zero.
  return s > 0.0 ? s : 1.0;
}

double EnergyBlock::enthalpy_flow(const BedContext& c, std::int64_t flows, double t) {
  const BedInput& b = c.bed_input;
  double h = 0.0;
  for (std::int64_t j = 1; j <= b.components; ++j) {
    // Position 0 stands for the feed, whose flows are constants of the case rather than variables
    // of X.
    const double cj = flows == 0 ? b.feed[static_cast<std::size_t>(j - 1)] : c.at(flows + j - 1);
    h += cj * b.enthalpy(j, t);
  }
  return h;
}

void EnergyBlock::unknowns(std::size_t stage, std::vector<OwnedUnknown>& out) const {
  if (!active_) return;
  for (int k = 0; k < q_; ++k) out.push_back({at(stage, k).temperature, 0, k, true});
}

// Stages must be started in ascending order: an element copies the temperature of its
// predecessor's last point, which has to be set by then.
void EnergyBlock::start(std::size_t stage) {
  if (!active_) return;
  // The element's start temperature: the bed's inlet, or the mixed stream
  // after a quench (bed/mixing_block.h starts it).
  const double t = c_.at(element_inlet(c_, stage).temperature);
  for (int k = 0; k < q_; ++k) c_.at(at(stage, k).temperature) = t;
}

void EnergyBlock::structure(std::size_t stage, PatternSink& sink) {
  if (!active_) return;
  Stage& st = stage_[stage];
  const ElementInlet in = element_inlet(c_, stage);
  for (int k = 0; k < q_; ++k) {
    for (std::int64_t j = 0; j < c_.components(); ++j) {
      st.flow.push_back(sink.add(k, at(stage, k).flows + j));
      // Feed flows are not unknowns, so the first element has no columns for them and inlet_flow
      // stays empty there.
      if (in.flows != 0) st.inlet_flow.push_back(sink.add(k, in.flows + j));
    }
    st.temperature.push_back(sink.add(k, at(stage, k).temperature));
    st.inlet_temperature.push_back(sink.add(k, in.temperature));
    for (int l = 0; l < q_; ++l)
      for (std::size_t i : heated_) st.rate.push_back(sink.add(k, at(stage, l).rates[i]));
    for (int m = 0; m < q_; ++m) st.increment.push_back(sink.add(k, at(stage, m).increment));
  }
}

void EnergyBlock::resolve(const SlotMap& slots) {
  for (Stage& st : stage_) {
    for (auto* ids : {&st.flow, &st.inlet_flow, &st.rate, &st.increment, &st.temperature,
                      &st.inlet_temperature})
      slots.resolve_all(*ids);
  }
}

double EnergyBlock::heat(std::size_t element, int l) const {
  const StagePositions& p = at(element, l);
  // With 5000 kJ/(h t) removed and one reaction of -60000 kJ/kmol running at 0.5 kmol/(h t), g =
  // -5000 + 30000 = 25000: an exothermic reaction counts as positive.
  double g = -removed_[element];
  for (std::size_t i : heated_) g -= c_.bed_input.reactions[i].heat_of_reaction * c_.at(p.rates[i]);
  return g;
}

double EnergyBlock::catalyst(std::size_t element) const {
  double h = 0.0;
  for (int m = 0; m < q_; ++m) h += c_.at(at(element, m).increment);
  return h;
}

void EnergyBlock::residuals(std::size_t stage, double* f) {
  if (!active_) return;
  const ElementInlet in = element_inlet(c_, stage);
  const double h_in = enthalpy_flow(c_, in.flows, c_.at(in.temperature));
  const double h = catalyst(stage);
  std::array<double, kMaxPoints> g{};
  // Every row weights the heat of all the points, so it is evaluated once per point before the row
  // loop.
  for (int l = 0; l < q_; ++l) g[static_cast<std::size_t>(l)] = heat(stage, l);
  for (int k = 0; k < q_; ++k) {
    const StagePositions& p = at(stage, k);
    double released = 0.0;
    for (int l = 0; l < q_; ++l)
      released += t_.a[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)] *
                  g[static_cast<std::size_t>(l)];
    // With one point, a = 1, h = 2 t, g = 400, an enthalpy rise of 1000 kJ/h and a scale of 50,
    // the residual is (1000 - 2 * 400) / 50 = 4 K.
    f[k] = (enthalpy_flow(c_, p.flows, c_.at(p.temperature)) - h_in - h * released) / scale_;
  }
}

void EnergyBlock::jacobian(std::size_t stage, const SlotValues& values) {
  if (!active_) return;
  const Stage& st = stage_[stage];
  const BedInput& b = c_.bed_input;
  const ElementInlet in = element_inlet(c_, stage);
  const double t_in = c_.at(in.temperature);
  const double h = catalyst(stage);
  const auto n = static_cast<std::size_t>(c_.components());
  std::array<double, kMaxPoints> g{};
  for (int l = 0; l < q_; ++l) g[static_cast<std::size_t>(l)] = heat(stage, l);
  // d/dT_{e,0} of -H(C_{e,0}, T_{e,0}) / S, the same in every row.
  double inlet_capacity = 0.0;
  for (std::int64_t j = 1; j <= b.components; ++j) {
    const double cj =
        in.flows == 0 ? b.feed[static_cast<std::size_t>(j - 1)] : c_.at(in.flows + j - 1);
    // The derivative is exact only while molar_heat_capacity is the temperature derivative of
    // enthalpy.
    inlet_capacity += cj * b.molar_heat_capacity(j, t_in);
  }
  // Running indices into the flat slot lists; they advance across rows and are not reset for each
  // k.
  std::size_t rate = 0, increment = 0;
  for (int k = 0; k < q_; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    const StagePositions& p = at(stage, k);
    const double t = c_.at(p.temperature);
    double capacity = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      const auto jj = static_cast<std::int64_t>(j) + 1;
      values.put(st.flow[kk * n + j], b.enthalpy(jj, t) / scale_);
      if (in.flows != 0) values.put(st.inlet_flow[kk * n + j], -b.enthalpy(jj, t_in) / scale_);
      capacity += c_.at(p.flows + static_cast<std::int64_t>(j)) * b.molar_heat_capacity(jj, t);
    }
    values.put(st.temperature[kk], capacity / scale_);
    values.put(st.inlet_temperature[kk], -inlet_capacity / scale_);
    double released = 0.0;
    for (int l = 0; l < q_; ++l) {
      const double a = t_.a[kk][static_cast<std::size_t>(l)];
      released += a * g[static_cast<std::size_t>(l)];
      // The sign is positive because the row subtracts h * a * (-dH) * r.
      for (std::size_t i : heated_)
        values.put(st.rate[rate++], h * a * b.reactions[i].heat_of_reaction / scale_);
    }
    // h is the plain sum of the increments, so each of them has the same derivative within a row.
    for (int m = 0; m < q_; ++m) values.put(st.increment[increment++], -released / scale_);
  }
}

std::string EnergyBlock::row_name(int k) const {
  return q_ == 1 ? "energy balance" : "point " + std::to_string(k + 1) + ": energy balance";
}

std::string EnergyBlock::unknown_name(int local) const {
  return q_ == 1 ? "T" : "point " + std::to_string(local + 1) + " T";
}

// The index is used directly, not through heated_, so a reaction whose heat is zero in the case
// still gets its sensitivity.
void EnergyBlock::parameter_derivative(const BedParameter& p, std::size_t stage,
                                       double* rows) const {
  if (!active_ || p.kind != BedParameter::Kind::heat_of_reaction) return;
  // -dF_k/d(dH_L) = -h_e sum_l a_kl r_{L,(e,l)} / S.
  const double h = catalyst(stage);
  for (int k = 0; k < q_; ++k) {
    double r = 0.0;
    for (int l = 0; l < q_; ++l)
      r += t_.a[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)] *
           c_.at(at(stage, l).rates[p.index]);
    rows[k] = -h * r / scale_;
  }
}

}  // namespace hcrhost::bed
