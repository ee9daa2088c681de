/*
 * Builds the Export records that describe the library's callbacks and user models, combining
 * hand-written text tables with the rate, step and fraction tables passed in. An export function
 * sets arguments and requests, then walks the tables to derive symbols, positions and equation
 * numbers, sorting where the tables are visited out of order. Compile-time assertions tie numbers
 * quoted in the texts to the library's constants, so a changed table stops the build instead of
 * leaving stale prose. No state is kept between calls, and for DEACTC the used_in lists are left
 * for model.cpp to fill.
 */
#include "metadata.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "models/deactc_tables.h"
#include "models/hcrltend_groups.h"
#include "rates/rate_groups.h"

namespace hcrkin::describe::metadata {
namespace {

namespace deactc_tables = models::deactivation;

// Units the equations fix. The block and the rate equation take flows in
// whatever molar-flow unit the host uses; the user models' run variable t
// and run totals are the host's to choose as well.
constexpr const char* flow_unit = "host molar flow unit";
// A sum of MW(j)·C(j) is not converted to a named mass unit, so its unit is the product of the
// two. With flows in kmol/h it reads as kg/h.
constexpr const char* mass_flow_unit = "kg/kmol × host molar flow unit";
constexpr const char* host_pressure = "host pressure unit";
constexpr const char* kelvin = "K";
constexpr const char* t_unit = "unit of t (host's choice)";
constexpr const char* host_choice = "host's choice";

// "other" stands for any unrecognised request character. It belongs here because some arguments,
// such as NZ, are touched whatever the request is.
const std::vector<std::string> every_request = {"R", "I", "S", "J", "other"};
const std::vector<std::string> no_request = {};

std::string str(std::int64_t v) { return std::to_string(v); }

// The offset counts from the entry's first element, so it is one less than the 1-based subscript:
// V(5) is x_at(7, 4), printed "X(R(7) + 4)". A zero offset is dropped from the text, as in
// "X(R(9))", but stays set in the record, which lets callers sort on it.
Location x_at(int entry, std::int64_t offset) {
  const std::string base = "R(" + str(entry) + ")";
  return {"X", entry, offset, {}, "X(" + base + (offset == 0 ? "" : " + " + str(offset)) + ")"};
}

// For positions that depend on an argument or a repeat variable. Offset and index stay unset, so a
// variable built this way must not reach the sorts below that dereference them.
Location x_expr(int entry, std::string expression) {
  return {"X", entry, {}, {}, std::move(expression)};
}

// Entry 0 tells consumers that no index record is involved. The index is the 1-based one the host
// uses, and deactivation() sorts on it.
Location xm_at(int index) { return {"XM", 0, {}, index, "XM(" + str(index) + ")"}; }

std::string xm(int index) { return "XM(" + str(index) + ")"; }

// The position is part of the name, as in "unused2", so several unused arguments of one export
// keep distinct names.
Argument unused(int position) {
  return {position, "unused" + str(position), "unused", "", "not read", no_request, no_request};
}

// ---------------------------------------------------------------------------
// The rate groups (rates/rate_groups.h): which reactions share a group factor
// X(R(7) + offset) and where their exponents X(R(8) + offset) lie. With the
// reactor block's index record, the group factors are V(1) to V(4) and the
// exponents P(13) to P(24). What each group means to an integrator, by group
// number:
// ---------------------------------------------------------------------------

struct RateGroupNote {
  // The group number is stored although lookup goes by array position; it is what lets the
  // compile-time check below notice a misplaced row.
  int group;
  const char* description;
};

// Rows must stay in group order 1, 2, 3 and so on, because rate_group_description() indexes this
// array with group - 1 and does not search it.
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
  // The counter is raised before each comparison, so the first note must be group 1, the second
  // group 2, and a swapped, skipped or repeated number fails. The size comparison then catches a
  // rate group added to or removed from the library's table without its note.
  int group = 0;
  for (const RateGroupNote& note : rate_group_notes) {
    if (note.group != ++group) return false;
  }
  return std::size(rate_group_notes) == std::size(rates::rate_groups);
}
static_assert(notes_follow_the_groups());

// Whether the exponents of all reactions lie at X(R(8) + first) to
// X(R(8) + last), the range the texts below name.
constexpr bool exponents_span(std::int64_t first, std::int64_t last) {
  // The two extremes start at the opposite ends of the range, so the result is true only if some
  // reaction really reaches first and another reaches last. For 12 to 23, offsets of 13 to 23
  // leave lowest at 13 and fail. It tests the ends alone; a gap between them would still pass.
  std::int64_t lowest = last;
  std::int64_t highest = first;
  for (const rates::RateGroup& g : rates::rate_groups) {
    for (std::int64_t l = g.first_reaction; l <= g.last_reaction; ++l) {
      const std::int64_t offset = rates::Reaction{l, g}.exponent_offset();
      lowest = std::min(lowest, offset);
      highest = std::max(highest, offset);
    }
  }
  return lowest == first && highest == last;
}

// The texts of this file name these numbers and positions; a change of the
// library's tables must come with a change of the texts.
static_assert(rates::first_reaction == 1 && rates::last_reaction == 13);
// Offsets 12 to 23 are the parameters P(13) to P(24) in the block's 1-based numbering. The rate
// equation's index-record text quotes the offsets directly.
static_assert(exponents_span(12, 23));
static_assert(deactc_tables::input_count == 45 && deactc_tables::residual_count == 32);
// Six steps with four inputs each, starting at XM(20), occupy XM(20) to XM(43). The hand-written
// input table leaves out exactly that range.
static_assert(deactc_tables::steps == 6 && deactc_tables::first_step_input == 20);
static_assert(models::light_ends::fractions == 98 && models::light_ends::weighting_inputs == 4);
// Slots run from XM(11) to XM(108) and outputs start right after them at XM(109), so 98 slots fit
// with no gap. light_ends() needs this layout to append its variables in index order.
static_assert(models::light_ends::first_slot == 11 && models::light_ends::first_output == 109);

// The groups whose group factor is X(R(7) + offset), as "1" or "2 and 3".
std::string groups_with_factor(const std::vector<RateGroup>& groups, std::int64_t offset) {
  // Numbers appear in table order, and an offset that no group uses gives an empty string. The
  // separator " and " is also a signal: reactor_block() searches the text for it to choose between
  // "group" and "groups", so the two must change together.
  std::string out;
  for (const RateGroup& g : groups) {
    if (g.factor_offset != offset) continue;
    out += (out.empty() ? "" : " and ") + str(g.group);
  }
  return out;
}

// The reactions whose exponent is X(R(8) + offset), as "1" or "5 and 6".
std::string reactions_with_exponent(const std::vector<RateGroup>& groups, std::int64_t offset) {
  // Tests reactions one by one rather than whole groups, because reactions of one group can have
  // different exponents. If 5 and 6 share an offset the result is "5 and 6";
  // exponent_description() looks for that separator to pick the plural.
  std::string out;
  for (const RateGroup& g : groups) {
    for (std::int64_t l = g.first_reaction; l <= g.last_reaction; ++l) {
      if (g.exponent_offset(l) == offset) out += (out.empty() ? "" : " and ") + str(l);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// The reactor block.
// ---------------------------------------------------------------------------

struct BlockVariable {
  // k is both the subscript of V and the number of the residual that defines it. The 13 rows here
  // and the 12 adsorption terms together give the block's 25 variables, so a k must occur in one
  // of the two tables and not in both.
  int k;
  const char* name;
  const char* group;
  const char* unit;
  const char* description;
};

// clang-format off
const BlockVariable block_variables[] = {
    { 1, "inhibition_1",      "inhibition factors", dimensionless, "inhibition factor 1, with the adsorption terms V(10) to V(12) and sqrt(C(4))"},
    { 2, "inhibition_2",      "inhibition factors", dimensionless, "inhibition factor 2, with the adsorption terms V(7) to V(9), C(4)^0.1 and the pressure factor"},
    { 3, "inhibition_3",      "inhibition factors", dimensionless, "inhibition factor 3, with the adsorption terms V(13) to V(15) and sqrt(C(4))"},
    { 4, "inhibition_4",      "inhibition factors", dimensionless, "inhibition factor 4, with the adsorption terms V(16) to V(18), C(4)^0.1 and the pressure factor"},
    { 5, "aromatics_sum",     "weighted sums",      flow_unit,     "weighted aromatics sum SA: w(j)·C(j) over the slate plus P(35 + 2y)·C(98 + y) over the extra components"},
    { 6, "nitrogen_sum",      "weighted sums",      flow_unit,     "weighted nitrogen sum SN: P(25) to P(34) times the ten nitrogen components' flows, plus P(36 + 2y)·C(98 + y) over the extra components"},
    {19, "liquid_mass_flow",  "liquid properties",  mass_flow_unit, "liquid mass flow: MW(j)·C(j) over components 9 to 97"},
    {20, "heavy_mass_flow",   "liquid properties",  mass_flow_unit, "heavy mass flow: MW(j)·C(j) over components 55 to 97"},
    {21, "heavy_wt_pct",      "liquid properties",  "wt%",          "heavy weight percent of the liquid, 100·V(20)/V(19)"},
    {22, "sulfur_wt_pct",     "liquid properties",  "wt%",          "sulfur weight percent of the liquid, 3206·Σ s(j)·C(j)/V(19)"},
    {23, "nitrogen_ppmw",     "liquid properties",  "ppm by weight", "nitrogen content of the liquid, 14006700·Σ n(j)·C(j)/V(19)"},
    {24, "aromatic_c_wt_pct", "liquid properties",  "wt%",          "aromatic-carbon weight percent of the liquid, 1201.1·Σ a(j)·C(j)/V(19)"},
    {25, "liquid_per_pressure", "liquid properties", "host molar flow unit per kg/cm2", "liquid molar flow (components 9 to 97) divided by the pressure in kg/cm2, PR/U"},
};
// clang-format on

// The adsorption terms V(k) = P(coefficient) · adsorbate, k = 7 to 18, and
// the inhibition factor whose sum they enter.
struct AdsorptionTerm {
  // One row yields three things in reactor_block(): the equation F(k), the variable V(k) and the
  // parameter P(coefficient). In the table coefficient is k - 6, from P(1) for V(7) to P(12) for
  // V(18). The factor field names the inhibition factor and must agree with the sums written in
  // the texts for V(1) to V(4).
  int k;
  int coefficient;
  const char* adsorbate;  // symbol
  const char* species;    // for the short name
  int factor;
};

// clang-format off
const AdsorptionTerm adsorption_terms[] = {
    { 7,  1, "V(6)", "nitrogen",  2},
    { 8,  2, "C(2)", "ammonia",   2},
    { 9,  3, "V(5)", "aromatics", 2},
    {10,  4, "V(6)", "nitrogen",  1},
    {11,  5, "V(5)", "aromatics", 1},
    {12,  6, "C(3)", "h2s",       1},
    {13,  7, "C(3)", "h2s",       3},
    {14,  8, "V(6)", "nitrogen",  3},
    {15,  9, "V(5)", "aromatics", 3},
    {16, 10, "C(3)", "h2s",       4},
    {17, 11, "V(6)", "nitrogen",  4},
    {18, 12, "V(5)", "aromatics", 4},
};
// clang-format on

std::string adsorption_name(const AdsorptionTerm& t) {
  // Species alone would not be unique, since nitrogen occurs with all four factors; the pair is.
  // V(7) gives "ads_nitrogen_2" and V(10) gives "ads_nitrogen_1". The variable and its equation
  // share this name, and the coefficient adds the prefix "coef_".
  return std::string("ads_") + t.species + "_" + str(t.factor);
}

// These texts give the residual, while the variable table gives the solved value. The two differ
// in form for V(21) to V(25), where the residual is multiplied through by the denominator: with
// V(19) = 200 and V(20) = 50, V(21) = 25 makes 25·200 - 100·50 zero. Keep both texts in step when
// an equation changes.
struct BlockEquation {
  int k;
  const char* name;
  const char* description;
};

// clang-format off
const BlockEquation block_equations[] = {
    { 1, "inhibition_1",  "V(1)·G·((V(10) + V(11) + V(12))/C(4) + 1/sqrt(C(4))) - 1, G = (V(25)/0.063)^0.9"},
    { 2, "inhibition_2",  "V(2)·G·((V(7) + V(8) + V(9))/C(4) + 1/C(4)^0.1)·Q - 4, Q = (PR/U)^1.3"},
    { 3, "inhibition_3",  "V(3)·G·((V(13) + V(14) + V(15))/C(4) + 1/sqrt(C(4))) - 1"},
    { 4, "inhibition_4",  "V(4)·G·((V(16) + V(17) + V(18))/C(4) + 1/C(4)^0.1)·Q - 4"},
    { 5, "aromatics_sum", "V(5) - SA"},
    { 6, "nitrogen_sum",  "V(6) - SN"},
    {19, "liquid_mass_flow", "V(19) - Σ MW(j)·C(j), j = 9 .. 97"},
    {20, "heavy_mass_flow",  "V(20) - Σ MW(j)·C(j), j = 55 .. 97"},
    {21, "heavy_wt_pct",     "V(21)·V(19) - 100·V(20)"},
    {22, "sulfur_wt_pct",    "V(22)·V(19) - 3206·Σ s(j)·C(j)"},
    {23, "nitrogen_ppmw",    "V(23)·V(19) - 14006700·Σ n(j)·C(j)"},
    {24, "aromatic_c_wt_pct", "V(24)·V(19) - 1201.1·Σ a(j)·C(j)"},
    {25, "liquid_per_pressure", "V(25)·PR/U - Σ C(j), j = 9 .. 97"},
};
// clang-format on

// The parameters the block does not read: the rate equation's exponents.
std::string exponent_description(const std::vector<RateGroup>& groups, int i) {
  // i is the 1-based parameter number and the lookup wants an offset, hence i - 1: P(13) asks for
  // the reactions at offset 12. Passing the offset itself would name the reactions of the previous
  // parameter.
  const std::string reactions = reactions_with_exponent(groups, i - 1);
  // A list of two or more reactions always contains the separator, so its presence decides the
  // plural.
  const bool several = reactions.find(" and ") != std::string::npos;
  return std::string("not read by the block; exponent p of reaction") + (several ? "s " : " ") +
         reactions + " in the rate equation when it shares the block's index record";
}

// NZ ties the three output arrays together: 'S' fills IROW and JCOL, 'J' fills JVAL in the same
// order. With N = 97 there are no extra components and 453 entries; N = 100 gives E = 3 and 453 +
// 12 = 465. 'S' is left out of X's readers, as the structure depends on N and R and not on values.
std::vector<Argument> reactor_arguments() {
  return {
      {1, "request", "char", "1",
       "request character 'R', 'I', 'S' or 'J', read after the unit ratio", every_request,
       no_request},
      unused(2),
      {3,
       "N",
       "int64",
       "1",
       "component count, at least 97; E = N - 97 extra components",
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
      {7, "F", "double[]", "25", "residuals F(1..25)", no_request, {"R"}},
      {8,
       "JVAL",
       "double[]",
       "NZ",
       "Jacobian values in the order of the 'S' listing",
       no_request,
       {"J"}},
      {9, "NZ", "int64", "1", "entry count: 453 + 4E for 'S' and 'J', 0 otherwise", no_request,
       every_request},
      {10, "IROW", "int64[]", "NZ", "row of each structure entry, 1 to 25", no_request, {"S"}},
      {11, "JCOL", "int64[]", "NZ", "position in X of each structure entry", no_request, {"S"}},
      {12, "host12", "host data", "", "passed unchanged to KSV_EUCCONV", no_request, no_request},
      {13, "host13", "host data", "", "passed unchanged to KSV_EUCCONV", no_request, no_request},
      {14, "host14", "host data", "",
       "passed unchanged to KSV_EUCINDEX, KSV_EUCDEF and KSV_EUCCONV", no_request, no_request},
  };
}

// The order is that of the calls, and KSV_EUCCONV is listed twice because it is called twice. Even
// an unrecognised request lists these services, since the request character is read after the unit
// ratio.
const std::vector<std::string> unit_services = {"KSV_EUCINDEX", "KSV_EUCDEF", "KSV_EUCCONV",
                                                "KSV_EUCCONV"};

std::vector<Request> reactor_requests() {
  // Shared by 'R', 'I' and 'J'. The block variables are kept out of it because 'I' computes them,
  // so their values on entry do not matter.
  const std::vector<std::string> inputs = {"N", "R(2), R(3), R(7), R(8)", "PR", "C(j)", "P(i)"};
  // A copy, so that adding V(1..25) for the residual and Jacobian leaves the list used by 'I'
  // unchanged.
  std::vector<std::string> residual_reads = inputs;
  residual_reads.push_back("V(1..25)");
  return {
      {"R", "residuals", residual_reads, {"F(1..25)", "NZ = 0"}, unit_services},
      {"I", "initial values", inputs, {"V(1..25)", "NZ = 0"}, unit_services},
      {"S",
       "structure",
       {"N", "R(2), R(3), R(7), R(8)"},
       {"IROW(1..NZ)", "JCOL(1..NZ)", "NZ = 453 + 4E"},
       unit_services},
      {"J", "Jacobian values", residual_reads, {"JVAL(1..NZ)", "NZ = 453 + 4E"}, unit_services},
      {"other", "unrecognised", {}, {"NZ = 0"}, unit_services},
  };
}

// ---------------------------------------------------------------------------
// DEACTC.
// ---------------------------------------------------------------------------

struct ModelInput {
  // index is the 1-based XM position. The table holds 19 inputs before the steps and 2 after them;
  // with 6·4 step inputs that makes 45. Whether an input is defined or read is not stored here but
  // derived from the residual tables, so it cannot contradict them.
  int index;
  const char* name;
  const char* group;
  const char* unit;
  const char* description;
};

// The inputs outside the integration steps. XM(20) to XM(43) follow the step
// pattern, XM(44) and XM(45) are the end state of the run.
// clang-format off
const ModelInput deactc_inputs[] = {
    { 1, "start_total",      "run totals",     host_choice, "counterpart of the start value of t in FM(32): 587.45537990821·XM(1)·XM(13) = 2.20462·XM(21)·XM(8)"},
    { 2, "start_temperature", "start of run",  kelvin,      "temperature at the start of the run (T at t = XM(7)); the absolute temperature of the Arrhenius factor"},
    { 3, "log_term",         "start of run",   kelvin,      "logarithmic term of the start relation, ln(XM(15)·XM(7)·QF) + 1.7·(ln XM(2) - ln PK)"},
    { 4, "power_term",       "start of run",   kelvin,      "power term of the start relation, XM(16)·(XM(7)·QF/PK)^1.7"},
    { 5, "additive_term",    "start of run",   kelvin,      "additive term of the start relation"},
    { 6, "end_temperature",  "run totals",     kelvin,      "temperature at the end of the run, equal to XM(44)"},
    { 7, "start_t",          "start of run",   t_unit,      "start value of the run variable t"},
    { 8, "t_factor",         "run totals",     host_choice, "factor of t in FM(5) and FM(32), with the mass factor 2.20462 (pounds per kilogram)"},
    { 9, "pressure",         "conditions",     "Pa",        "pressure; PK = 1.0197160008829087e-05·XM(9) is the pressure in kgf/cm2"},
    {10, "qf_part_1",        "conditions",     "unit of QF (host's choice)", "first of two quantities that enter only as their sum QF = XM(10) + XM(11)"},
    {11, "qf_part_2",        "conditions",     "unit of QF (host's choice)", "second of two quantities that enter only as their sum QF"},
    {12, "reference_temperature", "conditions", kelvin,     "reference temperature of the Arrhenius factor exp(XM(14)/1.987·(1/XM(12) - 1/T))"},
    {13, "total_factor",     "run totals",     host_choice, "factor of FM(5) and FM(32), with the rate factor 587.45537990821"},
    {14, "activation_energy", "conditions",    "cal/mol",   "activation energy of the Arrhenius factor; enters as XM(14)/1.987"},
    {15, "log_factor",       "start of run",   "1/(unit of t × unit of QF)", "factor inside the logarithm of FM(2)"},
    {16, "power_coefficient", "start of run",  "K/(t·QF/PK)^1.7", "coefficient of the power term"},
    {17, "second_additive_term", "start of run", kelvin,    "second additive term of the start relation"},
    {18, "end_t",            "run totals",     t_unit,      "end value of the run variable t"},
    {19, "run_total",        "run totals",     host_choice, "counterpart of the run length XM(18) - XM(21) in FM(5)"},
    {44, "run_end_temperature", "end of run",  kelvin,      "temperature at the end of the sixth step, the run's end temperature"},
    {45, "run_end_t",        "end of run",     t_unit,      "run variable at the end of the sixth step (XM(18) at a solution)"},
};
// clang-format on

// The residuals outside the step pattern and the unknown each defines (QF
// stands for XM(10) + XM(11), PK for k·XM(9), D for (XM(18) - XM(21))/6).
// The inputs each residual contains come from the rows of the structural
// form (models/deactc_tables.h).
struct ModelResidual {
  // defines is an XM index, not a residual number: FM(5) defines XM(19). The eight rows and the
  // four residuals of each of six steps make up the 32, with FM(8) to FM(31) left to the steps.
  // Two rows naming the same input would let the later one overwrite the earlier in
  // deactivation().
  int number;
  const char* name;
  int defines;
  const char* description;
};

// clang-format off
const ModelResidual deactc_residuals[] = {
    { 1, "power_term",        4, "XM(4) - XM(16)·(XM(7)·QF/PK)^1.7"},
    { 2, "log_term",          3, "XM(3) - ln(XM(15)·XM(7)·QF) - 1.7·(ln XM(2) - ln PK)"},
    { 3, "start_relation",    2, "XM(2) - XM(5) - XM(17) - XM(4)·exp(c·XM(14)·(1/XM(12) - 1/XM(2))) - XM(3), c = 1/1.987"},
    { 4, "end_temperature",   6, "XM(6) - XM(44)"},
    { 5, "run_total",        19, "2.20462·(XM(18) - XM(21))·XM(8) - 587.45537990821·XM(19)·XM(13)"},
    { 6, "first_step_temperature", 20, "XM(20) - XM(2): the first step starts at the start temperature"},
    { 7, "first_step_t",     21, "XM(21) - XM(7): the first step starts at the start value of t"},
    {32, "start_total",       1, "2.20462·XM(21)·XM(8) - 587.45537990821·XM(1)·XM(13)"},
};
// clang-format on

// ---------------------------------------------------------------------------
// HCRLTEND.
// ---------------------------------------------------------------------------

// The group table is the model's own (models/hcrltend_groups.h).
using models::light_ends::first_output;
using models::light_ends::first_slot;
using models::light_ends::fractions;
using models::light_ends::weighting_inputs;

// The end is inclusive: first 5 with size 3 gives "FRAC(5...7)", while size 1 gives "FRAC(5)".
std::string fraction_range(const FractionGroup& g) {
  if (g.size == 1) return "FRAC(" + str(g.first) + ")";
  return "FRAC(" + str(g.first) + "..." + str(g.first + g.size - 1) + ")";
}

// Returns a reference into the caller's vector, valid as long as that vector is neither destroyed
// nor resized. Identity matters as well as content, since fractions_of() compares addresses. The
// list must not be empty, because the last line takes its front element.
const FractionGroup& group_of(const std::vector<FractionGroup>& groups, int k) {
  for (const FractionGroup& g : groups) {
    if (k >= g.first && k < g.first + g.size) return g;
  }
  return groups.front();  // unreachable: the groups cover 1 to 98
}

// The own group whose terms fraction k takes: its own, or the one it repeats.
const FractionGroup& source_group(const std::vector<FractionGroup>& groups, int k) {
  // source is a fraction number, not a position in the list, so it goes through group_of() again.
  // One step is followed and no more: a source must therefore lie in an own group, since a repeat
  // of a repeat would end at a group without terms of its own.
  const FractionGroup& g = group_of(groups, k);
  return g.source == 0 ? g : group_of(groups, g.source);
}

// The fractions that take the terms of the own group g.
std::vector<int> fractions_of(const std::vector<FractionGroup>& groups, const FractionGroup& g) {
  std::vector<int> out;
  for (int k = 1; k <= fractions; ++k) {
    // Compares addresses, so g has to be an element of groups itself; an equal copy would match
    // nothing. Fractions that repeat g are collected along with its own, in ascending order.
    if (&source_group(groups, k) == &g) out.push_back(k);
  }
  return out;
}

// Whether the fractions of the own group g depend on the weighting input i.
// Every weight W(j) = 7·A(j)/AW carries all four A through AW; a group of
// weighted terms only cancels AW and depends on the A(j) of its own
// weights, a group with an unweighted term depends on all four.
bool depends_on_weighting(const FractionGroup& g, int i) {
  // Take A(1) = 2 and the rest 1: AW = 8, W(1) = 1.75, W(2) = 0.875. Raising A(3) to 3 makes AW =
  // 10, W(1) = 1.4, W(2) = 0.7. The ratio stays 2, so a group using just these weights ignores
  // A(3). A term without weight beside W(1) changes its share from 1/2.75 to 1/2.4 for equal slots
  // of 1, so there A(3) counts.
  bool unweighted = false;
  bool weighted = false;
  bool uses_i = false;
  for (const FractionTerm& t : g.terms) {
    unweighted = unweighted || t.weight == 0;
    weighted = weighted || t.weight != 0;
    uses_i = uses_i || t.weight == i;
  }
  // Both kinds of term must be present for AW to survive. A group with unweighted terms alone
  // contains no W at all and depends on none of the inputs. As i starts at 1, the weight 0 of such
  // a term never counts as a use of i.
  return uses_i || (weighted && unweighted);
}

std::string term_text(const FractionTerm& t) {
  return t.weight == 0 ? xm(t.slot) : xm(t.slot) + "·W(" + str(t.weight) + ")";
}

// The two counts come from the model's tables and set the sizes reported for XM and FM. XM and FM
// are touched on the evaluate request alone, whereas IFLAG is read for any request and written
// back just by a refused initialise.
std::vector<Argument> model_arguments(int inputs, int residuals) {
  return {
      unused(1),
      unused(2),
      {3,
       "XM",
       "double[]",
       str(inputs),
       "inputs, read on an evaluate request, never written",
       {"2"},
       no_request},
      {4,
       "FM",
       "double[]",
       str(residuals),
       "residuals FM(1.." + str(residuals) + "), written on an evaluate request only",
       no_request,
       {"2"}},
      {5,
       "IFLAG",
       "int64",
       "1",
       "request flag: 1 initialise, 2 evaluate, 5 name request; -1 written back when an "
       "initialise request is refused; read again after each registration call",
       {"1", "2", "5", "other"},
       {"1"}},
  };
}

// The caller supplies the ranges that evaluate reads and writes; the rest is common to both
// models. The per-call KSV_MODLINIT stands under all codes, "other" included, so a call with an
// unknown flag still reaches the host. Under "1" it follows the initial registration, and the
// order in the list is the order of the calls.
std::vector<Request> model_requests(const std::string& inputs, const std::string& residuals) {
  return {
      {"1",
       "initialise",
       {"IFLAG"},
       {"IFLAG = -1 when refused (after the tenth)"},
       {"KSV_CHAR MDIR", "KSV_MODLINIT (initial)", "KSV_MODLINIT (per call)"}},
      {"2",
       "evaluate",
       {"IFLAG", inputs},
       {residuals},
       {"KSV_MODLINIT (per call)", "KSV_INT SPAR"}},
      {"5", "name", {"IFLAG"}, {}, {"KSV_MODLINIT (per call)", "KSV_CHAR MDL"}},
      {"other", "none", {"IFLAG"}, {}, {"KSV_MODLINIT (per call)"}},
  };
}

}  // namespace

std::string rate_group_description(int group) {
  // Direct indexing without a range check: group must be 1 to 5. The assertion on the note order
  // is what makes group - 1 the right row.
  return rate_group_notes[static_cast<std::size_t>(group - 1)].description;
}

// The text is meant for components that have a role or a name of their own. Any other number, also
// one outside the slate, gives an empty string and not an error, so callers cannot use the result
// to test whether a component exists.
std::string component_identity(int j) {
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

// The numbers agree across the parts: NZ = 2 sizes JVAL, IROW and JCOL, and the values (1, -1)
// follow the columns (R(9), R(3)). Swapping one pair without the other would reverse the signs of
// the derivatives.
Export equality_relation() {
  Export e;
  e.name = "QW_HCR_UKINCEQN";
  e.kind = "equation_callback";
  e.summary = "equality relation X(R(9)) = X(R(3)); one equation";
  e.arguments = {
      {1, "request", "char", "1", "request character", every_request, no_request},
      unused(2),
      unused(3),
      unused(4),
      {5, "R", "int64[]", "9", "index record; only R(3) and R(9) are read, on every call",
       every_request, no_request},
      {6, "X", "double[]", "positions given by R", "variable vector", {"R", "I"}, {"I"}},
      unused(7),
      {8, "F", "double[]", "1", "residual F(1)", no_request, {"R"}},
      {9, "JVAL", "double[]", "2", "Jacobian values (1, -1)", no_request, {"J"}},
      {10, "NZ", "int64", "1", "entry count: 2 for 'S' and 'J', 0 otherwise", no_request,
       every_request},
      {11, "IROW", "int64[]", "2", "rows (1, 1)", no_request, {"S"}},
      {12, "JCOL", "int64[]", "2", "columns (R(9), R(3))", no_request, {"S"}},
  };
  e.index_record = {{3, "X(R(3))", "the variable copied"},
                    {9, "X(R(9))", "the relation's own variable"}};
  // R(3) and R(9) stand under each request, even "other", because the entries are loaded before
  // the request is acted on. A host therefore has to pass a valid index record on every call.
  e.requests = {
      {"R", "residuals", {"R(3), R(9)", "X(R(9))", "X(R(3))"}, {"F(1)", "NZ = 0"}, {}},
      {"I", "initial values", {"R(3), R(9)", "X(R(3))"}, {"X(R(9))", "NZ = 0"}, {}},
      {"S", "structure", {"R(3), R(9)"}, {"IROW(1..2)", "JCOL(1..2)", "NZ = 2"}, {}},
      {"J", "Jacobian values", {"R(3), R(9)"}, {"JVAL(1..2)", "NZ = 2"}, {}},
      {"other", "unrecognised", {"R(3), R(9)"}, {"NZ = 0"}, {}},
  };
  e.equations = {{1, "F(1)", "equality", "X(R(9)) - X(R(3))", "X(R(9))"}};
  // defined_by is 1 for the target and 0 for the source, though both appear in equation 1. This is
  // what tells a solver which of the two the relation fixes.
  e.variables = {
      {"X(R(9))",
       "target",
       "the relation's own variable, set equal to X(R(3)) by 'I'",
       "host's unit (same as X(R(3)))",
       Causality::defined,
       "relation",
       x_at(9, 0),
       "",
       "",
       1,
       {1}},
      {"X(R(3))",
       "source",
       "the variable it equals",
       "host's unit",
       Causality::read,
       "relation",
       x_at(3, 0),
       "",
       "",
       0,
       {1}},
  };
  return e;
}

// 'I' solves the relation for its own variable: X(R(3)) = 12 and X(R(12)) = 4 give X(R(11)) = 3,
// and the residual 3·4 - 12 is 0. The Jacobian values look swapped but match the columns: the
// derivative by X(R(11)) is X(R(12)), and the other way round.
Export product_relation() {
  Export e;
  e.name = "QW_HCR_UKINREQN";
  e.kind = "equation_callback";
  e.summary = "product relation X(R(11))·X(R(12)) = X(R(3)); one equation";
  e.arguments = {
      {1, "request", "char", "1", "request character", every_request, no_request},
      unused(2),
      unused(3),
      unused(4),
      unused(5),
      {6, "R", "int64[]", "12", "index record; only R(3), R(11) and R(12) are read, on every call",
       every_request, no_request},
      {7, "X", "double[]", "positions given by R", "variable vector", {"R", "I", "J"}, {"I"}},
      unused(8),
      {9, "F", "double[]", "1", "residual F(1)", no_request, {"R"}},
      {10, "JVAL", "double[]", "3", "Jacobian values (X(R(12)), X(R(11)), -1)", no_request, {"J"}},
      {11, "NZ", "int64", "1", "entry count: 3 for 'S' and 'J', 0 otherwise", no_request,
       every_request},
      {12, "IROW", "int64[]", "3", "rows (1, 1, 1)", no_request, {"S"}},
      {13, "JCOL", "int64[]", "3", "columns (R(11), R(12), R(3))", no_request, {"S"}},
  };
  e.index_record = {{3, "X(R(3))", "the product"},
                    {11, "X(R(11))", "the relation's own variable"},
                    {12, "X(R(12))", "the other factor"}};
  // The X positions differ by request: 'R' needs all three, 'I' leaves out the factor it writes,
  // and 'J' leaves out the product, whose derivative is the constant -1. product_footprint()
  // follows the same split, so a change here must be made there too.
  e.requests = {
      {"R",
       "residuals",
       {"R(3), R(11), R(12)", "X(R(11))", "X(R(12))", "X(R(3))"},
       {"F(1)", "NZ = 0"},
       {}},
      {"I",
       "initial values",
       {"R(3), R(11), R(12)", "X(R(3))", "X(R(12))"},
       {"X(R(11))", "NZ = 0"},
       {}},
      {"S", "structure", {"R(3), R(11), R(12)"}, {"IROW(1..3)", "JCOL(1..3)", "NZ = 3"}, {}},
      {"J",
       "Jacobian values",
       {"R(3), R(11), R(12)", "X(R(11))", "X(R(12))"},
       {"JVAL(1..3)", "NZ = 3"},
       {}},
      {"other", "unrecognised", {"R(3), R(11), R(12)"}, {"NZ = 0"}, {}},
  };
  // The third text names the order of operations because floating-point results depend on it. The
  // last one must match the symbol of the defined variable letter for letter.
  e.equations = {
      {1, "F(1)", "product", "X(R(11))·X(R(12)) - X(R(3)), the product formed first", "X(R(11))"}};
  e.variables = {
      {"X(R(11))",
       "factor",
       "the relation's own variable, set to X(R(3))/X(R(12)) by 'I'",
       "host's unit (X(R(3)) per unit of X(R(12)))",
       Causality::defined,
       "relation",
       x_at(11, 0),
       "",
       "",
       1,
       {1}},
      {"X(R(12))",
       "other_factor",
       "the other factor",
       "host's unit",
       Causality::read,
       "relation",
       x_at(12, 0),
       "",
       "",
       0,
       {1}},
      {"X(R(3))",
       "product",
       "the product",
       "host's unit",
       Causality::read,
       "relation",
       x_at(3, 0),
       "",
       "",
       0,
       {1}},
  };
  return e;
}

// Equations and variables are each gathered from two tables and then sorted by number. The rate
// groups serve cross-references: they say which V(k) act as group factors and which parameters are
// exponents when both exports share an index record. The used_in lists stay empty in this
// function.
Export reactor_block(const std::vector<RateGroup>& groups) {
  Export e;
  e.name = "QW_HCR_UKINGEQN";
  e.kind = "equation_callback";
  e.summary =
      "reactor block: 25 equations defining four inhibition factors, twelve adsorption terms, "
      "two weighted sums and the liquid stream's properties from the component flows, the "
      "pressure and the block parameters";
  e.arguments = reactor_arguments();
  e.index_record = {
      {2, "PR", "the reactor pressure, in the host's pressure unit"},
      {3, "C(1)", "the first of the N component flows C(j) = X(R(3) + j - 1)"},
      {7, "V(1)", "the first of the 25 block variables V(k) = X(R(7) + k - 1)"},
      {8, "P(1)", "the first of the 34 + 2E block parameters P(i) = X(R(8) + i - 1)"},
  };
  e.requests = reactor_requests();

  // F(k) defines V(k) with the same number, so one field supplies both symbols. The spelling
  // "V(1)" has to match the variables built further down, since the link between equation and
  // variable is this text.
  for (const BlockEquation& q : block_equations) {
    e.equations.push_back(
        {q.k, "F(" + str(q.k) + ")", q.name, q.description, "V(" + str(q.k) + ")"});
  }
  for (const AdsorptionTerm& t : adsorption_terms) {
    e.equations.push_back({t.k, "F(" + str(t.k) + ")", adsorption_name(t),
                           "V(" + str(t.k) + ") - P(" + str(t.coefficient) + ")·" + t.adsorbate,
                           "V(" + str(t.k) + ")"});
  }
  // Needed because rows 7 to 18 are appended after row 25. Sorting on the number puts F(7)
  // directly after F(6).
  std::ranges::sort(e.equations, {}, &Equation::number);

  e.variables.push_back({"PR",
                         "pressure",
                         "reactor pressure; PR/U is the pressure in kg/cm2",
                         host_pressure,
                         Causality::read,
                         "pressure",
                         x_at(2, 0),
                         "",
                         "",
                         0,
                         {}});

  // Kept apart from e.variables so that the sort by offset covers V(1) to V(25) alone and PR stays
  // in front. PR has offset 0, the same as V(1), but from a different entry of R, so the offsets
  // cannot be compared.
  std::vector<Variable> block;
  for (const BlockVariable& v : block_variables) {
    std::string description = v.description;
    // The first four block variables double as group factors at offsets k - 1: V(2) is described
    // with the groups whose factor_offset is 1. From V(5) on there is no group factor to mention.
    if (v.k <= 4) {
      const std::string with = groups_with_factor(groups, v.k - 1);
      const bool several = with.find(" and ") != std::string::npos;
      description += std::string("; group factor of rate group") + (several ? "s " : " ") + with +
                     " when the rate equation shares the block's index record";
    }
    block.push_back({"V(" + str(v.k) + ")",
                     v.name,
                     description,
                     v.unit,
                     Causality::defined,
                     v.group,
                     x_at(7, v.k - 1),
                     "",
                     "",
                     v.k,
                     {}});
  }
  // The unit is a flow because the coefficient is dimensionless and the adsorbate is itself a flow
  // or a weighted sum of flows. This lets the terms be added up and divided by C(4) in the
  // inhibition equations.
  for (const AdsorptionTerm& t : adsorption_terms) {
    block.push_back({"V(" + str(t.k) + ")",
                     adsorption_name(t),
                     "adsorption term of inhibition factor " + str(t.factor) + ": P(" +
                         str(t.coefficient) + ")·" + t.adsorbate,
                     flow_unit,
                     Causality::defined,
                     "adsorption terms",
                     x_at(7, t.k - 1),
                     "",
                     "",
                     t.k,
                     {}});
  }
  // Interleaves the two tables in the order of the host's array. Dereferencing the offset is valid
  // here because each element was built with x_at(), which sets it even when it is zero.
  std::ranges::sort(block, {}, [](const Variable& v) { return *v.location.offset; });
  e.variables.insert(e.variables.end(), block.begin(), block.end());

  // The table is walked a second time for the parameters. Its coefficients rise with k, so P(1) to
  // P(12) come out in order without a sort. V(7) yields "coef_ads_nitrogen_2" at X(R(8)).
  for (const AdsorptionTerm& t : adsorption_terms) {
    e.variables.push_back({"P(" + str(t.coefficient) + ")",
                           "coef_" + adsorption_name(t),
                           "adsorption coefficient of V(" + str(t.k) + ") = P(" +
                               str(t.coefficient) + ")·" + t.adsorbate,
                           dimensionless,
                           Causality::read,
                           "adsorption coefficients",
                           x_at(8, t.coefficient - 1),
                           "",
                           "",
                           0,
                           {}});
  }
  // The parameters at the rate equation's exponent positions, P(13) to P(24).
  std::vector<std::int64_t> exponents;
  // Offsets are gathered per reaction, so an exponent shared by two reactions of a group appears
  // twice at this point.
  for (const RateGroup& g : groups) {
    exponents.insert(exponents.end(), g.exponent_offsets.begin(), g.exponent_offsets.end());
  }
  // The sort has to come before the duplicates are dropped: std::unique removes neighbours only.
  // Without the removal a shared exponent would yield two variables with the same symbol and name.
  std::ranges::sort(exponents);
  exponents.erase(std::unique(exponents.begin(), exponents.end()), exponents.end());
  for (const std::int64_t offset : exponents) {
    // From 0-based offset to 1-based parameter number: offset 12 becomes P(13), whose location is
    // then x_at(8, 12) again.
    const int i = static_cast<int>(offset + 1);
    // Marked ignored because no result of the block depends on these parameters, yet listed
    // because they occupy positions inside its own parameter range. The description points to the
    // rate equation, where the same positions are read.
    e.variables.push_back({"P(" + str(i) + ")",
                           "rate_exponent_" + str(i),
                           exponent_description(groups, i),
                           dimensionless,
                           Causality::ignored,
                           "rate exponents",
                           x_at(8, i - 1),
                           "",
                           "",
                           0,
                           {}});
  }
  // P(25) to P(34) and the flows C(1) to C(97) come from the slate.
  e.variables.push_back({"C(98 + y)",
                         "extra_flow",
                         "flow of extra component 98 + y",
                         flow_unit,
                         Causality::read,
                         "extra components",
                         x_expr(3, "X(R(3) + 97 + y)"),
                         "y = 0 .. N - 98",
                         "",
                         0,
                         {}});
  // Extra components take two parameters each, the aromatic weight first. y = 0 pairs C(98) with
  // P(35) and P(36), y = 2 pairs C(100) with P(39) and P(40). For N = 100 the last y is 2 and
  // P(40) is the last parameter, as 34 + 2·3 = 40. With N = 97 the range is empty.
  e.variables.push_back({"P(35 + 2y)",
                         "extra_aromatic_weight",
                         "aromatic weight of extra component 98 + y in SA",
                         dimensionless,
                         Causality::read,
                         "extra components",
                         x_expr(8, "X(R(8) + 34 + 2y)"),
                         "y = 0 .. N - 98",
                         "",
                         0,
                         {}});
  // The position is one past the aromatic weight of the same component. The location gives just an
  // expression, because the offset depends on y.
  e.variables.push_back({"P(36 + 2y)",
                         "extra_nitrogen_weight",
                         "nitrogen weight of extra component 98 + y in SN",
                         dimensionless,
                         Causality::read,
                         "extra components",
                         x_expr(8, "X(R(8) + 35 + 2y)"),
                         "y = 0 .. N - 98",
                         "",
                         0,
                         {}});
  return e;
}

// This export yields the rate itself, so all its variables are inputs and its equation defines
// none of them. The host subtracts or combines the rate in equations of its own.
Export rate_equation(const std::vector<RateGroup>& groups) {
  (void)groups;
  Export e;
  e.name = "QW_HCR_UKINRATE";
  e.kind = "equation_callback";
  e.summary =
      "rate of reaction IRXN (1 to 13): k·A·C(a1)·C(a2)^p, with an optional reverse term for "
      "rate group 1; five rate groups fix k and p";
  // 'I' is left out on purpose: it sets NZ and looks at nothing else, so arguments listed with
  // these three codes are not needed for it.
  const std::vector<std::string> rsj = {"R", "S", "J"};
  // The two values of NZ follow from the variables: k, A, p, C(a1) and C(a2) make 5, and the
  // reverse term adds K and C(b) for 7. Its exponent q comes from RPAR and not from X, so it has
  // no column. LREVR is read by 'R' alone, since structure and Jacobian go by LREV.
  e.arguments = {
      {1, "request", "char", "1", "request character; 'I' does nothing but set NZ to 0",
       every_request, no_request},
      unused(2),
      unused(3),
      unused(4),
      {5, "IRXN", "int64", "1", "reaction number L; outside 1 to 13 only NZ = 0 is written", rsj,
       no_request},
      {6, "LREV", "logical", "1 byte",
       "reverse term in structure, Jacobian and residual (rate group 1 only); true when the "
       "lowest bit of the first byte is 1",
       rsj, no_request},
      {7,
       "LREVR",
       "logical",
       "1 byte",
       "reverse term in the residual, consulted only when LREV is true (rate group 1 only)",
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
      {14, "R", "int64[]", "8", "index record; only R(3), R(5), R(6), R(7) and R(8) are read", rsj,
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
      {18, "NZ", "int64", "1", "entry count: 5 (forward) or 7 (reversible) for 'S' and 'J'",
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
      {7, "k", "the first of the four group factors X(R(7)) to X(R(7) + 3)"},
      {8, "p", "the exponents lie at X(R(8) + 12) to X(R(8) + 23)"},
  };
  const std::vector<std::string> forward = {"IRXN",        "LREV, LREVR (group 1)",
                                            "ICOMP(1..2)", "R(3), R(5), R(7), R(8)",
                                            "k",           "A",
                                            "p",           "C(a1)",
                                            "C(a2)"};
  // Extends the forward list, so the reverse form reads everything the forward form does. 'R' and
  // 'J' report this longer list, which is an upper bound: the added items matter only when the
  // reverse term applies.
  std::vector<std::string> reversible = forward;
  reversible.insert(reversible.end(), {"IPROD(1)", "RPAR(2)", "R(6)", "C(b)", "K"});
  // 'S' names positions without reading X, so its list holds arguments and the index record but no
  // k, A or C values. 'J' is the one request here that calls a host service.
  e.requests = {
      {"R", "residual", reversible, {"F(1)", "NZ = 0"}, {}},
      {"I", "none", {}, {"NZ = 0"}, {}},
      {"S",
       "structure",
       {"IRXN", "LREV (group 1)", "ICOMP(1..2)", "IPROD(1) (reversible)", "R"},
       {"JCOL(1..NZ)", "NZ = 5 or 7"},
       {}},
      {"J", "Jacobian values", reversible, {"JVAL(1..NZ)", "NZ = 5 or 7"}, {"KSV_DLN"}},
      {"other", "unrecognised", {}, {"NZ = 0"}, {}},
  };
  // With k = 2, A = 3, C(a1) = 5, C(a2) = 4 and p = 0.5 the forward rate is 2·3·5·2 = 60. With q =
  // 1, K = 6 and C(b) = 8 the reverse term is (6/6)·(8/4^0.5) = 4, leaving 56. The empty last
  // field says that the equation defines no variable; the JSON form writes it as null.
  e.equations = {{1, "F(1)", "rate",
                  "forward: k·A·C(a1)·C(a2)^p; reversible: C(a1)·(k·A)·C(a2)^p - "
                  "(k·A/K)·(C(b)/C(a2)^(q - p)); the rate itself, no variable subtracted",
                  ""}};
  // The condition differs by request. With LREV true and LREVR false, structure and Jacobian keep
  // the seven-entry form while the residual has the forward form, so a host must size its arrays
  // by LREV.
  const std::string reverse_only =
      "reverse term only: rate group 1 with LREV true for 'S' and 'J', with LREV and LREVR true "
      "for 'R'";
  // A and K sit at fixed positions and get a numeric offset. The others depend on the reaction or
  // on ICOMP and IPROD, so they carry an expression alone. q is located in RPAR, outside X, with
  // entry 0 and index 2.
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

// Works in two passes: the first maps each XM index to the residual that defines it, the second
// builds the inputs and reads that map. Of the 45 inputs, 8 are defined by the table's residuals
// and 24 by the steps; the other 13 are left for the host to supply.
Export deactivation(const std::vector<IntegrationStep>& steps_table) {
  Export e;
  e.name = "DEACTC";
  e.kind = "user_model";
  e.summary =
      "catalyst deactivation: an implicit temperature relation at the start of the run and its "
      "integration over the run in six steps; 32 residuals over 45 inputs, 32 of which they "
      "define";
  e.arguments = model_arguments(deactc_tables::input_count, deactc_tables::residual_count);
  e.requests = model_requests("XM(1.." + str(deactc_tables::input_count) + ")",
                              "FM(1.." + str(deactc_tables::residual_count) + ")");

  // Which residual defines which input, outside and inside the step pattern.
  std::vector<int> defined_by(deactc_tables::input_count + 1, 0);
  // The map is indexed by the 1-based XM number, which is why it has one element more than there
  // are inputs; element 0 is unused. An input that no residual claims keeps 0.
  for (const ModelResidual& r : deactc_residuals) defined_by[r.defines] = r.number;
  // A step defines its own slope and end temperature, but the start values of the step after it.
  // The first step's start values come from FM(6) and FM(7) instead, and the last step's next
  // values are the end state of the run.
  for (const IntegrationStep& s : steps_table) {
    defined_by[s.sn] = s.first_residual;
    defined_by[s.te] = s.first_residual + 1;
    defined_by[s.next_tn] = s.first_residual + 2;
    defined_by[s.next_ts] = s.first_residual + 3;
  }

  std::vector<Variable> inputs;
  // Captures the map by reference, so it may be called only after the loops above have filled it.
  // Called earlier, it would label each input as read.
  auto add_input = [&](int index, std::string name, std::string group, std::string unit,
                       std::string description) {
    // XM(4) finds residual 1 and becomes defined; XM(5) finds 0 and becomes read. Causality and
    // defined_by come from the same number and so cannot disagree.
    const int by = defined_by[index];
    inputs.push_back({xm(index),
                      std::move(name),
                      std::move(description),
                      std::move(unit),
                      by != 0 ? Causality::defined : Causality::read,
                      std::move(group),
                      xm_at(index),
                      "",
                      "",
                      by,
                      {}});
  };
  for (const ModelInput& in : deactc_inputs) {
    add_input(in.index, in.name, in.group, in.unit, in.description);
  }
  // The inputs of each step that it does not share with the next one.
  for (const IntegrationStep& s : steps_table) {
    const std::string n = str(s.step);
    const std::string group = "step " + n;
    add_input(s.ts, "step" + n + "_start_temperature", group, kelvin,
              "start temperature Ts of step " + n);
    add_input(s.tn, "step" + n + "_t", group, t_unit, "run variable tn at the start of step " + n);
    add_input(s.sn, "step" + n + "_slope", group, "K per unit of t",
              "slope Sn of step " + n +
                  ", dT/dt of the start relation at tn and the mean "
                  "temperature of the step");
    add_input(s.te, "step" + n + "_end_temperature", group, kelvin,
              "end temperature Te of step " + n + ", Ts + Sn·D");
  }
  // XM(44) and XM(45) were added before the step inputs, so the list is out of order until here.
  // The index can be dereferenced because add_input() builds its locations with xm_at().
  std::ranges::sort(inputs, {}, [](const Variable& v) { return *v.location.index; });
  e.variables = std::move(inputs);

  // The residuals each input enters are added by model.cpp.

  for (const ModelResidual& r : deactc_residuals) {
    e.equations.push_back(
        {r.number, "FM(" + str(r.number) + ")", r.name, r.description, xm(r.defines)});
  }
  // The four residuals of a step depend on each other: the slope uses the mean of start and end
  // temperature, and the end temperature uses the slope, so they must be solved together. With
  // XM(18) = 70 and XM(21) = 10, D is 10. From Ts = 600 and Sn = 2 follow Te = 620 and Tm = 610;
  // the next step starts at 620 with tn raised by 10.
  for (const IntegrationStep& s : steps_table) {
    const std::string n = str(s.step);
    const std::string ts = xm(s.ts), tn = xm(s.tn), sn = xm(s.sn), te = xm(s.te);
    // The order slope, temperature, advance, continuity is the order of first_residual + 0 to + 3
    // and has to agree with the defined_by assignments above. Otherwise an equation would claim
    // one variable while that variable names another equation.
    e.equations.push_back(
        {s.first_residual, "FM(" + str(s.first_residual) + ")", "step" + n + "_slope",
         sn + " - Gn, Gn = Nn/Dn at tn = " + tn + " and Tm = (" + ts + " + " + te + ")·0.5", sn});
    e.equations.push_back({s.first_residual + 1, "FM(" + str(s.first_residual + 1) + ")",
                           "step" + n + "_temperature",
                           te + " - (" + ts + " + " + sn + "·D), D = (XM(18) - XM(21))/6", te});
    e.equations.push_back({s.first_residual + 2, "FM(" + str(s.first_residual + 2) + ")",
                           "step" + n + "_advance", xm(s.next_tn) + " - (" + tn + " + D)",
                           xm(s.next_tn)});
    e.equations.push_back({s.first_residual + 3, "FM(" + str(s.first_residual + 3) + ")",
                           "step" + n + "_continuity", xm(s.next_ts) + " - " + te, xm(s.next_ts)});
  }
  // FM(32) was appended with the table's rows, ahead of the step residuals FM(8) to FM(31); the
  // sort moves it to the end.
  std::ranges::sort(e.equations, {}, &Equation::number);
  return e;
}

// Variables are appended block by block in index order: XM(1) to XM(4), XM(5) to XM(10), XM(11) to
// XM(108), then XM(109) to XM(206). No sort follows, so the order of the loops is the order of the
// output. A group with terms 1 and 3 has the fractions 0.25 and 0.75.
Export light_ends(const std::vector<FractionGroup>& groups) {
  Export e;
  e.name = "HCRLTEND";
  e.kind = "user_model";
  e.summary =
      "light-ends distribution: 98 split fractions in groups, each fraction its term over the "
      "sum of its group's terms; FM(k) = XM(108 + k) - FRAC(k)";
  e.arguments = model_arguments(models::light_ends::input_count, fractions);
  // Two ranges are given because XM(5) to XM(10) lie between them and are not read.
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
      // Appends to the variable pushed just before, so nothing may be added to e.variables between
      // the two. A repeating fraction is tested through the group it copies, since its own group
      // has no terms to look at.
      if (depends_on_weighting(source_group(groups, k), i)) e.variables.back().used_in.push_back(k);
    }
  }
  // The six positions between the weights and the slots are still listed, as ignored, so that a
  // host sees each XM index accounted for.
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
    // Fraction 1 has slot XM(11) and fraction 98 has XM(108). The number follows from k alone,
    // also for a repeating group, whose slots exist but go unread.
    const int slot = first_slot - 1 + k;
    std::string description;
    Causality causality = Causality::read;
    if (g.source == 0) {
      // Terms are matched to fractions by position: in a group starting at 5, fraction 7 takes
      // terms[2]. An own group therefore needs one term for each of its fractions, in the same
      // order, as the access is not checked.
      const FractionTerm& t = g.terms[static_cast<std::size_t>(k - g.first)];
      description = "parameter slot of fraction " + str(k) + ": term " + term_text(t) +
                    " of the group " + fraction_range(g);
    } else {
      // A repeating group takes its values from the source group, so changing one of its slots
      // changes no residual. Its used_in list is empty for the same reason.
      causality = Causality::ignored;
      description = "slot of fraction " + str(k) + ", not read: its group " + fraction_range(g) +
                    " repeats " + fraction_range(group_of(groups, g.source));
    }
    // A slot enters the sum that divides all terms of its group. It is therefore used in each
    // fraction of the group and in those that repeat it, not just in fraction k.
    e.variables.push_back({xm(slot), "slot_" + str(k), description, dimensionless, causality,
                           "parameter slots", xm_at(slot), "", "", 0,
                           g.source == 0 ? fractions_of(groups, g) : std::vector<int>{}});
  }
  for (int k = 1; k <= fractions; ++k) {
    const int out = first_output - 1 + k;
    // The output variable appears in its own residual and nowhere else, so FM(k) fixes XM(108 + k)
    // directly once the fractions are known.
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
      // Repeats line up by position within the group: if a group starts at 20 with source 5,
      // fraction 21 repeats FRAC(5 + 1) = FRAC(6). This names the single fraction copied, whereas
      // the slot's description names the whole source range.
      how = "repeats FRAC(" + str(g.source + (k - g.first)) + ")";
    }
    e.equations.push_back({k, "FM(" + str(k) + ")", "fraction_" + str(k),
                           xm(first_output - 1 + k) + " - FRAC(" + str(k) + "), " + how,
                           xm(first_output - 1 + k)});
  }
  return e;
}

}  // namespace hcrkin::describe::metadata
