#include "bed/sensitivity.h"

#include <cmath>
#include <limits>
#include <regex>

#include "bed/block_facts.h"
#include "bed/scheme.h"
#include "bed/stage_sweep_lu.h"
#include "hostlib/field_path.h"
#include "reactor/slate.h"

namespace hcrhost::bed {

namespace {

// A refined back-solve is done when the error it leaves is estimated below
// this, relative to the largest derivative, within this many passes.
constexpr double kRounding = 1e-14;
constexpr int kRefinements = 4;

}  // namespace

std::optional<BedParameter> parse_parameter(const std::string& name, const BedInput& bed_input,
                                            std::string& why) {
  // Names are case-field paths (hostlib/field_path.h), the fit's short
  // "reactions[i].activation_energy" among them.
  std::string path;
  try {
    path = indexed_path(name);
  } catch (const FieldPathError& e) {
    why = e.expected();
    return std::nullopt;
  }
  static const std::regex reaction(R"(reactions\[(\d{1,9})\]\.(multiplier|equilibrium_constant))");
  static const std::regex bed_reaction(R"(bed\.reactions\[(\d{1,9})\]\.activation_energy)");
  static const std::regex block(R"(block_parameters\[(\d{1,9})\])");
  std::smatch m;
  BedParameter p;
  p.name = name;
  if (path == "bed.catalyst_amount" && bed_input.beds.empty()) {
    p.kind = BedParameter::Kind::catalyst_amount;
    return p;
  }
  static const std::regex heat(R"(bed\.reactions\[(\d{1,9})\]\.heat_of_reaction)");
  static const std::regex quench(R"(bed\.quench\[(\d{1,9})\]\.(flow|temperature))");
  static const std::regex drop(R"(bed\.beds\[(\d{1,9})\]\.pressure_drop)");
  auto indexed = [&](std::size_t size, BedParameter::Kind kind) -> std::optional<BedParameter> {
    p.index = std::stoul(m[1].str());
    if (p.index >= size) {
      why = no_element(size);
      return std::nullopt;
    }
    p.kind = kind;
    return p;
  };
  if (bed_input.energy && std::regex_match(path, m, heat))
    return indexed(bed_input.reactions.size(), BedParameter::Kind::heat_of_reaction);
  if (std::regex_match(path, m, quench) && (m[2].str() == "flow" || bed_input.energy))
    return indexed(bed_input.quench.size(), m[2].str() == "flow"
                                                ? BedParameter::Kind::quench_flow
                                                : BedParameter::Kind::quench_temperature);
  if (reactor_shape(bed_input).pressure_drop && std::regex_match(path, m, drop))
    return indexed(bed_input.beds.size(), BedParameter::Kind::pressure_drop);
  if (path == "bed.temperature") {
    p.kind = BedParameter::Kind::temperature;
    return p;
  }
  const bool energy = std::regex_match(path, m, bed_reaction);
  if (energy || std::regex_match(path, m, reaction)) {
    p.index = std::stoul(m[1].str());
    if (p.index >= bed_input.reactions.size()) {
      why = no_element(bed_input.reactions.size());
      return std::nullopt;
    }
    p.kind = energy                       ? BedParameter::Kind::activation_energy
             : m[2].str() == "multiplier" ? BedParameter::Kind::multiplier
                                          : BedParameter::Kind::equilibrium_constant;
    return p;
  }
  if (std::regex_match(path, m, block)) {
    p.index = std::stoul(m[1].str());
    if (p.index >= kBlockParameters) {
      why = no_element(kBlockParameters);
      return std::nullopt;
    }
    // From the first nitrogen weight on, the parameters weigh the feed's own
    // components, so that the inlet's liquid properties move with them.
    const auto limit = static_cast<std::size_t>(hcrkin::reactor::first_nitrogen_weight - 1);
    if (p.index >= limit) {
      why =
          "expected an adsorption coefficient or an exponent, block_parameters[0] to "
          "block_parameters[" +
          std::to_string(limit - 1) +
          "] (the weights move the feed's own properties and are not offered)";
      return std::nullopt;
    }
    p.kind = BedParameter::Kind::block_parameter;
    return p;
  }
  why =
      "expected reactions[i].multiplier, reactions[i].activation_energy, "
      "reactions[i].equilibrium_constant, block_parameters[j], bed.catalyst_amount (one bed), "
      "bed.temperature, and with the reactor's data bed.reactions[i].heat_of_reaction, "
      "bed.quench[i].flow, bed.quench[i].temperature or bed.beds[i].pressure_drop";
  return std::nullopt;
}

std::vector<BedParameter> default_parameters(const BedInput& bed_input) {
  std::vector<BedParameter> out;
  std::string why;
  for (std::size_t i = 0; i < bed_input.reactions.size(); ++i) {
    const std::string r = "reactions[" + std::to_string(i) + "].";
    out.push_back(*parse_parameter(r + "multiplier", bed_input, why));
    out.push_back(*parse_parameter(r + "activation_energy", bed_input, why));
  }
  if (bed_input.beds.empty())
    out.push_back(*parse_parameter("bed.catalyst_amount", bed_input, why));
  out.push_back(*parse_parameter("bed.temperature", bed_input, why));
  // A reactor's own inputs.
  for (std::size_t i = 0; bed_input.energy && i < bed_input.reactions.size(); ++i)
    out.push_back(*parse_parameter("bed.reactions[" + std::to_string(i) + "].heat_of_reaction",
                                   bed_input, why));
  for (std::size_t i = 0; i < bed_input.quench.size(); ++i) {
    const std::string q = "bed.quench[" + std::to_string(i) + "].";
    out.push_back(*parse_parameter(q + "flow", bed_input, why));
    if (bed_input.energy) out.push_back(*parse_parameter(q + "temperature", bed_input, why));
  }
  return out;
}

double parameter_value(const BedInput& bed_input, const BedParameter& p) {
  switch (p.kind) {
    case BedParameter::Kind::multiplier:
      return bed_input.reactions[p.index].rate.multiplier;
    case BedParameter::Kind::activation_energy:
      return bed_input.reactions[p.index].activation_energy;
    case BedParameter::Kind::equilibrium_constant:
      return bed_input.reactions[p.index].rate.equilibrium_constant;
    case BedParameter::Kind::block_parameter:
      return bed_input.parameters[p.index];
    case BedParameter::Kind::catalyst_amount:
      return bed_input.catalyst;
    case BedParameter::Kind::temperature:
      return bed_input.temperature;
    case BedParameter::Kind::heat_of_reaction:
      return bed_input.reactions[p.index].heat_of_reaction;
    case BedParameter::Kind::quench_flow:
      return bed_input.quench[p.index].flow;
    case BedParameter::Kind::quench_temperature:
      return bed_input.quench[p.index].temperature;
    case BedParameter::Kind::pressure_drop:
      return bed_input.beds[p.index].pressure_drop;
  }
  return 0.0;
}

void set_parameter(BedInput& bed_input, const BedParameter& p, double value) {
  switch (p.kind) {
    case BedParameter::Kind::multiplier:
      bed_input.reactions[p.index].rate.multiplier = value;
      break;
    case BedParameter::Kind::activation_energy:
      bed_input.reactions[p.index].activation_energy = value;
      break;
    case BedParameter::Kind::equilibrium_constant:
      bed_input.reactions[p.index].rate.equilibrium_constant = value;
      break;
    case BedParameter::Kind::block_parameter:
      bed_input.parameters[p.index] = value;
      break;
    case BedParameter::Kind::catalyst_amount:
      bed_input.catalyst = value;
      break;
    case BedParameter::Kind::temperature:
      bed_input.temperature = value;
      break;
    case BedParameter::Kind::heat_of_reaction:
      bed_input.reactions[p.index].heat_of_reaction = value;
      break;
    case BedParameter::Kind::quench_flow:
      bed_input.quench[p.index].flow = value;
      break;
    case BedParameter::Kind::quench_temperature:
      bed_input.quench[p.index].temperature = value;
      break;
    case BedParameter::Kind::pressure_drop:
      bed_input.beds[p.index].pressure_drop = value;
      break;
  }
}

Eigen::MatrixXd normalised_derivatives(const Eigen::MatrixXd& derivatives,
                                       const std::vector<double>& values,
                                       const std::vector<double>& parameter_values) {
  Eigen::MatrixXd out(derivatives.rows(), derivatives.cols());
  for (Eigen::Index q = 0; q < derivatives.rows(); ++q)
    for (Eigen::Index k = 0; k < derivatives.cols(); ++k) {
      const double y = values[static_cast<std::size_t>(q)];
      out(q, k) = y != 0.0 ? derivatives(q, k) * parameter_values[static_cast<std::size_t>(k)] / y
                           : std::numeric_limits<double>::quiet_NaN();
    }
  return out;
}

Eigen::MatrixXd Sensitivities::normalised() const {
  return normalised_derivatives(derivatives, {values.begin(), values.end()}, parameter_values);
}

Sensitivities sensitivities(const BedInput& bed_input, const Callbacks& callbacks,
                            const std::vector<BedParameter>& parameters,
                            const SolveOptions& options, const SolutionQuantities& further) {
  return sensitivities(bed_input, callbacks, parameters, solve_bed(bed_input, callbacks, options),
                       options, further);
}

Sensitivities sensitivities(const BedInput& bed_input, const Callbacks& callbacks,
                            const std::vector<BedParameter>& parameters, BedResult solved,
                            const SolveOptions& options, const SolutionQuantities& further) {
  Sensitivities out;
  out.bed = std::move(solved);
  if (!out.bed.converged) {
    out.failure = out.bed.failure;
    return out;
  }
  const Outlet& outlet = *out.bed.outlet;
  for (std::size_t q = 0; q < kDifferentiatedQuantities; ++q)
    out.values[q] = quantity_value(static_cast<OutletQuantity>(q), outlet);
  for (const BedParameter& p : parameters)
    out.parameter_values.push_back(parameter_value(bed_input, p));

  // On a specified bed the outlet's sensitivities are those of the specified
  // problem: each freed input moves to keep its quantity at the target, so
  // it is no parameter of it; the others' derivatives are taken where the
  // solve left the freed inputs.
  BedInput at = bed_input;
  apply_solved_inputs(at, options.held_targets, out.bed.held_targets);
  for (const Target& s : options.held_targets)
    for (const BedParameter& p : parameters)
      if (p.kind == s.freed.kind && p.index == s.freed.index) {
        out.failure = p.name + " is freed by the design specification " + describe(s) +
                      ": it has no sensitivity on the specified bed";
        return out;
      }

  // The Jacobian at the solution, J*. A solve that kept its system and its
  // last factorisation (SolveOptions::keep) hands them over: that LU is of
  // the Jacobian at the iterate before the last correction, which moved no
  // unknown by more than the Newton's tolerance, so each back-solve is
  // refined against J* itself (d += LU^-1 (b - J* d)) until the correction
  // is at rounding (one pass on the example: the first correction is
  // 1e-13 to 2e-10 of the derivatives, the second at 2e-16), and the derivatives are
  // those of J* as a fresh factorisation gives them, without its cost (the
  // system's structure requests, the symbolic analysis, the factorisation).
  // Otherwise, or when the refinement does not contract, J* is factorised.
  std::optional<BedLayout> own_layout;
  std::unique_ptr<BedSystem> own_system;
  std::unique_ptr<SparseLu> own_lu;
  BedSystem* system = nullptr;
  SparseLu* lu = nullptr;
  if (out.bed.kept && options.held_targets.empty()) {
    system = out.bed.kept->system.get();
    lu = out.bed.kept->lu.get();
  } else {
    // A specified bed's derivatives are taken at its solved inputs, over
    // the system with its design targets.
    own_layout = lay_out_bed(at, options.layout);
    own_system = std::make_unique<BedSystem>(at, *own_layout, callbacks, options.extra_blocks,
                                             options.held_targets);
    system = own_system.get();
    system->start();
  }
  const BedLayout& layout = system->layout();
  const int n = system->size();
  Eigen::VectorXd u(n);
  for (int i = 0; i < n; ++i)
    u[i] =
        out.bed.x[static_cast<std::size_t>(system->positions()[static_cast<std::size_t>(i)] - 1)];
  std::vector<double> values;
  system->jacobian(u, values);
  bool refine = lu != nullptr;
  auto factor_here = [&] {
    if (lu == nullptr) {
      own_lu = make_bed_lu(options.newton.solver, *system);
      lu = own_lu.get();
      if (!lu->analyse(system->pattern())) return false;
    }
    refine = false;
    return lu->factor(values.data());
  };
  if (!refine && !factor_here()) {
    out.failure = "the Jacobian at the solution cannot be factorised: " + lu->error();
    return out;
  }
  const SparsePattern& pattern = system->pattern();
  Eigen::VectorXd b(n), r(n);
  // Solves J* d = rhs in place.
  auto back_solve = [&](Eigen::VectorXd& d) {
    if (!refine) return lu->solve(d.data());
    b = d;
    if (!lu->solve(d.data())) return false;
    double last = std::numeric_limits<double>::infinity();
    for (int pass = 0; pass < kRefinements; ++pass) {
      r = b;  // b - J* d
      for (int c = 0; c < n; ++c)
        for (int k = pattern.starts[static_cast<std::size_t>(c)];
             k < pattern.starts[static_cast<std::size_t>(c) + 1]; ++k)
          r[pattern.rows[static_cast<std::size_t>(k)]] -=
              values[static_cast<std::size_t>(k)] * d[c];
      if (!lu->solve(r.data())) return false;
      d += r;
      // Each pass multiplies the error by the contraction rho of I - LU^-1 J*,
      // about the first correction's size relative to d (the kept LU's
      // error), then the ratio of successive corrections. Done when the
      // error left, rho times this correction, is at rounding.
      const double size = r.cwiseAbs().maxCoeff(), scale = d.cwiseAbs().maxCoeff();
      const double rho = pass == 0 ? size / scale : size / last;
      if (!(rho <= 0.5)) break;  // not contracting: the kept LU is not close enough
      if (rho * size <= kRounding * scale) return true;
      last = size;
    }
    // The kept factorisation is too far from J*: factorise J* (numerically,
    // the symbolic analysis reused) and solve afresh.
    if (!factor_here()) return false;
    d = b;
    return lu->solve(d.data());
  };

  // dy/du of each quantity: (unknown, coefficient) pairs on the last stage.
  const StagePositions& last = layout.stages.back();
  std::vector<std::vector<std::pair<int, double>>> gradient(kDifferentiatedQuantities);
  for (std::size_t q = 0; q < kDifferentiatedQuantities; ++q) {
    for (const GradientTerm& t :
         quantity_gradient(static_cast<OutletQuantity>(q), outlet, out.bed.inlet)) {
      const std::int64_t first = t.of == GradientTerm::Of::block_variable ? last.block : last.flows;
      gradient[q].emplace_back(system->unknown_at(first + t.index - 1), t.coefficient);
    }
  }
  // The hydrogen fed includes every quench's: + y_4 on each quench flow.
  for (std::size_t m = 0; m < layout.quench.size(); ++m) {
    const double y = bed_input.quench[m].composition[hcrkin::reactor::hydrogen - 1];
    if (y != 0.0)
      gradient[static_cast<std::size_t>(OutletQuantity::hydrogen_consumed)].emplace_back(
          system->unknown_at(layout.quench[m].flow), y);
  }

  // The caller's quantities: their gradients over the unknowns.
  std::vector<std::vector<std::pair<int, double>>> further_gradient;
  if (further) {
    for (SolutionValue& v : further(at, layout, out.bed.x)) {
      out.further_values.push_back(v.value);
      auto& g = further_gradient.emplace_back();
      for (const auto& [position, coefficient] : v.gradient)
        if (const int unknown = system->unknown_at(position); unknown >= 0)
          g.emplace_back(unknown, coefficient);
    }
  }

  out.derivatives.setZero(static_cast<Eigen::Index>(kDifferentiatedQuantities),
                          static_cast<Eigen::Index>(parameters.size()));
  out.further_derivatives.setZero(static_cast<Eigen::Index>(further_gradient.size()),
                                  static_cast<Eigen::Index>(parameters.size()));
  Eigen::VectorXd rhs(n);
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    const BedParameter& p = parameters[k];
    // -dF/dtheta, in the rows that fix theta.
    system->parameter_derivative(p, rhs);
    if (!back_solve(rhs)) {
      out.failure = "the back-solve for " + p.name + " failed: " + lu->error();
      return out;
    }
    for (std::size_t q = 0; q < kDifferentiatedQuantities; ++q) {
      double d = 0.0;
      for (const auto& [unknown, coefficient] : gradient[q]) d += coefficient * rhs[unknown];
      out.derivatives(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(k)) = d;
    }
    for (std::size_t q = 0; q < further_gradient.size(); ++q) {
      double d = 0.0;
      for (const auto& [unknown, coefficient] : further_gradient[q])
        d += coefficient * rhs[unknown];
      out.further_derivatives(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(k)) = d;
    }
  }
  out.computed = true;
  out.bed.kept.reset();
  return out;
}

}  // namespace hcrhost::bed
