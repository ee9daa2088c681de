// Assembles the description: the metadata of metadata.cpp, completed from
// the library's own tables. The component slate and its index sets come
// from reactor/slate.h; the rows that each variable of the reactor block
// enters come from the block's structure listing itself, which is what
// request 'S' reports. The rate groups come from rates/rate_groups.h,
// DEACTC's integration steps and the residuals each of its inputs enters
// from models/deactc_tables.h, HCRLTEND's fraction groups from
// models/hcrltend_groups.h.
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
#include "reactor/block.h"
#include "reactor/slate.h"

#ifndef HCRKIN_VERSION
#define HCRKIN_VERSION "unknown"
#endif

namespace hcrkin::describe {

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

const Variable* Export::find(std::string_view symbol) const {
  for (const Variable& v : variables) {
    if (v.symbol == symbol) return &v;
  }
  return nullptr;
}

std::string shortest(double v) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return std::string(text, end);
}

const Export& Description::at(std::string_view name) const {
  for (const Export& e : exports) {
    if (e.name == name) return e;
  }
  throw std::out_of_range("no export named " + std::string(name));
}

namespace {

using reactor::component;
using reactor::Component;
using reactor::Cut;

std::string str(std::int64_t v) { return std::to_string(v); }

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

// Whether a component enters an equation of the block at all: the liquid
// range and its coefficient sets, and the three species with roles of their
// own. The light gases otherwise take part in nothing.
bool enters_block(const Component& c) {
  return c.cut != Cut::gas || c.number == reactor::ammonia ||
         c.number == reactor::hydrogen_sulfide || c.number == reactor::hydrogen;
}

std::string flow_description(const Component& c) {
  std::string out = "flow of component " + str(c.number) + " (MW " + shortest(c.molecular_weight);
  const std::string identity = metadata::component_identity(c.number);
  out += identity.empty() ? ")" : ", " + identity + ")";
  std::vector<std::string> roles;
  if (c.cut == Cut::heavy) {
    roles.push_back("liquid, heavy");
  } else if (c.cut == Cut::liquid) {
    roles.push_back("liquid");
  }
  if (c.aromatic_weight != 0.0) {
    roles.push_back("aromatic w = " + shortest(c.aromatic_weight) +
                    ", a = " + str(c.aromatic_carbons));
  }
  if (c.sulfur_atoms != 0) roles.push_back("sulfur s = " + str(c.sulfur_atoms));
  if (c.nitrogen_atoms != 0) {
    roles.push_back("nitrogen n = " + str(c.nitrogen_atoms) + ", weight P(" +
                    str(c.nitrogen_weight) + ")");
  }
  if (!enters_block(c)) roles.push_back("enters no equation of the block");
  for (std::size_t i = 0; i < roles.size(); ++i) out += (i == 0 ? ": " : "; ") + roles[i];
  return out;
}

Location x_at(int entry, std::int64_t offset) {
  const std::string base = "R(" + str(entry) + ")";
  return {"X", entry, offset, {}, "X(" + base + (offset == 0 ? "" : " + " + str(offset)) + ")"};
}

void add_slate_variables(Export& block) {
  for (const Component& c : reactor::slate) {
    block.variables.push_back({"C(" + str(c.number) + ")",
                               "flow_" + str(c.number),
                               flow_description(c),
                               "host molar flow unit",
                               enters_block(c) ? Causality::read : Causality::ignored,
                               "component flows",
                               x_at(3, c.number - 1),
                               "",
                               "",
                               0,
                               {}});
  }
  for (int j : reactor::nitrogen_components) {
    const int i = component(j).nitrogen_weight;
    block.variables.push_back({"P(" + str(i) + ")",
                               "nitrogen_weight_" + str(j),
                               "nitrogen weight of component " + str(j) + " in SN",
                               metadata::dimensionless,
                               Causality::read,
                               "nitrogen weights",
                               x_at(8, i - 1),
                               "",
                               "",
                               0,
                               {}});
  }
}

// The listing order of the block's variables: PR, the flows, the block
// variables, the parameters; patterns after the fixed members of their kind.
std::int64_t listing_rank(const Variable& v) {
  static const std::map<int, std::int64_t> kind = {{2, 0}, {3, 1}, {7, 2}, {8, 3}};
  static const std::map<std::string, std::int64_t, std::less<>> pattern = {
      {"C(98 + y)", reactor::slate_size},
      {"P(35 + 2y)", reactor::first_extra_parameter - 1},
      {"P(36 + 2y)", reactor::first_extra_parameter}};
  const auto p = pattern.find(v.symbol);
  const std::int64_t offset = p != pattern.end() ? p->second : v.location.offset.value_or(0);
  return kind.at(v.location.entry) * 1000 + offset;
}

// Fills used_in of every variable of the block from the structure listing
// for one extra component, laid out on distinct positions: each listing
// entry names the row and the position of a variable the row depends on.
void add_block_rows(Export& block) {
  constexpr std::int64_t n = reactor::slate_size + 1;
  const std::int64_t record[8] = {0, 1, 1001, 0, 0, 0, 2001, 3001};
  const reactor::Layout at = reactor::layout(n, IndexRecord(record));
  std::vector<std::int64_t> irow(static_cast<std::size_t>(reactor::entry_count(at.extras)));
  std::vector<std::int64_t> jcol(irow.size());
  const std::int64_t nz = reactor::structure(at, Positions(irow.data()), Positions(jcol.data()));

  // The symbol of each position of the probe layout.
  std::map<std::int64_t, std::string> symbol_at;
  symbol_at[at.pressure] = "PR";
  for (int j = 1; j <= reactor::slate_size; ++j) symbol_at[at.c(j)] = "C(" + str(j) + ")";
  symbol_at[at.c(reactor::extra_component(0))] = "C(98 + y)";
  for (int k = 1; k <= reactor::equation_count; ++k) symbol_at[at.v(k)] = "V(" + str(k) + ")";
  for (int i = 1; i < reactor::first_extra_parameter; ++i) symbol_at[at.p(i)] = "P(" + str(i) + ")";
  symbol_at[at.p(reactor::extra_aromatic_weight(0))] = "P(35 + 2y)";
  symbol_at[at.p(reactor::extra_nitrogen_weight(0))] = "P(36 + 2y)";

  std::map<std::string, std::vector<int>, std::less<>> rows;
  for (std::int64_t m = 0; m < nz; ++m) {
    const auto s = symbol_at.find(jcol[static_cast<std::size_t>(m)]);
    if (s == symbol_at.end()) {
      throw std::logic_error("block listing names an unknown position");
    }
    std::vector<int>& r = rows[s->second];
    const int row = static_cast<int>(irow[static_cast<std::size_t>(m)]);
    if (r.empty() || r.back() != row) r.push_back(row);
  }
  for (Variable& v : block.variables) {
    const auto r = rows.find(v.symbol);
    v.used_in = r != rows.end() ? r->second : std::vector<int>{};
  }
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
    const int number = static_cast<int>(out.size()) + 1;
    std::vector<std::int64_t> exponents;
    for (std::int64_t l = g.first_reaction; l <= g.last_reaction; ++l) {
      exponents.push_back(rates::Reaction{l, g}.exponent_offset());
    }
    out.push_back({number, g.first_reaction, g.last_reaction,
                   rates::Reaction{g.first_reaction, g}.factor_offset(), std::move(exponents),
                   g.reverse_term, metadata::rate_group_description(number)});
  }
  return out;
}

std::vector<IntegrationStep> integration_step_table() {
  namespace tables = models::deactivation;
  std::vector<IntegrationStep> out;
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
    if (g.source == tables::own) {
      for (int m = 0; m < g.size; ++m) terms.push_back({g.terms[m].slot, g.terms[m].weight});
    }
    out.push_back({g.first, g.size, g.source, std::move(terms)});
  }
  return out;
}

// Fills used_in of every input of DEACTC from the rows of its structural
// form, whose incidence is that of the model form: the residuals each input
// enters, ascending.
void add_deactc_rows(Export& model) {
  namespace tables = models::deactivation;
  std::map<std::int64_t, Variable*> input;
  for (Variable& v : model.variables) input[*v.location.index] = &v;
  for (const tables::Row& row : tables::structural_rows) {
    for (int n = 1; n <= tables::instances(row); ++n) {
      const int j = tables::shift(n);
      for (const tables::Input& in : row.inputs) {
        if (in.times == 0) continue;
        input.at(tables::index_at(in, j))->used_in.push_back(tables::residual_at(row, j));
      }
    }
  }
  for (Variable& v : model.variables) {
    std::ranges::sort(v.used_in);
    v.used_in.erase(std::unique(v.used_in.begin(), v.used_in.end()), v.used_in.end());
  }
}

Description build() {
  Description d;
  d.library = "hcrkin";
  d.version = HCRKIN_VERSION;
  d.rate_groups = rate_group_table();
  d.integration_steps = integration_step_table();
  d.fraction_groups = fraction_group_table();
  d.slate = slate_table();

  Export block = metadata::reactor_block(d.rate_groups);
  add_slate_variables(block);
  std::ranges::stable_sort(block.variables, {}, listing_rank);
  add_block_rows(block);

  d.exports.push_back(metadata::equality_relation());
  d.exports.push_back(metadata::product_relation());
  d.exports.push_back(std::move(block));
  d.exports.push_back(metadata::rate_equation(d.rate_groups));
  Export deactc = metadata::deactivation(d.integration_steps);
  add_deactc_rows(deactc);
  d.exports.push_back(std::move(deactc));
  d.exports.push_back(metadata::light_ends(d.fraction_groups));
  return d;
}

}  // namespace

const Description& description() {
  static const Description d = build();
  return d;
}

}  // namespace hcrkin::describe
