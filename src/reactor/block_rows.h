// The rows of the reactor block (reactor/block.cpp): its constants, the
// inhibition factors and adsorption terms, the mass flows and contents of
// the liquid, the 25 block variables with the magnitudes and bounds a
// host's solver should scale and keep them by, and the one ordered listing
// of the structure entries that requests 'S' and 'J' share. The block evaluates
// from these tables; the description for integrators (hcrhost describe),
// the recorder's call footprints and the benchmarks' transcriptions read
// the same ones. Notation as in reactor/block.h: PR the pressure, C(j) the
// component flows, V(k) the block variables, P(i) the parameters, U the host
// pressure units in one kg/cm2, E the number of extra components.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "reactor/slate.h"

namespace hcrkin::reactor {

inline constexpr int equation_count = 25;

// ---------------------------------------------------------------------------
// Constants of the equations.
// ---------------------------------------------------------------------------

// The flow factor G = (V(25) / 0.063)^0.9 and the pressure factor
// Q = (PR / U)^1.3, with PR / U in kg/cm2; their slopes use the exponents
// less one, formed in double precision.
inline constexpr double reference_flow = 0.063;
inline constexpr double flow_exponent = 0.9;
inline constexpr double pressure_exponent = 1.3;
inline constexpr double flow_slope_exponent = flow_exponent - 1.0;
inline constexpr double pressure_slope_exponent = pressure_exponent - 1.0;
static_assert(flow_slope_exponent == -0.09999999999999998);
static_assert(pressure_slope_exponent == 0.30000000000000004);

// 100 times the atomic weights of sulfur and carbon (weight percent) and
// 10^6 times that of nitrogen (ppm by weight).
inline constexpr double sulfur_factor = 3206.0;
inline constexpr double nitrogen_factor = 14006700.0;
inline constexpr double carbon_factor = 1201.1;
inline constexpr double percent = 100.0;

// Block variables with a role of their own.
inline constexpr int aromatics_sum = 5;         // V(5), weighted aromatics sum SA
inline constexpr int nitrogen_sum = 6;          // V(6), weighted nitrogen sum SN
inline constexpr int liquid_mass = 19;          // V(19)
inline constexpr int heavy_mass = 20;           // V(20)
inline constexpr int heavy_percent = 21;        // V(21)
inline constexpr int liquid_per_pressure = 25;  // V(25), liquid molar flow / (PR / U)

// The extra components beyond the slate, E = N - 97, none when N <= 97.
constexpr std::int64_t extra_count(std::int64_t n) { return n > slate_size ? n - slate_size : 0; }

// The block parameters P(1 .. 34 + 2E): the fixed ones, then two per extra
// component.
constexpr std::int64_t parameter_count(std::int64_t extras) {
  return first_extra_parameter - 1 + 2 * extras;
}

// ---------------------------------------------------------------------------
// The rows.
// ---------------------------------------------------------------------------

// A quantity of the block that enters a residual: a block variable V(k) or a
// component flow C(j).
struct Quantity {
  enum class Kind { block, flow } kind;
  int index;
};
constexpr Quantity block_variable(int k) { return {Quantity::Kind::block, k}; }
constexpr Quantity flow(int j) { return {Quantity::Kind::flow, j}; }

// The inhibition factors V(1) to V(4), each defined by three adsorption
// terms V(t), V(t + 1), V(t + 2) against the hydrogen flow C(4):
//   root kind     F = V·G·(S/C(4) + 1/sqrt(C(4))) - 1
//   pressure kind F = V·G·(S/C(4) + 1/C(4)^0.1)·Q - 4
enum class Inhibition { root, pressure };
struct InhibitionFactor {
  int variable;
  int first_term;
  Inhibition kind;
};
inline constexpr int terms_per_factor = 3;
inline constexpr std::array<InhibitionFactor, 4> inhibition_factors{{
    {1, 10, Inhibition::root},
    {2, 7, Inhibition::pressure},
    {3, 13, Inhibition::root},
    {4, 16, Inhibition::pressure},
}};

// The adsorption terms V(k) = P(coefficient) · adsorbate, rows 7 to 18.
struct AdsorptionTerm {
  int variable;
  int coefficient;
  Quantity adsorbate;
};
// clang-format off
inline constexpr std::array<AdsorptionTerm, 12> adsorption_terms{{
    { 7,  1, block_variable(nitrogen_sum)},
    { 8,  2, flow(ammonia)},
    { 9,  3, block_variable(aromatics_sum)},
    {10,  4, block_variable(nitrogen_sum)},
    {11,  5, block_variable(aromatics_sum)},
    {12,  6, flow(hydrogen_sulfide)},
    {13,  7, flow(hydrogen_sulfide)},
    {14,  8, block_variable(nitrogen_sum)},
    {15,  9, block_variable(aromatics_sum)},
    {16, 10, flow(hydrogen_sulfide)},
    {17, 11, block_variable(nitrogen_sum)},
    {18, 12, block_variable(aromatics_sum)},
}};
// clang-format on

// The inhibition factor whose sum adsorption term V(k) enters; 0 for none.
constexpr int factor_of_term(int k) {
  for (const InhibitionFactor& f : inhibition_factors) {
    if (k >= f.first_term && k < f.first_term + terms_per_factor) return f.variable;
  }
  return 0;
}

// The mass flows V(k) = sum of MW(j)·C(j) over a trailing run of the slate.
struct MassRow {
  int variable;
  int first_component;
};
inline constexpr std::array<MassRow, 2> mass_rows{{
    {liquid_mass, first_liquid},
    {heavy_mass, first_heavy},
}};

// The constant slopes of rows 5, 19, 20 and 22 to 24, formed at compile time
// exactly as at run time (a negation and at most one double product), so that
// request 'J' only copies them.
inline constexpr auto aromatic_weight_slopes = [] {
  std::array<double, aromatic_components.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = -component(aromatic_components[i]).aromatic_weight;
  }
  return out;
}();

// -MW(j) over the liquid range; the heavy range is its tail.
static_assert(first_heavy >= first_liquid);
inline constexpr auto liquid_mass_slopes = [] {
  std::array<double, slate_size - first_liquid + 1> out{};
  for (int j = first_liquid; j <= slate_size; ++j) {
    out[static_cast<std::size_t>(j - first_liquid)] = -component(j).molecular_weight;
  }
  return out;
}();

// -1 over the liquid range (row 25).
inline constexpr auto liquid_flow_slopes = [] {
  std::array<double, liquid_range.size()> out{};
  out.fill(-1.0);
  return out;
}();

template <std::size_t Count>
constexpr std::array<double, Count> content_slopes(const std::array<int, Count>& components,
                                                   double factor, int Component::*atoms) {
  std::array<double, Count> out{};
  for (std::size_t i = 0; i < Count; ++i) {
    out[i] = -factor * static_cast<double>(component(components[i]).*atoms);
  }
  return out;
}
inline constexpr auto sulfur_slopes =
    content_slopes(sulfur_components, sulfur_factor, &Component::sulfur_atoms);
inline constexpr auto nitrogen_slopes =
    content_slopes(nitrogen_components, nitrogen_factor, &Component::nitrogen_atoms);
inline constexpr auto carbon_slopes =
    content_slopes(aromatic_components, carbon_factor, &Component::aromatic_carbons);

// The contents of the liquid, V(k)·V(19) = factor · sum of atoms(j)·C(j);
// slopes holds -factor·atoms(j), component by component.
struct ContentRow {
  int variable;
  double factor;
  std::span<const int> components;
  int Component::*atoms;
  std::span<const double> slopes;
};
inline constexpr std::array<ContentRow, 3> content_rows{{
    {22, sulfur_factor, sulfur_components, &Component::sulfur_atoms, sulfur_slopes},
    {23, nitrogen_factor, nitrogen_components, &Component::nitrogen_atoms, nitrogen_slopes},
    {24, carbon_factor, aromatic_components, &Component::aromatic_carbons, carbon_slopes},
}};

// ---------------------------------------------------------------------------
// The block variables V(1) to V(25).
// ---------------------------------------------------------------------------

// What a block variable measures. Flows are in the host's molar-flow unit,
// masses in kg/kmol times it, the pressure of V(25) in kg/cm2.
enum class Measure {
  dimensionless,
  molar_flow,
  mass_flow,
  weight_percent,
  ppm_by_weight,
  molar_flow_per_pressure,
};

// The unit of a measure, in the host's terms.
constexpr const char* unit_text(Measure measure) {
  switch (measure) {
    case Measure::dimensionless:
      return "dimensionless";
    case Measure::molar_flow:
      return "host molar flow unit";
    case Measure::mass_flow:
      return "kg/kmol × host molar flow unit";
    case Measure::weight_percent:
      return "wt%";
    case Measure::ppm_by_weight:
      return "ppm by weight";
    case Measure::molar_flow_per_pressure:
      return "host molar flow unit per kg/cm2";
  }
  return "";
}

// Whether a measure grows with the stream: flows and masses scale with the
// host's throughput and flow unit, fractions and factors do not.
constexpr bool scales_with_flow(Measure measure) {
  return measure == Measure::molar_flow || measure == Measure::mass_flow ||
         measure == Measure::molar_flow_per_pressure;
}

// The range a solver should keep a block variable in: lower bound (strict
// or not) and upper bound (+infinity for none).
struct Bounds {
  double lower;
  bool lower_strict;
  double upper;
};
inline constexpr double unbounded = std::numeric_limits<double>::infinity();
// Above 0: V(25), whose power G = (V(25)/0.063)^0.9 is NaN below 0 and 0 at
// 0 (rows 1 to 4 then have no root); V(19), which the contents are
// fractions of (rows 21 to 24 have no root at 0); the inhibition factors,
// 1/(G·(...)) of positive terms, to which the rates are proportional.
inline constexpr Bounds above_zero{0.0, true, unbounded};
// Sums, adsorption terms and the heavy mass: nonnegative weights and
// coefficients times nonnegative flows.
inline constexpr Bounds zero_or_more{0.0, false, unbounded};
// Fractions of the liquid's mass, in wt% and in ppm by weight.
inline constexpr Bounds zero_to_percent{0.0, false, percent};
inline constexpr Bounds zero_to_million{0.0, false, 1e6};

// A block variable V(k): its short identifier, the same spelt out (for
// reports keyed by it), a label for a table of results, what it measures,
// its nominal magnitude and its bounds.
//
// The nominal magnitude is the power of ten nearest the variable's value
// for a vacuum-gas-oil liquid of about 180 kmol/h at 150 kg/cm2 with the
// host's flows in kmol/h (the worked example, examples/vgo_hydrocracker.json):
// the size a solver's variable and row scaling should start from. Those
// that scale with the flow (scales_with_flow) grow with the host's
// throughput and flow unit, the adsorption terms with their coefficients
// too, the pressure-kind inhibition factors V(2) and V(4) fall as
// (PR/U)^-1.3; the values that 'I' writes at the host's own start point are
// the better scale where they are at hand.
struct BlockVariable {
  int k;
  const char* key;
  const char* long_key;
  const char* label;
  Measure measure;
  double nominal;
  Bounds bounds;
};

// clang-format off
inline constexpr std::array<BlockVariable, equation_count> block_variables{{
    { 1, "inhibition_1",        "inhibition_factor_1",            "inhibition factor 1",            Measure::dimensionless,           1,    above_zero},
    { 2, "inhibition_2",        "inhibition_factor_2",            "inhibition factor 2",            Measure::dimensionless,           1e-3, above_zero},
    { 3, "inhibition_3",        "inhibition_factor_3",            "inhibition factor 3",            Measure::dimensionless,           1,    above_zero},
    { 4, "inhibition_4",        "inhibition_factor_4",            "inhibition factor 4",            Measure::dimensionless,           1e-3, above_zero},
    { 5, "aromatics_sum",       "weighted_aromatics_sum",         "weighted aromatics sum",         Measure::molar_flow,              1e3,  zero_or_more},
    { 6, "nitrogen_sum",        "weighted_nitrogen_sum",          "weighted nitrogen sum",          Measure::molar_flow,              1e1,  zero_or_more},
    { 7, "ads_nitrogen_2",      "nitrogen_adsorption_2",          "nitrogen adsorption, factor 2",  Measure::molar_flow,              1,    zero_or_more},
    { 8, "ads_ammonia_2",       "ammonia_adsorption_2",           "ammonia adsorption, factor 2",   Measure::molar_flow,              1e-1, zero_or_more},
    { 9, "ads_aromatics_2",     "aromatics_adsorption_2",         "aromatics adsorption, factor 2", Measure::molar_flow,              1e1,  zero_or_more},
    {10, "ads_nitrogen_1",      "nitrogen_adsorption_1",          "nitrogen adsorption, factor 1",  Measure::molar_flow,              1e2,  zero_or_more},
    {11, "ads_aromatics_1",     "aromatics_adsorption_1",         "aromatics adsorption, factor 1", Measure::molar_flow,              1e2,  zero_or_more},
    {12, "ads_h2s_1",           "h2s_adsorption_1",               "H2S adsorption, factor 1",       Measure::molar_flow,              1e2,  zero_or_more},
    {13, "ads_h2s_3",           "h2s_adsorption_3",               "H2S adsorption, factor 3",       Measure::molar_flow,              1e2,  zero_or_more},
    {14, "ads_nitrogen_3",      "nitrogen_adsorption_3",          "nitrogen adsorption, factor 3",  Measure::molar_flow,              1e1,  zero_or_more},
    {15, "ads_aromatics_3",     "aromatics_adsorption_3",         "aromatics adsorption, factor 3", Measure::molar_flow,              1e1,  zero_or_more},
    {16, "ads_h2s_4",           "h2s_adsorption_4",               "H2S adsorption, factor 4",       Measure::molar_flow,              1e2,  zero_or_more},
    {17, "ads_nitrogen_4",      "nitrogen_adsorption_4",          "nitrogen adsorption, factor 4",  Measure::molar_flow,              1e1,  zero_or_more},
    {18, "ads_aromatics_4",     "aromatics_adsorption_4",         "aromatics adsorption, factor 4", Measure::molar_flow,              1e2,  zero_or_more},
    {19, "liquid_mass_flow",    "liquid_mass_flow",               "liquid mass flow",               Measure::mass_flow,               1e5,  above_zero},
    {20, "heavy_mass_flow",     "heavy_mass_flow",                "heavy mass flow",                Measure::mass_flow,               1e5,  zero_or_more},
    {21, "heavy_wt_pct",        "heavy_weight_percent",           "heavy weight percent",           Measure::weight_percent,          1e2,  zero_to_percent},
    {22, "sulfur_wt_pct",       "sulfur_weight_percent",          "sulfur",                         Measure::weight_percent,          1,    zero_to_percent},
    {23, "nitrogen_ppmw",       "nitrogen_ppm_by_weight",         "nitrogen",                       Measure::ppm_by_weight,           1e3,  zero_to_million},
    {24, "aromatic_c_wt_pct",   "aromatic_carbon_weight_percent", "aromatic carbon",                Measure::weight_percent,          1e1,  zero_to_percent},
    {25, "liquid_per_pressure", "liquid_flow_per_pressure",       "liquid flow per unit pressure",  Measure::molar_flow_per_pressure, 1,    above_zero},
}};
// clang-format on

// Block variable k, 1-based.
constexpr const BlockVariable& block_variable_info(int k) {
  return block_variables[static_cast<std::size_t>(k - 1)];
}

namespace detail {

constexpr bool ends_with_digit(const char* text, int digit) {
  const char* last = text;
  while (*last != '\0') ++last;
  return last != text && last[-1] == '0' + digit;
}

// The table lists V(1) to V(25) in order, each nominal magnitude within its
// variable's bounds; the name of each adsorption term ends with the factor
// whose sum it enters, and that of each inhibition factor with its own
// number.
constexpr bool block_variables_are_consistent() {
  for (int k = 1; k <= equation_count; ++k) {
    const BlockVariable& v = block_variable_info(k);
    if (v.k != k) return false;
    if (!(v.nominal > v.bounds.lower && v.nominal <= v.bounds.upper)) return false;
  }
  for (const AdsorptionTerm& t : adsorption_terms) {
    const BlockVariable& v = block_variable_info(t.variable);
    if (!ends_with_digit(v.key, factor_of_term(t.variable))) return false;
    if (!ends_with_digit(v.long_key, factor_of_term(t.variable))) return false;
  }
  for (const InhibitionFactor& f : inhibition_factors) {
    if (!ends_with_digit(block_variable_info(f.variable).key, f.variable)) return false;
  }
  return true;
}

}  // namespace detail

static_assert(detail::block_variables_are_consistent());

// ---------------------------------------------------------------------------
// The structure listing.
// ---------------------------------------------------------------------------

// Where the block's quantities sit in X.
struct Layout {
  std::int64_t pressure;     // R(2)
  std::int64_t first_flow;   // R(3)
  std::int64_t first_block;  // R(7)
  std::int64_t first_param;  // R(8)
  std::int64_t extras;       // E

  constexpr std::int64_t c(std::int64_t j) const { return first_flow + j - 1; }
  constexpr std::int64_t v(std::int64_t k) const { return first_block + k - 1; }
  constexpr std::int64_t p(std::int64_t i) const { return first_param + i - 1; }
};

// The entries of the index record that the block reads, on every request
// but an unrecognised one.
inline constexpr std::array<int, 4> record_entries{2, 3, 7, 8};

// The layout from N and the index record, record(k) giving R(k); reads
// R(2), R(3), R(7) and R(8) and nothing else.
template <class Record>
constexpr Layout layout_of(std::int64_t n, const Record& record) {
  return {record(2), record(3), record(7), record(8), extra_count(n)};
}

constexpr std::int64_t position(const Layout& at, Quantity q) {
  return q.kind == Quantity::Kind::block ? at.v(q.index) : at.c(q.index);
}

// A weighted-sum pair: the parameter's entry holds -C(j), the flow's -P(i).
template <class Slope, class Emit>
[[gnu::always_inline]] constexpr void weight_pair(Emit& emit, const Layout& at, int row,
                                                  std::int64_t param, std::int64_t comp) {
  emit(row, at.p(param), Slope::minus_flow(comp));
  emit(row, at.c(comp), Slope::minus_parameter(param));
}

// Rows 21 to 24: V(k)·V(19) - ...; the entries of V(k) and V(19).
template <class Slope, class Emit>
[[gnu::always_inline]] constexpr void product_pair(Emit& emit, const Layout& at, int row) {
  emit(row, at.v(row), Slope::variable(liquid_mass));
  emit(row, at.v(liquid_mass), Slope::variable(row));
}

// The one ordered listing of the structure entries, row by row. emit is
// called as emit(row, column, slope) for every entry in listing order, where
// slope is what the class Slope gives for the entry's partial derivative:
//   one()                  1
//   factor_self(i)         of inhibition factor i (0-based) by its own V(k),
//   factor_term(i)         by each of its three adsorption terms,
//   factor_hydrogen(i)     by C(4),
//   factor_pressure(i)     by PR (pressure kind only),
//   factor_flow(i)         by V(25);
//   minus_flow(j)          -C(j)
//   minus_parameter(i)     -P(i)
//   minus_adsorbate(q)     minus the value of the quantity q
//   variable(k)            V(k)
//   constant(value)        value
//   pressure_ratio()       PR/U
//   flow_per_unit()        V(25)/U
// Runs of entries whose slopes are constants of the slate are emitted as a
// whole, emit.constants(row, layout, components, values), with values the
// slopes component by component. The structure request records the rows and
// columns, the Jacobian request the slopes' values.
//
// Always inlined into the callers, so that the emitter and the layout are
// locals the compiler keeps in registers: the 64-bit stores of 'S' could
// otherwise alias them and force a reload per entry.
template <class Slope, class Emit>
[[gnu::always_inline]] constexpr void list_entries(const Layout& at, Emit& emit) {
  // Rows 1 to 4: the inhibition factors.
  for (std::size_t i = 0; i < inhibition_factors.size(); ++i) {
    const InhibitionFactor& f = inhibition_factors[i];
    const int row = f.variable;
    emit(row, at.v(f.variable), Slope::factor_self(i));
    for (int t = f.first_term; t < f.first_term + terms_per_factor; ++t) {
      emit(row, at.v(t), Slope::factor_term(i));
    }
    emit(row, at.c(hydrogen), Slope::factor_hydrogen(i));
    if (f.kind == Inhibition::pressure) {
      emit(row, at.pressure, Slope::factor_pressure(i));
    }
    emit(row, at.v(liquid_per_pressure), Slope::factor_flow(i));
  }

  // Row 5: V(5) - SA.
  emit(aromatics_sum, at.v(aromatics_sum), Slope::one());
  emit.constants(aromatics_sum, at, aromatic_components, aromatic_weight_slopes);
  for (std::int64_t y = 0; y < at.extras; ++y) {
    weight_pair<Slope>(emit, at, aromatics_sum, extra_aromatic_weight(y), extra_component(y));
  }

  // Row 6: V(6) - SN.
  emit(nitrogen_sum, at.v(nitrogen_sum), Slope::one());
  for (int j : nitrogen_components) {
    weight_pair<Slope>(emit, at, nitrogen_sum, component(j).nitrogen_weight, j);
  }
  for (std::int64_t y = 0; y < at.extras; ++y) {
    weight_pair<Slope>(emit, at, nitrogen_sum, extra_nitrogen_weight(y), extra_component(y));
  }

  // Rows 7 to 18: the adsorption terms.
  for (const AdsorptionTerm& t : adsorption_terms) {
    emit(t.variable, at.v(t.variable), Slope::one());
    emit(t.variable, at.p(t.coefficient), Slope::minus_adsorbate(t.adsorbate));
    emit(t.variable, position(at, t.adsorbate), Slope::minus_parameter(t.coefficient));
  }

  // Rows 19 and 20: the mass flows.
  for (const MassRow& m : mass_rows) {
    emit(m.variable, at.v(m.variable), Slope::one());
    const auto tail = static_cast<std::size_t>(m.first_component - first_liquid);
    emit.constants(m.variable, at, ComponentRun{m.first_component, slate_size},
                   std::span(liquid_mass_slopes).subspan(tail));
  }

  // Row 21: V(21)·V(19) - 100·V(20).
  product_pair<Slope>(emit, at, heavy_percent);
  emit(heavy_percent, at.v(heavy_mass), Slope::constant(-percent));

  // Rows 22 to 24: the contents.
  for (const ContentRow& c : content_rows) {
    product_pair<Slope>(emit, at, c.variable);
    emit.constants(c.variable, at, c.components, c.slopes);
  }

  // Row 25: V(25)·PR/U - L.
  emit(liquid_per_pressure, at.v(liquid_per_pressure), Slope::pressure_ratio());
  emit(liquid_per_pressure, at.pressure, Slope::flow_per_unit());
  emit.constants(liquid_per_pressure, at, liquid_range, liquid_flow_slopes);
}

// The number of structure entries, 453 + 4E.
constexpr std::int64_t entry_count(std::int64_t extras) { return 453 + 4 * extras; }

namespace detail {

// Slopes for a listing of positions alone.
struct NoSlope {
  static constexpr NoSlope one() { return {}; }
  static constexpr NoSlope factor_self(std::size_t) { return {}; }
  static constexpr NoSlope factor_term(std::size_t) { return {}; }
  static constexpr NoSlope factor_hydrogen(std::size_t) { return {}; }
  static constexpr NoSlope factor_pressure(std::size_t) { return {}; }
  static constexpr NoSlope factor_flow(std::size_t) { return {}; }
  static constexpr NoSlope minus_flow(std::int64_t) { return {}; }
  static constexpr NoSlope minus_parameter(std::int64_t) { return {}; }
  static constexpr NoSlope minus_adsorbate(Quantity) { return {}; }
  static constexpr NoSlope variable(int) { return {}; }
  static constexpr NoSlope constant(double) { return {}; }
  static constexpr NoSlope pressure_ratio() { return {}; }
  static constexpr NoSlope flow_per_unit() { return {}; }
};

template <class Visit>
struct PositionEmitter {
  Visit& visit;
  constexpr void operator()(int row, std::int64_t column, NoSlope) { visit(row, column); }
  template <class Components>
  constexpr void constants(int row, const Layout& at, const Components& components,
                           std::span<const double>) {
    for (int j : components) visit(row, at.c(j));
  }
};

constexpr std::int64_t listed_entries(std::int64_t extras) {
  std::int64_t count = 0;
  auto visit = [&count](int, std::int64_t) { ++count; };
  PositionEmitter<decltype(visit)> emit{visit};
  list_entries<NoSlope>(Layout{1, 2, 200, 300, extras}, emit);
  return count;
}

}  // namespace detail

// The structure entries in listing order, as visit(row, column): what
// request 'S' reports for the layout.
template <class Visit>
constexpr void for_each_entry(const Layout& at, Visit&& visit) {
  detail::PositionEmitter<Visit> emit{visit};
  list_entries<detail::NoSlope>(at, emit);
}

static_assert(detail::listed_entries(0) == entry_count(0));
static_assert(detail::listed_entries(3) == entry_count(3));

}  // namespace hcrkin::reactor
