// QW_HCR_UKINGEQN, the reactor block. Its rows, constants, block variables
// and structure listing are the block's own (reactor/block_rows.h), its
// component slate that of reactor/slate.h; what is written here is the prose
// around them and what the equations give no table of: the roles of the
// arguments and of the index-record entries.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "description.h"
#include "metadata.h"
#include "metadata_support.h"
#include "reactor/block_rows.h"
#include "reactor/slate.h"

namespace hcrkin::describe::metadata {
namespace {

using reactor::component;
using reactor::Component;
using reactor::Cut;

// The texts give each index-record entry a role of its own.
static_assert(reactor::record_entries == std::array<int, 4>{2, 3, 7, 8});

// These three spell the symbols used both in the prose and as lookup keys: add_rows matches
// variables to listing positions by this exact text. The numbers count from 1.
std::string v(int k) { return "V(" + str(k) + ")"; }
std::string c(int j) { return "C(" + str(j) + ")"; }
std::string p(std::int64_t i) { return "P(" + str(i) + ")"; }

// An adsorbate can be a component flow or one of the block's own variables, such as a weighted
// sum, and the index alone does not tell which.
std::string quantity(reactor::Quantity q) {
  return q.kind == reactor::Quantity::Kind::block ? v(q.index) : c(q.index);
}

// "9 to 97", "55 .. 97": a trailing run of the slate.
std::string run(int first, const char* separator) {
  // The end is fixed at the last slate component, so extra components are not part of the range.
  return str(first) + separator + str(reactor::slate_size);
}

// The number of structure entries as "453 + 4E".
std::string entry_count_text() {
  // The constant is the count without extra components and the factor of E is the increase from
  // none to one. Counts of 453 and 457 give "453 + 4E". This holds as long as the count grows by
  // the same amount for each extra component.
  return str(reactor::entry_count(0)) + " + " +
         str(reactor::entry_count(1) - reactor::entry_count(0)) + "E";
}

// The extra components' flows and weights, by pattern.
std::string extra_pattern_range() { return "y = 0 .. N - " + str(reactor::extra_component(0)); }

// What the block's rows are, for the headings and texts.
const reactor::InhibitionFactor* factor_at(int k) {
  // Like the three lookups after it, this returns a pointer into the block's own table, or null
  // when k is not a variable of that kind. The callers use null to try the next kind, and
  // equation_description compares the returned address with the table's elements, so a pointer to
  // a copy would not do.
  for (const auto& f : reactor::inhibition_factors) {
    if (f.variable == k) return &f;
  }
  return nullptr;
}
const reactor::AdsorptionTerm* adsorption_at(int k) {
  for (const auto& t : reactor::adsorption_terms) {
    if (t.variable == k) return &t;
  }
  return nullptr;
}
const reactor::MassRow* mass_row_at(int k) {
  for (const auto& m : reactor::mass_rows) {
    if (m.variable == k) return &m;
  }
  return nullptr;
}
const reactor::ContentRow* content_row_at(int k) {
  for (const auto& r : reactor::content_rows) {
    if (r.variable == k) return &r;
  }
  return nullptr;
}

// A content of the liquid, by the slate's column of atoms it counts: what
// it is, and the symbol of that column.
struct Content {
  // These symbols appear in the sums of both the variable and the equation texts, and
  // flow_description uses the same letters for a component's atom counts.
  const char* what;
  const char* atoms;
};
Content content(const reactor::ContentRow& row) {
  // The row is recognised by which member of Component it sums. What is neither sulfur nor
  // nitrogen is taken as aromatic carbon, so a row over a new column needs its own case before the
  // last return.
  if (row.atoms == &Component::sulfur_atoms) return {"sulfur weight percent", "s"};
  if (row.atoms == &Component::nitrogen_atoms) return {"nitrogen content", "n"};
  return {"aromatic-carbon weight percent", "a"};
}

// Tests the tables first and the two sums next; whatever remains counts as a liquid property. A
// new kind of row would fall into that last group unless it is tested earlier.
std::string group_of(int k) {
  if (factor_at(k) != nullptr) return "inhibition factors";
  if (adsorption_at(k) != nullptr) return "adsorption terms";
  if (k == reactor::aromatics_sum || k == reactor::nitrogen_sum) return "weighted sums";
  return "liquid properties";
}

std::string term_range(const reactor::InhibitionFactor& f) {
  // A factor's terms are consecutive variables, so the first number and the common count are
  // enough: a first term of 5 with three terms gives "V(5) to V(7)".
  return v(f.first_term) + " to " + v(f.first_term + reactor::terms_per_factor - 1);
}

// What block variable k is.
std::string variable_description(int k, const std::vector<RateGroup>& groups) {
  // The kinds are tried one after another, and the last return serves the one variable left over,
  // the molar flow per pressure. A variable of a new kind must be handled before it, or it would
  // be given that text.
  const std::string label = reactor::block_variable_info(k).label;
  const std::string c4 = c(reactor::hydrogen);
  if (const auto* f = factor_at(k)) {
    // V(k) lies at X(R(7) + k - 1), and a group factor at X(R(7) + offset), so the two are the
    // same place when offset = k - 1. V(1) belongs to offset 0. This equality holds only with a
    // shared index record, as the text says.
    const std::string with = groups_with_factor(groups, k - 1);
    // The joined list contains " and " exactly when more than one group uses the factor; this
    // picks "groups" or "group".
    const bool several = with.find(" and ") != std::string::npos;
    return label + ", with the adsorption terms " + term_range(*f) +
           (f->kind == reactor::Inhibition::root ? " and sqrt(" + c4 + ")"
                                                 : ", " + c4 + "^0.1 and the pressure factor") +
           "; group factor of rate group" + (several ? "s " : " ") + with +
           " when the rate equation shares the block's index record";
  }
  if (const auto* t = adsorption_at(k)) {
    return "adsorption term of inhibition factor " + str(reactor::factor_of_term(k)) + ": " +
           p(t->coefficient) + "·" + quantity(t->adsorbate);
  }
  if (k == reactor::aromatics_sum) {
    return label + " SA: w(j)·C(j) over the slate plus " + extra_aromatic_weight_symbol() + "·" +
           extra_flow_symbol() + " over the extra components";
  }
  if (k == reactor::nitrogen_sum) {
    // The fixed nitrogen weights fill the parameters from the first one up to the place just
    // before the extra components' weights, which is why the upper end is first_extra_parameter -
    // 1.
    return label + " SN: " + p(reactor::first_nitrogen_weight) + " to " +
           p(reactor::first_extra_parameter - 1) + " times the " +
           count_word(reactor::nitrogen_components.size()) + " nitrogen components' flows, plus " +
           extra_nitrogen_weight_symbol() + "·" + extra_flow_symbol() +
           " over the extra components";
  }
  if (const auto* m = mass_row_at(k)) {
    return label + ": MW(j)·C(j) over components " + run(m->first_component, " to ");
  }
  // A ratio of two mass rows, and so in neither the mass table nor the content table; it needs a
  // test of its own here and in the functions below.
  if (k == reactor::heavy_percent) {
    return label + " of the liquid, " + shortest(reactor::percent) + "·" + v(reactor::heavy_mass) +
           "/" + v(reactor::liquid_mass);
  }
  if (const auto* r = content_row_at(k)) {
    const Content what = content(*r);
    return std::string(what.what) + " of the liquid, " + shortest(r->factor) + "·Σ " + what.atoms +
           "(j)·C(j)/" + v(reactor::liquid_mass);
  }
  // V(25)
  return "liquid molar flow (components " + run(reactor::first_liquid, " to ") +
         ") divided by the pressure in kg/cm2, PR/U";
}

// Why a solver should keep V(k) within its bounds.
std::string bound_reason(int k) {
  // At 0, G is 0 and the product in a factor's residual vanishes: what remains is -1 for the root
  // kind or -4 for the pressure kind, whatever value V(k) takes. A solver could not bring such a
  // row to zero.
  if (k == reactor::liquid_per_pressure) {
    return "G = (" + v(k) + "/" + shortest(reactor::reference_flow) + ")^" +
           shortest(reactor::flow_exponent) +
           " is NaN below 0, which makes F(1) to F(4) NaN, and 0 at 0, where F(1) to F(4) have "
           "no root";
  }
  // The rows concerned are multiplied through by the liquid mass. At 0 the term with their own
  // variable drops out, leaving a value that the variable cannot change.
  if (k == reactor::liquid_mass) {
    return "the contents " + v(reactor::heavy_percent) + " to " + v(reactor::equation_count - 1) +
           " are fractions of it: at 0 their rows have no root";
  }
  // This follows from setting the factor's residual to zero: V = 1/(G·(...)) for the root kind,
  // and for the pressure kind 4 and Q take their places in the quotient.
  if (factor_at(k) != nullptr) {
    return "1/(G·(...)) of positive terms; the rates of its groups are proportional to it";
  }
  if (adsorption_at(k) != nullptr) {
    return "a nonnegative adsorption coefficient times a nonnegative flow or sum";
  }
  if (k == reactor::aromatics_sum || k == reactor::nitrogen_sum) {
    return "nonnegative weights times nonnegative flows";
  }
  if (mass_row_at(k) != nullptr) return "a mass flow: molecular weights times nonnegative flows";
  if (k == reactor::heavy_percent) return "the heavy part of the liquid's mass, in percent";
  // Reached by the contents of the liquid, since the other kinds have been dealt with above. The
  // unit is the one difference between their reasons.
  return std::string("a part of the liquid's mass, in ") +
         reactor::unit_text(reactor::block_variable_info(k).measure);
}

Scaling scaling_of(const reactor::BlockVariable& b) {
  const reactor::Bounds& r = b.bounds;
  // The tables mark a missing upper bound by the value unbounded. It is turned into an empty
  // optional, so that the marker is not reported as a bound a solver could apply.
  return {b.nominal,
          reactor::scales_with_flow(b.measure),
          r.lower,
          r.lower_strict,
          r.upper == reactor::unbounded ? std::nullopt : std::optional<double>(r.upper),
          bound_reason(b.k)};
}

// The residual F(k) that defines V(k).
std::string equation_description(int k) {
  const std::string c4 = c(reactor::hydrogen);
  if (const auto* f = factor_at(k)) {
    // The three terms are written out one by one below, so the text assumes three terms per factor
    // and would need changing along with terms_per_factor.
    const int t = f->first_term;
    // Two parentheses are opened here and one closed. The outer one is closed by whichever ending
    // follows: the root kind closes sqrt and the outer one together, the pressure kind closes it
    // before ·Q.
    std::string text = v(k) + "·G·((" + v(t) + " + " + v(t + 1) + " + " + v(t + 2) + ")/" + c4;
    text += f->kind == reactor::Inhibition::root ? " + 1/sqrt(" + c4 + ")) - 1"
                                                 : " + 1/" + c4 + "^0.1)·Q - 4";
    // The first factor defines G, the first of the pressure kind Q.
    const auto& factors = reactor::inhibition_factors;
    // G and Q are shared by several rows, and their definitions are given once, at the first row
    // that uses them. The address comparison works because factor_at points into this same table.
    if (f == &factors.front()) {
      text += ", G = (" + v(reactor::liquid_per_pressure) + "/" +
              shortest(reactor::reference_flow) + ")^" + shortest(reactor::flow_exponent);
    }
    // The iterator is dereferenced without a check for the end, so the table must contain at least
    // one factor of the pressure kind. The &* turns the iterator into a pointer that can be
    // compared with f.
    const auto first_pressure =
        std::ranges::find(factors, reactor::Inhibition::pressure, &reactor::InhibitionFactor::kind);
    if (f == &*first_pressure) text += ", Q = (PR/U)^" + shortest(reactor::pressure_exponent);
    return text;
  }
  if (const auto* t = adsorption_at(k)) {
    return v(k) + " - " + p(t->coefficient) + "·" + quantity(t->adsorbate);
  }
  if (k == reactor::aromatics_sum) return v(k) + " - SA";
  if (k == reactor::nitrogen_sum) return v(k) + " - SN";
  if (const auto* m = mass_row_at(k)) {
    return v(k) + " - Σ MW(j)·C(j), j = " + run(m->first_component, " .. ");
  }
  // Written as a product and not as the quotient that describes the variable, so the row needs no
  // division by the liquid mass. With a factor of 100, a heavy mass of 30 in a liquid mass of 120
  // gives V = 25: 25·120 - 100·30 = 0.
  if (k == reactor::heavy_percent) {
    return v(k) + "·" + v(reactor::liquid_mass) + " - " + shortest(reactor::percent) + "·" +
           v(reactor::heavy_mass);
  }
  if (const auto* r = content_row_at(k)) {
    return v(k) + "·" + v(reactor::liquid_mass) + " - " + shortest(r->factor) + "·Σ " +
           content(*r).atoms + "(j)·C(j)";
  }
  // The remaining row, again with the denominator multiplied in: the molar flow equals the
  // variable times the pressure PR/U. The sum runs to the end of the slate.
  return v(k) + "·PR/U - Σ C(j), j = " + run(reactor::first_liquid, " .. ");
}

// The parameters the block does not read: the rate equation's exponents.
std::string exponent_description(const std::vector<RateGroup>& groups, int i) {
  // Parameters count from 1 and exponent offsets from 0, so P(13) is looked up under offset 12.
  // The result may name two reactions when they share the exponent, and the plural is then chosen
  // as for the group factors.
  const std::string reactions = reactions_with_exponent(groups, i - 1);
  const bool several = reactions.find(" and ") != std::string::npos;
  return std::string("not read by the block; exponent p of reaction") + (several ? "s " : " ") +
         reactions + " in the rate equation when it shares the block's index record";
}

// As in the rate equation, the last two fields are the reading and the writing requests. X appears
// in both: 'I' takes flows, pressure and parameters from it and stores the block variables back
// into it. 'S' needs positions alone and so does not read X.
std::vector<Argument> reactor_arguments() {
  const std::string n = str(reactor::slate_size);
  const std::string equations = str(reactor::equation_count);
  return {
      {1, "request", "char", "1",
       "request character 'R', 'I', 'S' or 'J', read after the unit ratio", every_request,
       no_request},
      unused(2),
      {3,
       "N",
       "int64",
       "1",
       "component count, at least " + n + "; E = N - " + n + " extra components",
       {"R", "I", "S", "J"},
       no_request},
      {4,
       "R",
       "int64[]",
       "8",
       "index record; only R(2), R(3), R(7) and R(8) are read",
       {"R", "I", "S", "J"},
       no_request},
      {5, "X", "double[]", "positions given by R", "variable vector", {"R", "I", "J"}, {"I"}},
      unused(6),
      {7, "F", "double[]", equations, "residuals F(1.." + equations + ")", no_request, {"R"}},
      {8,
       "JVAL",
       "double[]",
       "NZ",
       "Jacobian values in the order of the 'S' listing",
       no_request,
       {"J"}},
      {9, "NZ", "int64", "1",
       "entry count: " + entry_count_text() + " for 'S' and 'J', 0 otherwise", no_request,
       every_request},
      {10,
       "IROW",
       "int64[]",
       "NZ",
       "row of each structure entry, 1 to " + equations,
       no_request,
       {"S"}},
      {11, "JCOL", "int64[]", "NZ", "position in X of each structure entry", no_request, {"S"}},
      {12, "host12", "host data", "", "passed unchanged to KSV_EUCCONV", no_request, no_request},
      {13, "host13", "host data", "", "passed unchanged to KSV_EUCCONV", no_request, no_request},
      {14, "host14", "host data", "",
       "passed unchanged to KSV_EUCINDEX, KSV_EUCDEF and KSV_EUCCONV", no_request, no_request},
  };
}

std::vector<Request> reactor_requests() {
  // KSV_EUCCONV is listed twice because the list gives the calls in sequence, not the set of
  // names. The unit ratio is obtained before the request character is looked at, so even 'S' and
  // an unrecognised request carry this list.
  const std::vector<std::string> unit_services = {"KSV_EUCINDEX", "KSV_EUCDEF", "KSV_EUCCONV",
                                                  "KSV_EUCCONV"};
  const std::string variables = "V(1.." + str(reactor::equation_count) + ")";
  const std::string residuals = "F(1.." + str(reactor::equation_count) + ")";
  const std::string count = "NZ = " + entry_count_text();
  const std::vector<std::string> inputs = {"N", "R(2), R(3), R(7), R(8)", "PR", "C(j)", "P(i)"};
  // 'R' and 'J' need the current block variables on top of the common inputs. For 'I' those
  // variables are the output, so it keeps the shorter list.
  std::vector<std::string> residual_reads = inputs;
  residual_reads.push_back(variables);
  return {
      {"R", "residuals", residual_reads, {residuals, "NZ = 0"}, unit_services},
      {"I", "initial values", inputs, {variables, "NZ = 0"}, unit_services},
      {"S",
       "structure",
       {"N", "R(2), R(3), R(7), R(8)"},
       {"IROW(1..NZ)", "JCOL(1..NZ)", count},
       unit_services},
      {"J", "Jacobian values", residual_reads, {"JVAL(1..NZ)", count}, unit_services},
      {"other", "unrecognised", {}, {"NZ = 0"}, unit_services},
  };
}

// Whether a component enters an equation of the block at all: the liquid
// range and its coefficient sets, and the three species with roles of their
// own. The light gases otherwise take part in nothing.
bool enters_block(const Component& s) {
  // Decides two things that must agree: whether flow_description adds the remark that the flow
  // enters no equation, and whether reactor_block marks it as read or ignored.
  return s.cut != Cut::gas || s.number == reactor::ammonia ||
         s.number == reactor::hydrogen_sulfide || s.number == reactor::hydrogen;
}

std::string flow_description(const Component& s) {
  std::string out = "flow of component " + str(s.number) + " (MW " + shortest(s.molecular_weight);
  const std::string identity = component_identity(s.number);
  // component_identity returns an empty string for a component without a known name. The
  // parenthesis then closes directly after the molecular weight, with no dangling comma.
  out += identity.empty() ? ")" : ", " + identity + ")";
  std::vector<std::string> roles;
  if (s.cut == Cut::heavy) {
    roles.push_back("liquid, heavy");
  } else if (s.cut == Cut::liquid) {
    roles.push_back("liquid");
  }
  // A weight of 0 in the slate means the component does not take part in the aromatics sum. The
  // comparison is exact because the value is a table entry and not a computed result.
  if (s.aromatic_weight != 0.0) {
    roles.push_back("aromatic w = " + shortest(s.aromatic_weight) +
                    ", a = " + str(s.aromatic_carbons));
  }
  if (s.sulfur_atoms != 0) roles.push_back("sulfur s = " + str(s.sulfur_atoms));
  if (s.nitrogen_atoms != 0) {
    roles.push_back("nitrogen n = " + str(s.nitrogen_atoms) + ", weight P(" +
                    str(s.nitrogen_weight) + ")");
  }
  if (!enters_block(s)) roles.push_back("enters no equation of the block");
  // The first role follows a colon and later ones a semicolon. A component without roles ends
  // after the parenthesis.
  for (std::size_t i = 0; i < roles.size(); ++i) out += (i == 0 ? ": " : "; ") + roles[i];
  return out;
}

// A variable that no equation of the block defines.
Variable input(std::string symbol, std::string name, std::string description, std::string unit,
               Causality causality, std::string group, Location location, std::string repeat = "") {
  // The 0 means no row of the block defines the variable. The empty list after it is used_in,
  // which add_rows fills once the listing is known; a value set here would be overwritten.
  return {std::move(symbol),
          std::move(name),
          std::move(description),
          std::move(unit),
          causality,
          std::move(group),
          std::move(location),
          std::move(repeat),
          "",
          0,
          {}};
}

// The listing order of the block's variables: PR, the flows, the block
// variables, the parameters; patterns after the fixed members of their kind.
std::int64_t listing_rank(const Variable& var) {
  // Maps the index-record entry that locates a variable to the place of its kind in the listing:
  // R(2), R(3), R(7), R(8) become 0, 1, 2, 3. Another entry makes the lookup with at() below
  // throw, so a variable located elsewhere needs a place here first.
  static const std::map<int, std::int64_t> kind = {{2, 0}, {3, 1}, {7, 2}, {8, 3}};
  // Pattern variables are located by an expression in y, so they get a rank by hand: the offset
  // they have at y = 0. With 97 slate components, the extra flow ranks at 97, directly behind
  // C(97) at 96.
  static const std::map<std::string, std::int64_t, std::less<>> pattern = {
      {extra_flow_symbol(), reactor::slate_size},
      {extra_aromatic_weight_symbol(), reactor::first_extra_parameter - 1},
      {extra_nitrogen_weight_symbol(), reactor::first_extra_parameter}};
  const auto found = pattern.find(var.symbol);
  const std::int64_t offset =
      found != pattern.end() ? found->second : var.location.offset.value_or(0);
  // Kinds are 1000 apart, so offsets must stay below 1000 to keep them separate. C(4) gets 1·1000
  // + 3 = 1003, V(1) gets 2000 and P(13) gets 3012.
  return kind.at(var.location.entry) * 1000 + offset;
}

// Fills used_in of every variable of the block from the structure listing
// for one extra component, laid out on distinct positions: each listing
// entry names the row and the position of a variable the row depends on.
void add_rows(Export& block) {
  // One extra component is enough, because its symbols are patterns that stand for any y.
  constexpr std::int64_t n = reactor::slate_size + 1;
  // Element k - 1 holds R(k), so the pressure lies at 1, the flows start at 1001, the block
  // variables at 2001 and the parameters at 3001. The gaps keep the ranges from overlapping; if
  // two of them shared a position, a listed column could no longer be traced to one symbol.
  const std::int64_t record[8] = {0, 1, 1001, 0, 0, 0, 2001, 3001};
  const reactor::Layout at = reactor::layout_of(n, [&](int k) { return record[k - 1]; });

  // The symbol of each position of the probe layout.
  std::map<std::int64_t, std::string> symbol_at;
  symbol_at[at.pressure] = "PR";
  for (int j = 1; j <= reactor::slate_size; ++j) symbol_at[at.c(j)] = c(j);
  symbol_at[at.c(reactor::extra_component(0))] = extra_flow_symbol();
  for (int k = 1; k <= reactor::equation_count; ++k) symbol_at[at.v(k)] = v(k);
  // The rate exponents are among these parameters although the block does not read them. They do
  // not turn up in the listing, so they end with an empty used_in.
  for (int i = 1; i < reactor::first_extra_parameter; ++i) symbol_at[at.p(i)] = p(i);
  symbol_at[at.p(reactor::extra_aromatic_weight(0))] = extra_aromatic_weight_symbol();
  symbol_at[at.p(reactor::extra_nitrogen_weight(0))] = extra_nitrogen_weight_symbol();

  std::map<std::string, std::vector<int>, std::less<>> rows;
  reactor::for_each_entry(at, [&](int row, std::int64_t column) {
    const auto s = symbol_at.find(column);
    // A position without a symbol means that this probe layout and the listing disagree. Throwing
    // prevents a description with a dependency silently left out.
    if (s == symbol_at.end()) throw std::logic_error("block listing names an unknown position");
    std::vector<int>& r = rows[s->second];
    // Keeps a row from being recorded twice for one variable. Only the last recorded row is
    // compared, so this relies on the listing finishing a row before it starts the next.
    if (r.empty() || r.back() != row) r.push_back(row);
  });
  for (Variable& var : block.variables) {
    const auto r = rows.find(var.symbol);
    // Found by symbol and not by order, so sorting the variables beforehand does no harm. A
    // variable missing from the listing is set to an empty list.
    var.used_in = r != rows.end() ? r->second : std::vector<int>{};
  }
}

}  // namespace

std::string component_identity(int j) {
  // An empty result means that no name is given, and flow_description tests for it. The numbers
  // are those of the slate and must follow any renumbering there.
  switch (j) {
    case 1:
      return "nitrogen (N2)";
    case 2:
      return "ammonia (NH3), adsorbs on the catalyst";
    case 3:
      return "hydrogen sulfide (H2S), adsorbs on the catalyst";
    case 4:
      return "hydrogen (H2), reference of the inhibition factors";
    case 5:
      return "methane";
    case 6:
      return "ethane";
    case 7:
      return "propane";
    case 8:
      return "butane";
    case 12:
      return "C6H6 aromatic (benzene)";
    case 15:
      return "C7H8 aromatic (toluene)";
    case 22:
      return "C8H10 aromatics";
    case 25:
      return "C9H12 aromatics";
    default:
      return "";
  }
}

// These three symbols are also keys in listing_rank and add_rows. Building them in one place keeps
// the keys equal to the variables' own symbols; a different spelling elsewhere would lose the rank
// and the rows.
std::string extra_flow_symbol() { return "C(" + str(reactor::extra_component(0)) + " + y)"; }
std::string extra_aromatic_weight_symbol() {
  // An extra component brings two parameters, its aromatic and its nitrogen weight, stored in
  // turn. The weights of one kind are therefore two places apart, whereas the flows are one apart.
  return "P(" + str(reactor::extra_aromatic_weight(0)) + " + 2y)";
}
std::string extra_nitrogen_weight_symbol() {
  return "P(" + str(reactor::extra_nitrogen_weight(0)) + " + 2y)";
}

// The variables are gathered by kind in whatever order suits the tables; the sort and add_rows at
// the end put them in order and attach their rows. A variable added after those two calls would
// miss both.
Export reactor_block(const std::vector<RateGroup>& groups) {
  Export e;
  e.name = "QW_HCR_UKINGEQN";
  e.kind = "equation_callback";
  e.summary = "reactor block: " + str(reactor::equation_count) + " equations defining " +
              count_word(reactor::inhibition_factors.size()) + " inhibition factors, " +
              count_word(reactor::adsorption_terms.size()) +
              " adsorption terms, two weighted sums and the liquid stream's properties from the "
              "component flows, the pressure and the block parameters";
  e.arguments = reactor_arguments();
  e.index_record = {
      {2, "PR", "the reactor pressure, in the host's pressure unit"},
      {3, "C(1)", "the first of the N component flows C(j) = X(R(3) + j - 1)"},
      {7, "V(1)",
       "the first of the " + str(reactor::equation_count) +
           " block variables V(k) = X(R(7) + k - 1)"},
      {8, "P(1)",
       "the first of the " + str(reactor::parameter_count(0)) + " + " +
           str(reactor::parameter_count(1) - reactor::parameter_count(0)) +
           "E block parameters P(i) = X(R(8) + i - 1)"},
  };
  e.requests = reactor_requests();

  for (const reactor::BlockVariable& b : reactor::block_variables) {
    // Row k defines V(k), so the number serves for the residual and for the variable in the last
    // field.
    e.equations.push_back({b.k, "F(" + str(b.k) + ")", b.key, equation_description(b.k), v(b.k)});
  }

  e.variables.push_back(input("PR", "pressure", "reactor pressure; PR/U is the pressure in kg/cm2",
                              host_pressure, Causality::read, "pressure", x_at(2, 0)));
  for (const reactor::BlockVariable& b : reactor::block_variables) {
    // Unlike the entries built by input, these name their defining row b.k and carry a scaling
    // with bounds. Their own used_in is also left to add_rows.
    e.variables.push_back({v(b.k),
                           b.key,
                           variable_description(b.k, groups),
                           reactor::unit_text(b.measure),
                           Causality::defined,
                           group_of(b.k),
                           x_at(7, b.k - 1),
                           "",
                           "",
                           b.k,
                           {},
                           scaling_of(b)});
  }
  for (const reactor::AdsorptionTerm& t : reactor::adsorption_terms) {
    // The coefficient borrows the key of the term it belongs to, so the two can be matched by
    // name.
    const std::string name = reactor::block_variable_info(t.variable).key;
    e.variables.push_back(input(p(t.coefficient), "coef_" + name,
                                "adsorption coefficient of " + v(t.variable) + " = " +
                                    p(t.coefficient) + "·" + quantity(t.adsorbate),
                                dimensionless, Causality::read, "adsorption coefficients",
                                x_at(8, t.coefficient - 1)));
  }
  // The parameters at the rate equation's exponent positions, P(13) to P(24).
  std::vector<std::int64_t> exponents;
  for (const RateGroup& g : groups) {
    exponents.insert(exponents.end(), g.exponent_offsets.begin(), g.exponent_offsets.end());
  }
  std::ranges::sort(exponents);
  // Reactions may share an exponent, and without this step the shared parameter would be listed
  // more than once. The sort above brings equal offsets together, as unique requires.
  exponents.erase(std::unique(exponents.begin(), exponents.end()), exponents.end());
  for (const std::int64_t offset : exponents) {
    // From the zero-based offset to the parameter number and, in the location below, back again:
    // offset 12 is P(13), found at X(R(8) + 12).
    const int i = static_cast<int>(offset + 1);
    e.variables.push_back(input(p(i), "rate_exponent_" + str(i), exponent_description(groups, i),
                                dimensionless, Causality::ignored, "rate exponents",
                                x_at(8, i - 1)));
  }
  // The extra components, by pattern.
  const std::string extra = str(reactor::extra_component(0)) + " + y";
  // The slate size serves as the offset of the first extra flow: component slate_size + 1 lies
  // slate_size places after C(1). The location is an expression because y is not known here, and
  // the last argument gives its range.
  e.variables.push_back(input(extra_flow_symbol(), "extra_flow", "flow of extra component " + extra,
                              flow_unit, Causality::read, "extra components",
                              x_expr(3, "X(R(3) + " + str(reactor::slate_size) + " + y)"),
                              extra_pattern_range()));
  e.variables.push_back(
      input(extra_aromatic_weight_symbol(), "extra_aromatic_weight",
            "aromatic weight of extra component " + extra + " in SA", dimensionless,
            Causality::read, "extra components",
            x_expr(8, "X(R(8) + " + str(reactor::extra_aromatic_weight(0) - 1) + " + 2y)"),
            extra_pattern_range()));
  e.variables.push_back(
      input(extra_nitrogen_weight_symbol(), "extra_nitrogen_weight",
            "nitrogen weight of extra component " + extra + " in SN", dimensionless,
            Causality::read, "extra components",
            x_expr(8, "X(R(8) + " + str(reactor::extra_nitrogen_weight(0) - 1) + " + 2y)"),
            extra_pattern_range()));

  // The flows of the slate and the nitrogen weights, from the slate.
  for (const Component& s : reactor::slate) {
    // Flows that enter no equation are still listed, so that the description covers the whole
    // slate, but they are marked as ignored.
    e.variables.push_back(input(c(s.number), "flow_" + str(s.number), flow_description(s),
                                flow_unit, enters_block(s) ? Causality::read : Causality::ignored,
                                "component flows", x_at(3, s.number - 1)));
  }
  for (int j : reactor::nitrogen_components) {
    // The slate holds the parameter number of the weight, not its value, so the same number gives
    // both the symbol and, less 1, the offset.
    const int i = component(j).nitrogen_weight;
    e.variables.push_back(input(p(i), "nitrogen_weight_" + str(j),
                                "nitrogen weight of component " + str(j) + " in SN", dimensionless,
                                Causality::read, "nitrogen weights", x_at(8, i - 1)));
  }
  // The empty braces select the default ascending comparison, applied to the rank of each
  // variable. Variables of equal rank would keep the order in which they were added.
  std::ranges::stable_sort(e.variables, {}, listing_rank);
  add_rows(e);
  return e;
}

}  // namespace hcrkin::describe::metadata
