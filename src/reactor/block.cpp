#include "reactor/block.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <span>
#include <utility>

#include "host/ksv.h"
#include "reactor/slate.h"

namespace hcrkin::reactor {

namespace {

// ---------------------------------------------------------------------------
// Constants of the equations.
// ---------------------------------------------------------------------------

// The flow factor G = (V(25) / 0.063)^0.9 and the pressure factor
// Q = (PR / U)^1.3, with PR / U in kg/cm2; their slopes use the exponents
// less one, formed in double precision.
constexpr double reference_flow = 0.063;
constexpr double flow_exponent = 0.9;
constexpr double pressure_exponent = 1.3;
constexpr double flow_slope_exponent = flow_exponent - 1.0;
constexpr double pressure_slope_exponent = pressure_exponent - 1.0;
static_assert(flow_slope_exponent == -0.09999999999999998);
static_assert(pressure_slope_exponent == 0.30000000000000004);

// 100 times the atomic weights of sulfur and carbon (weight percent) and
// 10^6 times that of nitrogen (ppm by weight).
constexpr double sulfur_factor = 3206.0;
constexpr double nitrogen_factor = 14006700.0;
constexpr double carbon_factor = 1201.1;
constexpr double percent = 100.0;

// Block variables with a role of their own.
constexpr int aromatics_sum = 5;         // V(5), weighted aromatics sum SA
constexpr int nitrogen_sum = 6;          // V(6), weighted nitrogen sum SN
constexpr int liquid_mass = 19;          // V(19)
constexpr int heavy_mass = 20;           // V(20)
constexpr int heavy_percent = 21;        // V(21)
constexpr int liquid_per_pressure = 25;  // V(25), liquid molar flow / (PR / U)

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
constexpr std::array<InhibitionFactor, 4> inhibition_factors{{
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
constexpr std::array<AdsorptionTerm, 12> adsorption_terms{{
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

// The mass flows V(k) = sum of MW(j)·C(j) over a trailing run of the slate.
struct MassRow {
  int variable;
  int first_component;
};
constexpr std::array<MassRow, 2> mass_rows{{
    {liquid_mass, first_liquid},
    {heavy_mass, first_heavy},
}};

// The constant slopes of rows 5, 19, 20 and 22 to 24, formed at compile time
// exactly as at run time (a negation and at most one double product), so that
// request 'J' only copies them.
constexpr auto aromatic_weight_slopes = [] {
  std::array<double, aromatic_components.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = -component(aromatic_components[i]).aromatic_weight;
  }
  return out;
}();

// -MW(j) over the liquid range; the heavy range is its tail.
static_assert(first_heavy >= first_liquid);
constexpr auto liquid_mass_slopes = [] {
  std::array<double, slate_size - first_liquid + 1> out{};
  for (int j = first_liquid; j <= slate_size; ++j) {
    out[static_cast<std::size_t>(j - first_liquid)] = -component(j).molecular_weight;
  }
  return out;
}();

// -1 over the liquid range (row 25).
constexpr auto liquid_flow_slopes = [] {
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
constexpr auto sulfur_slopes =
    content_slopes(sulfur_components, sulfur_factor, &Component::sulfur_atoms);
constexpr auto nitrogen_slopes =
    content_slopes(nitrogen_components, nitrogen_factor, &Component::nitrogen_atoms);
constexpr auto carbon_slopes =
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
constexpr std::array<ContentRow, 3> content_rows{{
    {22, sulfur_factor, sulfur_components, &Component::sulfur_atoms, sulfur_slopes},
    {23, nitrogen_factor, nitrogen_components, &Component::nitrogen_atoms, nitrogen_slopes},
    {24, carbon_factor, aromatic_components, &Component::aromatic_carbons, carbon_slopes},
}};

// ---------------------------------------------------------------------------
// Reading the block's quantities from X.
// ---------------------------------------------------------------------------

// The block's quantities at the current X, and the unit ratio of this call.
struct Point {
  Layout at;
  ConstVariables x;
  double u;

  double pr() const { return x(at.pressure); }
  double c(std::int64_t j) const { return x(at.c(j)); }
  double v(std::int64_t k) const { return x(at.v(k)); }
  double p(std::int64_t i) const { return x(at.p(i)); }
  double value(Quantity q) const {
    return q.kind == Quantity::Kind::block ? v(q.index) : c(q.index);
  }
};

std::int64_t position(const Layout& at, Quantity q) {
  return q.kind == Quantity::Kind::block ? at.v(q.index) : at.c(q.index);
}

// The sum of three adsorption terms, V(t) + V(t + 1) + V(t + 2).
double term_sum(const Point& p, const InhibitionFactor& f) {
  return p.v(f.first_term) + p.v(f.first_term + 1) + p.v(f.first_term + 2);
}

// Sums over the slate, in ascending component order, one at a time (request
// 'I', which writes each variable before it forms the next sum).
double fixed_aromatic_sum(const Point& p) {
  double sum = 0.0;
  for (int j : aromatic_components) sum += component(j).aromatic_weight * p.c(j);
  return sum;
}

double fixed_nitrogen_sum(const Point& p) {
  double sum = 0.0;
  for (int j : nitrogen_components) sum += p.p(component(j).nitrogen_weight) * p.c(j);
  return sum;
}

double extra_aromatic_term(const Point& p, std::int64_t y) {
  return p.p(extra_aromatic_weight(y)) * p.c(extra_component(y));
}

double extra_nitrogen_term(const Point& p, std::int64_t y) {
  return p.p(extra_nitrogen_weight(y)) * p.c(extra_component(y));
}

double mass_sum(const Point& p, const MassRow& row) {
  double sum = 0.0;
  for (int j = row.first_component; j <= slate_size; ++j) {
    sum += component(j).molecular_weight * p.c(j);
  }
  return sum;
}

double atom_sum(const Point& p, const ContentRow& row) {
  double sum = 0.0;
  for (int j : row.components) sum += static_cast<double>(component(j).*row.atoms) * p.c(j);
  return sum;
}

double liquid_flow(const Point& p) {
  double sum = 0.0;
  for (int j : liquid_range) sum += p.c(j);
  return sum;
}

// The same sums for request 'R', all at once. Each keeps its own terms and
// ascending component order, and so its value to the bit; sums over the same
// components are formed in one pass, so that their chains of dependent
// additions run side by side instead of one after another.
struct SlateSums {
  double aromatics = 0.0;                           // the fixed slate's part of SA
  double nitrogen = 0.0;                            // the fixed slate's part of SN
  double moles = 0.0;                               // the liquid molar flow L
  std::array<double, mass_rows.size()> mass{};      // M, MH, as mass_rows
  std::array<double, content_rows.size()> atoms{};  // NS, NN, NC, as content_rows
};

// Which content row sums over which set of components.
constexpr std::size_t sulfur_content = 0;
constexpr std::size_t nitrogen_content = 1;
constexpr std::size_t carbon_content = 2;
static_assert(content_rows[sulfur_content].components.data() == sulfur_components.data());
static_assert(content_rows[nitrogen_content].components.data() == nitrogen_components.data());
static_assert(content_rows[carbon_content].components.data() == aromatic_components.data());
static_assert(mass_rows[0].first_component == first_liquid);
static_assert(mass_rows[1].first_component == first_heavy);

SlateSums slate_sums(const Point& p) {
  SlateSums s;
  // The liquid, then its heavy tail, where the heavy mass joins.
  for (int j = first_liquid; j < first_heavy; ++j) {
    const double c = p.c(j);
    s.moles += c;
    s.mass[0] += component(j).molecular_weight * c;
  }
  for (int j = first_heavy; j <= slate_size; ++j) {
    const double c = p.c(j);
    s.moles += c;
    s.mass[0] += component(j).molecular_weight * c;
    s.mass[1] += component(j).molecular_weight * c;
  }
  // The aromatic components carry both the aromatic weights and the aromatic
  // carbons; the nitrogen components both the nitrogen weights and atoms.
  for (int j : aromatic_components) {
    const double c = p.c(j);
    s.aromatics += component(j).aromatic_weight * c;
    s.atoms[carbon_content] += static_cast<double>(component(j).aromatic_carbons) * c;
  }
  for (int j : nitrogen_components) {
    const double c = p.c(j);
    s.nitrogen += p.p(component(j).nitrogen_weight) * c;
    s.atoms[nitrogen_content] += static_cast<double>(component(j).nitrogen_atoms) * c;
  }
  for (int j : sulfur_components) {
    s.atoms[sulfur_content] += static_cast<double>(component(j).sulfur_atoms) * p.c(j);
  }
  return s;
}

// ---------------------------------------------------------------------------
// Request 'R'.
// ---------------------------------------------------------------------------

// The powers that the inhibition residuals share.
struct ResidualPowers {
  double g;      // (V(25)/0.063)^0.9
  double q;      // (PR/U)^1.3
  double root;   // sqrt(C(4))
  double tenth;  // C(4)^0.1
};

double inhibition_residual(const Point& p, const InhibitionFactor& f, const ResidualPowers& w) {
  const double s = term_sum(p, f);
  const double c4 = p.c(hydrogen);
  if (f.kind == Inhibition::root) return p.v(f.variable) * w.g * (s / c4 + 1.0 / w.root) - 1.0;
  return p.v(f.variable) * w.g * (s / c4 + 1.0 / w.tenth) * w.q - 4.0;
}

// ---------------------------------------------------------------------------
// Request 'J': the ordered entry listing, shared with request 'S'.
// ---------------------------------------------------------------------------

// Partial derivatives of one inhibition residual.
struct FactorSlopes {
  double self;      // by V(k)
  double term;      // by each of its three adsorption terms
  double hydrogen;  // by C(4)
  double pressure;  // by PR (pressure kind only)
  double flow;      // by V(25)
};

// Everything the listing's values are formed from: the point, and the slopes
// of rows 1 to 4, which share six powers and one square root.
struct Slopes {
  Point at;
  std::array<FactorSlopes, inhibition_factors.size()> factor;
};

// The six powers and one square root that rows 1 to 4 share, evaluated once
// per request, and the quantities of the hydrogen flow that two factors each
// use.
struct FactorPowers {
  double c4;
  double g;              // (V(25)/0.063)^0.9
  double h;              // (V(25)/0.063)^(0.9 - 1)
  double q;              // (PR/U)^1.3
  double k;              // (PR/U)^(1.3 - 1)
  double root;           // sqrt(C(4))
  double tenth;          // C(4)^0.1
  double eleven_tenths;  // C(4)^1.1
  double root_inverse;   // 1/sqrt(C(4))
  double tenth_inverse;  // 1/C(4)^0.1
  double root_slope;     // -0.5/(sqrt(C(4))·C(4)), of 1/sqrt(C(4))
  double tenth_slope;    // -0.1/C(4)^1.1, of 1/C(4)^0.1
  double square;         // C(4)·C(4)
};

FactorPowers factor_powers(const Point& p) {
  const double flow_ratio = p.v(liquid_per_pressure) / reference_flow;
  const double pressure = p.pr() / p.u;
  FactorPowers w{};
  w.c4 = p.c(hydrogen);
  w.g = std::pow(flow_ratio, flow_exponent);
  w.h = std::pow(flow_ratio, flow_slope_exponent);
  w.q = std::pow(pressure, pressure_exponent);
  w.k = std::pow(pressure, pressure_slope_exponent);
  w.root = std::sqrt(w.c4);
  w.tenth = std::pow(w.c4, 0.1);
  w.eleven_tenths = std::pow(w.c4, 1.1);
  w.root_inverse = 1.0 / w.root;
  w.tenth_inverse = 1.0 / w.tenth;
  w.root_slope = -0.5 / (w.root * w.c4);
  w.tenth_slope = -0.1 / w.eleven_tenths;
  w.square = w.c4 * w.c4;
  return w;
}

FactorSlopes factor_slopes(const Point& p, const InhibitionFactor& f, const FactorPowers& w) {
  const double s = term_sum(p, f);
  const double v = p.v(f.variable);
  FactorSlopes d{};
  if (f.kind == Inhibition::root) {
    const double z = s / w.c4 + w.root_inverse;
    d.self = w.g * z;
    d.term = v * w.g / w.c4;
    d.hydrogen = v * w.g * (w.root_slope - s / w.square);
    d.flow = (v * flow_exponent / reference_flow) * w.h * z;
  } else {
    const double z = s / w.c4 + w.tenth_inverse;
    d.self = w.g * z * w.q;
    d.term = v * w.g * w.q / w.c4;
    d.hydrogen = v * w.g * w.q * (w.tenth_slope - s / w.square);
    d.pressure = pressure_exponent * v * w.g * z * w.k / p.u;
    d.flow = (v * flow_exponent / reference_flow) * w.h * z * w.q;
  }
  return d;
}

template <std::size_t... I>
Slopes slopes(const Point& p, const FactorPowers& w, std::index_sequence<I...>) {
  return {p, {factor_slopes(p, inhibition_factors[I], w)...}};
}

Slopes slopes(const Point& p) {
  return slopes(p, factor_powers(p), std::make_index_sequence<inhibition_factors.size()>());
}

// The slope of a variable that its residual defines directly.
constexpr auto unit_slope = [](const Slopes&) { return 1.0; };

// A weighted-sum pair: the parameter's entry holds -C(j), the flow's -P(i).
template <class Emit>
[[gnu::always_inline]] inline void weight_pair(Emit& emit, const Layout& at, int row,
                                               std::int64_t param, std::int64_t comp) {
  emit(row, at.p(param), [comp](const Slopes& d) { return -d.at.c(comp); });
  emit(row, at.c(comp), [param](const Slopes& d) { return -d.at.p(param); });
}

// Rows 21 to 24: V(k)·V(19) - ...; the entries of V(k) and V(19).
template <class Emit>
[[gnu::always_inline]] inline void product_pair(Emit& emit, const Layout& at, int row) {
  emit(row, at.v(row), [](const Slopes& d) { return d.at.v(liquid_mass); });
  emit(row, at.v(liquid_mass), [row](const Slopes& d) { return d.at.v(row); });
}

// The one ordered description of the structure entries, row by row. emit is
// called as emit(row, column, value) for every entry in listing order, where
// value(const Slopes&) gives the entry's derivative: the structure request
// records the row and column, the Jacobian request the value. Runs of
// entries whose values are constants of the slate are emitted as a whole,
// emit.constants(row, layout, components, values), so that request 'J' copies
// them in one go.
//
// Always inlined into the two requests, so that the emitter and the layout
// are locals the compiler keeps in registers: the 64-bit stores of 'S' could
// otherwise alias them and force a reload per entry.
template <class Emit>
[[gnu::always_inline]] inline void list_entries(const Layout& at, Emit& emit) {
  // Rows 1 to 4: the inhibition factors.
  for (std::size_t i = 0; i < inhibition_factors.size(); ++i) {
    const InhibitionFactor& f = inhibition_factors[i];
    const int row = f.variable;
    emit(row, at.v(f.variable), [i](const Slopes& d) { return d.factor[i].self; });
    for (int t = f.first_term; t < f.first_term + 3; ++t) {
      emit(row, at.v(t), [i](const Slopes& d) { return d.factor[i].term; });
    }
    emit(row, at.c(hydrogen), [i](const Slopes& d) { return d.factor[i].hydrogen; });
    if (f.kind == Inhibition::pressure) {
      emit(row, at.pressure, [i](const Slopes& d) { return d.factor[i].pressure; });
    }
    emit(row, at.v(liquid_per_pressure), [i](const Slopes& d) { return d.factor[i].flow; });
  }

  // Row 5: V(5) - SA.
  emit(aromatics_sum, at.v(aromatics_sum), unit_slope);
  emit.constants(aromatics_sum, at, aromatic_components, aromatic_weight_slopes);
  for (std::int64_t y = 0; y < at.extras; ++y) {
    weight_pair(emit, at, aromatics_sum, extra_aromatic_weight(y), extra_component(y));
  }

  // Row 6: V(6) - SN.
  emit(nitrogen_sum, at.v(nitrogen_sum), unit_slope);
  for (int j : nitrogen_components) {
    weight_pair(emit, at, nitrogen_sum, component(j).nitrogen_weight, j);
  }
  for (std::int64_t y = 0; y < at.extras; ++y) {
    weight_pair(emit, at, nitrogen_sum, extra_nitrogen_weight(y), extra_component(y));
  }

  // Rows 7 to 18: the adsorption terms.
  for (const AdsorptionTerm& t : adsorption_terms) {
    const Quantity b = t.adsorbate;
    emit(t.variable, at.v(t.variable), unit_slope);
    emit(t.variable, at.p(t.coefficient), [b](const Slopes& d) { return -d.at.value(b); });
    emit(t.variable, position(at, b), [c = t.coefficient](const Slopes& d) { return -d.at.p(c); });
  }

  // Rows 19 and 20: the mass flows.
  for (const MassRow& m : mass_rows) {
    emit(m.variable, at.v(m.variable), unit_slope);
    const auto tail = static_cast<std::size_t>(m.first_component - first_liquid);
    emit.constants(m.variable, at, ComponentRun{m.first_component, slate_size},
                   std::span(liquid_mass_slopes).subspan(tail));
  }

  // Row 21: V(21)·V(19) - 100·V(20).
  product_pair(emit, at, heavy_percent);
  emit(heavy_percent, at.v(heavy_mass), [](const Slopes&) { return -percent; });

  // Rows 22 to 24: the contents.
  for (const ContentRow& c : content_rows) {
    product_pair(emit, at, c.variable);
    emit.constants(c.variable, at, c.components, c.slopes);
  }

  // Row 25: V(25)·PR/U - L.
  emit(liquid_per_pressure, at.v(liquid_per_pressure),
       [](const Slopes& d) { return d.at.pr() / d.at.u; });
  emit(liquid_per_pressure, at.pressure,
       [](const Slopes& d) { return d.at.v(liquid_per_pressure) / d.at.u; });
  emit.constants(liquid_per_pressure, at, liquid_range, liquid_flow_slopes);
}

// Records rows and columns, in listing order.
class StructureList {
 public:
  StructureList(Positions irow, Positions jcol) : irow_(irow), jcol_(jcol) {}
  template <class Value>
  void operator()(int row, std::int64_t column, const Value&) {
    ++count_;
    irow_(count_) = row;
    jcol_(count_) = column;
  }
  // A run of entries with constant values: the flows of components, in row.
  template <class Components>
  void constants(int row, const Layout& at, const Components& components, std::span<const double>) {
    for (int j : components) (*this)(row, at.c(j), unit_slope);
  }
  std::int64_t count() const { return count_; }

 private:
  Positions irow_;
  Positions jcol_;
  std::int64_t count_ = 0;
};

// Copies a run of constant values. Kept out of line so that the copy is the C
// library's vectorised memcpy: inlined with its length known, it would become
// a string move whose start-up costs more than the copy itself.
[[gnu::noinline]] void copy_values(std::span<const double> values, double* to) {
  std::memcpy(to, values.data(), values.size_bytes());
}

// Records values, in listing order.
class ValueList {
 public:
  ValueList(const Slopes& slopes, Values jval) : slopes_(slopes), jval_(jval) {}
  template <class Value>
  void operator()(int, std::int64_t, const Value& value) {
    ++count_;
    jval_(count_) = value(slopes_);
  }
  // A run of entries with constant values, formed at compile time: copied.
  template <class Components>
  void constants(int, const Layout&, const Components&, std::span<const double> values) {
    copy_values(values, jval_.address(count_ + 1));
    count_ += static_cast<std::int64_t>(values.size());
  }
  std::int64_t count() const { return count_; }

 private:
  const Slopes& slopes_;
  Values jval_;
  std::int64_t count_ = 0;
};

// ---------------------------------------------------------------------------
// The unit services.
// ---------------------------------------------------------------------------

constexpr host::Text<6> pressure_unit{{'k', 'g', '/', 'c', 'm', '2'}};

// The first result of one conversion of a unit index. The integer arguments
// are the host's to read; each call gets its own.
double conversion(std::int64_t& index, const HostData& data) {
  std::int64_t zero = 0;
  std::int64_t one = 1;
  double first = 0.0;
  double second = 0.0;
  KSV_EUCCONV(&index, &zero, &one, &first, &second, data.arg12, data.arg13, data.arg14);
  return first;
}

}  // namespace

double pressure_unit_ratio(const HostData& data) {
  std::int64_t first_index = 0;
  std::int64_t second_index = 0;
  host::Text<16> buffer;
  host::copy_text(buffer.chars, buffer.length, "", 0);  // blank; the block never reads it
  KSV_EUCINDEX(pressure_unit.chars, &first_index, data.arg14, pressure_unit.length);
  KSV_EUCDEF(pressure_unit.chars, buffer.chars, &second_index, data.arg14, pressure_unit.length,
             buffer.length);
  const double a1 = conversion(first_index, data);
  const double a2 = conversion(second_index, data);
  return 1.0 / (a2 / a1);
}

Layout layout(std::int64_t n, IndexRecord r) {
  return {r(2), r(3), r(7), r(8), n > slate_size ? n - slate_size : 0};
}

void residuals(const Layout& at, ConstVariables x, double u, Residuals f) {
  const Point p{at, x, u};
  const double c4 = p.c(hydrogen);
  const ResidualPowers w{std::pow(p.v(liquid_per_pressure) / reference_flow, flow_exponent),
                         std::pow(p.pr() / p.u, pressure_exponent), std::sqrt(c4),
                         std::pow(c4, 0.1)};
  for (const InhibitionFactor& factor : inhibition_factors) {
    f(factor.variable) = inhibition_residual(p, factor, w);
  }

  const SlateSums sums = slate_sums(p);
  double sa = sums.aromatics;
  double sn = sums.nitrogen;
  for (std::int64_t y = 0; y < at.extras; ++y) {
    sa += extra_aromatic_term(p, y);
    sn += extra_nitrogen_term(p, y);
  }
  f(aromatics_sum) = p.v(aromatics_sum) - sa;
  f(nitrogen_sum) = p.v(nitrogen_sum) - sn;

  for (const AdsorptionTerm& t : adsorption_terms) {
    f(t.variable) = p.v(t.variable) - p.p(t.coefficient) * p.value(t.adsorbate);
  }
  for (std::size_t i = 0; i < mass_rows.size(); ++i) {
    f(mass_rows[i].variable) = p.v(mass_rows[i].variable) - sums.mass[i];
  }
  f(heavy_percent) = p.v(heavy_percent) * p.v(liquid_mass) - percent * p.v(heavy_mass);
  for (std::size_t i = 0; i < content_rows.size(); ++i) {
    const ContentRow& c = content_rows[i];
    f(c.variable) = p.v(c.variable) * p.v(liquid_mass) - c.factor * sums.atoms[i];
  }
  f(liquid_per_pressure) = p.v(liquid_per_pressure) * p.pr() / p.u - sums.moles;
}

// Each variable solves its own residual, in an order in which it depends only
// on flows, parameters, PR, U and variables already written. Values are read
// back from X after they are written.
void initialise(const Layout& at, Variables x, double u) {
  const Point p{at, ConstVariables(x.address(1)), u};
  const auto set = [&](int k, double value) { x(at.v(k)) = value; };

  set(aromatics_sum, fixed_aromatic_sum(p));
  for (std::int64_t y = 0; y < at.extras; ++y) x(at.v(aromatics_sum)) += extra_aromatic_term(p, y);
  set(nitrogen_sum, fixed_nitrogen_sum(p));
  for (std::int64_t y = 0; y < at.extras; ++y) x(at.v(nitrogen_sum)) += extra_nitrogen_term(p, y);

  set(liquid_per_pressure, liquid_flow(p) * p.u / p.pr());

  for (const AdsorptionTerm& t : adsorption_terms) {
    set(t.variable, p.p(t.coefficient) * p.value(t.adsorbate));
  }

  const double g = std::pow(p.v(liquid_per_pressure) / reference_flow, flow_exponent);
  const double inverse_q = std::pow(p.u / p.pr(), pressure_exponent);
  const double c4 = p.c(hydrogen);
  const double root = std::sqrt(c4);
  const double tenth = std::pow(c4, 0.1);
  for (const InhibitionFactor& f : inhibition_factors) {
    const double s = term_sum(p, f);
    if (f.kind == Inhibition::root) {
      set(f.variable, 1.0 / g / (s / c4 + 1.0 / root));
    } else {
      set(f.variable, 4.0 / g / (s / c4 + 1.0 / tenth) * inverse_q);
    }
  }

  for (const MassRow& m : mass_rows) set(m.variable, mass_sum(p, m));
  set(heavy_percent, percent * p.v(heavy_mass) / p.v(liquid_mass));
  for (const ContentRow& c : content_rows) {
    set(c.variable, c.factor * atom_sum(p, c) / p.v(liquid_mass));
  }
}

std::int64_t structure(const Layout& at, Positions irow, Positions jcol) {
  StructureList list(irow, jcol);
  list_entries(at, list);
  return list.count();
}

std::int64_t jacobian(const Layout& at, ConstVariables x, double u, Values jval) {
  const Slopes d = slopes(Point{at, x, u});
  ValueList list(d, jval);
  list_entries(at, list);
  return list.count();
}

void answer(const char* request, const Inputs& in, const Outputs& out, const HostData& data) {
  // The unit ratio comes first, whatever the request.
  const double u = pressure_unit_ratio(data);
  switch (parse_request(request)) {
    case Request::residual:
      *out.nz = 0;
      residuals(layout(*in.n, in.r), ConstVariables(in.x.address(1)), u, out.f);
      return;
    case Request::initialise:
      *out.nz = 0;
      initialise(layout(*in.n, in.r), in.x, u);
      return;
    case Request::structure:
      *out.nz = structure(layout(*in.n, in.r), out.irow, out.jcol);
      return;
    case Request::jacobian:
      *out.nz = jacobian(layout(*in.n, in.r), ConstVariables(in.x.address(1)), u, out.jval);
      return;
    case Request::other:
      *out.nz = 0;
      return;
  }
}

}  // namespace hcrkin::reactor
