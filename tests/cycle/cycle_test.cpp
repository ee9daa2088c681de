// The run over a catalyst cycle on the three-bed example
// (examples/vgo_reactor.json): the programme starts at the reactor's
// start-of-run temperature, DEACTC's start relation holds there with its
// additive term solved, the end of run meets the limit to the search's
// tolerance, a longer or shorter run follows from a higher limit or a faster
// deactivation, and a limit with no run length is refused.
#include "cycle/cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "bed/callbacks.h"
#include "hostlib/case_load.h"
#include "hostlib/deactivation.h"
#include "hostlib/host_settings.h"
#include "hostlib/plugin.h"
#include "hostlib/split_fractions.h"
#include "hostlib/units.h"
#include "models/deactc_tables.h"

namespace hcrhost::cycle {
namespace {

using nlohmann::json;
namespace tables = hcrkin::models::deactivation;

// The plug-in, loaded once, its user models registered once (under the
// case's settings, applied before the first call): every study of the
// process solves with them.
const Plugin& plugin() {
  static const Plugin loaded(HCRKIN_LIBRARY_PATH);
  static const bool registered = register_deactivation(loaded.exports().deactc) &&
                                 register_light_ends(loaded.exports().hcrltend);
  if (!registered) throw std::runtime_error("DEACTC or HCRLTEND refused to register");
  return loaded;
}

CycleResult solve_loaded(const LoadedCase& loaded) {
  const RunLength rl = read_run_length(loaded);
  const HostSettings s = host_settings(loaded.c);
  apply_host_settings(s);
  CycleOptions options;
  options.spar = s.spar;
  options.pressure_unit_pascals = pressure_unit(s.pressure_unit)->pascals;
  options.registered = true;
  return solve_cycle(loaded, rl, plugin().exports(), options);
}

// The example with the settings applied (PATH=VALUE, as --set takes them),
// solved.
CycleResult solve(const std::vector<std::string>& settings = {}) {
  return solve_loaded(load_case(HCRHOST_REACTOR_EXAMPLE, {std::nullopt, settings}));
}

const CycleResult& example() {
  static const CycleResult r = solve();
  return r;
}

double xm(const CycleResult& r, int i) {
  return r.deactivation.xm[static_cast<std::size_t>(i - 1)];
}

// The run as hcrhost run solves it gives XM(2) from the case's XM(5); given
// that XM(2), the run with XM(5) solved recovers the case's XM(5) and every
// other input the first run solved.
TEST(DeactivationFromItsStart, RecoversTheBaseTemperature) {
  const LoadedCase loaded = load_case(HCRHOST_REACTOR_EXAMPLE);
  const HostSettings s = host_settings(loaded.c);
  apply_host_settings(s);
  const Deactivation& d = *loaded.c.deactivation;
  const DeactivationResult plain =
      solve_deactivation(plugin().exports().deactc, d, s.spar, true, std::nullopt);
  ASSERT_TRUE(plain.converged) << plain.failure;
  EXPECT_EQ(plain.unknowns, deactivation_unknowns());
  const double start = plain.xm[1];
  const DeactivationResult given =
      solve_deactivation(plugin().exports().deactc, d, s.spar, true, start);
  ASSERT_TRUE(given.converged) << given.failure;
  EXPECT_EQ(given.unknowns, deactivation_unknowns_from_start());
  EXPECT_EQ(given.xm[1], start);
  EXPECT_NEAR(given.xm[4], d.xm[5], 1e-8 * d.xm[5]);
  for (int i : deactivation_unknowns()) {
    const auto k = static_cast<std::size_t>(i - 1);
    EXPECT_NEAR(given.xm[k], plain.xm[k], 1e-9 * std::max(1.0, std::abs(plain.xm[k])))
        << "XM(" << i << ")";
  }
}

TEST(Cycle, StartsAtTheReactorsStartOfRunTemperature) {
  const CycleResult& r = example();
  ASSERT_TRUE(r.ok()) << r.message;
  // The target met by the freed inlet temperature.
  EXPECT_NEAR(r.start.outlet->heavy_conversion, 0.70, 1e-9);
  EXPECT_EQ(r.start_temperature, r.start.beds[0].inlet_temperature);
  // XM(2) is given, XM(5) solved in its place; the programme's first point
  // (XM(20), tied to XM(2) by FM(6)) is the start temperature to the solve's
  // tolerance.
  EXPECT_EQ(xm(r, 2), r.start_temperature);
  const auto& u = r.deactivation.unknowns;
  EXPECT_EQ(std::count(u.begin(), u.end(), 2), 0);
  EXPECT_EQ(std::count(u.begin(), u.end(), 5), 1);
  EXPECT_EQ(u.size(), static_cast<std::size_t>(tables::residual_count));
  ASSERT_EQ(r.points.size(), static_cast<std::size_t>(tables::steps + 1));
  EXPECT_NEAR(r.points[0].temperature, r.start_temperature, 1e-9 * r.start_temperature);
  EXPECT_EQ(r.points[0].t, xm(r, 7));
}

TEST(Cycle, TheStartRelationHoldsWithTheReactorsInputs) {
  const CycleResult& r = example();
  ASSERT_TRUE(r.ok()) << r.message;
  // DEACTC's pressure and flows are the reactor's: the inlet at 150 bar, and
  // the liquid and treat gas per catalyst mass, whose sum is the mass the
  // reactor's outlet carries (the reactions conserve mass).
  EXPECT_EQ(xm(r, 9), 150e5);
  double outlet_kg_h = 0.0;
  for (std::size_t j = 0; j < r.start.outlet->flows.size(); ++j)
    outlet_kg_h += r.start.outlet->flows[j] * r.start_input.molecular_weights[j];
  const double catalyst_kg = (7.0 + 14.0 + 39.0) * 1000.0;
  EXPECT_NEAR((xm(r, 10) + xm(r, 11)) * catalyst_kg, outlet_kg_h, 1e-9 * outlet_kg_h);
  // About 59.5 t/h of gas oil over 60 t of catalyst (the example's notes).
  EXPECT_NEAR(xm(r, 10), 59.5 / 60.0, 0.005);

  // The start relation at t = XM(7), by hand: XM(4) the power term, XM(3)
  // the logarithms, and XM(5) what is left of XM(2).
  const double qf = xm(r, 10) + xm(r, 11), pk = tables::k * xm(r, 9);
  EXPECT_NEAR(xm(r, 4), xm(r, 16) * std::pow(xm(r, 7) * qf / pk, 1.7), 1e-9 * std::abs(xm(r, 4)));
  EXPECT_NEAR(xm(r, 3),
              std::log(xm(r, 15) * xm(r, 7) * qf) + 1.7 * (std::log(xm(r, 2)) - std::log(pk)),
              1e-9);
  const double arrhenius = std::exp(xm(r, 14) / 1.987 * (1.0 / xm(r, 12) - 1.0 / xm(r, 2)));
  EXPECT_NEAR(xm(r, 5), xm(r, 2) - xm(r, 17) - xm(r, 4) * arrhenius - xm(r, 3), 1e-7);
}

TEST(Cycle, EndsWhereTheProgrammeReachesTheLimit) {
  const CycleResult& r = example();
  ASSERT_TRUE(r.ok()) << r.message;
  ASSERT_TRUE(r.end_of_run);
  EXPECT_EQ(*r.limit, 390.0 + 273.15);
  EXPECT_NEAR(xm(r, kEndTemperature), *r.limit, kTemperatureTolerance);
  EXPECT_EQ(r.points.back().t, xm(r, kEndRunVariable));
  EXPECT_NEAR(r.points.back().t, r.end_of_run->t, 1e-12 * r.end_of_run->t);
  EXPECT_LE(r.end_of_run->bracket_low, r.end_of_run->t);
  EXPECT_GE(r.end_of_run->bracket_high, r.end_of_run->t);
  // The programme rises from the start to the limit, inside the case's run.
  for (std::size_t n = 1; n < r.points.size(); ++n)
    EXPECT_GT(r.points[n].temperature, r.points[n - 1].temperature) << n;
  EXPECT_GT(r.end_of_run->t, xm(r, 7));
  EXPECT_LT(r.end_of_run->t, 24.0);
}

struct Change {
  const char* setting;
  bool longer;  // than the example's run
};
void PrintTo(const Change& c, std::ostream* os) { *os << c.setting; }

class RunLengthResponds : public testing::TestWithParam<Change> {};

TEST_P(RunLengthResponds, InTheExpectedDirection) {
  const CycleResult& base = example();
  const CycleResult r = solve({GetParam().setting});
  ASSERT_TRUE(r.ok()) << r.message;
  ASSERT_TRUE(r.end_of_run && base.end_of_run);
  if (GetParam().longer)
    EXPECT_GT(r.end_of_run->t, base.end_of_run->t);
  else
    EXPECT_LT(r.end_of_run->t, base.end_of_run->t);
  EXPECT_NEAR(xm(r, kEndTemperature), *r.limit, kTemperatureTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Example, RunLengthResponds,
    testing::Values(Change{"run_length.end_of_run_temperature.value=395", true},
                    Change{"run_length.end_of_run_temperature.value=380", false},
                    Change{"deactivation.power_coefficient=300", false},
                    Change{"deactivation.activation_energy=8000", false},
                    // Past the case's run_end: the bracket widens.
                    Change{"run_length.end_of_run_temperature.value=393", true}));

// With a larger activation energy the programme stops (DEACTC has no
// solution) before the case's run_end: a limit reached before that is found
// below the run that stops, one beyond it refused.
TEST(Cycle, FindsTheLimitBeforeTheProgrammeStops) {
  const std::string faster = "deactivation.activation_energy=30000";
  json d = read_case_document(HCRHOST_REACTOR_EXAMPLE);
  d["run_length"].erase("end_of_run_temperature");
  d["deactivation"]["activation_energy"] = 30000.0;
  const CycleResult to_end = solve_loaded(case_from_document(d, "case.json"));
  ASSERT_EQ(to_end.status, CycleStatus::deactivation_failed) << to_end.message;

  const CycleResult r = solve({faster, "run_length.end_of_run_temperature.value=385"});
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_NEAR(xm(r, kEndTemperature), *r.limit, kTemperatureTolerance);
  EXPECT_LT(r.end_of_run->t, 24.0);

  const CycleResult beyond = solve({faster, "run_length.end_of_run_temperature.value=450"});
  EXPECT_EQ(beyond.status, CycleStatus::limit_not_reached);
  EXPECT_NE(beyond.message.find("stops before reaching"), std::string::npos) << beyond.message;
  EXPECT_TRUE(beyond.points.empty());
}

// The activity the programme implies: 1 at the start of run, falling over
// the run, and at the end the reactor at the end temperature with every
// multiplier times it (read as run --set reads the temperature) meets the
// target again.
TEST(Cycle, TheActivityHoldsTheTargetAtEachPoint) {
  const LoadedCase loaded = load_case(HCRHOST_REACTOR_EXAMPLE);
  const RunLength rl = read_run_length(loaded);
  const HostSettings s = host_settings(loaded.c);
  apply_host_settings(s);
  CycleOptions options;
  options.spar = s.spar;
  options.pressure_unit_pascals = pressure_unit(s.pressure_unit)->pascals;
  options.registered = true;
  options.activity = true;
  const CycleResult r = solve_cycle(loaded, rl, plugin().exports(), options);
  ASSERT_TRUE(r.ok()) << r.message;
  double before = 2.0;
  for (const auto& p : r.points) {
    ASSERT_TRUE(p.activity && p.activity->factor) << p.t << ": " << p.activity->failure;
    EXPECT_LT(*p.activity->factor, before) << p.t;
    before = *p.activity->factor;
  }
  EXPECT_NEAR(*r.points.front().activity->factor, 1.0, 1e-9);
  EXPECT_LT(*r.points.back().activity->factor, 0.9);

  char temperature[64];
  std::snprintf(temperature, sizeof temperature, "bed.temperature.value=%.17g",
                r.points.back().temperature);
  const LoadedCase at_end =
      load_case(HCRHOST_REACTOR_EXAMPLE, {std::nullopt, {temperature, "bed.temperature.unit=K"}});
  const bed::BedResult check =
      bed::solve_bed(with_activity(*at_end.bed, *r.points.back().activity->factor),
                     bed::callbacks_of(plugin().exports(), options.pressure_unit_pascals));
  ASSERT_TRUE(check.converged) << check.failure;
  EXPECT_NEAR(check.outlet->heavy_conversion, 0.70, 1e-8);
}

TEST(Cycle, WithoutALimitRunsToTheCasesEnd) {
  json d = read_case_document(HCRHOST_REACTOR_EXAMPLE);
  d["run_length"].erase("end_of_run_temperature");
  const CycleResult r = solve_loaded(case_from_document(d, "case.json"));
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_FALSE(r.end_of_run);
  EXPECT_EQ(r.points.back().t, 24.0);
  EXPECT_EQ(r.deactivation_solves, 1);
}

struct Refusal {
  std::vector<std::string> settings;
  CycleStatus status;
  const char* says;
};
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.settings.front(); }

class RefusesALimitWithoutARunLength : public testing::TestWithParam<Refusal> {};

TEST_P(RefusesALimitWithoutARunLength, AsNoNumber) {
  const CycleResult r = solve(GetParam().settings);
  EXPECT_EQ(r.status, GetParam().status) << r.message;
  EXPECT_NE(r.message.find(GetParam().says), std::string::npos) << r.message;
  EXPECT_FALSE(r.end_of_run);
  EXPECT_TRUE(r.points.empty());
}

INSTANTIATE_TEST_SUITE_P(Example, RefusesALimitWithoutARunLength,
                         testing::Values(Refusal{{"run_length.end_of_run_temperature.value=360"},
                                                 CycleStatus::limit_below_start,
                                                 "at or below the start-of-run temperature"},
                                         Refusal{{"run_length.end_of_run_temperature.value=450",
                                                  "run_length.run_end_max=30"},
                                                 CycleStatus::limit_not_reached,
                                                 "not reached up to t = 30"}));

TEST(Cycle, RefusesALimitAtTheStartTemperature) {
  char limit[64];
  std::snprintf(limit, sizeof limit, "run_length.end_of_run_temperature.value=%.17g",
                example().start_temperature);
  const CycleResult r = solve({"run_length.end_of_run_temperature.unit=K", limit});
  EXPECT_EQ(r.status, CycleStatus::limit_below_start) << r.message;
  EXPECT_TRUE(r.points.empty());
}

}  // namespace
}  // namespace hcrhost::cycle
