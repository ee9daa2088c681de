/*
 * Turns the bed section of a case file into a checked BedInput and answers the kinetic, geometric
 * and thermal questions put to that input. parse_bed fills one BedInput in steps while a shared
 * Reader gathers the problems, and hands the input over only if none were found. The steps build
 * on each other: molecular weights and temperatures must be in place before the reactions are
 * checked against them, and the scheme before a default stage count is chosen. Afterwards
 * set_scheme and place_beds rewrite the stage layout, which stage_end and stage_fraction read from
 * stage_ends or, when that is empty, work out from the grading law.
 */
#include "hostlib/bed_section.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "hostlib/reactor_section.h"
#include "hostlib/section_reader.h"
#include "reactor/slate.h"

namespace hcrhost::bed {

using nlohmann::json;

// The case's multiplier holds at reference_temperature, where the exponent is 0 and the factor 1.
// With a positive activation energy it grows above that temperature and shrinks below it; with an
// activation energy of 0 it is the same at every temperature. `t` is in kelvin and must not be 0.
double BedInput::multiplier(std::size_t i, double t) const {
  const BedReaction& r = reactions[i];
  return r.rate.multiplier *
         std::exp(-r.activation_energy / kGasConstant * (1.0 / t - 1.0 / reference_temperature));
}

std::int64_t BedInput::extras() const { return components - hcrkin::reactor::slate_size; }

// The reference points into the static table, so it stays valid. A value that is not in the table
// gets the first entry, backward Euler.
const SchemeInfo& scheme_info(Scheme s) {
  for (const SchemeInfo& i : kSchemes)
    if (i.scheme == s) return i;
  return kSchemes[0];
}

std::optional<Scheme> scheme_from_key(const std::string& key) {
  for (const SchemeInfo& i : kSchemes)
    if (key == i.key) return i.scheme;
  return std::nullopt;
}

std::vector<std::string> scheme_keys() {
  std::vector<std::string> keys;
  for (const SchemeInfo& i : kSchemes) keys.emplace_back(i.key);
  return keys;
}

// The scheme changes first, then the stage counts nobody gave, and place_beds last, because it
// sums the beds' new counts. Two beds without stages of their own go from 12 + 12 elements with
// radau3 to 48 + 48 with radau2; a bed with a given count keeps it.
void BedInput::set_scheme(Scheme s) {
  scheme = s;
  if (!stages_given) stages = scheme_info(s).default_stages;
  for (BedSegment& b : beds)
    if (!b.stages_given) b.stages = scheme_info(s).default_stages;
  place_beds();
}

// Sums the stages of the beds before `b`. With beds of 12 and 48 stages the answers are 0, 12 and,
// for b = 2, 60, so the index one past the last bed gives the end of the last one. A single bed
// answers `stages` for every b above 0 in the same way.
std::int64_t BedInput::first_element(std::size_t b) const {
  if (beds.empty()) return b == 0 ? 0 : stages;
  std::int64_t e = 0;
  for (std::size_t i = 0; i < b && i < beds.size(); ++i) e += beds[i].stages;
  return e;
}

std::size_t BedInput::bed_of_element(std::int64_t e) const {
  std::size_t b = 0;
  // `first` is the first element after bed b. With beds of 12 and 48 stages, element 11 is in bed
  // 0 and element 12 in bed 1. The loop stops before the last bed, so an element beyond the end is
  // counted to that bed, and without beds the answer is 0.
  for (std::int64_t first = 0; b + 1 < beds.size(); ++b) {
    first += beds[b].stages;
    if (e < first) break;
  }
  return b;
}

// Rebuilds the totals and the ends from zero, so it can be called again after any change to the
// beds. The beds together need at least one stage and a catalyst amount above 0.
void BedInput::place_beds() {
  if (beds.empty()) return;
  catalyst = 0.0;
  stages = 0;
  for (const BedSegment& b : beds) {
    catalyst += b.catalyst;
    stages += b.stages;
  }
  // Keeps set_scheme from putting one scheme default in place of the sum; from here on each bed's
  // own flag decides.
  stages_given = true;
  stage_ends.clear();
  double before = 0.0;
  for (const BedSegment& b : beds) {
    for (std::int64_t s = 1; s <= b.stages; ++s) {
      // Grading starts afresh in each bed, and the result is scaled to the whole reactor. Beds of
      // 1 t and 3 t with 2 stages each and grading 2 end their stages at 0.0625, 0.25, 0.4375 and
      // 1.
      const double within =
          std::pow(static_cast<double>(s) / static_cast<double>(b.stages), grading);
      stage_ends.push_back((before + b.catalyst * within) / catalyst);
    }
    before += b.catalyst;
  }
  // The sums may miss 1 by rounding; the last stage has to end exactly at the outlet.
  stage_ends.back() = 1.0;
}

// Needs `energy` to be set. The slope counts half because it is integrated over d: with a
// molecular weight of 10, cp 2, slope 0.002 and d = 100 K the result is 10 * (2 + 0.1) * 100 =
// 2100 kJ/kmol.
double BedInput::enthalpy(std::int64_t component, double t) const {
  const auto j = static_cast<std::size_t>(component - 1);
  const double d = t - energy->reference_temperature;
  return molecular_weights[j] * (energy->cp[j] + 0.5 * energy->cp_slope[j] * d) * d;
}

// The exact derivative of enthalpy() by temperature, so a change to one formula must be made in
// the other. The numbers used there give 10 * (2 + 0.2) = 22 kJ/(kmol K).
double BedInput::molar_heat_capacity(std::int64_t component, double t) const {
  const auto j = static_cast<std::size_t>(component - 1);
  return molecular_weights[j] *
         (energy->cp[j] + energy->cp_slope[j] * (t - energy->reference_temperature));
}

double BedInput::stage_end(std::int64_t s) const {
  // stage_ends does not store the inlet, so stage 0 is answered here and stage s is found at index
  // s - 1.
  if (!stage_ends.empty()) return s == 0 ? 0.0 : stage_ends[static_cast<std::size_t>(s - 1)];
  return std::pow(static_cast<double>(s) / static_cast<double>(stages), grading);
}

// The difference of two neighbouring ends, so the fractions of all stages add up to 1 apart from
// rounding. Four stages with grading 2 hold 1/16, 3/16, 5/16 and 7/16 of the catalyst.
double BedInput::stage_fraction(std::int64_t s) const {
  if (!stage_ends.empty()) return stage_end(s) - stage_end(s - 1);
  const double n = static_cast<double>(stages);
  return std::pow(static_cast<double>(s) / n, grading) -
         std::pow(static_cast<double>(s - 1) / n, grading);
}

std::string tolerance_range() {
  char text[80];
  std::snprintf(text, sizeof text, "expected a number from %g to %g", kMinTolerance, kMaxTolerance);
  return text;
}

// Formed counts positive and consumed negative; a component the reaction does not list gives 0.
double BedInput::nu(std::int64_t component, std::size_t reaction) const {
  double v = 0.0;
  for (const Species& s : reactions[reaction].forms)
    if (s.component == component) v += s.coefficient;
  for (const Species& s : reactions[reaction].consumes)
    if (s.component == component) v -= s.coefficient;
  return v;
}

namespace {

using section::kTemperatureUnits;
using section::number_text;
using section::Reader;

// kmol per kmol of reaction; larger ones are typing errors.
constexpr double kMaxCoefficient = 1e4;

double molecular_weight(const BedInput& bed_input, std::int64_t j) {
  return bed_input.molecular_weights[static_cast<std::size_t>(j - 1)];
}

// "consumes" or "forms" of one reaction.
bool read_species(Reader& r, const json& reaction, const std::string& path, const char* key,
                  std::int64_t n, std::vector<Species>& out) {
  const json* list = r.member(reaction, path, key, true);
  if (list == nullptr) return false;
  const std::string field = path + "." + key;
  if (!list->is_object() || list->empty()) {
    r.problem(field, "expected an object of component numbers and coefficients, not empty", *list);
    return false;
  }
  bool ok = true;
  for (auto it = list->begin(); it != list->end(); ++it) {
    const std::string at = field + "." + it.key();
    auto j = r.component_key(it.key(), at, 1, n, "a component of the case");
    // Key and value are both read before either is judged, so an entry with two mistakes has both
    // reported. A bad entry does not end the loop, and `out` may hold the good ones when the
    // result is false.
    auto coefficient = r.number(it.value(), at, true);
    if (coefficient && *coefficient > kMaxCoefficient) {
      r.problem(at, "expected a coefficient of at most " + number_text(kMaxCoefficient),
                it.value());
      coefficient.reset();
    }
    if (j && coefficient)
      out.push_back({*j, *coefficient});
    else
      ok = false;
  }
  return ok;
}

// Adds a reaction to bed_input only when its own checks pass. Skipped entries would shift the
// later indices, but parse_bed drops the whole input once a problem is listed. The feed size,
// weights and both temperatures must already be in bed_input.
void read_reactions(Reader& r, const json& bed, const Case& c, BedInput& bed_input,
                    const std::vector<bool>& known_weight) {
  const json* list = r.member(bed, "bed", "reactions", !c.reactions.empty());
  if (list == nullptr) return;
  // Entries are matched to the case's reactions by position alone, so a list of another length
  // cannot be paired up.
  if (!list->is_array() || list->size() != c.reactions.size()) {
    r.problem("bed.reactions",
              "expected an array of " + std::to_string(c.reactions.size()) +
                  " objects, one per entry of reactions, in the same order",
              list->is_array() ? json(std::to_string(list->size()) + " entries") : *list);
    return;
  }
  const std::int64_t n = bed_input.components;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string path = "bed.reactions[" + std::to_string(i) + "]";
    const json& e = (*list)[i];
    if (!e.is_object()) {
      r.problem(path, "expected an object", e);
      continue;
    }
    r.only(e, path, {"number", "consumes", "forms", "activation_energy", "heat_of_reaction"});
    BedReaction out;
    out.rate = c.reactions[i];
    bool ok = true;
    // Guards against a reordered list: entry i takes its rate from c.reactions[i], and the number
    // only confirms that this is the one meant.
    if (const json* number = r.member(e, path, "number", true)) {
      if (!number->is_number_integer() || number->get<std::int64_t>() != out.rate.number) {
        r.problem(path + ".number",
                  "expected " + std::to_string(out.rate.number) + ", the number of reactions[" +
                      std::to_string(i) + "]",
                  *number);
        ok = false;
      }
    } else {
      ok = false;
    }
    // The call stands before `&& ok` so that it runs even after an earlier failure; the other way
    // round, short-circuiting would hide the later problems of the entry.
    ok = read_species(r, e, path, "consumes", n, out.consumes) && ok;
    ok = read_species(r, e, path, "forms", n, out.forms) && ok;
    if (const json* energy = r.member(e, path, "activation_energy", false)) {
      auto v = r.number(*energy, path + ".activation_energy", false);
      if (v && *v < 0.0) {
        r.problem(path + ".activation_energy", "expected a number of at least 0 (J/mol)", *energy);
        v.reset();
      }
      if (v)
        out.activation_energy = *v;
      else
        ok = false;
    }
    ok = read_heat_of_reaction(r, e, path, bed.contains("heat_capacity"), out) && ok;
    if (!ok) continue;

    for (const Species& s : out.consumes) {
      for (const Species& f : out.forms) {
        if (s.component == f.component) {
          r.problem(path + ".forms." + std::to_string(f.component),
                    "expected a component the reaction does not also consume (list its net "
                    "coefficient once)");
          ok = false;
        }
      }
    }
    // The balance is checked only when the weight of every listed component is known. An unknown
    // one is still 0 in the table and would look like lost mass, a misleading second complaint
    // about the same gap.
    bool weights = true;
    for (const auto* side : {&out.consumes, &out.forms})
      for (const Species& s : *side)
        weights = weights && known_weight[static_cast<std::size_t>(s.component - 1)];
    if (ok && weights) {
      double in = 0.0, formed = 0.0;
      for (const Species& s : out.consumes)
        in += s.coefficient * molecular_weight(bed_input, s.component);
      for (const Species& s : out.forms)
        formed += s.coefficient * molecular_weight(bed_input, s.component);
      // Relative to the larger side: 100 kg consumed against 100.0000002 kg formed differ by about
      // 2e-9 and are refused. The negated comparison also refuses a NaN.
      const double difference = std::abs(in - formed) / std::max(in, formed);
      if (!(difference <= kMassTolerance)) {
        r.problem(path, "expected a stoichiometry that conserves mass: it consumes " +
                            number_text(in) + " kg and forms " + number_text(formed) +
                            " kg per kmol of reaction (relative difference " +
                            number_text(difference) + ", at most " + number_text(kMassTolerance) +
                            ")");
        ok = false;
      }
    }
    if (!ok) continue;
    // The formula of BedInput::multiplier, written out because this reaction is not yet in
    // bed_input.reactions.
    const double multiplier =
        out.rate.multiplier *
        std::exp(-out.activation_energy / kGasConstant *
                 (1.0 / bed_input.temperature - 1.0 / bed_input.reference_temperature));
    // A temperature that could not be read is still 0, and dividing by it would put the blame on
    // the activation energy. With both present, 1e8 J/mol taken from 600 K to 700 K gives about
    // exp(2864), far beyond a double.
    if (bed_input.temperature > 0.0 && bed_input.reference_temperature > 0.0 &&
        !std::isfinite(multiplier)) {
      r.problem(path + ".activation_energy",
                "expected an activation energy that keeps the multiplier finite at the bed "
                "temperature");
      continue;
    }

    const Reaction& rate = out.rate;
    const std::string name = path + " (reaction " + std::to_string(rate.number) + ")";
    // From here on the entry is accepted; what follows adds warnings, which do not keep parse_bed
    // from returning the input.
    if (rate.reverse && !rate.reverse_residual) {
      bed_input.warnings.push_back(
          name +
          ": \"reverse\" is true and \"reverse_residual\" false, so the rate equation's 'R' "
          "gives the forward rate while its 'S' and 'J' describe the reversible form; the "
          "Jacobian of this rate row is not the derivative of its residual and Newton loses its "
          "quadratic convergence (it may stall)");
    }
    if (std::none_of(out.consumes.begin(), out.consumes.end(),
                     [&](const Species& s) { return s.component == rate.reactant; })) {
      bed_input.warnings.push_back(name + ": its rate reactant, component " +
                                   std::to_string(rate.reactant) + ", is not among \"consumes\"");
    }
    if (rate.reverse && rate.reverse_residual &&
        std::none_of(out.forms.begin(), out.forms.end(),
                     [&](const Species& s) { return s.component == rate.product; })) {
      bed_input.warnings.push_back(name + ": the product of its reverse term, component " +
                                   std::to_string(rate.product) + ", is not among \"forms\"");
    }
    // Must stay last: `rate` refers into `out`, which is moved from here.
    bed_input.reactions.push_back(std::move(out));
  }
}

}  // namespace

// Except for a section that is not an object, a problem does not end the reading, so one run can
// list the mistakes of several fields.
ParsedBed parse_bed(const json& bed, const Case& c, std::optional<std::int64_t> stages) {
  Reader r;
  ParsedBed out;
  if (!bed.is_object()) {
    r.problem("bed", "expected an object", bed);
    out.problems = r.problems;
    return out;
  }
  std::set<std::string> keys{"catalyst_amount", "stages", "grading", "scheme", "tolerance",
                             "temperature", "reference_temperature", "molecular_weights",
                             "reactions",
                             // read by the bed's engine, which knows the quantities
                             // (bed/design_target.h)
                             "specifications"};
  keys.insert(reactor_keys().begin(), reactor_keys().end());
  r.only(bed, "bed", keys);
  BedInput bed_input;
  if (const auto it = bed.find("specifications"); it != bed.end() && it->is_array())
    bed_input.case_targets = it->size();
  bed_input.components = c.component_count();
  const auto n = static_cast<std::size_t>(bed_input.components);
  bed_input.feed.assign(c.flows.begin(), c.flows.end());
  // Extras follow the slate in feed, parameters and molecular_weights alike, which keeps component
  // j at index j - 1 in feed and weights. Each extra adds two parameters, aromatic before nitrogen
  // weight.
  for (const ExtraComponent& e : c.extras) bed_input.feed.push_back(e.flow);
  bed_input.parameters.assign(c.parameters.begin(), c.parameters.end());
  for (const ExtraComponent& e : c.extras) {
    bed_input.parameters.push_back(e.aromatic_weight);
    bed_input.parameters.push_back(e.nitrogen_weight);
  }
  bed_input.pressure_pa = c.pressure_pa;

  bed_input.molecular_weights.assign(n, 0.0);
  // Tells a weight that was given from the 0 that fills the table; the mass balance of the
  // reactions relies on it.
  std::vector<bool> known_weight(n, false);
  for (const auto& component : hcrkin::reactor::slate) {
    bed_input.molecular_weights[static_cast<std::size_t>(component.number - 1)] =
        component.molecular_weight;
    known_weight[static_cast<std::size_t>(component.number - 1)] = true;
  }
  const std::int64_t first_extra = hcrkin::reactor::extra_component(0);
  // False when the whole field has the wrong type, so that the one problem is not followed by a
  // "missing" for every extra component.
  bool weights_readable = true;
  if (const json* weights = r.member(bed, "bed", "molecular_weights", false)) {
    if (!weights->is_object()) {
      r.problem("bed.molecular_weights", "expected an object of extra component numbers", *weights);
      weights_readable = false;
    } else {
      for (auto it = weights->begin(); it != weights->end(); ++it) {
        const std::string field = "bed.molecular_weights." + it.key();
        // Without extras there is no valid component number to name, so each key is refused here
        // with its own message.
        if (bed_input.extras() == 0) {
          r.problem(field,
                    "unexpected: the stream has no extra components (the slate's "
                    "molecular weights are the library's)");
          continue;
        }
        auto j = r.component_key(it.key(), field, first_extra, bed_input.components,
                                 "an extra component of the stream (the slate's molecular "
                                 "weights are the library's)");
        auto mw = r.number(it.value(), field, true);
        if (j && mw) {
          bed_input.molecular_weights[static_cast<std::size_t>(*j - 1)] = *mw;
          known_weight[static_cast<std::size_t>(*j - 1)] = true;
        }
      }
    }
  }
  // Reports only extras whose key is absent. A key with an unusable value leaves known_weight
  // false too, but was dealt with in the loop above.
  for (std::int64_t j = first_extra; weights_readable && j <= bed_input.components; ++j) {
    if (!known_weight[static_cast<std::size_t>(j - 1)] &&
        !(bed.contains("molecular_weights") &&
          bed.at("molecular_weights").contains(std::to_string(j)))) {
      r.problem("bed.molecular_weights." + std::to_string(j),
                "missing: extra component " + std::to_string(j) +
                    " of the stream needs a molecular weight for the mass balance");
    }
  }

  const bool beds = bed.contains("beds");
  // Stored in tonnes: 500 kg become 0.5. The amount is required only without "beds", since
  // place_beds sums the beds' own amounts.
  if (auto w =
          r.quantity(bed, "bed", "catalyst_amount", {{"t", 1.0, 0.0}, {"kg", 1e-3, 0.0}}, !beds))
    bed_input.catalyst = *w;
  // An override takes the place of the section's "stages", which is then not read at all.
  if (stages) {
    if (*stages < 1 || *stages > kMaxStages) {
      r.problem("stages", "expected an integer from 1 to " + std::to_string(kMaxStages),
                json(*stages));
      // Marks the problem just added, so a caller can tell a bad override from a mistake in the
      // case file.
      r.problems.back().kind = CaseProblem::Kind::stage_override;
    } else {
      bed_input.stages = *stages;
      bed_input.stages_given = true;
    }
  } else if (const json* s = r.member(bed, "bed", "stages", false)) {
    if (auto v = r.integer(*s, "bed.stages", 1, kMaxStages)) {
      bed_input.stages = *v;
      bed_input.stages_given = true;
    }
  }
  if (const json* s = r.member(bed, "bed", "scheme", false)) {
    std::string names;
    for (const SchemeInfo& i : kSchemes) names += std::string(names.empty() ? "" : ", ") + i.key;
    if (auto v = s->is_string() ? scheme_from_key(s->get<std::string>()) : std::nullopt)
      bed_input.scheme = *v;
    else
      r.problem("bed.scheme", "expected one of " + names, *s);
  }
  // Has to come after both "stages" and "scheme" are read, since the default depends on the
  // scheme.
  if (!bed_input.stages_given) bed_input.stages = scheme_info(bed_input.scheme).default_stages;
  if (const json* t = r.member(bed, "bed", "tolerance", false)) {
    auto v = r.number(*t, "bed.tolerance", true);
    // Written as a negated range so that a NaN would fail it too. Without the field the tolerance
    // stays 0, and the stage count is used as it stands.
    if (v && !(*v >= kMinTolerance && *v <= kMaxTolerance))
      r.problem("bed.tolerance", tolerance_range(), *t);
    else if (v)
      bed_input.tolerance = *v;
  }
  if (const json* g = r.member(bed, "bed", "grading", false)) {
    auto v = r.number(*g, "bed.grading", false);
    if (v && !(*v >= 1.0 && *v <= 4.0)) {
      r.problem("bed.grading", "expected a number from 1 (even stages) to 4", *g);
    } else if (v) {
      bed_input.grading = *v;
    }
  }
  if (auto t = r.quantity(bed, "bed", "temperature", kTemperatureUnits, true))
    bed_input.temperature = *t;
  // Falls back on the bed temperature, which must therefore be read first; the multipliers then
  // apply unchanged at that temperature.
  bed_input.reference_temperature =
      r.quantity(bed, "bed", "reference_temperature", kTemperatureUnits, false)
          .value_or(bed_input.temperature);

  // Receives the input with scheme, stage count, grading and temperatures already set.
  read_reactor(r, bed, bed_input, stages);
  read_reactions(r, bed, c, bed_input, known_weight);

  out.problems = r.problems;
  // A partly filled input never leaves this function: with a problem listed, bed_input stays
  // empty.
  if (out.problems.empty()) out.bed_input = std::move(bed_input);
  return out;
}

}  // namespace hcrhost::bed
