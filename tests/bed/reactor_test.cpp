// The reactor: beds with an energy balance, quench mixing and a pressure-drop
// law (examples/vgo_reactor.json). The assembled Jacobian against central
// differences; enthalpy closing across the beds and the quench; the
// adiabatic rise of one reaction against its closed form; the signs of the
// temperature profile; sensitivities to the new inputs against differences
// of whole solves.
#include <gtest/gtest.h>

#include <Eigen/QR>
#include <algorithm>
#include <cmath>
#include <functional>

#include "bed/accuracy.h"
#include "bed/energy_block.h"
#include "bed/scheme.h"
#include "bed/sensitivity.h"
#include "bed/system.h"
#include "bed_fixture.h"
#include "jacobian_check.h"
#include "reactor/slate.h"

namespace hcrhost::bed {
namespace {

using nlohmann::json;

using bed_fixture::reactor_case;
using bed_fixture::reactor_input;

BedResult solve(const BedInput& b, const SolveOptions& options = {}) {
  return solve_bed(b, bed_fixture::callbacks(reactor_case()), options);
}

class ReactorScheme : public testing::TestWithParam<Scheme> {};

TEST_P(ReactorScheme, AssembledJacobianMatchesCentralDifferences) {
  BedInput b = reactor_input(2);
  b.beds[1].heat_removed = 2e6;  // kJ/h: the removal term takes part
  b.set_scheme(GetParam());
  ASSERT_TRUE(b.warnings.empty()) << b.warnings.front();
  ASSERT_TRUE(b.energy && b.quench.size() == 2 && reactor_shape(b).pressure_drop);
  const BedLayout layout = lay_out_bed(b, {.shuffle = 7});
  BedSystem system(b, layout, bed_fixture::callbacks(reactor_case()));
  ASSERT_EQ(system.stray_entries(), 0);
  bed_fixture::expect_jacobian_matches_differences(system);
}

// The total extent of each reaction from the component balances alone:
// the least-squares solution of C_out - C_fed = nu xi (nu of full column
// rank on the example).
Eigen::VectorXd extents(const BedInput& b, const BedResult& r) {
  const auto n = static_cast<Eigen::Index>(b.components);
  const auto l = static_cast<Eigen::Index>(b.reactions.size());
  Eigen::MatrixXd nu(n, l);
  Eigen::VectorXd change(n);
  for (Eigen::Index j = 0; j < n; ++j) {
    for (Eigen::Index i = 0; i < l; ++i) nu(j, i) = b.nu(j + 1, static_cast<std::size_t>(i));
    change[j] = r.outlet->flows[static_cast<std::size_t>(j)] - r.fed[static_cast<std::size_t>(j)];
  }
  return nu.colPivHouseholderQr().solve(change);
}

double enthalpy_flow(const BedInput& b, const std::vector<double>& flows, double t) {
  double h = 0.0;
  for (std::int64_t j = 1; j <= b.components; ++j)
    h += flows[static_cast<std::size_t>(j - 1)] * b.enthalpy(j, t);
  return h;
}

TEST(Reactor, EnthalpyInEqualsEnthalpyOutAcrossTheBedsAndTheQuench) {
  const BedInput b = reactor_input();
  const BedResult r = solve(b);
  ASSERT_TRUE(r.converged) << r.failure;
  // In: the feed at the inlet temperature and every quench at its own;
  // out: the outlet at its temperature; released: -sum dH_L xi_L, the
  // extents from the mass balances.
  double in = enthalpy_flow(b, b.feed, b.temperature);
  for (const Quench& q : b.quench) {
    std::vector<double> flows(q.composition);
    for (double& f : flows) f *= q.flow;
    in += enthalpy_flow(b, flows, q.temperature);
  }
  const double out = enthalpy_flow(b, r.outlet->flows, r.profile.back().temperature);
  const Eigen::VectorXd xi = extents(b, r);
  double released = 0.0;
  for (std::size_t i = 0; i < b.reactions.size(); ++i)
    released -= b.reactions[i].heat_of_reaction * xi[static_cast<Eigen::Index>(i)];
  EXPECT_GT(released, 0.0);
  EXPECT_NEAR(out - in - released, 0.0, 1e-9 * std::abs(out));
}

TEST(Reactor, TheAdiabaticRiseOfOneReactionIsItsHeatOverTheHeatCapacityFlow) {
  // One bed; every component of the same constant cp, so that the heat
  // capacity flow cp * sum MW C is the (conserved) mass flow's; only
  // reaction 13 releases heat. Its extent is the loss of lump 97, which no
  // other reaction touches.
  json bed = *reactor_case().bed;
  bed.erase("quench");
  bed["beds"] = json::array({bed["beds"][0]});
  bed["heat_capacity"] = {{"reference_temperature", {{"value", 25.0}, {"unit", "C"}}},
                          {"default", {{"cp", 2.5}}}};
  for (json& r : bed["reactions"]) r["heat_of_reaction"] = r["number"] == 13 ? -300000.0 : 0.0;
  const BedInput b = bed_fixture::bed_input(bed, reactor_case());
  const BedResult r = solve(b);
  ASSERT_TRUE(r.converged) << r.failure;
  double mass = 0.0;
  for (std::size_t j = 0; j < b.feed.size(); ++j) mass += b.feed[j] * b.molecular_weights[j];
  const double xi = b.feed[96] - r.outlet->flows[96];
  EXPECT_GT(xi, 0.0);
  EXPECT_NEAR(r.beds[0].temperature_rise, 300000.0 * xi / (2.5 * mass),
              1e-9 * r.beds[0].temperature_rise);
}

TEST(Reactor, AHeatRemovedCoolsTheBedByItOverTheHeatCapacityFlow) {
  // One bed, one constant cp per mass, no heat of reaction: the bed cools by
  // Q / (cp * mass flow) exactly, whatever the reactions do.
  json bed = *reactor_case().bed;
  bed.erase("quench");
  bed["beds"] = json::array({bed["beds"][0]});
  bed["beds"][0]["heat_removed"] = {{"value", 500.0}, {"unit", "kW"}};
  bed["heat_capacity"] = {{"reference_temperature", {{"value", 25.0}, {"unit", "C"}}},
                          {"default", {{"cp", 2.5}}}};
  for (json& r : bed["reactions"]) r["heat_of_reaction"] = 0.0;
  const BedInput b = bed_fixture::bed_input(bed, reactor_case());
  const BedResult r = solve(b);
  ASSERT_TRUE(r.converged) << r.failure;
  double mass = 0.0;
  for (std::size_t j = 0; j < b.feed.size(); ++j) mass += b.feed[j] * b.molecular_weights[j];
  EXPECT_NEAR(r.beds[0].temperature_rise, -500.0 * 3600.0 / (2.5 * mass), 1e-9);
}

TEST(Reactor, AnExothermicBedHeatsUpAlongItsCatalystAndTheQuenchCoolsTheNextInlet) {
  const BedResult r = solve(reactor_input());
  ASSERT_TRUE(r.converged) << r.failure;
  for (std::size_t i = 1; i + 1 < r.profile.size(); ++i) {
    const ProfilePoint& a = r.profile[i];
    const ProfilePoint& next = r.profile[i + 1];
    if (next.bed == a.bed) {
      EXPECT_GE(next.temperature, a.temperature) << "point " << i;
    }
  }
  ASSERT_EQ(r.beds.size(), 3U);
  for (std::size_t b = 0; b < r.beds.size(); ++b) {
    EXPECT_GT(r.beds[b].temperature_rise, 0.0);
    EXPECT_GT(r.beds[b].wabt, r.beds[b].inlet_temperature);
    EXPECT_LT(r.beds[b].wabt, r.beds[b].outlet_temperature);
    if (b > 0) {
      EXPECT_LT(r.beds[b].inlet_temperature, r.beds[b - 1].outlet_temperature);
    }
  }
  // The pressure falls by each bed's drop.
  const BedInput b = reactor_input();
  double p = b.pressure_pa;
  for (std::size_t k = 0; k < r.beds.size(); ++k) {
    p -= b.beds[k].pressure_drop;
    EXPECT_NEAR(r.beds[k].outlet_pressure, p, 1e-9 * p);
  }
}

TEST(Reactor, AHotterInletConvertsMore) {
  BedInput cool = reactor_input(), hot = cool;
  hot.temperature += 5.0;
  const BedResult a = solve(cool), b = solve(hot);
  ASSERT_TRUE(a.converged && b.converged) << a.failure << b.failure;
  EXPECT_GT(b.outlet->heavy_conversion, a.outlet->heavy_conversion);
  EXPECT_GT(b.outlet->hydrogen_consumed, a.outlet->hydrogen_consumed);
  EXPECT_GT(b.wabt, a.wabt + 5.0);
}

TEST(Reactor, EnergyDataWithoutHeatGiveTheIsothermalBed) {
  // The example's own bed (one isothermal bed) against the same bed with
  // one constant heat capacity per mass for every component and heats of
  // reaction 0: as the stoichiometries conserve mass, the heats stay 0 at
  // every temperature, the temperature stays the inlet's and the outlet is
  // the isothermal one, up to the LU's rounding.
  const BedInput plain = bed_fixture::example_bed_input(6);
  json bed = bed_fixture::example_bed();
  bed["stages"] = 6;
  bed["heat_capacity"] = {{"reference_temperature", {{"value", 25.0}, {"unit", "C"}}},
                          {"default", {{"cp", 2.5}}}};
  for (json& r : bed["reactions"]) r["heat_of_reaction"] = 0.0;
  const BedInput energy = bed_fixture::bed_input(bed, bed_fixture::example_case());
  const auto cb = bed_fixture::callbacks(bed_fixture::example_case());
  const BedResult a = solve_bed(plain, cb), b = solve_bed(energy, cb);
  ASSERT_TRUE(a.converged && b.converged) << a.failure << b.failure;
  EXPECT_NEAR(b.beds[0].outlet_temperature, plain.temperature, 1e-9);
  for (std::size_t j = 0; j < a.outlet->flows.size(); ++j)
    EXPECT_NEAR(b.outlet->flows[j], a.outlet->flows[j], 1e-10 * (1.0 + a.outlet->flows[j]));
}

TEST(Reactor, SensitivitiesToTheNewInputsMatchCentralDifferences) {
  const BedInput b = reactor_input(3);
  std::vector<BedParameter> parameters;
  std::string why;
  for (const char* name :
       {"reactions[5].multiplier", "reactions[4].activation_energy", "bed.temperature",
        "bed.reactions[5].heat_of_reaction", "bed.quench[0].flow", "bed.quench[1].temperature",
        "bed.beds[1].pressure_drop"}) {
    auto p = parse_parameter(name, b, why);
    ASSERT_TRUE(p) << name << ": " << why;
    parameters.push_back(*p);
  }
  const auto cb = bed_fixture::callbacks(reactor_case());
  const Sensitivities s = sensitivities(b, cb, parameters);
  ASSERT_TRUE(s.computed) << s.failure;
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    const double theta = parameter_value(b, parameters[k]);
    const double h = 1e-5 * std::abs(theta);
    BedInput up = b, down = b;
    set_parameter(up, parameters[k], theta + h);
    set_parameter(down, parameters[k], theta - h);
    const BedResult ru = solve(up), rd = solve(down);
    ASSERT_TRUE(ru.converged && rd.converged);
    for (std::size_t q = 0; q < kDifferentiatedQuantities; ++q) {
      const auto quantity = static_cast<OutletQuantity>(q);
      const double difference =
          (quantity_value(quantity, *ru.outlet) - quantity_value(quantity, *rd.outlet)) / (2.0 * h);
      const double exact =
          s.derivatives(static_cast<Eigen::Index>(q), static_cast<Eigen::Index>(k));
      EXPECT_NEAR(exact, difference, 1e-5 * (std::abs(difference) + std::abs(s.values[q] / theta)))
          << parameters[k].name << " on " << quantity_info(quantity).key;
    }
  }
}

TEST(Reactor, EveryLinearSolverGivesTheSameOutlet) {
  // The mixing rows couple a bed's outlet to the next bed's inlet through
  // shared unknowns: the stage sweep hands such a pattern whole to KLU.
  const BedInput b = reactor_input(3);
  const BedResult reference = solve(b);
  ASSERT_TRUE(reference.converged) << reference.failure;
  for (LinearSolver s :
       {LinearSolver::klu_fresh, LinearSolver::eigen_sparselu, LinearSolver::stage_sweep}) {
    SolveOptions options;
    options.newton.solver = s;
    const BedResult r = solve(b, options);
    ASSERT_TRUE(r.converged) << linear_solver_name(s) << ": " << r.failure;
    for (std::size_t j = 0; j < r.outlet->flows.size(); ++j)
      EXPECT_NEAR(r.outlet->flows[j], reference.outlet->flows[j],
                  1e-9 * (1.0 + std::abs(reference.outlet->flows[j])))
          << linear_solver_name(s) << ", component " << j + 1;
    EXPECT_NEAR(r.wabt, reference.wabt, 1e-9 * reference.wabt) << linear_solver_name(s);
  }
}

TEST(Reactor, TheErrorEstimatesCoarserGridKeepsEveryBedsEnd) {
  const BedInput b = reactor_input(5);  // odd: each bed keeps its last element alone
  const BedInput c = coarser(b);
  ASSERT_EQ(c.beds.size(), 3U);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(c.beds[k].stages, 3);
  EXPECT_EQ(c.stages, 9);
  for (std::size_t k = 1; k <= 3; ++k)
    EXPECT_EQ(c.stage_end(c.first_element(k)), b.stage_end(b.first_element(k))) << "bed " << k;
}

struct BadSection {
  const char* name;
  std::function<void(json&)> change;
  const char* field;
};

void PrintTo(const BadSection& b, std::ostream* os) { *os << b.name; }

class ReactorRefuses : public testing::TestWithParam<BadSection> {};

TEST_P(ReactorRefuses, WithOneMessageNamingTheField) {
  json bed = *reactor_case().bed;
  GetParam().change(bed);
  const ParsedBed parsed = parse_bed(bed, reactor_case());
  ASSERT_FALSE(parsed.bed_input);
  ASSERT_EQ(parsed.problems.size(), 1U) << parsed.problems.front().text();
  EXPECT_EQ(parsed.problems.front().field, GetParam().field) << parsed.problems.front().text();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReactorRefuses,
    testing::Values(
        BadSection{"NegativeHeatCapacity",
                   [](json& b) { b["heat_capacity"]["default"]["cp"] = -1.0; },
                   "bed.heat_capacity.default.cp"},
        BadSection{"HeatCapacityFallingBelowZero",
                   [](json& b) { b["heat_capacity"]["components"]["4"]["slope"] = -0.1; },
                   "bed.heat_capacity"},
        BadSection{"MissingHeatOfReaction",
                   [](json& b) { b["reactions"][2].erase("heat_of_reaction"); },
                   "bed.reactions[2].heat_of_reaction"},
        BadSection{"HeatOfReactionWithoutHeatCapacity",
                   [](json& b) {
                     b.erase("heat_capacity");
                     for (std::size_t i = 1; i < b["reactions"].size(); ++i)
                       b["reactions"][i].erase("heat_of_reaction");
                   },
                   "bed.reactions[0].heat_of_reaction"},
        BadSection{"QuenchCompositionNotSummingToOne",
                   [](json& b) { b["quench"][1]["composition"]["4"] = 0.5; },
                   "bed.quench[1].composition"},
        BadSection{"OneQuenchTooFew", [](json& b) { b["quench"].erase(1); }, "bed.quench"},
        BadSection{"CatalystBesideBeds",
                   [](json& b) {
                     b["catalyst_amount"] = {{"value", 1.0}, {"unit", "t"}};
                   },
                   "bed.catalyst_amount"},
        BadSection{"NegativePressureDrop",
                   [](json& b) { b["beds"][0]["pressure_drop"]["value"] = -1.0; },
                   "bed.beds[0].pressure_drop.value"},
        BadSection{"HeatRemovedOfAnIsothermalBed",
                   [](json& b) {
                     b.erase("heat_capacity");
                     for (json& r : b["reactions"]) r.erase("heat_of_reaction");
                     b["beds"][2]["heat_removed"] = {{"value", 1.0}, {"unit", "kW"}};
                   },
                   "bed.beds[2].heat_removed"},
        BadSection{"TooManyStagesInAll",
                   [](json& b) {
                     for (json& s : b["beds"]) s["stages"] = 40000;
                   },
                   "bed.beds"},
        BadSection{"ZeroQuenchFlow", [](json& b) { b["quench"][0]["flow"]["value"] = 0.0; },
                   "bed.quench[0].flow.value"}),
    [](const testing::TestParamInfo<BadSection>& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(Schemes, ReactorScheme,
                         testing::Values(Scheme::backward_euler, Scheme::radau2, Scheme::radau3));

}  // namespace
}  // namespace hcrhost::bed
