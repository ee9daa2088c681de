/*
 * Turns requests to hold an outlet quantity or a bed temperature at a value by freeing an input
 * into checked targets, and gives their equations to the solver. make_target parses and
 * range-checks a request, whether it comes from the case's JSON or from a caller's list. TargetRow
 * then fixes which positions of X the target reads and evaluates its value and gradient there; for
 * an outlet quantity set_inlet must come first. target_refusal tests at the bed's start whether
 * the freed inputs can move their quantities, and apply_solved_inputs writes solved values back.
 * Positions in X count from 1, hence the many subtractions of 1.
 */
#include "bed/design_target.h"

#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>
#include <string_view>

#include "bed/quantities.h"
#include "bed/scheme.h"
#include "bed/sensitivity.h"
#include "bed/solve.h"
#include "bed/stage_sweep_lu.h"
#include "bed/system.h"
#include "hostlib/field_path.h"
#include "reactor/block_rows.h"
#include "reactor/slate.h"

namespace hcrhost::bed {

namespace {

// The relative sensitivity |theta/q dq/dtheta| (q's size the larger of its
// start value and its target) below which a freed input does not move the
// quantity: to move it by one percent the input would have to change a
// hundredfold, far outside where the start's linearisation or the case's
// kinetics mean anything, and Newton's correction along it is dominated by
// rounding.
constexpr double kNegligible = 1e-4;

// Formats a number for messages with three significant digits: 1234.5 gives 1.23e+03. The longest
// finite result, such as -1.23e-308, fits the buffer easily.
std::string sci(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3g", v);
  return buffer;
}

// The physical range of a quantity's values.
struct Range {
  double lower, upper;
  // When set, the lower bound itself is outside the range: with lower = 0 a target of 0 is
  // refused, while without the flag it is accepted.
  bool lower_strict;
  std::string text;
};

Range range_of(OutletQuantity q, const BedInput& bed_input) {
  const auto k = static_cast<std::size_t>(q);
  // The first enumerators of OutletQuantity run parallel to the entries of Liquid, so quantity k
  // takes its bounds from block variable kFirstLiquidVariable + k. Reordering one without the
  // other would give a target the wrong range.
  if (k < Liquid{}.size()) {
    const hcrkin::reactor::Bounds b =
        hcrkin::reactor::block_variable_info(kFirstLiquidVariable + static_cast<int>(k)).bounds;
    std::string text = std::string("from ") + (b.lower_strict ? "above " : "") + sci(b.lower);
    text += std::isfinite(b.upper) ? " to " + sci(b.upper) : std::string(" up");
    return {b.lower, b.upper, b.lower_strict, text};
  }
  if (q == OutletQuantity::hydrogen_consumed) {
    // No more than the feed brings, none made.
    const double feed = bed_input.feed[static_cast<std::size_t>(hcrkin::reactor::hydrogen - 1)];
    return {0.0, feed, false, "from 0 to the feed's hydrogen, " + sci(feed) + " kmol/h"};
  }
  return {0.0, 1.0, false, "from 0 to 1 (a fraction)"};
}

// The temperature figures a design target may hold, by the beds' figure
// table's keys (run's JSON and the beds' table name them so).
struct TemperatureKey {
  TemperatureFigure figure;
  BedFigure key;
};
// The order here is the order in which temperature_figures and the error messages list the
// figures. A figure needs an entry here to be recognised by temperature_named.
constexpr std::array<TemperatureKey, 4> kTemperatureKeys{{
    {TemperatureFigure::inlet, BedFigure::inlet_temperature},
    {TemperatureFigure::outlet, BedFigure::outlet_temperature},
    {TemperatureFigure::rise, BedFigure::temperature_rise},
    {TemperatureFigure::wabt, BedFigure::wabt},
}};

const FigureInfo& figure_info(TemperatureFigure f) {
  return bed_figure_table()[static_cast<std::size_t>(figure_of(f))];
}

// A target enters the solve through its gradient, so a quantity without derivatives cannot be one.
bool specifiable(OutletQuantity q) {
  const QuantityInfo& info = quantity_info(q);
  return info.differentiated;
}

// What the reactor is fed, kmol/h by component: the feed and every quench
// at its flow in X.
std::vector<double> fed_at(const BedInput& bed_input, const BedLayout& layout,
                           const std::vector<double>& x) {
  // Starts from a copy of the feed and adds flow times composition for each quench. With a feed of
  // 10 kmol/h of a component and a quench of 4 kmol/h at fraction 0.5, the entry is 12. The flow
  // is read from X, not from the input, because a target may have freed it.
  std::vector<double> fed = bed_input.feed;
  for (std::size_t b = 0; b < layout.quench.size(); ++b) {
    const double flow = x[static_cast<std::size_t>(layout.quench[b].flow - 1)];
    for (std::size_t j = 0; j < fed.size(); ++j)
      fed[j] += flow * bed_input.quench[b].composition[j];
  }
  return fed;
}

// The hydrogen consumed counts each quench's hydrogen as fed: + y_4 on its
// flow (the terms quantity_gradient, of the last point only, does not have).
std::vector<std::pair<std::int64_t, double>> quench_terms(OutletQuantity q,
                                                          const BedInput& bed_input,
                                                          const BedLayout& layout) {
  std::vector<std::pair<std::int64_t, double>> out;
  if (q != OutletQuantity::hydrogen_consumed) return out;
  for (std::size_t b = 0; b < layout.quench.size(); ++b) {
    const double y = bed_input.quench[b].composition[hcrkin::reactor::hydrogen - 1];
    // A quench without hydrogen gives no term. The composition is fixed input, so the constructor
    // of TargetRow and its gradient get the same positions from this function.
    if (y != 0.0) out.emplace_back(layout.quench[b].flow, y);
  }
  return out;
}

// The liquid and flows of the last point in X, as the outlet reads them.
Outlet outlet_at(const BedInput& bed_input, const BedLayout& layout, const Liquid& inlet,
                 const std::vector<double>& x) {
  const StagePositions& last = layout.stages.back();
  ProfilePoint p;
  // last.block is the position of V(1) counted from 1, so V(m) has the zero-based index last.block
  // - 1 + m - 1. If the block began at position 101 and the first liquid variable were V(5), the
  // liquid would start at index 104.
  for (std::size_t k = 0; k < p.liquid.size(); ++k)
    p.liquid[k] = x[static_cast<std::size_t>(last.block - 1 + kFirstLiquidVariable - 1) + k];
  const auto first = x.begin() + (last.flows - 1);
  p.flows.assign(first, first + bed_input.components);
  // Must follow the copy of the liquid above, since the conversion compares that liquid with the
  // inlet's.
  p.heavy_conversion = heavy_conversion(inlet, p.liquid);
  return outlet_of(bed_input, fed_at(bed_input, layout, x), inlet, p);
}

// The vector must hold at least as many entries as Liquid. For inlet_ this means that set_inlet
// has run.
Liquid as_liquid(const std::vector<double>& v) {
  Liquid l{};
  for (std::size_t k = 0; k < l.size(); ++k) l[k] = v[k];
  return l;
}

// The X position of a gradient term of the last point.
std::int64_t position_of(const GradientTerm& t, const BedLayout& layout) {
  // A term's index counts from 1 within its group, the block variables or the component flows, so
  // index 1 lands on the group's own first position.
  const StagePositions& last = layout.stages.back();
  return (t.of == GradientTerm::Of::block_variable ? last.block : last.flows) + t.index - 1;
}

}  // namespace

// Reads a temperature's name: the bare wabt key means the whole reactor, the form beds[b].key a
// single bed. An empty result with `why` untouched means the name is no temperature at all; an
// empty result with `why` set means that the name is right but the bed does not exist. make_target
// relies on the difference to choose its message.
std::optional<TemperatureTarget> temperature_named(const std::string& name,
                                                   const BedInput& bed_input, std::string& why) {
  if (name == figure_info(TemperatureFigure::wabt).key)
    return TemperatureTarget{TemperatureFigure::wabt, 0, true};
  // At most nine digits are accepted, so the number is no more than 999999999 and std::stoul
  // cannot overflow on it.
  static const std::regex bed(R"(beds\[(\d{1,9})\]\.(\w+))");
  std::smatch m;
  if (!std::regex_match(name, m, bed)) return std::nullopt;
  for (const TemperatureKey& k : kTemperatureKeys) {
    if (m[2].str() != figure_info(k.figure).key) continue;
    const std::size_t b = std::stoul(m[1].str());
    if (b >= bed_input.bed_count()) {
      why = "the reactor has " + std::to_string(bed_input.bed_count()) +
            " bed(s), beds[0] to beds[" + std::to_string(bed_input.bed_count() - 1) + "]";
      return std::nullopt;
    }
    return TemperatureTarget{k.figure, b, false};
  }
  return std::nullopt;
}

// A figure missing from the table falls back to wabt.
BedFigure figure_of(TemperatureFigure f) {
  for (const TemperatureKey& k : kTemperatureKeys)
    if (k.figure == f) return k.key;
  return BedFigure::wabt;
}

std::string specifiable_quantities() {
  std::string out;
  for (std::size_t k = 0; k < kOutletQuantities; ++k) {
    const auto q = static_cast<OutletQuantity>(k);
    if (specifiable(q)) out += (out.empty() ? "" : ", ") + quantity_info(q).key;
  }
  for (const TemperatureKey& k : kTemperatureKeys)
    out += std::string(", beds[b].") + figure_info(k.figure).key;
  return out + ", " + figure_info(TemperatureFigure::wabt).key + " (temperatures in K)";
}

// The list is built on the first call and kept for the life of the process, so the reference
// returned stays valid.
const std::vector<TemperatureFigure>& temperature_figures() {
  static const std::vector<TemperatureFigure> figures = [] {
    std::vector<TemperatureFigure> out;
    for (const TemperatureKey& k : kTemperatureKeys) out.push_back(k.figure);
    return out;
  }();
  return figures;
}

std::string temperature_key(const TemperatureTarget& t) {
  const std::string key = figure_info(t.figure).key;
  if (t.reactor) return key;
  return "beds[" + std::to_string(t.bed) + "]." + key;
}

// The temperature must be tested first: for a temperature target `quantity` holds a filler value
// set by make_target and says nothing about the target.
std::string quantity_key(const Target& s) {
  if (!s.temperature) return quantity_info(s.quantity).key;
  return temperature_key(*s.temperature);
}

std::string quantity_unit(const Target& s) {
  if (!s.temperature) return quantity_info(s.quantity).unit;
  return figure_info(s.temperature->figure).unit;
}

std::string describe(const Target& s) {
  // The target as given (0.9999 is not 1), short as users write it.
  char target[32];
  std::snprintf(target, sizeof target, "%.10g", s.target);
  return quantity_key(s) + " = " + target + " freeing " + s.freed.name;
}

// Builds a target from its text or throws TargetError with the reason. The quantity is resolved
// first, then the input to free, then the target's value, because the range to test depends on the
// quantity. A target returned from here therefore has a known quantity, an input that can be freed
// and a finite value in range.
Target make_target(const std::string& quantity, double target, const std::string& path,
                   const BedInput& bed_input) {
  std::string why;
  const std::optional<OutletQuantity> q = quantity_named(quantity);
  const std::optional<TemperatureTarget> temperature =
      q ? std::nullopt : temperature_named(quantity, bed_input, why);
  // Without an energy balance the inlet temperature and the reactor's or a bed's wabt can still be
  // held; the outlet and the rise are refused.
  if (temperature && !bed_input.energy && temperature->figure != TemperatureFigure::wabt &&
      temperature->figure != TemperatureFigure::inlet)
    why = "an isothermal bed (no bed.heat_capacity) has no temperature profile";
  if (!why.empty())
    throw TargetError("the quantity " + quantity + " (freeing " + path + ") is refused: " + why);
  if (!temperature && (!q || !specifiable(*q)))
    throw TargetError("unknown quantity \"" + quantity + "\" (freeing " + path +
                      "): expected one of " + specifiable_quantities());
  // A field of {"value", "unit"} (bed.temperature, bed.quench[i].flow) is
  // also named by its number's path, as --set and --vary name it.
  constexpr std::string_view number = ".value";
  // The length test keeps a path that is just ".value" from being cut to nothing. A path such as
  // bed.temperature.value is parsed as bed.temperature.
  const bool of_number = path.size() > number.size() && path.ends_with(number);
  std::optional<BedParameter> p = parse_parameter(
      of_number ? path.substr(0, path.size() - number.size()) : path, bed_input, why);
  using Kind = BedParameter::Kind;
  if (p && of_number) {
    // The name goes back to the path as given, so that messages show what the user wrote. The
    // suffix is then refused for kinds whose field is a plain number, such as a reaction's
    // multiplier.
    p->name = path;
    if (p->kind != Kind::catalyst_amount && p->kind != Kind::temperature &&
        p->kind != Kind::quench_flow && p->kind != Kind::quench_temperature)
      why = "the field is a plain number, without \".value\"";
  }
  if (p && (p->kind == Kind::activation_energy || p->kind == Kind::equilibrium_constant ||
            p->kind == Kind::heat_of_reaction || p->kind == Kind::pressure_drop))
    why =
        "the row of an activation energy, an equilibrium constant, a heat of reaction or a "
        "pressure drop is not freed";
  // heavy_conversion is a filler for temperature targets. Code that reads a Target has to look at
  // `temperature` before `quantity`.
  Target s{q.value_or(OutletQuantity::heavy_conversion), temperature, target, {}};
  if (!p || !why.empty())
    throw TargetError("the input " + path + " freed for " + quantity_key(s) +
                      " is refused: " + why +
                      " (a specification frees bed.catalyst_amount, bed.temperature, "
                      "reactions[i].multiplier, block_parameters[j], bed.quench[i].flow or "
                      "bed.quench[i].temperature)");
  s.freed = *p;
  if (temperature) {
    // A temperature above 0 K; a rise of either sign.
    const bool rise = temperature->figure == TemperatureFigure::rise;
    // Written as a negation, the test for a positive temperature also fails for NaN. A rise may be
    // zero or negative, as in a bed that cools.
    if (!std::isfinite(target) || (!rise && !(target > 0.0)))
      throw TargetError("the target of " + describe(s) + " is outside " + quantity_key(s) +
                        "'s range: expected " +
                        (rise ? "a finite number of K" : "a temperature above 0 K"));
    return s;
  }
  const Range r = range_of(*q, bed_input);
  const bool below = r.lower_strict ? !(target > r.lower) : !(target >= r.lower);
  // The finite test is needed beside the bounds: where the upper bound is infinite, an infinite
  // target would pass the comparison with it.
  if (!std::isfinite(target) || below || target > r.upper)
    throw TargetError("the target of " + describe(s) + " is outside " + quantity_key(s) +
                      "'s range: expected " + r.text);
  return s;
}

// Lists the case's targets, the specifications in their order first and the quenches' inlet
// temperatures after them. It does not look for two targets freeing one input; check_distinct does
// that.
std::vector<Target> targets_from_case(const nlohmann::json& bed_section,
                                      const BedInput& bed_input) {
  std::vector<Target> out;
  if (!bed_section.is_object()) return out;
  // Each quench that gives the next bed's inlet temperature in place of its
  // flow, after the list.
  const auto quench_targets = [&] {
    // Quench b enters ahead of bed b + 1, so a target on quench[0] becomes
    // beds[1].inlet_temperature held by freeing bed.quench[0].flow. A quench without such a target
    // keeps its given flow.
    for (std::size_t b = 0; b < bed_input.quench.size(); ++b) {
      const std::optional<double>& t = bed_input.quench[b].inlet_temperature_target;
      if (!t) continue;
      const std::string at = "bed.quench[" + std::to_string(b) + "].inlet_temperature_target";
      try {
        out.push_back(make_target("beds[" + std::to_string(b + 1) + "].inlet_temperature", *t,
                                  "bed.quench[" + std::to_string(b) + "].flow", bed_input));
      } catch (const TargetError& problem) {
        throw TargetError(at + ": " + problem.what());
      }
    }
  };
  // A missing or null list still leaves the quenches' targets to collect, so this branch cannot
  // simply return.
  if (!bed_section.contains("specifications") || bed_section["specifications"].is_null()) {
    quench_targets();
    return out;
  }
  const nlohmann::json& list = bed_section["specifications"];
  if (!list.is_array())
    throw TargetError("bed.specifications: expected a list of {quantity, target, free}");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string at = "bed.specifications[" + std::to_string(i) + "]";
    const nlohmann::json& e = list[i];
    if (!e.is_object()) throw TargetError(at + ": expected an object {quantity, target, free}");
    // An unknown field is an error and not ignored, so a misspelt key is reported by its own name.
    for (const auto& item : e.items())
      if (item.key() != "quantity" && item.key() != "target" && item.key() != "free")
        throw TargetError(at + "." + item.key() +
                          ": unknown field (expected quantity, target or free)");
    if (!e.contains("quantity") || !e["quantity"].is_string())
      throw TargetError(at + ".quantity: expected the key of a quantity, one of " +
                        specifiable_quantities());
    if (!e.contains("free") || !e["free"].is_string())
      throw TargetError(at + ".free: expected the field path of the input freed");
    if (!e.contains("target") || !e["target"].is_number())
      throw TargetError(at + ".target: expected a number");
    try {
      out.push_back(make_target(e["quantity"].get<std::string>(), e["target"].get<double>(),
                                e["free"].get<std::string>(), bed_input));
    } catch (const TargetError& problem) {
      // The problem is thrown again with the entry's place in the list in front, since make_target
      // does not know where its arguments came from.
      throw TargetError(at + ": " + problem.what());
    }
  }
  quench_targets();
  return out;
}

std::vector<Target> case_targets(const nlohmann::json& case_document, const BedInput& bed_input) {
  if (!case_document.is_object() || !case_document.contains("bed")) return {};
  return targets_from_case(case_document["bed"], bed_input);
}

// The check runs after appending, over the whole list, so a given target also conflicts with one
// already in `out`, for example one from the case. If it throws, `out` has already grown.
void add_targets(std::vector<Target>& out, const std::vector<DesignTarget>& given,
                 const BedInput& bed_input) {
  for (const DesignTarget& t : given)
    out.push_back(make_target(t.quantity, t.target, t.free, bed_input));
  check_distinct(out);
}

bool names_freed_input(const std::string& path, const Target& s) {
  // The number of a {"value", "unit"} field is the field's input.
  const auto input = [](const std::string& p) {
    constexpr std::string_view number = ".value";
    const std::string field =
        p.size() > number.size() && p.ends_with(number) ? p.substr(0, p.size() - number.size()) : p;
    try {
      return indexed_path(field);
    } catch (const FieldPathError&) {
      // Text that does not parse as a field path is compared as it stands, so a malformed path
      // gives a plain mismatch and no exception.
      return field;
    }
  };
  return input(path) == input(s.freed.name);
}

// Two targets on one input would leave one unknown to satisfy two equations. Inputs are compared
// by kind and index, not by name, so two spellings of a path still collide.
void check_distinct(const std::vector<Target>& held_targets) {
  for (std::size_t i = 0; i < held_targets.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) {
      const BedParameter& a = held_targets[i].freed;
      const BedParameter& b = held_targets[j].freed;
      if (a.kind == b.kind && a.index == b.index)
        throw TargetError("two specifications free the same input: " + describe(held_targets[j]) +
                          " and " + describe(held_targets[i]));
    }
}

// Gives the position in X, counted from 1, of the input's variable. The 0 for other kinds means no
// position; callers subtract 1 to index X, so they must pass a kind that make_target accepts.
std::int64_t freed_position(const BedParameter& p, const BedLayout& layout) {
  switch (p.kind) {
    case BedParameter::Kind::catalyst_amount:
      return layout.catalyst;
    case BedParameter::Kind::temperature:
      return layout.temperature;
    case BedParameter::Kind::block_parameter:
      return layout.parameters + static_cast<std::int64_t>(p.index);
    case BedParameter::Kind::multiplier:
      return layout.multipliers[p.index];
    case BedParameter::Kind::quench_flow:
      return layout.quench[p.index].flow;
    case BedParameter::Kind::quench_temperature:
      return layout.quench[p.index].temperature;
    default:
      return 0;
  }
}

TargetRow::TargetRow(const Target& s, const BedInput& bed_input, const BedLayout& layout)
    : design_(s), bed_input_(bed_input), layout_(layout) {
  // Keeps each position once, though several terms may fall on it; gradient sums such terms into
  // one entry.
  auto place = [&](std::int64_t p) {
    if (std::find(positions_.begin(), positions_.end(), p) == positions_.end())
      positions_.push_back(p);
  };
  if (s.temperature) {
    // Its terms are the same at every X; the values do not matter here.
    const std::vector<double> ones(static_cast<std::size_t>(layout.size), 1.0);
    for (const auto& [p, c] : temperature_at(ones).gradient) place(p);
    return;
  }
  // The entries of the gradient at a point where every reference is
  // positive: the terms the quantity has wherever it is defined.
  Outlet ones;
  // A gradient taken at zeros could lose terms or divide by zero, so the pattern is read at ones.
  // The positions must cover the terms met later, because gradient looks each of them up in this
  // list.
  ones.liquid.fill(1.0);
  ones.flows.assign(static_cast<std::size_t>(bed_input.components), 1.0);
  Liquid inlet;
  inlet.fill(1.0);
  for (const GradientTerm& t : quantity_gradient(s.quantity, ones, inlet))
    place(position_of(t, layout));
  for (const auto& [p, y] : quench_terms(s.quantity, bed_input, layout)) place(p);
}

TemperatureValue TargetRow::temperature_at(const std::vector<double>& x) const {
  const TemperatureTarget& t = *design_.temperature;
  return temperature_figure(t.figure, t.bed, t.reactor, bed_input_, layout_, x);
}

// Copies the liquid of the first stage, the reference against which outlet quantities are
// measured. It is a copy, so value and gradient keep using it for other X until this is called
// again.
void TargetRow::set_inlet(const std::vector<double>& x) {
  const std::int64_t first = layout_.stages.front().block + kFirstLiquidVariable - 1;
  inlet_.assign(x.begin() + (first - 1), x.begin() + (first - 1) + Liquid{}.size());
}

double TargetRow::value(const std::vector<double>& x) const {
  if (design_.temperature) return temperature_at(x).value;
  return quantity_value(design_.quantity, outlet_at(bed_input_, layout_, as_liquid(inlet_), x));
}

// Writes the coefficients in the order of positions_, so out[k] belongs to positions_[k]. Terms on
// the same position add up: 2 and 3 there give 5.
void TargetRow::gradient(const std::vector<double>& x, std::vector<double>& out) const {
  out.assign(positions_.size(), 0.0);
  auto add = [&](std::int64_t p, double c) {
    const auto k = std::find(positions_.begin(), positions_.end(), p) - positions_.begin();
    out[static_cast<std::size_t>(k)] += c;
  };
  if (design_.temperature) {
    for (const auto& [p, c] : temperature_at(x).gradient) add(p, c);
    return;
  }
  const Liquid inlet = as_liquid(inlet_);
  for (const GradientTerm& t :
       quantity_gradient(design_.quantity, outlet_at(bed_input_, layout_, inlet, x), inlet))
    add(position_of(t, layout_), t.coefficient);
  for (const auto& [p, y] : quench_terms(design_.quantity, bed_input_, layout_)) add(p, y);
}

// For most inputs the variable in X is the input itself. For a multiplier X holds the reaction's
// rate factor, so it is divided by what the input would give with a multiplier of 1: a value of 6
// over a factor of 3 returns 2.
double freed_value(const BedParameter& p, const BedInput& bed_input, const BedLayout& layout,
                   const std::vector<double>& x) {
  const double v = x[static_cast<std::size_t>(freed_position(p, layout) - 1)];
  if (p.kind != BedParameter::Kind::multiplier) return v;
  // A_L = A_ref times the Arrhenius factor at the solved temperature.
  BedInput unit = bed_input;
  unit.reactions[p.index].rate.multiplier = 1.0;
  return v / unit.multiplier(p.index, x[static_cast<std::size_t>(layout.temperature - 1)]);
}

std::string freed_unit(const BedParameter& p) {
  switch (p.kind) {
    case BedParameter::Kind::catalyst_amount:
      return "t";
    case BedParameter::Kind::temperature:
    case BedParameter::Kind::quench_temperature:
      return "K";
    case BedParameter::Kind::quench_flow:
      return "kmol/h";
    default:
      return "";
  }
}

void apply_solved_inputs(BedInput& bed_input, const std::vector<Target>& held_targets,
                         const std::vector<TargetOutcome>& outcomes) {
  // Outcomes pair with targets by index. If there are fewer outcomes than targets, the remaining
  // inputs keep their values.
  for (std::size_t i = 0; i < held_targets.size() && i < outcomes.size(); ++i)
    set_parameter(bed_input, held_targets[i].freed, outcomes[i].freed_value);
}

// Returns the reason why the targets cannot be solved for, or nothing when they pass. The
// derivative of the bed's solution to each freed input comes from a back-solve with the start
// Jacobian, and its product with a target's gradient gives how far that input moves the quantity.
// The first problem found is the one reported.
std::optional<std::string> target_refusal(const BedInput& bed_input, const Callbacks& callbacks,
                                          const SolveOptions& options) {
  const std::vector<Target>& wanted = options.held_targets;
  try {
    check_distinct(wanted);
  } catch (const TargetError& e) {
    return e.what();
  }
  // The plain bed at its start: every input fixed by its row.
  const BedLayout layout = lay_out_bed(bed_input, options.layout);
  BedSystem system(bed_input, layout, callbacks, options.extra_blocks);
  const Eigen::VectorXd u0 = system.start();
  const std::vector<double> x0 = system.x();
  std::vector<double> values;
  system.jacobian(u0, values);
  // One factorisation of the plain bed's Jacobian serves the back-solves for all targets; only the
  // right-hand side changes.
  const auto lu = make_bed_lu(options.newton.solver, system);
  if (!lu->analyse(system.pattern()) || !lu->factor(values.data()))
    return "the bed's start Jacobian cannot be factorised (" + lu->error() +
           "), so the specifications cannot be checked";
  const SparsePattern& pattern = system.pattern();

  // D(i, j) = dq_i/dtheta_j, each scaled by theta_j's and q_i's sizes.
  const auto k = static_cast<Eigen::Index>(wanted.size());
  Eigen::MatrixXd d(k, k);
  std::vector<TargetRow> rows;
  std::vector<std::vector<double>> gradients(wanted.size());
  // The rows are completed before the columns are begun, since each column of d needs the gradient
  // of every target.
  for (const Target& s : wanted) {
    rows.emplace_back(s, bed_input, layout);
    rows.back().set_inlet(x0);
    rows.back().gradient(x0, gradients[rows.size() - 1]);
  }
  Eigen::VectorXd du(system.size());
  for (Eigen::Index j = 0; j < k; ++j) {
    const Target& s = wanted[static_cast<std::size_t>(j)];
    const int column = system.unknown_at(freed_position(s.freed, layout));
    const int fixing = system.fixing_row(freed_position(s.freed, layout));
    // Structurally: a column no other row reads moves nothing.
    bool read = false;
    // Walks the entries of the input's column in compressed-column form. An entry outside the row
    // that fixes the input means that some equation of the bed depends on it.
    for (int m = pattern.starts[static_cast<std::size_t>(column)];
         m < pattern.starts[static_cast<std::size_t>(column) + 1]; ++m)
      read = read || pattern.rows[static_cast<std::size_t>(m)] != fixing;
    if (!read)
      return "the design specification " + describe(s) +
             " is structurally singular: no row of the bed " + "but the one that fixes " +
             s.freed.name + " reads it, so it cannot move " + quantity_key(s);
    // du first receives the right-hand side, and the solve then replaces it with the change of the
    // unknowns.
    system.parameter_derivative(s.freed, du);
    if (!lu->solve(du.data()) || !du.allFinite())
      return "the back-solve for " + describe(s) + " at the bed's start failed";
    const double theta = std::abs(parameter_value(bed_input, s.freed));
    // An input or quantity of size zero is scaled by 1, to avoid a zero factor or a division by
    // zero. With theta = 650, a start value of 2, a target of 4 and dq = 0.01 the entry is 0.01 *
    // 650 / 4 = 1.625.
    const double theta_scale = theta > 0.0 ? theta : 1.0;
    for (Eigen::Index i = 0; i < k; ++i) {
      const auto ii = static_cast<std::size_t>(i);
      const double q0 = std::abs(rows[ii].value(x0));
      const double q_scale = std::max(q0, std::abs(wanted[ii].target));
      double dq = 0.0;
      for (std::size_t t = 0; t < rows[ii].positions().size(); ++t)
        dq += gradients[ii][t] * du[system.unknown_at(rows[ii].positions()[t])];
      d(i, j) = dq * theta_scale / (q_scale > 0.0 ? q_scale : 1.0);
    }
    const double own = d(j, j);
    const std::string key = quantity_key(s);
    if (own == 0.0)
      return "the design specification " + describe(s) +
             " is structurally singular: no path in the " + "bed's equations leads from " +
             s.freed.name + " to " + key;
    // The negated comparison also refuses a NaN sensitivity, which would pass a plain test for
    // being too small.
    if (!(std::abs(own) >= kNegligible))
      return "the design specification " + describe(s) + " is numerically singular: at the start " +
             s.freed.name + " does not move " + key + " (relative d " + key + " / d " +
             s.freed.name + " = " + sci(own) + ", below " + sci(kNegligible) + ")";
  }
  // The diagonal tests above settle a single target. Several can each pass and still fail
  // together: with the rows (0.5, 1) and (0.25, 0.5) the determinant is 0.5 * 0.5 - 1 * 0.25 = 0,
  // so no change of the two inputs moves one quantity independently of the other.
  if (k > 1) {
    const Eigen::FullPivLU<Eigen::MatrixXd> together(d);
    if (together.rank() < k || std::abs(together.determinant()) < kNegligible) {
      std::string all;
      for (const Target& s : wanted) all += (all.empty() ? "" : "; ") + describe(s);
      return "the specifications together are singular at the start (their freed inputs move "
             "their quantities alike): " +
             all;
    }
  }
  return std::nullopt;
}

}  // namespace hcrhost::bed
