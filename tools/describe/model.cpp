// Assembles the description: each export's description (metadata.h), and
// the library's own tables as such: the component slate (reactor/slate.h),
// the rate groups (rates/rate_groups.h), DEACTC's integration steps
// (models/deactc_tables.h) and HCRLTEND's fraction groups
// (models/hcrltend_groups.h).
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "description.h"
#include "metadata.h"
#include "models/deactc_tables.h"
#include "models/hcrltend_groups.h"
#include "rates/rate_groups.h"
#include "reactor/slate.h"

#ifndef HCRKIN_VERSION
// Used only when the build passes no version, so that the description still has a text there.
#define HCRKIN_VERSION "unknown"
#endif

namespace hcrkin::describe {

// Without a default label a compiler can warn when an enumerator is added and not handled; the
// empty text after the switch covers values outside the enumeration.
std::string_view to_string(Causality causality) {
  switch (causality) {
    case Causality::defined:
      return "defined";
    case Causality::read:
      return "read";
    case Causality::ignored:
      return "ignored";
  }
  return "";
}

// Returns the first match in list order, or null when no symbol is equal. The pointer goes into
// the variables vector and is valid only as long as that is not changed.
const Variable* Export::find(std::string_view symbol) const {
  for (const Variable& v : variables) {
    if (v.symbol == symbol) return &v;
  }
  return nullptr;
}

std::string shortest(double v) {
  char text[32];
  // Called without a precision, to_chars writes the fewest digits that read back as the same
  // double, so 0.1 stays "0.1". It adds no terminating null, hence the string is built from the
  // end pointer; 32 characters hold the longest result.
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return std::string(text, end);
}

// Unlike Export::find, an unknown name throws, so the returned reference is always to an existing
// export.
const Export& Description::at(std::string_view name) const {
  for (const Export& e : exports) {
    if (e.name == name) return e;
  }
  throw std::out_of_range("no export named " + std::string(name));
}

namespace {

using reactor::Component;
using reactor::Cut;

std::string cut_name(Cut cut) {
  switch (cut) {
    case Cut::gas:
      return "gas";
    case Cut::liquid:
      return "liquid";
    case Cut::heavy:
      return "heavy";
  }
  return "";
}

std::vector<SlateComponent> slate_table() {
  std::vector<SlateComponent> out;
  for (const Component& c : reactor::slate) {
    out.push_back({c.number, c.molecular_weight, c.aromatic_weight, c.sulfur_atoms,
                   c.nitrogen_atoms, c.aromatic_carbons, c.nitrogen_weight, cut_name(c.cut),
                   metadata::component_identity(c.number)});
  }
  return out;
}

// The rate groups, numbered from 1 in table order, with the offsets of each
// reaction's group factor and exponent as the rate equation forms them.
std::vector<RateGroup> rate_group_table() {
  std::vector<RateGroup> out;
  for (const rates::RateGroup& g : rates::rate_groups) {
    // Taken before the push, so the first group is number 1.
    const int number = static_cast<int>(out.size()) + 1;
    std::vector<std::int64_t> exponents;
    // Both ends are included: a group whose first and last reaction are equal gets one exponent
    // offset.
    for (std::int64_t l = g.first_reaction; l <= g.last_reaction; ++l) {
      exponents.push_back(rates::Reaction{l, g}.exponent_offset());
    }
    // The factor offset is computed from the group's first reaction and stands for the whole
    // group.
    out.push_back({number, g.first_reaction, g.last_reaction,
                   rates::Reaction{g.first_reaction, g}.factor_offset(), std::move(exponents),
                   g.reverse_term, metadata::rate_group_description(number)});
  }
  return out;
}

std::vector<IntegrationStep> integration_step_table() {
  namespace tables = models::deactivation;
  std::vector<IntegrationStep> out;
  // Steps count from 1 up to and including the table's number of steps.
  for (int n = 1; n <= tables::steps; ++n) {
    const tables::StepLayout at = tables::step_layout(n);
    out.push_back({n, at.ts, at.tn, at.sn, at.te, at.next_ts, at.next_tn, at.first_residual});
  }
  return out;
}

std::vector<FractionGroup> fraction_group_table() {
  namespace tables = models::light_ends;
  std::vector<FractionGroup> out;
  for (const tables::Group& g : tables::groups) {
    std::vector<FractionTerm> terms;
    // Terms are copied only for groups that are their own source; for the others the list stays
    // empty and the source field has to be followed.
    if (g.source == tables::own) {
      for (int m = 0; m < g.size; ++m) terms.push_back({g.terms[m].slot, g.terms[m].weight});
    }
    out.push_back({g.first, g.size, g.source, std::move(terms)});
  }
  return out;
}

// The tables are filled before the exports because four of the export builders take one of them as
// an argument; moved below, those would describe empty tables.
Description build() {
  Description d;
  d.library = "hcrkin";
  d.version = HCRKIN_VERSION;
  d.rate_groups = rate_group_table();
  d.integration_steps = integration_step_table();
  d.fraction_groups = fraction_group_table();
  d.slate = slate_table();

  d.exports.push_back(metadata::equality_relation());
  d.exports.push_back(metadata::product_relation());
  d.exports.push_back(metadata::reactor_block(d.rate_groups));
  d.exports.push_back(metadata::rate_equation(d.rate_groups));
  d.exports.push_back(metadata::deactivation(d.integration_steps));
  d.exports.push_back(metadata::light_ends(d.fraction_groups));
  return d;
}

}  // namespace

const Description& description() {
  // Built on the first call and shared by all later ones; initialisation of a local static is
  // thread-safe, and if build throws, the next call tries again.
  static const Description d = build();
  return d;
}

}  // namespace hcrkin::describe
