// QW_HCR_UKINRATE, the rate equation of one reaction, and what its rate
// groups (rates/rate_groups.h) mean to an integrator.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "metadata.h"
#include "metadata_support.h"
#include "rates/rate_groups.h"

namespace hcrkin::describe::metadata {
namespace {

// What each rate group means to an integrator, by group number. With the
// reactor block's index record, the group factors X(R(7) + offset) are V(1)
// to V(4) and the exponents X(R(8) + offset) are P(13) to P(24).
struct RateGroupNote {
  // Numbered from 1. The checks below tie this number to the note's place in the table, which is
  // what lets rate_group_description index the table directly.
  int group;
  const char* description;
};

constexpr RateGroupNote rate_group_notes[] = {
    {1,
     "reversible-capable group: LREV switches structure and Jacobian to the reverse form, "
     "LREV and LREVR together the residual"},
    {2, "forward only; one exponent shared by both reactions, group factor shared with group 3"},
    {3, "forward only; group factor shared with group 2"},
    {4, "forward only"},
    {5, "forward only"},
};

// One note for each group, in the order of the groups.
constexpr bool notes_follow_the_groups() {
  // Counts up as the notes are walked, so the first note has to carry 1, the second 2, and so on.
  // A swapped, repeated or skipped number ends the walk with false.
  int group = 0;
  for (const RateGroupNote& note : rate_group_notes) {
    if (note.group != ++group) return false;
  }
  // Correct numbering alone would not notice a group added to or dropped from rates::rate_groups,
  // so the lengths are compared too. With the static_assert below, either mismatch stops the build
  // instead of producing a wrong description.
  return std::size(rate_group_notes) == std::size(rates::rate_groups);
}
static_assert(notes_follow_the_groups());

// The groups that know a reverse term, as "1" or "1 and 2".
std::string reversible_groups(const std::vector<RateGroup>& groups) {
  // Empty when no group has a reverse term. The callers put the result straight after "rate group"
  // or "group", so they count on at least one such group for a readable sentence.
  std::string out;
  for (const RateGroup& g : groups) {
    if (g.reverse_term) out += (out.empty() ? "" : " and ") + str(g.group);
  }
  return out;
}

// Offsets count from 0, so the caller adds 1 to get the number of factors: a highest offset of 3
// stands for four factors, X(R(7)) to X(R(7) + 3). An empty list gives 0, which the caller would
// then report as one factor.
std::int64_t highest_factor_offset(const std::vector<RateGroup>& groups) {
  std::int64_t highest = 0;
  for (const RateGroup& g : groups) highest = std::max(highest, g.factor_offset);
  return highest;
}

// The entries of the index record that the variables of a form are located
// by, ascending, as "R(3), R(5), R(7), R(8)" (last_separator between the
// last two).
std::vector<int> entries_of(rates::Form form) {
  // Several variables can be located by the same entry: C(a1) and C(a2) both lie relative to R(3).
  // The raw list may therefore hold repeats, which are removed below.
  std::vector<int> out;
  for (const rates::Variable v : rates::structure_variables(form)) {
    out.push_back(rates::record_entry(v));
  }
  std::ranges::sort(out);
  // unique drops only neighbouring repeats, so it needs the sort before it. reverse_entries_text
  // also relies on the ascending order for its binary search.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// With entries 3, 5, 7, 8 and " and " as last separator this gives "R(3), R(5), R(7) and R(8)". A
// single entry gets no separator, and two entries get just the last one.
std::string entries_text(rates::Form form, const std::string& last_separator) {
  const std::vector<int> entries = entries_of(form);
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += i + 1 == entries.size() ? last_separator : ", ";
    out += "R(" + str(entries[i]) + ")";
  }
  return out;
}

// The entries only the reversible form reads, as "R(6)".
std::string reverse_entries_text() {
  // The set difference of the two forms: entries of the reversible form that are also found in the
  // forward form are skipped, so rate_equation can append the rest to the forward list without
  // naming an entry twice.
  const std::vector<int> forward = entries_of(rates::Form::forward);
  std::string out;
  for (const int entry : entries_of(rates::Form::reversible)) {
    if (std::ranges::binary_search(forward, entry)) continue;
    out += (out.empty() ? "" : ", ") + ("R(" + str(entry) + ")");
  }
  return out;
}

}  // namespace

std::string rate_group_description(int group) {
  // The group must lie between 1 and the number of notes, since the index is not checked here.
  // Group 1 reads element 0.
  return rate_group_notes[static_cast<std::size_t>(group - 1)].description;
}

// The offset counts from 0, so the caller describing V(k) passes k - 1. Groups may share a factor,
// as 2 and 3 do, and then both are named. The " and " is more than prose: variable_description in
// the reactor block searches for it to choose between "group" and "groups", so a change of
// separator has to be made there as well.
std::string groups_with_factor(const std::vector<RateGroup>& groups, std::int64_t offset) {
  std::string out;
  for (const RateGroup& g : groups) {
    if (g.factor_offset != offset) continue;
    out += (out.empty() ? "" : " and ") + str(g.group);
  }
  return out;
}

std::string reactions_with_exponent(const std::vector<RateGroup>& groups, std::int64_t offset) {
  std::string out;
  for (const RateGroup& g : groups) {
    // Both ends of the reaction range belong to the group. The exponent is looked up per reaction,
    // not per group, because two reactions of a group may have their own exponents or share one; a
    // shared one yields both numbers, joined by " and ", which exponent_description uses to detect
    // the plural.
    for (std::int64_t l = g.first_reaction; l <= g.last_reaction; ++l) {
      if (g.exponent_offset(l) == offset) out += (out.empty() ? "" : " and ") + str(l);
    }
  }
  return out;
}

// Numbers that appear in the texts, such as reaction range, entry counts, exponent range and group
// names, are computed from the rate tables first, so that the prose follows a change of the
// tables.
Export rate_equation(const std::vector<RateGroup>& groups) {
  const std::string reactions = str(rates::first_reaction) + " to " + str(rates::last_reaction);
  const std::string reversible_group = "rate group " + reversible_groups(groups);
  const std::string forward_count = str(std::ssize(rates::forward_variables));
  const std::string reversible_count = str(std::ssize(rates::reversible_variables));
  const rates::OffsetRange exponents = rates::exponent_offsets();
  // Turns the highest zero-based offset into a count. The index-record text below uses the count
  // in words and count - 1 as the last offset.
  const std::int64_t factors = highest_factor_offset(groups) + 1;
  Export e;
  e.name = "QW_HCR_UKINRATE";
  e.kind = "equation_callback";
  e.summary = "rate of reaction IRXN (" + reactions +
              "): k·A·C(a1)·C(a2)^p, with an optional reverse term for " + reversible_group + "; " +
              count_word(groups.size()) + " rate groups fix k and p";
  const std::vector<std::string> rsj = {"R", "S", "J"};
  // The two lists closing an argument are the requests that read it and the requests that write
  // it. F, for example, has no reading request and is written by 'R', while NZ is written by every
  // request, including those that produce nothing else.
  e.arguments = {
      {1, "request", "char", "1", "request character; 'I' does nothing but set NZ to 0",
       every_request, no_request},
      unused(2),
      unused(3),
      unused(4),
      {5, "IRXN", "int64", "1",
       "reaction number L; outside " + reactions + " only NZ = 0 is written", rsj, no_request},
      {6, "LREV", "logical", "1 byte",
       "reverse term in structure, Jacobian and residual (" + reversible_group +
           " only); true when the lowest bit of the first byte is 1",
       rsj, no_request},
      {7,
       "LREVR",
       "logical",
       "1 byte",
       "reverse term in the residual, consulted only when LREV is true (" + reversible_group +
           " only)",
       {"R"},
       no_request},
      unused(8),
      {9, "ICOMP", "int64[]", "2",
       "ICOMP(1) = a1 the reactant, ICOMP(2) = a2 the powered component", rsj, no_request},
      {10,
       "RPAR",
       "double[]",
       "2",
       "RPAR(2) = q, the reverse term's exponent; RPAR(1) not read",
       {"R", "J"},
       no_request},
      unused(11),
      {12, "IPROD", "int64[]", "1", "IPROD(1) = b, the reverse term's product component", rsj,
       no_request},
      unused(13),
      {14, "R", "int64[]", "8",
       "index record; only " + entries_text(rates::Form::reversible, " and ") + " are read", rsj,
       no_request},
      {15,
       "X",
       "double[]",
       "positions given by R",
       "variable vector, never written",
       {"R", "J"},
       no_request},
      {16, "F", "double[]", "1", "the rate F(1)", no_request, {"R"}},
      {17,
       "JVAL",
       "double[]",
       "NZ",
       "Jacobian values in the order of the 'S' listing",
       no_request,
       {"J"}},
      {18, "NZ", "int64", "1",
       "entry count: " + forward_count + " (forward) or " + reversible_count +
           " (reversible) for 'S' and 'J'",
       no_request, every_request},
      {19,
       "JCOL",
       "int64[]",
       "NZ",
       "positions in X; no row array, all entries are row 1",
       no_request,
       {"S"}},
  };
  e.index_record = {
      {3, "C(1)", "the first component variable, C(j) = X(R(3) + j - 1)"},
      {5, "A", "the multiplier of the whole rate"},
      {6, "K", "the equilibrium constant of the reverse term"},
      {7, "k",
       "the first of the " + count_word(static_cast<std::size_t>(factors)) +
           " group factors X(R(7)) to X(R(7) + " + str(factors - 1) + ")"},
      {8, "p",
       "the exponents lie at X(R(8) + " + str(exponents.first) + ") to X(R(8) + " +
           str(exponents.last) + ")"},
  };
  // Attached to the flags in the request lists, because LREV and LREVR change nothing for a
  // reaction whose group has no reverse term.
  const std::string flag_group = "(group " + reversible_groups(groups) + ")";
  // LREVR decides the residual's form only; the structure and the Jacobian
  // follow LREV alone.
  auto reads = [&](const std::string& flags) {
    // The forward inputs come first and the reverse term's are appended. The list is the union of
    // both forms: a forward reaction does not need the appended items, but the request as a whole
    // may read them.
    std::vector<std::string> out = {"IRXN",        flags + " " + flag_group,
                                    "ICOMP(1..2)", entries_text(rates::Form::forward, ", "),
                                    "k",           "A",
                                    "p",           "C(a1)",
                                    "C(a2)"};
    out.insert(out.end(), {"IPROD(1)", "RPAR(2)", reverse_entries_text(), "C(b)", "K"});
    return out;
  };
  const std::vector<std::string> residual_reads = reads("LREV, LREVR");
  const std::vector<std::string> jacobian_reads = reads("LREV");
  const std::string counts = "NZ = " + forward_count + " or " + reversible_count;
  e.requests = {
      {"R", "residual", residual_reads, {"F(1)", "NZ = 0"}, {}},
      {"I", "none", {}, {"NZ = 0"}, {}},
      {"S",
       "structure",
       {"IRXN", "LREV " + flag_group, "ICOMP(1..2)", "IPROD(1) (reversible)", "R"},
       {"JCOL(1..NZ)", counts},
       {}},
      {"J", "Jacobian values", jacobian_reads, {"JVAL(1..NZ)", counts}, {"KSV_DLN"}},
      {"other", "unrecognised", {}, {"NZ = 0"}, {}},
  };
  // The last field, the variable a row defines, stays empty because F(1) is the rate and not a
  // balance. In the reversible form p cancels at equilibrium, leaving K = C(b)/(C(a1)·C(a2)^q).
  // With k·A = 1, K = 1, C(a1) = 2, C(a2) = 4, p = 1, q = 2 and C(b) = 32, the terms are 2·4 = 8
  // and 32/4 = 8, so the rate is 0.
  e.equations = {{1, "F(1)", "rate",
                  "forward: k·A·C(a1)·C(a2)^p; reversible: C(a1)·(k·A)·C(a2)^p - "
                  "(k·A/K)·(C(b)/C(a2)^(q - p)); the rate itself, no variable subtracted",
                  ""}};
  const std::string reverse_only = "reverse term only: " + reversible_group +
                                   " with LREV true for 'S' and 'J', with LREV and LREVR true "
                                   "for 'R'";
  // The 0 says that no row defines the variable, and {1} that it enters row 1, the one row there
  // is. Positions that depend on the reaction or on ICOMP and IPROD are given as expressions,
  // while A and K have fixed places. Component numbers count from 1, hence the - 1. The exponent q
  // comes from RPAR and not from X, so it can have no Jacobian column.
  e.variables = {
      {"k",
       "group_factor",
       "group factor of the reaction's rate group (table of rate groups)",
       dimensionless,
       Causality::read,
       "rate",
       x_expr(7, "X(R(7) + group factor offset)"),
       "",
       "",
       0,
       {1}},
      {"A",
       "multiplier",
       "multiplier of the whole rate",
       "host's choice (sets the rate's unit)",
       Causality::read,
       "rate",
       x_at(5, 0),
       "",
       "",
       0,
       {1}},
      {"p",
       "exponent",
       "exponent of C(a2) (table of rate groups)",
       dimensionless,
       Causality::read,
       "rate",
       x_expr(8, "X(R(8) + exponent offset)"),
       "",
       "",
       0,
       {1}},
      {"C(a1)",
       "reactant",
       "variable of the reactant component a1 = ICOMP(1)",
       flow_unit,
       Causality::read,
       "rate",
       x_expr(3, "X(R(3) + ICOMP(1) - 1)"),
       "",
       "",
       0,
       {1}},
      {"C(a2)",
       "powered",
       "variable of component a2 = ICOMP(2), the base of every power",
       flow_unit,
       Causality::read,
       "rate",
       x_expr(3, "X(R(3) + ICOMP(2) - 1)"),
       "",
       "",
       0,
       {1}},
      {"C(b)",
       "product",
       "variable of the reverse term's product component b = IPROD(1)",
       flow_unit,
       Causality::read,
       "reverse term",
       x_expr(3, "X(R(3) + IPROD(1) - 1)"),
       "",
       reverse_only,
       0,
       {1}},
      {"K",
       "equilibrium",
       "equilibrium constant of the reverse term",
       host_choice,
       Causality::read,
       "reverse term",
       x_at(6, 0),
       "",
       reverse_only,
       0,
       {1}},
      {"q",
       "reverse_exponent",
       "exponent of the reverse term, a parameter without a derivative",
       dimensionless,
       Causality::read,
       "reverse term",
       Location{"RPAR", 0, {}, 2, "RPAR(2)"},
       "",
       reverse_only,
       0,
       {1}},
  };
  return e;
}

}  // namespace hcrkin::describe::metadata
