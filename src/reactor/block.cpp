#include "reactor/block.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "host/ksv.h"
#include "reactor/block_rows.h"
#include "reactor/slate.h"

namespace hcrkin::reactor {

namespace {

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

// The sum of three adsorption terms, V(t) + V(t + 1) + V(t + 2).
double term_sum(const Point& p, const InhibitionFactor& f) {
  return p.v(f.first_term) + p.v(f.first_term + 1) + p.v(f.first_term + 2);
}

double extra_aromatic_term(const Point& p, std::int64_t y) {
  return p.p(extra_aromatic_weight(y)) * p.c(extra_component(y));
}

double extra_nitrogen_term(const Point& p, std::int64_t y) {
  return p.p(extra_nitrogen_weight(y)) * p.c(extra_component(y));
}

// ---------------------------------------------------------------------------
// The sums over the slate.
// ---------------------------------------------------------------------------

// Which sums to form, as a set of bits.
namespace sum {
inline constexpr unsigned aromatics = 1U << 0;       // the fixed slate's part of SA
inline constexpr unsigned nitrogen = 1U << 1;        // the fixed slate's part of SN
inline constexpr unsigned moles = 1U << 2;           // the liquid molar flow L
inline constexpr unsigned liquid_mass = 1U << 3;     // M
inline constexpr unsigned heavy_mass = 1U << 4;      // MH
inline constexpr unsigned sulfur_atoms = 1U << 5;    // NS
inline constexpr unsigned nitrogen_atoms = 1U << 6;  // NN
inline constexpr unsigned carbon_atoms = 1U << 7;    // NC
inline constexpr unsigned all = (1U << 8) - 1;
}  // namespace sum

struct SlateSums {
  double aromatics = 0.0;
  double nitrogen = 0.0;
  double moles = 0.0;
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

// The sum each mass row and each content row takes, in table order.
constexpr std::array<unsigned, mass_rows.size()> mass_sum{sum::liquid_mass, sum::heavy_mass};
constexpr std::array<unsigned, content_rows.size()> atom_sum{sum::sulfur_atoms, sum::nitrogen_atoms,
                                                             sum::carbon_atoms};

// The sums of the set Wanted, written once for both requests: 'R' forms
// them all at once, 'I' one at a time. Each sum keeps its own terms and
// ascending component order, and so its value to the bit, whichever others
// are formed with it; sums over the same components are formed in one
// pass, so that their chains of dependent additions run side by side
// instead of one after another.
template <unsigned Wanted>
SlateSums slate_sums(const Point& p) {
  constexpr bool moles = (Wanted & sum::moles) != 0;
  constexpr bool liquid = (Wanted & sum::liquid_mass) != 0;
  constexpr bool heavy = (Wanted & sum::heavy_mass) != 0;
  SlateSums s;
  // The liquid, then its heavy tail, where the heavy mass joins.
  constexpr int tail = heavy ? first_heavy : slate_size + 1;
  if constexpr (moles || liquid) {
    for (int j = first_liquid; j < tail; ++j) {
      const double c = p.c(j);
      if constexpr (moles) s.moles += c;
      if constexpr (liquid) s.mass[0] += component(j).molecular_weight * c;
    }
  }
  if constexpr (heavy) {
    for (int j = first_heavy; j <= slate_size; ++j) {
      const double c = p.c(j);
      if constexpr (moles) s.moles += c;
      if constexpr (liquid) s.mass[0] += component(j).molecular_weight * c;
      if constexpr (heavy) s.mass[1] += component(j).molecular_weight * c;
    }
  }
  // The aromatic components carry both the aromatic weights and the aromatic
  // carbons; the nitrogen components both the nitrogen weights and atoms.
  constexpr bool aromatics = (Wanted & sum::aromatics) != 0;
  constexpr bool carbon = (Wanted & sum::carbon_atoms) != 0;
  if constexpr (aromatics || carbon) {
    for (int j : aromatic_components) {
      const double c = p.c(j);
      if constexpr (aromatics) s.aromatics += component(j).aromatic_weight * c;
      if constexpr (carbon)
        s.atoms[carbon_content] += static_cast<double>(component(j).aromatic_carbons) * c;
    }
  }
  constexpr bool nitrogen = (Wanted & sum::nitrogen) != 0;
  constexpr bool nitrogen_atoms = (Wanted & sum::nitrogen_atoms) != 0;
  if constexpr (nitrogen || nitrogen_atoms) {
    for (int j : nitrogen_components) {
      const double c = p.c(j);
      if constexpr (nitrogen) s.nitrogen += p.p(component(j).nitrogen_weight) * c;
      if constexpr (nitrogen_atoms) {
        s.atoms[nitrogen_content] += static_cast<double>(component(j).nitrogen_atoms) * c;
      }
    }
  }
  if constexpr ((Wanted & sum::sulfur_atoms) != 0) {
    for (int j : sulfur_components) {
      s.atoms[sulfur_content] += static_cast<double>(component(j).sulfur_atoms) * p.c(j);
    }
  }
  return s;
}

// Calls f(std::integral_constant<std::size_t, I>()) for I = 0 .. Count - 1,
// in order.
template <class F, std::size_t... I>
void for_each_index(F& f, std::index_sequence<I...>) {
  (f(std::integral_constant<std::size_t, I>()), ...);
}
template <std::size_t Count, class F>
void for_each_index(F&& f) {
  for_each_index(f, std::make_index_sequence<Count>());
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
// Requests 'S' and 'J': the slopes of the entries that the listing names.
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

// The value of each kind of entry the listing (reactor/block_rows.h) names,
// from the slopes of one request 'J'.
struct SlopeValues {
  static constexpr auto one() {
    return [](const Slopes&) { return 1.0; };
  }
  static constexpr auto factor_self(std::size_t i) {
    return [i](const Slopes& d) { return d.factor[i].self; };
  }
  static constexpr auto factor_term(std::size_t i) {
    return [i](const Slopes& d) { return d.factor[i].term; };
  }
  static constexpr auto factor_hydrogen(std::size_t i) {
    return [i](const Slopes& d) { return d.factor[i].hydrogen; };
  }
  static constexpr auto factor_pressure(std::size_t i) {
    return [i](const Slopes& d) { return d.factor[i].pressure; };
  }
  static constexpr auto factor_flow(std::size_t i) {
    return [i](const Slopes& d) { return d.factor[i].flow; };
  }
  static constexpr auto minus_flow(std::int64_t j) {
    return [j](const Slopes& d) { return -d.at.c(j); };
  }
  static constexpr auto minus_parameter(std::int64_t i) {
    return [i](const Slopes& d) { return -d.at.p(i); };
  }
  static constexpr auto minus_adsorbate(Quantity q) {
    return [q](const Slopes& d) { return -d.at.value(q); };
  }
  static constexpr auto variable(int k) {
    return [k](const Slopes& d) { return d.at.v(k); };
  }
  static constexpr auto constant(double value) {
    return [value](const Slopes&) { return value; };
  }
  static constexpr auto pressure_ratio() {
    return [](const Slopes& d) { return d.at.pr() / d.at.u; };
  }
  static constexpr auto flow_per_unit() {
    return [](const Slopes& d) { return d.at.v(liquid_per_pressure) / d.at.u; };
  }
};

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
    for (int j : components) (*this)(row, at.c(j), SlopeValues::one());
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

Layout layout(std::int64_t n, IndexRecord r) { return layout_of(n, r); }

void residuals(const Layout& at, ConstVariables x, double u, Residuals f) {
  const Point p{at, x, u};
  const double c4 = p.c(hydrogen);
  const ResidualPowers w{std::pow(p.v(liquid_per_pressure) / reference_flow, flow_exponent),
                         std::pow(p.pr() / p.u, pressure_exponent), std::sqrt(c4),
                         std::pow(c4, 0.1)};
  for (const InhibitionFactor& factor : inhibition_factors) {
    f(factor.variable) = inhibition_residual(p, factor, w);
  }

  const SlateSums sums = slate_sums<sum::all>(p);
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
// back from X after they are written, and each sum over the slate is formed
// just before the variable it gives: the host's layout may place a block
// variable on a flow or a parameter, so that writing V(k) changes what a
// later sum reads.
void initialise(const Layout& at, Variables x, double u) {
  const Point p{at, ConstVariables(x.address(1)), u};
  const auto set = [&](int k, double value) { x(at.v(k)) = value; };

  set(aromatics_sum, slate_sums<sum::aromatics>(p).aromatics);
  for (std::int64_t y = 0; y < at.extras; ++y) x(at.v(aromatics_sum)) += extra_aromatic_term(p, y);
  set(nitrogen_sum, slate_sums<sum::nitrogen>(p).nitrogen);
  for (std::int64_t y = 0; y < at.extras; ++y) x(at.v(nitrogen_sum)) += extra_nitrogen_term(p, y);

  set(liquid_per_pressure, slate_sums<sum::moles>(p).moles * p.u / p.pr());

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

  for_each_index<mass_rows.size()>([&](auto i) {
    constexpr std::size_t row = decltype(i)::value;
    set(mass_rows[row].variable, slate_sums<mass_sum[row]>(p).mass[row]);
  });
  set(heavy_percent, percent * p.v(heavy_mass) / p.v(liquid_mass));
  for_each_index<content_rows.size()>([&](auto i) {
    constexpr std::size_t row = decltype(i)::value;
    const ContentRow& c = content_rows[row];
    set(c.variable, c.factor * slate_sums<atom_sum[row]>(p).atoms[row] / p.v(liquid_mass));
  });
}

std::int64_t structure(const Layout& at, Positions irow, Positions jcol) {
  StructureList list(irow, jcol);
  list_entries<SlopeValues>(at, list);
  return list.count();
}

std::int64_t jacobian(const Layout& at, ConstVariables x, double u, Values jval) {
  const Slopes d = slopes(Point{at, x, u});
  ValueList list(d, jval);
  list_entries<SlopeValues>(at, list);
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
