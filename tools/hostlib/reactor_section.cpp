/*
 * Turns the heat_capacity, beds and quench parts of a case's bed section into the energy data, bed
 * segments and quench streams of one BedInput. read_reactor takes them in that order because the
 * later readers use what the earlier ones leave: a quench solved to a target needs the enthalpies,
 * the feed and the quench streams stored before it. Bad input is reported through Reader::problem
 * and reading goes on, so one pass can name several faults. Energy data and a quench stream are
 * stored only once their own checks pass. read_heat_of_reaction stands apart and is called per
 * reaction, with the presence of an energy balance passed in.
 */
#include "hostlib/reactor_section.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "hostlib/section_reader.h"

namespace hcrhost::bed {

using nlohmann::json;
using section::kTemperatureUnits;
using section::number_text;
using section::Reader;

namespace {

// { "cp", "slope" } at `field`; cp > 0.
bool read_cp(Reader& r, const json& e, const std::string& field, double& cp, double& slope) {
  if (!e.is_object()) {
    r.problem(field, "expected an object { \"cp\", \"slope\" }", e);
    return false;
  }
  r.only(e, field, {"cp", "slope"});
  bool ok = false;
  if (const json* a = r.member(e, field, "cp", true)) {
    if (auto v = r.number(*a, field + ".cp", true)) {
      cp = *v;
      ok = true;
    }
  }
  // Cleared before the optional read, so an absent slope means a constant cp. A slope that is
  // present but unreadable still fails the whole entry.
  slope = 0.0;
  if (const json* b = r.member(e, field, "slope", false)) {
    if (auto v = r.number(*b, field + ".slope", false))
      slope = *v;
    else
      ok = false;
  }
  return ok;
}

// Builds the data in a local EnergyData and moves it into bed_input only at the end, so after a
// problem bed_input.energy keeps the state it had before.
void read_energy(Reader& r, const json& h, BedInput& bed_input) {
  const std::string path = "bed.heat_capacity";
  if (!h.is_object()) {
    r.problem(path, "expected an object", h);
    return;
  }
  r.only(h, path, {"reference_temperature", "default", "components"});
  EnergyData e;
  const auto n = static_cast<std::size_t>(bed_input.components);
  bool ok = true;
  if (auto t = r.quantity(h, path, "reference_temperature", kTemperatureUnits, true))
    e.reference_temperature = *t;
  else
    ok = false;
  double cp = 0.0, slope = 0.0;
  // read_cp stands to the left of && so that it runs, and reports its own problems, even when the
  // reference temperature has already failed.
  if (const json* d = r.member(h, path, "default", true))
    ok = read_cp(r, *d, path + ".default", cp, slope) && ok;
  else
    ok = false;
  // Every component starts from the default and the components object then overrides single
  // entries. With 3 components, a default cp of 2.0 and an entry "2" of 2.5, the result is 2.0,
  // 2.5, 2.0.
  e.cp.assign(n, cp);
  e.cp_slope.assign(n, slope);
  if (const json* list = r.member(h, path, "components", false)) {
    if (!list->is_object()) {
      r.problem(path + ".components", "expected an object of component numbers", *list);
      ok = false;
    } else {
      for (auto it = list->begin(); it != list->end(); ++it) {
        const std::string field = path + ".components." + it.key();
        auto j =
            r.component_key(it.key(), field, 1, bed_input.components, "a component of the case");
        double a = 0.0, b = 0.0;
        // Read before the key's result is tested, so a bad component number does not hide a bad cp
        // in the same entry. Keys count from 1, the vectors from 0.
        const bool read = read_cp(r, it.value(), field, a, b);
        if (j && read) {
          e.cp[static_cast<std::size_t>(*j - 1)] = a;
          e.cp_slope[static_cast<std::size_t>(*j - 1)] = b;
        } else {
          ok = false;
        }
      }
    }
  }
  if (!ok) return;
  for (std::size_t j = 0; j < n; ++j) {
    // cp is linear in temperature, so being positive at both ends of the range makes it positive
    // in between. With cp 2.0, slope -0.004 and a reference of 300 K, it is 2.2 at 250 K but -0.8
    // at 1000 K, and is refused. The negated comparison also refuses a NaN.
    for (double t : {kHeatCapacityLow, kHeatCapacityHigh}) {
      if (!(e.cp[j] + e.cp_slope[j] * (t - e.reference_temperature) > 0.0)) {
        r.problem(path, "expected a heat capacity above 0 from " + number_text(kHeatCapacityLow) +
                            " to " + number_text(kHeatCapacityHigh) + " K: component " +
                            std::to_string(j + 1) + " has " +
                            number_text(e.cp[j] + e.cp_slope[j] * (t - e.reference_temperature)) +
                            " kJ/(kg K) at " + number_text(t) + " K");
        return;
      }
    }
  }
  bed_input.energy = std::move(e);
}

// A quantity that may be 0: { "value" >= 0, "unit" }, else as Reader::quantity.
std::optional<double> nonnegative(Reader& r, const json& e, const std::string& at, const char* key,
                                  std::initializer_list<Reader::Unit> units) {
  const json* d = r.member(e, at, key, false);
  if (d == nullptr) return std::nullopt;
  // A plain zero is accepted here, ahead of Reader::quantity. The contains test must come first,
  // since operator[] on a const json object requires the key to exist.
  if (d->is_object() && d->contains("value") && (*d)["value"].is_number() &&
      (*d)["value"].get<double>() == 0.0) {
    r.only(*d, at + "." + key, {"value", "unit"});
    return 0.0;
  }
  return r.quantity(e, at, key, units, false);
}

// `energy` says whether the case has the heat_capacity key, not whether it was read well, so a
// faulty heat_capacity does not also draw a complaint about each heat_removed.
void read_beds(Reader& r, const json& list, BedInput& bed_input, std::optional<std::int64_t> stages,
               bool energy) {
  const std::string path = "bed.beds";
  if (!list.is_array() || list.empty() || list.size() > kMaxBeds) {
    r.problem(path, "expected an array of 1 to " + std::to_string(kMaxBeds) + " beds", list);
    return;
  }
  for (std::size_t b = 0; b < list.size(); ++b) {
    const std::string at = path + "[" + std::to_string(b) + "]";
    const json& e = list[b];
    if (!e.is_object()) {
      r.problem(at, "expected an object", e);
      continue;
    }
    r.only(e, at, {"catalyst_amount", "stages", "pressure_drop", "heat_removed"});
    BedSegment s;
    s.stages = bed_input.stages;  // the scheme's default until given
    // The unit table gives a factor and an offset to the stored unit, here tonnes: 500 kg becomes
    // 0.5. Below, pressure drops are stored in Pa and heat removed in kJ/h, so 1 kW becomes 3600.
    if (auto w = r.quantity(e, at, "catalyst_amount", {{"t", 1.0, 0.0}, {"kg", 1e-3, 0.0}}, true))
      s.catalyst = *w;
    // An override from the caller wins over the bed's own "stages", whose value is then not read
    // at all.
    if (stages) {
      s.stages = *stages;
      s.stages_given = true;
    } else if (const json* n = r.member(e, at, "stages", false)) {
      if (auto v = r.integer(*n, at + ".stages", 1, kMaxStages)) {
        s.stages = *v;
        s.stages_given = true;
      }
    }
    if (auto p = nonnegative(r, e, at, "pressure_drop",
                             {{"Pa", 1.0, 0.0}, {"kPa", 1e3, 0.0}, {"bar", 1e5, 0.0}}))
      s.pressure_drop = *p;
    if (e.contains("heat_removed") && !energy) {
      r.problem(at + ".heat_removed",
                "unexpected without bed.heat_capacity (an isothermal bed has no energy balance)");
    } else if (auto q =
                   nonnegative(r, e, at, "heat_removed",
                               {{"kJ/h", 1.0, 0.0}, {"kW", 3600.0, 0.0}, {"MW", 3.6e6, 0.0}})) {
      s.heat_removed = *q;
    }
    bed_input.beds.push_back(s);
  }
  // The sizes differ when an entry was not an object and was skipped. The beds after it would then
  // sit at the wrong index, so the whole list is dropped. A bed with a bad field keeps its place.
  if (bed_input.beds.size() != list.size()) {
    bed_input.beds.clear();
    return;
  }
  // Each bed can be within the limit alone while their sum is not, so the total is checked too,
  // counting beds that took the scheme's default.
  std::int64_t total = 0;
  for (const BedSegment& s : bed_input.beds) total += s.stages;
  if (total > kMaxStages)
    r.problem(path, "expected at most " + std::to_string(kMaxStages) +
                        " stages in all the beds, got " + std::to_string(total));
}

// The start of a quench flow solved to the target: the flow that cools the
// stream fed so far (the feed and the quench streams before) from
// kQuenchStartRise above the target down to it, by their enthalpies.
double start_flow(const BedInput& bed_input, const Quench& q) {
  // The caller must have set the target, the composition and the energy data. The result is heat
  // released by the stream over heat taken up per unit of quench flow. If all components had the
  // same constant molar heat capacity, a feed of 100 with a target of 350 K and a quench at 300 K
  // would give 100 * 15 / 50 = 30.
  const double target = *q.inlet_temperature_target;
  double released = 0.0, taken = 0.0;
  for (std::int64_t j = 1; j <= bed_input.components; ++j) {
    const auto i = static_cast<std::size_t>(j - 1);
    double fed = bed_input.feed[i];
    for (const Quench& before : bed_input.quench) fed += before.flow * before.composition[i];
    released +=
        fed * (bed_input.enthalpy(j, target + kQuenchStartRise) - bed_input.enthalpy(j, target));
    taken +=
        q.composition[i] * (bed_input.enthalpy(j, target) - bed_input.enthalpy(j, q.temperature));
  }
  // A quench no colder than the target takes up no heat; the 0 returned is what read_quench
  // refuses as a start.
  return taken > 0.0 ? released / taken : 0.0;
}

void read_quench(Reader& r, const json& list, BedInput& bed_input, std::size_t beds) {
  const std::string path = "bed.quench";
  // `beds` is the length of the case's list, at least 2 here. Adding 1 to the size, rather than
  // subtracting from `beds`, keeps the comparison free of unsigned wrap.
  if (!list.is_array() || list.size() + 1 != beds) {
    r.problem(path,
              "expected an array of " + std::to_string(beds - 1) +
                  " quench streams, one after each bed but the last",
              list.is_array() ? json(std::to_string(list.size()) + " entries") : list);
    return;
  }
  const auto n = static_cast<std::size_t>(bed_input.components);
  for (std::size_t b = 0; b < list.size(); ++b) {
    const std::string at = path + "[" + std::to_string(b) + "]";
    const json& e = list[b];
    if (!e.is_object()) {
      r.problem(at, "expected an object", e);
      continue;
    }
    r.only(e, at, {"flow", "temperature", "composition", "inlet_temperature_target"});
    Quench q;
    bool ok = true;
    q.inlet_temperature_target =
        r.quantity(e, at, "inlet_temperature_target", kTemperatureUnits, false);
    // An unreadable target yields the same empty optional as an absent one; without this test the
    // stream would pass as one with no target.
    if (e.contains("inlet_temperature_target") && !q.inlet_temperature_target) ok = false;
    if (q.inlet_temperature_target && !bed_input.energy) {
      r.problem(at + ".inlet_temperature_target",
                "unexpected without bed.heat_capacity (an isothermal reactor has no inlet "
                "temperature to meet)");
      ok = false;
    }
    // The flow may be left out only when there is a target to solve it from. Without a target this
    // is true even for a missing key, which makes the flow required.
    const bool flow_given = e.contains("flow") || !q.inlet_temperature_target;
    if (auto f = r.quantity(e, at, "flow", {{"kmol/h", 1.0, 0.0}}, flow_given))
      q.flow = *f;
    else if (flow_given)
      ok = false;
    if (auto t = r.quantity(e, at, "temperature", kTemperatureUnits, true))
      q.temperature = *t;
    else
      ok = false;
    q.composition.assign(n, 0.0);
    const json* y = r.member(e, at, "composition", true);
    if (y != nullptr && (!y->is_object() || y->empty())) {
      r.problem(at + ".composition", "expected an object of component numbers and mole fractions",
                *y);
      ok = false;
    } else if (y != nullptr) {
      double sum = 0.0;
      for (auto it = y->begin(); it != y->end(); ++it) {
        const std::string field = at + ".composition." + it.key();
        auto j =
            r.component_key(it.key(), field, 1, bed_input.components, "a component of the case");
        auto v = r.number(it.value(), field, true);
        if (j && v) {
          q.composition[static_cast<std::size_t>(*j - 1)] = *v;
          sum += *v;
        } else {
          ok = false;
        }
      }
      // Checked only while everything before it was read, since a skipped fraction would make the
      // sum meaningless. The negated form also refuses a NaN sum.
      if (ok && !(std::abs(sum - 1.0) <= kCompositionTolerance)) {
        r.problem(at + ".composition", "expected mole fractions that sum to 1 (within " +
                                           number_text(kCompositionTolerance) + "), got " +
                                           number_text(sum));
        ok = false;
      }
      // Removes the remainder the tolerance let through: fractions summing to 0.9999995 are
      // accepted, then scaled to sum to 1 up to rounding.
      if (ok)
        for (double& v : q.composition) v /= sum;
    } else {
      ok = false;
    }
    // Runs after the composition is scaled and before this stream is stored, so start_flow sees
    // only the earlier streams in bed_input.quench.
    if (ok && !flow_given) {
      q.flow = start_flow(bed_input, q);
      if (!(q.flow > 0.0) || !std::isfinite(q.flow)) {
        r.problem(at + ".inlet_temperature_target",
                  "expected a target above the quench's temperature (a quench cools the bed's "
                  "outlet to it), or a \"flow\" to start the solve from");
        ok = false;
      }
    }
    // Counts only targets of streams that are stored, so a refused stream leaves no target behind.
    if (ok && q.inlet_temperature_target) ++bed_input.case_targets;
    if (ok) bed_input.quench.push_back(std::move(q));
  }
}

}  // namespace

const std::set<std::string>& reactor_keys() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::set<std::string> keys{"heat_capacity", "beds", "quench"};
  return keys;
}

void read_reactor(Reader& r, const json& bed, BedInput& bed_input,
                  std::optional<std::int64_t> stages) {
  if (const json* h = r.member(bed, "bed", "heat_capacity", false)) read_energy(r, *h, bed_input);
  const json* beds = r.member(bed, "bed", "beds", false);
  if (beds != nullptr) {
    for (const char* key : {"catalyst_amount", "stages"})
      if (bed.contains(key))
        r.problem(std::string("bed.") + key,
                  "unexpected with bed.beds: each bed gives its catalyst amount and stages");
    read_beds(r, *beds, bed_input, stages, bed.contains("heat_capacity"));
  }
  if (const json* q = r.member(bed, "bed", "quench", false)) {
    // Judged by the list in the case rather than bed_input.beds, which read_beds may have left
    // empty after a problem.
    if (beds == nullptr || !beds->is_array() || beds->size() < 2)
      r.problem("bed.quench",
                "unexpected: a quench goes between beds, and bed.beds lists fewer "
                "than two");
    else
      read_quench(r, *q, bed_input, beds->size());
  } else if (beds != nullptr && beds->is_array() && beds->size() > 1) {
    r.problem("bed.quench", "missing: " + std::to_string(beds->size() - 1) +
                                " quench streams, one after each bed but the last");
  }
  // Runs with or without bed.beds, and last, once the beds and quench streams are in.
  bed_input.place_beds();
}

bool read_heat_of_reaction(Reader& r, const json& reaction, const std::string& path, bool energy,
                           BedReaction& out) {
  const json* h = r.member(reaction, path, "heat_of_reaction", energy);
  // An absent heat is right for an isothermal bed (true) and a failure when there is an energy
  // balance (false).
  if (h == nullptr) return !energy;
  if (!energy) {
    r.problem(path + ".heat_of_reaction",
              "unexpected without bed.heat_capacity (an isothermal bed has no energy balance)");
    return false;
  }
  auto v = r.number(*h, path + ".heat_of_reaction", false);
  if (!v) return false;
  out.heat_of_reaction = *v;
  return true;
}

}  // namespace hcrhost::bed
