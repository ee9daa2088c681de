// Parameters per group of runs, and what many starts and profiles find
// where the linearised picture is wrong: two optima whose reactions swap
// roles, and a nonlinear parameter whose profile interval is lopsided.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "../bed/bed_fixture.h"
#include "fit/bed_case.h"
#include "fit/fit.h"
#include "fit/profile.h"
#include "fit/starts.h"
#include "fit_fixture.h"

namespace hcrhost::fit {
namespace {

using nlohmann::json;

// The runs' CSV with a column `campaign` giving each run the group
// `group_of[r]`.
std::string with_campaigns(const std::string& csv, const std::vector<std::string>& group_of) {
  std::string out;
  std::size_t line = 0, at = 0;
  while (at < csv.size()) {
    const std::size_t end = csv.find('\n', at);
    out += csv.substr(at, end - at) + "," + (line == 0 ? "campaign" : group_of[line - 1]) + "\n";
    at = end + 1;
    ++line;
  }
  return out;
}

// Two campaigns of three runs each, each with its own catalyst amount (its
// activity), noise-free: one amount per campaign and the shared multiplier
// are recovered, each identifiable, and the residual variance counts the
// three parameters.
TEST(FitGroups, APerGroupParameterRecoversEachGroupsTruth) {
  const BedCase bc = read_bed_case(HCRHOST_CALIBRATION, 4);
  const bed::Callbacks callbacks = bed_fixture::callbacks(bc.c);
  std::vector<fit_fixture::Conditions> conditions = fit_fixture::grid();
  conditions.resize(6);
  const double amount[2] = {17.0, 23.0};
  std::string csv;
  std::vector<std::string> group_of;
  for (std::size_t r = 0; r < conditions.size(); ++r) {
    const std::size_t g = r < 3 ? 0 : 1;
    bed::BedInput truth = bc.bed_input;
    truth.catalyst = amount[g];
    std::string one = fit_fixture::generate_runs(truth, callbacks, {conditions[r]},
                                                 fit_fixture::example_measurements(), 0);
    const std::size_t end_of_header = one.find('\n') + 1;
    if (csv.empty()) csv = one.substr(0, end_of_header);
    std::string row = one.substr(end_of_header);
    row.replace(0, 3, "R" + std::to_string(r + 1));
    csv += row;
    group_of.push_back(g == 0 ? "spring" : "autumn");
  }
  csv = with_campaigns(csv, group_of);
  const json section = {
      {"parameters",
       {{{"name", "bed.catalyst_amount"},
         {"start", 12.0},
         {"lower", 1.0},
         {"log", true},
         {"per_group", "campaign"}},
        {{"name", "reactions[3].multiplier"}, {"start", 0.002}, {"lower", 1e-6}, {"log", true}}}}};
  const FitSetup declared = parse_fit_section(section, bc.bed_input);
  const std::vector<TestRun> runs = parse_runs(csv, "generated", declared);
  const FitSetup setup = expand_per_run(declared, runs);
  ASSERT_EQ(setup.parameters.size(), 3u);
  EXPECT_EQ(setup.parameters[0].parameter.name, "bed.catalyst_amount[spring]");
  EXPECT_EQ(setup.parameters[1].parameter.name, "bed.catalyst_amount[autumn]");
  FitOptions options;
  options.threads = 4;
  const FitReport r = fit(bc.bed_input, callbacks, setup, runs, options);
  ASSERT_TRUE(r.converged) << r.message;
  EXPECT_GT(r.objective_start, 100.0);
  EXPECT_TRUE(r.all_identifiable);
  EXPECT_NEAR(r.estimates[0], amount[0], 1e-6 * amount[0]);
  EXPECT_NEAR(r.estimates[1], amount[1], 1e-6 * amount[1]);
  EXPECT_NEAR(r.estimates[2], 0.003, 1e-6 * 0.003);
  EXPECT_DOUBLE_EQ(r.residual_variance, r.objective_end / (r.observations - 3));
}

// The group column is checked as the other columns are: named in the fit
// section, present in the data, a name in every row.
TEST(FitGroups, RefusesAGroupColumnThatIsMissingOrTakenOrEmpty) {
  const BedCase bc = read_bed_case(HCRHOST_CALIBRATION, 4);
  auto section = [](const json& group) {
    return json{
        {"parameters", {{{"name", "bed.catalyst_amount"}, {"start", 12.0}, {"per_group", group}}}}};
  };
  struct Case {
    json group;
    const char* csv;
    const char* expected;
  };
  const Case cases[] = {
      {"temperature_C", "", "is a column the data read already"},
      {"", "", "expected the name of the data column"},
      {3, "", "expected the name of the data column"},
      {"campaign", "run,heavy_conversion,heavy_conversion_sd\nA,0.5,0.01\n",
       "expected a column \"campaign\""},
      {"campaign", "run,campaign,heavy_conversion,heavy_conversion_sd\nA,,0.5,0.01\n",
       "missing group name"},
  };
  for (const Case& c : cases) {
    try {
      const FitSetup setup = parse_fit_section(section(c.group), bc.bed_input);
      parse_runs(c.csv, "runs.csv", setup);
      ADD_FAILURE() << c.expected << ": accepted";
    } catch (const FitInputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
          << "expected " << c.expected << ", got " << e.what();
    }
  }
}

// The case with reaction 3 listed twice: the rate is the sum of the two
// entries' Arrhenius terms, so swapping the two entries' multipliers and
// activation energies changes no prediction. With the truth's two entries
// different, (a, Ea, b, Eb) and (b, Eb, a, Ea) are two optima of the same
// objective, and starts drawn over a box the same for both entries reach
// each of them.
TEST(FitStarts, ACaseWithTwoOptimaReportsBoth) {
  json c = [] {
    std::ifstream in(HCRHOST_CALIBRATION);
    return json::parse(in);
  }();
  json twin = c["bed"]["reactions"][3];
  twin["activation_energy"] = 190000;
  c["bed"]["reactions"].push_back(twin);
  c["reactions"].push_back(c["reactions"][3]);
  const std::string path = ::testing::TempDir() + "/two_optima.json";
  std::ofstream(path) << c.dump();
  const BedCase bc = read_bed_case(path, 4);
  ASSERT_EQ(bc.bed_input.reactions.size(), 7u);
  const bed::Callbacks callbacks = bed_fixture::callbacks(bc.c);
  bed::BedInput truth = bc.bed_input;
  truth.reactions[6].rate.multiplier = 0.5 * truth.reactions[3].rate.multiplier;
  // Six temperatures over 100 K, so that the two Arrhenius terms are told apart.
  std::vector<fit_fixture::Conditions> conditions;
  for (double t : {340.0, 360.0, 380.0, 400.0, 420.0, 440.0}) conditions.push_back({150.0, t, 1.0});
  const std::string csv = fit_fixture::generate_runs(truth, callbacks, conditions,
                                                     fit_fixture::example_measurements(), 0);
  json section = {{"parameters", json::array()}};
  for (int i : {3, 6}) {
    const std::string r = "reactions[" + std::to_string(i) + "].";
    section["parameters"].push_back({{"name", r + "multiplier"},
                                     {"start", 0.002},
                                     {"lower", 1e-4},
                                     {"upper", 0.1},
                                     {"log", true}});
    section["parameters"].push_back({{"name", r + "activation_energy"},
                                     {"start", 120000},
                                     {"lower", 60000},
                                     {"upper", 240000}});
  }
  const FitSetup setup = parse_fit_section(section, bc.bed_input);
  const std::vector<TestRun> runs = parse_runs(csv, "generated", setup);
  FitOptions options;
  options.threads = 4;
  const ManyStarts m = fit_from_starts(bc.bed_input, callbacks, setup, runs, options, 8, 2);
  // Both optima, each with the objective of noise-free data; and each the
  // other's swap.
  std::vector<const Optimum*> exact;
  for (const Optimum& o : m.optima)
    if (o.objective < 1e-12) exact.push_back(&o);
  ASSERT_EQ(exact.size(), 2u) << m.optima.size() << " optima, " << m.failed << " failed";
  EXPECT_EQ(m.failed, 0);
  EXPECT_EQ(exact[0]->starts + exact[1]->starts, 9);
  const std::vector<double>& a = exact[0]->estimates;
  const std::vector<double>& b = exact[1]->estimates;
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_NEAR(a[k], b[(k + 2) % 4], 1e-5 * std::abs(a[k])) << setup.parameters[k].parameter.name;
  const double a_truth[] = {
      truth.reactions[3].rate.multiplier, truth.reactions[3].activation_energy,
      truth.reactions[6].rate.multiplier, truth.reactions[6].activation_energy};
  const std::vector<double>& as_truth =
      std::abs(a[1] - a_truth[1]) < std::abs(b[1] - a_truth[1]) ? a : b;
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_NEAR(as_truth[k], a_truth[k], 1e-5 * a_truth[k]) << setup.parameters[k].parameter.name;
}

// Three runs at three temperatures with ten times the example's noise, the
// multiplier of reaction 5 estimated on its own scale (not log): the
// objective is far from quadratic in it, the profile interval is lopsided
// where the linearised one is symmetric, and the profile's covers the truth.
TEST(FitProfile, DiffersFromTheLinearisedIntervalOnANonlinearParameterAndCoversTheTruth) {
  const BedCase bc = read_bed_case(HCRHOST_CALIBRATION, 4);
  const bed::Callbacks callbacks = bed_fixture::callbacks(bc.c);
  std::vector<fit_fixture::Measured> measured = fit_fixture::example_measurements();
  for (auto& q : measured) q.sd *= 10.0;
  const std::vector<fit_fixture::Conditions> conditions = {
      {150.0, 375.0, 1.0}, {150.0, 385.0, 1.0}, {150.0, 395.0, 1.0}};
  const std::string csv =
      fit_fixture::generate_runs(bc.bed_input, callbacks, conditions, measured, 3);
  const double truth = bc.bed_input.reactions[5].rate.multiplier;
  const json section = {{"parameters",
                         {{{"name", "reactions[5].multiplier"}, {"start", 0.002}, {"lower", 1e-7}},
                          {{"name", "reactions[5].activation_energy"},
                           {"start", 100000},
                           {"lower", 20000},
                           {"upper", 300000}}}}};
  const FitSetup setup = parse_fit_section(section, bc.bed_input);
  const std::vector<TestRun> runs = parse_runs(csv, "generated", setup);
  FitOptions options;
  options.threads = 3;
  const FitReport r = fit(bc.bed_input, callbacks, setup, runs, options);
  ASSERT_TRUE(r.converged) << r.message;
  ASSERT_TRUE(r.identifiable[0]);
  const Profile p = profile(bc.bed_input, callbacks, setup, runs, r, 0, options);
  ASSERT_FALSE(p.lower_open || p.upper_open);
  const double width = r.upper95[0] - r.lower95[0];
  const double shift = std::max(std::abs(p.lower - r.lower95[0]), std::abs(p.upper - r.upper95[0]));
  const std::string intervals = "linearised [" + std::to_string(r.lower95[0]) + ", " +
                                std::to_string(r.upper95[0]) + "], profile [" +
                                std::to_string(p.lower) + ", " + std::to_string(p.upper) + "]";
  // (On this seed the profile's lower end lies a quarter of the width above
  // the linearised one.)
  EXPECT_GT(shift, 0.1 * width) << intervals;
  const double below = r.estimates[0] - p.lower, above = p.upper - r.estimates[0];
  EXPECT_GT(std::max(below, above), 1.2 * std::min(below, above)) << intervals;
  EXPECT_LE(p.lower, truth) << intervals;
  EXPECT_GE(p.upper, truth) << intervals;
}

// Reaction 11's multiplier, which nothing measured depends on, fitted with
// the example's five: it runs to its upper bound and is held there, so the
// fit costs no more bed solves than the five alone (each step cut at the
// bound once cost 24 iterations and 312 solves against 16 and 216), and the
// five reach the estimates they have with the multiplier set to 10.
TEST(FitBounds, AParameterRunningToItsBoundCostsNoMoreThanTheFitWithoutIt) {
  const BedCase bc = read_bed_case(HCRHOST_CALIBRATION, 4);
  const bed::Callbacks callbacks = bed_fixture::callbacks(bc.c);
  std::ifstream in(HCRHOST_TEST_RUNS);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const FitSetup five = parse_fit_section(bc.fit, bc.bed_input);
  json section = bc.fit;
  section["parameters"].push_back({{"name", "reactions[4].multiplier"},
                                   {"start", 0.0006},
                                   {"lower", 1e-7},
                                   {"upper", 10.0},
                                   {"log", true}});
  const FitSetup six = parse_fit_section(section, bc.bed_input);
  const std::vector<TestRun> runs = parse_runs(text, "runs.csv", five);
  FitOptions options;
  options.threads = 4;
  // The five with the multiplier set to its bound, and the six.
  bed::BedInput at_bound = bc.bed_input;
  at_bound.reactions[4].rate.multiplier = 10.0;
  const FitReport a = fit(at_bound, callbacks, five, runs, options);
  const FitReport b = fit(bc.bed_input, callbacks, six, runs, options);
  ASSERT_TRUE(a.converged && b.converged) << a.message << b.message;
  EXPECT_EQ(b.at_bound[5], BoundSide::upper);
  EXPECT_NEAR(b.estimates[5], 10.0, 1e-12);
  EXPECT_LE(b.bed_solves, a.bed_solves);
  for (std::size_t k = 0; k < 5; ++k)
    EXPECT_NEAR(b.estimates[k], a.estimates[k], 1e-5 * std::abs(a.estimates[k]))
        << five.parameters[k].parameter.name;
}

}  // namespace
}  // namespace hcrhost::fit
