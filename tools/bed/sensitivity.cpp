#include "bed/sensitivity.h"

#include <cmath>
#include <limits>
#include <regex>

#include "bed/block_facts.h"
#include "reactor/slate.h"

namespace hcrhost::bed {

namespace {

constexpr std::array<QuantityInfo, kOutletQuantities> kQuantities{{
    {"liquid_mass", "liquid mass flow V(19)", "kg/h"},
    {"heavy_mass", "heavy mass flow V(20)", "kg/h"},
    {"heavy_percent", "heavy fraction V(21)", "wt %"},
    {"sulfur_percent", "sulfur V(22)", "wt %"},
    {"nitrogen_ppm", "nitrogen V(23)", "ppm wt"},
    {"aromatic_percent", "aromatic carbon V(24)", "wt %"},
    {"liquid_per_pressure", "liquid molar flow per pressure V(25)", "kmol/h per kg/cm2"},
    {"heavy_conversion", "heavy conversion", "fraction"},
    {"sulfur_removal", "sulfur removal", "fraction"},
    {"nitrogen_removal", "nitrogen removal", "fraction"},
    {"hydrogen_consumed", "hydrogen consumed", "kmol/h"},
}};

std::size_t index_of(OutletQuantity q) { return static_cast<std::size_t>(q); }

}  // namespace

const QuantityInfo& quantity_info(OutletQuantity q) { return kQuantities[index_of(q)]; }

std::optional<OutletQuantity> quantity_named(const std::string& name) {
  for (std::size_t k = 0; k < kQuantities.size(); ++k)
    if (name == kQuantities[k].name) return static_cast<OutletQuantity>(k);
  return std::nullopt;
}

double quantity_value(OutletQuantity q, const Outlet& outlet) {
  const std::size_t k = index_of(q);
  if (k < outlet.liquid.size()) return outlet.liquid[k];
  switch (q) {
    case OutletQuantity::heavy_conversion:
      return outlet.heavy_conversion;
    case OutletQuantity::sulfur_removal:
      return outlet.sulfur_removal;
    case OutletQuantity::nitrogen_removal:
      return outlet.nitrogen_removal;
    default:
      return outlet.hydrogen_consumed;
  }
}

std::optional<BedParameter> parse_parameter(const std::string& name, const BedInput& bed_input,
                                            std::string& why) {
  static const std::regex reaction(
      R"(reactions\[(\d{1,6})\]\.(multiplier|activation_energy|equilibrium_constant))");
  static const std::regex block(R"(block_parameters\[(\d{1,6})\])");
  std::smatch m;
  BedParameter p;
  p.name = name;
  if (name == "bed.catalyst_amount") {
    p.kind = BedParameter::Kind::catalyst_amount;
    return p;
  }
  if (name == "bed.temperature") {
    p.kind = BedParameter::Kind::temperature;
    return p;
  }
  if (std::regex_match(name, m, reaction)) {
    p.index = std::stoul(m[1].str());
    if (p.index >= bed_input.reactions.size()) {
      why = "expected a reaction of the case, reactions[0] to reactions[" +
            std::to_string(bed_input.reactions.size() - 1) + "]";
      return std::nullopt;
    }
    const std::string field = m[2].str();
    p.kind = field == "multiplier"          ? BedParameter::Kind::multiplier
             : field == "activation_energy" ? BedParameter::Kind::activation_energy
                                            : BedParameter::Kind::equilibrium_constant;
    return p;
  }
  if (std::regex_match(name, m, block)) {
    p.index = std::stoul(m[1].str());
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
      "reactions[i].equilibrium_constant, block_parameters[j], bed.catalyst_amount or "
      "bed.temperature";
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
  out.push_back(*parse_parameter("bed.catalyst_amount", bed_input, why));
  out.push_back(*parse_parameter("bed.temperature", bed_input, why));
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
  }
}

Eigen::MatrixXd Sensitivities::normalised() const {
  Eigen::MatrixXd out(derivatives.rows(), derivatives.cols());
  for (Eigen::Index q = 0; q < derivatives.rows(); ++q)
    for (Eigen::Index k = 0; k < derivatives.cols(); ++k) {
      const double y = values[static_cast<std::size_t>(q)];
      out(q, k) = y != 0.0 ? derivatives(q, k) * parameter_values[static_cast<std::size_t>(k)] / y
                           : std::numeric_limits<double>::quiet_NaN();
    }
  return out;
}

Sensitivities sensitivities(const BedInput& bed_input, const Callbacks& callbacks,
                            const std::vector<BedParameter>& parameters,
                            const SolveOptions& options) {
  return sensitivities(bed_input, callbacks, parameters, solve_bed(bed_input, callbacks, options),
                       options);
}

Sensitivities sensitivities(const BedInput& bed_input, const Callbacks& callbacks,
                            const std::vector<BedParameter>& parameters, BedResult solved,
                            const SolveOptions& options) {
  Sensitivities out;
  out.bed = std::move(solved);
  if (!out.bed.converged) {
    out.failure = out.bed.failure;
    return out;
  }
  const Outlet& outlet = *out.bed.outlet;
  for (std::size_t q = 0; q < kOutletQuantities; ++q)
    out.values[q] = quantity_value(static_cast<OutletQuantity>(q), outlet);
  for (const BedParameter& p : parameters)
    out.parameter_values.push_back(parameter_value(bed_input, p));

  // The same layout and system as the solve; the Jacobian at its solution.
  const BedLayout layout = lay_out_bed(bed_input.components, bed_input.reactions.size(),
                                       bed_input.stages, options.layout);
  BedSystem system(bed_input, layout, callbacks, options.extra_blocks);
  system.start();
  const int n = system.size();
  Eigen::VectorXd u(n);
  for (int i = 0; i < n; ++i)
    u[i] = out.bed.x[static_cast<std::size_t>(system.positions()[static_cast<std::size_t>(i)] - 1)];
  std::vector<double> values;
  system.jacobian(u, values);
  auto lu = make_sparse_lu(options.newton.solver);
  if (!lu->analyse(system.pattern()) || !lu->factor(values.data())) {
    out.failure = "the Jacobian at the solution cannot be factorised: " + lu->error();
    return out;
  }

  // dy/du of each quantity: (unknown, coefficient) pairs on the last stage.
  const StagePositions& last = layout.stages.back();
  auto v_unknown = [&](int k) { return system.unknown_at(last.block + k - 1); };
  const Liquid& in = out.bed.inlet;
  const Liquid& o = outlet.liquid;
  constexpr std::size_t kMass = kLiquidMass - kFirstLiquidVariable,
                        kHeavy = kHeavyMass - kFirstLiquidVariable,
                        kSulfur = kSulfurPercent - kFirstLiquidVariable,
                        kNitrogen = kNitrogenPpm - kFirstLiquidVariable;
  std::vector<std::vector<std::pair<int, double>>> gradient(kOutletQuantities);
  for (std::size_t k = 0; k < o.size(); ++k)
    gradient[k] = {{v_unknown(kFirstLiquidVariable + static_cast<int>(k)), 1.0}};
  if (in[kHeavy] > 0.0)
    gradient[index_of(OutletQuantity::heavy_conversion)] = {
        {v_unknown(kHeavyMass), -1.0 / in[kHeavy]}};
  auto removal = [&](std::size_t property, int variable) {
    const double reference = in[property] * in[kMass];
    if (!(reference > 0.0)) return std::vector<std::pair<int, double>>{};
    return std::vector<std::pair<int, double>>{{v_unknown(variable), -o[kMass] / reference},
                                               {v_unknown(kLiquidMass), -o[property] / reference}};
  };
  gradient[index_of(OutletQuantity::sulfur_removal)] = removal(kSulfur, kSulfurPercent);
  gradient[index_of(OutletQuantity::nitrogen_removal)] = removal(kNitrogen, kNitrogenPpm);
  gradient[index_of(OutletQuantity::hydrogen_consumed)] = {
      {system.unknown_at(last.flows + hcrkin::reactor::hydrogen - 1), -1.0}};

  out.derivatives.setZero(static_cast<Eigen::Index>(kOutletQuantities),
                          static_cast<Eigen::Index>(parameters.size()));
  Eigen::VectorXd rhs(n);
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    const BedParameter& p = parameters[k];
    // -dF/dtheta, in the rows that fix theta.
    system.parameter_derivative(p, rhs);
    if (!lu->solve(rhs.data())) {
      out.failure = "the back-solve for " + p.name + " failed: " + lu->error();
      return out;
    }
    for (std::size_t q = 0; q < kOutletQuantities; ++q) {
      double d = 0.0;
      for (const auto& [unknown, coefficient] : gradient[q]) d += coefficient * rhs[unknown];
      out.derivatives(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(k)) = d;
    }
  }
  out.computed = true;
  return out;
}

}  // namespace hcrhost::bed
