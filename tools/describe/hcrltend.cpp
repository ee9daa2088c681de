// HCRLTEND, the light-ends distribution model: its weighting inputs,
// parameter slots and output variables, from its group table
// (models/hcrltend_groups.h).
#include <string>
#include <vector>

#include "description.h"
#include "metadata.h"
#include "metadata_support.h"
#include "models/hcrltend_groups.h"

namespace hcrkin::describe::metadata {
namespace {

// The group table is the model's own (models/hcrltend_groups.h); the texts
// name four weighting inputs.
static_assert(models::light_ends::weighting_inputs == 4);
using models::light_ends::first_output;
using models::light_ends::first_slot;
using models::light_ends::fractions;
using models::light_ends::weighting_inputs;

std::string fraction_range(const FractionGroup& g) {
  if (g.size == 1) return "FRAC(" + str(g.first) + ")";
  return "FRAC(" + str(g.first) + "..." + str(g.first + g.size - 1) + ")";
}

const FractionGroup& group_of(const std::vector<FractionGroup>& groups, int k) {
  for (const FractionGroup& g : groups) {
    if (k >= g.first && k < g.first + g.size) return g;
  }
  return groups.front();  // unreachable: the groups cover 1 to 98
}

// The own group whose terms fraction k takes: its own, or the one it repeats.
const FractionGroup& source_group(const std::vector<FractionGroup>& groups, int k) {
  const FractionGroup& g = group_of(groups, k);
  return g.source == 0 ? g : group_of(groups, g.source);
}

// The fractions that take the terms of the own group g.
std::vector<int> fractions_of(const std::vector<FractionGroup>& groups, const FractionGroup& g) {
  std::vector<int> out;
  for (int k = 1; k <= fractions; ++k) {
    if (&source_group(groups, k) == &g) out.push_back(k);
  }
  return out;
}

// Whether the fractions of the own group g depend on the weighting input i.
// Every weight W(j) = 7·A(j)/AW carries all four A through AW; a group of
// weighted terms only cancels AW and depends on the A(j) of its own
// weights, a group with an unweighted term depends on all four.
bool depends_on_weighting(const FractionGroup& g, int i) {
  bool unweighted = false;
  bool weighted = false;
  bool uses_i = false;
  for (const FractionTerm& t : g.terms) {
    unweighted = unweighted || t.weight == 0;
    weighted = weighted || t.weight != 0;
    uses_i = uses_i || t.weight == i;
  }
  return uses_i || (weighted && unweighted);
}

std::string term_text(const FractionTerm& t) {
  return t.weight == 0 ? xm(t.slot) : xm(t.slot) + "·W(" + str(t.weight) + ")";
}

}  // namespace

Export light_ends(const std::vector<FractionGroup>& groups) {
  Export e;
  e.name = "HCRLTEND";
  e.kind = "user_model";
  e.summary = "light-ends distribution: " + str(fractions) +
              " split fractions in groups, each fraction its term over the sum of its group's "
              "terms; FM(k) = XM(" +
              str(first_output - 1) + " + k) - FRAC(k)";
  e.arguments = model_arguments(models::light_ends::input_count, fractions);
  e.requests = model_requests("XM(1.." + str(weighting_inputs) + "), XM(" + str(first_slot) + ".." +
                                  str(models::light_ends::input_count) + ")",
                              "FM(1.." + str(fractions) + ")");

  for (int i = 1; i <= weighting_inputs; ++i) {
    e.variables.push_back({xm(i),
                           "weight_input_" + str(i),
                           "weighting input " + str(i) + ": A(" + str(i) + ") = XM(" + str(i) +
                               ") when positive, else 1; W(" + str(i) + ") = 7·A(" + str(i) +
                               ")/(3 + A(1) + A(2) + A(3) + A(4))",
                           dimensionless,
                           Causality::read,
                           "weighting inputs",
                           xm_at(i),
                           "",
                           "",
                           0,
                           {}});
    for (int k = 1; k <= fractions; ++k) {
      if (depends_on_weighting(source_group(groups, k), i)) e.variables.back().used_in.push_back(k);
    }
  }
  for (int i = weighting_inputs + 1; i < first_slot; ++i) {
    e.variables.push_back({xm(i),
                           "unused_" + str(i),
                           "not read",
                           dimensionless,
                           Causality::ignored,
                           "unused",
                           xm_at(i),
                           "",
                           "",
                           0,
                           {}});
  }
  for (int k = 1; k <= fractions; ++k) {
    const FractionGroup& g = group_of(groups, k);
    const int slot = first_slot - 1 + k;
    std::string description;
    Causality causality = Causality::read;
    if (g.source == 0) {
      const FractionTerm& t = g.terms[static_cast<std::size_t>(k - g.first)];
      description = "parameter slot of fraction " + str(k) + ": term " + term_text(t) +
                    " of the group " + fraction_range(g);
    } else {
      causality = Causality::ignored;
      description = "slot of fraction " + str(k) + ", not read: its group " + fraction_range(g) +
                    " repeats " + fraction_range(group_of(groups, g.source));
    }
    e.variables.push_back({xm(slot), "slot_" + str(k), description, dimensionless, causality,
                           "parameter slots", xm_at(slot), "", "", 0,
                           g.source == 0 ? fractions_of(groups, g) : std::vector<int>{}});
  }
  for (int k = 1; k <= fractions; ++k) {
    const int out = first_output - 1 + k;
    e.variables.push_back(
        {xm(out),
         "fraction_" + str(k),
         "split fraction " + str(k) + ", the output variable tied to FRAC(" + str(k) + ")",
         dimensionless,
         Causality::defined,
         "output variables",
         xm_at(out),
         "",
         "",
         k,
         {k}});
  }
  for (int k = 1; k <= fractions; ++k) {
    const FractionGroup& g = group_of(groups, k);
    std::string how;
    if (g.source == 0) {
      how = "own group " + fraction_range(g);
    } else {
      how = "repeats FRAC(" + str(g.source + (k - g.first)) + ")";
    }
    e.equations.push_back({k, "FM(" + str(k) + ")", "fraction_" + str(k),
                           xm(first_output - 1 + k) + " - FRAC(" + str(k) + "), " + how,
                           xm(first_output - 1 + k)});
  }
  return e;
}

}  // namespace hcrkin::describe::metadata
