// What a fit says about itself: a combination of parameters the data do not
// determine named with the parameters it involves, a fitted field that the
// data set per run refused, an estimate on its bound marked with its
// interval cut there, the same report on any number of threads, and a fit
// interrupted by SIGINT reporting the best point it had.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>

#include "../bed/bed_fixture.h"
#include "fit/bed_case.h"
#include "fit/fit.h"
#include "fit/profile.h"
#include "fit/starts.h"
#include "fit_fixture.h"
#include "process.h"

namespace hcrhost::fit {
namespace {

using nlohmann::json;

json calibration_json() {
  std::ifstream in(HCRHOST_CALIBRATION);
  return json::parse(in);
}

const char* const kMultipliers[] = {"reactions[0].multiplier", "reactions[1].multiplier",
                                    "reactions[2].multiplier", "reactions[3].multiplier",
                                    "reactions[4].multiplier", "reactions[5].multiplier"};

// A case file in the test's directory with `parameters` as its fit's.
std::string case_with(const std::string& name, const json& parameters) {
  json c = calibration_json();
  c["fit"]["parameters"] = parameters;
  const std::string path = ::testing::TempDir() + "/" + name;
  std::ofstream(path) << c.dump();
  return path;
}

hcrkin::test_support::Outcome hcrhost(const std::vector<std::string>& args,
                                      const hcrkin::test_support::RunOptions& options = {}) {
  return hcrkin::test_support::run_program(HCRHOST_PATH, args, options);
}

// The catalyst amount with every multiplier: a rate is the multiplier times
// the catalyst, so W * c with every A / c leaves every prediction as it was
// (the lumps of reactions 1, 3 and 11 are used up early, so that their
// multipliers run to the bound and matter for nothing). The old rule, a
// share of 0.5 of the undetermined directions, called all four of the
// combination's parameters identifiable (share 0.25 each).
TEST(FitTrust, ACombinationOverFourParametersIsNotIdentifiable) {
  const double truth[] = {0.002, 0.001, 0.004, 0.003, 0.0005, 0.0008};
  json parameters = json::array();
  for (std::size_t i = 0; i < 6; ++i)
    parameters.push_back({{"name", kMultipliers[i]},
                          {"start", 1.2 * truth[i]},
                          {"lower", 1e-7},
                          {"upper", 10.0},
                          {"log", true}});
  parameters.push_back({{"name", "bed.catalyst_amount"},
                        {"start", 16.0},
                        {"lower", 1.0},
                        {"upper", 100.0},
                        {"log", true}});
  const auto o = hcrhost({"fit", case_with("combination.json", parameters), HCRHOST_TEST_RUNS,
                          "--stages", "5", "--json"});
  ASSERT_EQ(o.exit_code, 8) << o.out << o.err;
  const json r = json::parse(o.out);
  EXPECT_FALSE(r["identifiable"].get<bool>());
  for (const json& p : r["parameters"]) EXPECT_FALSE(p["identifiable"].get<bool>()) << p["name"];
  // One direction holds the four that carry the data, with exponents of
  // equal size: the catalyst's against the multipliers'.
  const json* combination = nullptr;
  for (const json& w : r["weak_directions"])
    if (w["involved"].size() == 4) combination = &w;
  ASSERT_NE(combination, nullptr) << r["weak_directions"].dump();
  const json& e = (*combination)["exponents"];
  for (const char* name :
       {"reactions[2].multiplier", "reactions[3].multiplier", "reactions[5].multiplier"}) {
    ASSERT_TRUE(e.contains(name)) << e.dump();
    EXPECT_NEAR(e[name].get<double>(), -e["bed.catalyst_amount"].get<double>(), 1e-3) << name;
    EXPECT_NEAR(std::abs(e[name].get<double>()), 1.0, 1e-3) << name;
  }
}

// The example's runs each give temperature_C: a fitted bed.temperature would
// replace every one of them.
TEST(FitTrust, RefusesAFittedTemperatureTheDataSetPerRun) {
  const json temperature = {{"name", "bed.temperature"}, {"start", 650.0}, {"lower", 600.0}};
  const json multiplier = {{"name", "reactions[3].multiplier"}, {"start", 0.002}, {"log", true}};
  const auto o =
      hcrhost({"fit", case_with("temperature.json", json::array({multiplier, temperature})),
               HCRHOST_TEST_RUNS, "--stages", "4"});
  EXPECT_EQ(o.exit_code, 2) << o.out << o.err;
  EXPECT_NE(o.err.find("fit.parameters[1].name: bed.temperature is fitted, but column "
                       "temperature_C of " +
                       std::string(HCRHOST_TEST_RUNS) + " sets it in run T01"),
            std::string::npos)
      << o.err;
  // Said on purpose, it is one temperature for all runs.
  const BedCase bc = read_bed_case(HCRHOST_CALIBRATION, 4);
  json shared = temperature;
  shared["shared_over_runs"] = true;
  const FitSetup setup = parse_fit_section({{"parameters", {multiplier, shared}}}, bc.bed_input);
  std::ifstream in(HCRHOST_TEST_RUNS);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NO_THROW(check_no_silent_override(setup, parse_runs(text, "runs.csv", setup), "runs.csv"));
}

// Reaction 7's multiplier is 0.003 in the data's truth; bounded at 0.0025
// the estimate stays on the bound and the interval may not reach past it.
TEST(FitTrust, MarksAnEstimateOnItsBoundAndCutsItsInterval) {
  const json parameters = {{{"name", "reactions[3].multiplier"},
                            {"start", 0.002},
                            {"lower", 1e-5},
                            {"upper", 0.0025},
                            {"log", true}},
                           {{"name", "reactions[2].multiplier"},
                            {"start", 0.003},
                            {"lower", 1e-5},
                            {"upper", 1.0},
                            {"log", true}}};
  const auto o = hcrhost(
      {"fit", case_with("bound.json", parameters), HCRHOST_TEST_RUNS, "--stages", "4", "--json"});
  ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
  const json r = json::parse(o.out);
  const json& p = r["parameters"][0];
  EXPECT_EQ(p["at_bound"], "upper");
  EXPECT_NEAR(p["estimate"].get<double>(), 0.0025, 1e-12);
  EXPECT_LE(p["interval95"][1].get<double>(), 0.0025);
  EXPECT_TRUE(p["interval_cut"]["upper"].get<bool>());
  EXPECT_FALSE(p["interval_cut"]["lower"].get<bool>());
  ASSERT_EQ(r["active_bounds"].size(), 1u);
  EXPECT_EQ(r["active_bounds"][0]["name"], "reactions[3].multiplier");
  EXPECT_TRUE(r["parameters"][1]["at_bound"].is_null());
}

// Each run's rows are its own, whatever thread solved it: the reports of one
// thread and of eight are the same bit for bit (but for the count).
TEST(FitTrust, ThreadsOneAndEightGiveTheSameReport) {
  // One fit (the runs on the threads), and many starts (the starts on the
  // threads, each fit's runs on those left over).
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--starts", "3", "--seed", "2"}}) {
    std::string report[2];
    int i = 0;
    for (const char* threads : {"1", "8"}) {
      std::vector<std::string> args = {
          "fit",  HCRHOST_CALIBRATION, HCRHOST_TEST_RUNS, "--stages", "4", "--json", "--threads",
          threads};
      args.insert(args.end(), extra.begin(), extra.end());
      const auto o = hcrhost(args);
      ASSERT_EQ(o.exit_code, 0) << o.err;
      json r = json::parse(o.out);
      EXPECT_EQ(r["threads"], std::stoi(threads));
      r.erase("threads");
      if (!extra.empty()) {
        EXPECT_EQ(r["starts"]["drawn"], 3);
      }
      report[i++] = r.dump();
    }
    EXPECT_EQ(report[0], report[1]) << (extra.empty() ? "one fit" : "many starts");
  }
}

// SIGINT once the fit has solved a few rounds of beds (their service calls
// on standard error mark the point): the fit stops, reports the best point
// it had, marked interrupted, and exits with 130.
TEST(FitTrust, AnInterruptedFitReportsTheBestPointSoFar) {
  const std::vector<std::string> args = {
      "fit", HCRHOST_CALIBRATION, HCRHOST_TEST_RUNS, "--stages", "10", "--json", "--log-services"};
  const auto whole = hcrhost(args);
  ASSERT_EQ(whole.exit_code, 0) << whole.err.substr(0, 2000);
  const json full = json::parse(whole.out);
  hcrkin::test_support::RunOptions options;
  options.signal = SIGINT;
  options.signal_after_err_bytes = whole.err.size() / 4;
  const auto o = hcrhost(args, options);
  ASSERT_TRUE(o.signalled);
  ASSERT_EQ(o.exit_code, 130) << o.out
                              << o.err.substr(o.err.size() -
                                              std::min<std::size_t>(o.err.size(), 2000));
  const json r = json::parse(o.out);
  EXPECT_TRUE(r["interrupted"].get<bool>());
  EXPECT_FALSE(r["converged"].get<bool>());
  EXPECT_LT(r["bed_solves"].get<long>(), full["bed_solves"].get<long>());
  // The best point: a finite objective no worse than the start's, and the
  // residuals it gave.
  const double best = r["objective_end"].get<double>();
  EXPECT_LE(best, r["objective_start"].get<double>());
  EXPECT_GE(best, full["objective_end"].get<double>());
  double sum = 0.0;
  for (const json& row : r["residuals"]) sum += std::pow(row["weighted_residual"].get<double>(), 2);
  EXPECT_NEAR(sum, best, 1e-9 * best);
  EXPECT_NE(o.err.find("hcrhost fit: interrupted"), std::string::npos);
}

// Nearly noise-free data (the noise and the stated sd a hundredth of the
// example's): over intervals that short the model is linear in the
// parameters, and the profile's ends are the linearised interval's, the
// level S_min (1 + F/(m - p)) being s^2 t^2 above the minimum.
TEST(FitTrust, ProfileAndLinearisedIntervalsAgreeWhereTheModelIsLinear) {
  const BedCase bc = read_bed_case(HCRHOST_CALIBRATION, 4);
  const bed::Callbacks callbacks = bed_fixture::callbacks(bc.c);
  std::vector<fit_fixture::Measured> measured = fit_fixture::example_measurements();
  for (auto& m : measured) m.sd /= 100.0;
  std::vector<fit_fixture::Conditions> conditions = fit_fixture::grid();
  conditions.resize(6);
  const std::string csv =
      fit_fixture::generate_runs(bc.bed_input, callbacks, conditions, measured, 5);
  json section = {{"parameters", json::array()}};
  for (const char* name : {"reactions[3].multiplier", "reactions[5].multiplier"})
    section["parameters"].push_back(
        {{"name", name}, {"start", 0.002}, {"lower", 1e-6}, {"log", true}});
  const FitSetup setup = parse_fit_section(section, bc.bed_input);
  const std::vector<TestRun> runs = parse_runs(csv, "generated", setup);
  FitOptions options;
  options.threads = 4;
  const FitReport r = fit(bc.bed_input, callbacks, setup, runs, options);
  ASSERT_TRUE(r.converged) << r.message;
  for (std::size_t k = 0; k < setup.parameters.size(); ++k) {
    const Profile p = profile(bc.bed_input, callbacks, setup, runs, r, k, options);
    const double width = r.upper95[k] - r.lower95[k];
    ASSERT_FALSE(p.lower_open || p.upper_open) << setup.parameters[k].parameter.name;
    EXPECT_NEAR(p.lower, r.lower95[k], 0.01 * width) << setup.parameters[k].parameter.name;
    EXPECT_NEAR(p.upper, r.upper95[k], 0.01 * width) << setup.parameters[k].parameter.name;
    EXPECT_GT(p.bed_solves, 0);
  }
}

// Starts drawn over the whole box of the example's bounds (multipliers over
// five decades, activation energies 20 to 300 kJ/mol): most reach the
// optimum the section's start reaches, and that is the result; a start
// that ends elsewhere is listed as another optimum with its objective.
TEST(FitTrust, ManyStartsFindTheExamplesOneOptimum) {
  // The starts' basins were charted on the four-stage backward-Euler bed,
  // which also keeps this test cheap.
  BedCase bc = read_bed_case(HCRHOST_CALIBRATION, 4);
  bc.bed_input.scheme = bed::Scheme::backward_euler;
  const bed::Callbacks callbacks = bed_fixture::callbacks(bc.c);
  const FitSetup setup = parse_fit_section(bc.fit, bc.bed_input);
  std::ifstream in(HCRHOST_TEST_RUNS);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<TestRun> runs = parse_runs(text, "runs.csv", setup);
  FitOptions options;
  options.threads = 4;
  const FitReport single = fit(bc.bed_input, callbacks, setup, runs, options);
  ASSERT_TRUE(single.converged);
  const ManyStarts m = fit_from_starts(bc.bed_input, callbacks, setup, runs, options, 6, 1);
  ASSERT_FALSE(m.optima.empty());
  const Optimum& best = m.optima.front();
  EXPECT_GE(best.starts, 4) << best.starts << " of 7 starts";
  EXPECT_NEAR(best.objective, single.objective_end, 1e-8 * single.objective_end);
  EXPECT_EQ(m.best.objective_end, best.objective);
  for (std::size_t k = 0; k < setup.parameters.size(); ++k)
    EXPECT_NEAR(m.best.estimates[k], single.estimates[k], 1e-4 * std::abs(single.estimates[k]))
        << setup.parameters[k].parameter.name;
  for (std::size_t o = 1; o < m.optima.size(); ++o)
    EXPECT_GT(m.optima[o].objective, best.objective * (1.0 + 1e-6));
}

// Each run's bed with a catalyst amount of its own (a per-run activity),
// noise-free: the per-run parameter recovers every run's amount and the
// shared multiplier its value, each identifiable.
TEST(FitTrust, APerRunParameterRecoversEachRunsTruth) {
  const BedCase bc = read_bed_case(HCRHOST_CALIBRATION, 4);
  const bed::Callbacks callbacks = bed_fixture::callbacks(bc.c);
  std::vector<fit_fixture::Conditions> conditions = fit_fixture::grid();
  conditions.resize(6);
  std::vector<double> amount;
  std::string csv;
  for (std::size_t r = 0; r < conditions.size(); ++r) {
    amount.push_back(20.0 * (0.85 + 0.06 * static_cast<double>(r)));
    bed::BedInput truth = bc.bed_input;
    truth.catalyst = amount.back();
    // One run's file from the fixture, its header kept once.
    std::string one = fit_fixture::generate_runs(truth, callbacks, {conditions[r]},
                                                 fit_fixture::example_measurements(), 0);
    const std::size_t end_of_header = one.find('\n') + 1;
    if (csv.empty()) csv = one.substr(0, end_of_header);
    std::string row = one.substr(end_of_header);
    row.replace(0, 3, "R" + std::to_string(r + 1));  // "T01" each: named apart
    csv += row;
  }
  const json section = {
      {"parameters",
       {{{"name", "bed.catalyst_amount"},
         {"start", 16.0},
         {"lower", 1.0},
         {"log", true},
         {"per_run", true}},
        {{"name", "reactions[3].multiplier"}, {"start", 0.002}, {"lower", 1e-6}, {"log", true}}}}};
  const FitSetup declared = parse_fit_section(section, bc.bed_input);
  const std::vector<TestRun> runs = parse_runs(csv, "generated", declared);
  const FitSetup setup = expand_per_run(declared, runs);
  ASSERT_EQ(setup.parameters.size(), runs.size() + 1);
  EXPECT_EQ(setup.parameters[0].parameter.name, "bed.catalyst_amount[R1]");
  FitOptions options;
  options.threads = 4;
  const FitReport r = fit(bc.bed_input, callbacks, setup, runs, options);
  ASSERT_TRUE(r.converged) << r.message;
  EXPECT_GT(r.objective_start, 100.0);  // the start is far off
  EXPECT_TRUE(r.all_identifiable);
  for (std::size_t k = 0; k < runs.size(); ++k)
    EXPECT_NEAR(r.estimates[k], amount[k], 1e-6 * amount[k]) << setup.parameters[k].parameter.name;
  EXPECT_NEAR(r.estimates.back(), 0.003, 1e-6 * 0.003);
}

}  // namespace
}  // namespace hcrhost::fit
