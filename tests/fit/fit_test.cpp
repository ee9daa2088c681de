// Calibration: parameters recovered from noise-free data generated with
// known values, a parameter without influence named as not identifiable
// while the others converge, and the refusals of bad fit sections and data
// files (in-process with the place named, and as hcrhost exits with 2).
#include "fit/fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "../bed/bed_fixture.h"
#include "bed/quantities.h"
#include "fit/bed_case.h"
#include "fit_fixture.h"
#include "process.h"

namespace hcrhost::fit {
namespace {

nlohmann::json read_json_file(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

using nlohmann::json;

// The worked calibration case at ten stages.
const BedCase& calibration_case() {
  static const BedCase bc = read_bed_case(HCRHOST_CALIBRATION, 10);
  return bc;
}

bed::Callbacks callbacks() { return bed_fixture::callbacks(calibration_case().c); }

FitSetup setup_of(const json& fit) { return parse_fit_section(fit, calibration_case().bed_input); }

TEST(Fit, RecoversKnownParametersFromNoiseFreeDataFromAPerturbedStart) {
  const BedCase& bc = calibration_case();
  const FitSetup setup = setup_of(bc.fit);  // starts 20 % to 67 % off the case's values
  const std::string csv = fit_fixture::generate_runs(bc.bed_input, callbacks(), fit_fixture::grid(),
                                                     fit_fixture::example_measurements(), 0);
  const auto runs = parse_runs(csv, "generated", setup);
  const FitReport r = fit(bc.bed_input, callbacks(), setup, runs);
  ASSERT_TRUE(r.converged) << r.message;
  EXPECT_GT(r.objective_start, 100.0);  // the start is far off
  EXPECT_LT(r.objective_end, 1e-12);
  for (std::size_t k = 0; k < setup.parameters.size(); ++k) {
    const double truth = bed::parameter_value(bc.bed_input, setup.parameters[k].parameter);
    EXPECT_NEAR(r.estimates[k], truth, 1e-6 * std::abs(truth))
        << setup.parameters[k].parameter.name;
    EXPECT_TRUE(r.identifiable[k]) << setup.parameters[k].parameter.name;
  }
}

TEST(Fit, NamesAParameterWithoutInfluenceAsNotIdentifiableAndFitsTheOthers) {
  const BedCase& bc = calibration_case();
  json section = bc.fit;
  // Reaction 5 (index 2) has no reverse term: its equilibrium constant
  // enters no equation of the bed.
  section["parameters"].push_back({{"name", "reactions[2].equilibrium_constant"}, {"start", 3.0}});
  const FitSetup setup = setup_of(section);
  const std::string csv = fit_fixture::generate_runs(bc.bed_input, callbacks(), fit_fixture::grid(),
                                                     fit_fixture::example_measurements(), 7);
  const FitReport r = fit(bc.bed_input, callbacks(), setup, parse_runs(csv, "generated", setup));
  ASSERT_TRUE(r.converged) << r.message;
  const std::size_t last = setup.parameters.size() - 1;
  EXPECT_FALSE(r.identifiable[last]);
  EXPECT_TRUE(std::isnan(r.standard_errors[last]));
  EXPECT_EQ(r.estimates[last], 3.0);
  for (std::size_t k = 0; k < last; ++k) {
    EXPECT_TRUE(r.identifiable[k]) << setup.parameters[k].parameter.name;
    const double truth = bed::parameter_value(bc.bed_input, setup.parameters[k].parameter);
    // Noisy data: the estimate within a few standard errors of the truth.
    EXPECT_LT(std::abs(r.estimates[k] - truth), 5.0 * r.standard_errors[k])
        << setup.parameters[k].parameter.name;
  }
}

TEST(Fit, NinetyFivePercentIntervalsCoverTheTruthOverNoisyReplicates) {
  // Three multipliers, four replicates of the runs with independent noise
  // (fixed seeds): 12 intervals, each covering its truth with probability
  // 0.95 if the statistics are right; at least 9 asked for, so that a seed
  // change fails with probability below 0.3 %, while intervals a few
  // times too narrow would not pass.
  // Five stages and half the grid keep it short.
  static const BedCase bc = read_bed_case(HCRHOST_CALIBRATION, 5);
  std::vector<fit_fixture::Conditions> conditions = fit_fixture::grid();
  conditions.resize(6);
  json section = {{"parameters", json::array()}};
  for (const char* name :
       {"reactions[2].multiplier", "reactions[3].multiplier", "reactions[5].multiplier"})
    section["parameters"].push_back(
        {{"name", name}, {"start", 0.002}, {"lower", 1e-6}, {"upper", 1.0}, {"log", true}});
  const FitSetup setup = parse_fit_section(section, bc.bed_input);
  int covered = 0, intervals = 0;
  for (unsigned seed : {101u, 102u, 103u, 104u}) {
    const std::string csv = fit_fixture::generate_runs(bc.bed_input, callbacks(), conditions,
                                                       fit_fixture::example_measurements(), seed);
    const FitReport r = fit(bc.bed_input, callbacks(), setup, parse_runs(csv, "generated", setup));
    ASSERT_TRUE(r.converged) << r.message;
    for (std::size_t k = 0; k < setup.parameters.size(); ++k) {
      const double truth = bed::parameter_value(bc.bed_input, setup.parameters[k].parameter);
      ++intervals;
      if (r.lower95[k] <= truth && truth <= r.upper95[k]) ++covered;
    }
  }
  EXPECT_GE(covered, 9) << covered << " of " << intervals << " intervals cover the truth";
}

TEST(Fit, RefusesBadFitSectionsNamingTheField) {
  struct Case {
    json parameter;
    const char* expected;
  };
  const Case cases[] = {
      {{{"name", "reactions[2].speed"}, {"start", 1.0}},
       "fit.parameters[0].name: unknown parameter"},
      {{{"name", "reactions[2].multiplier"}, {"start", 2.0}, {"upper", 1.0}},
       "fit.parameters[0].start: 2.000000 lies outside its bounds"},
      {{{"name", "reactions[2].multiplier"}, {"start", 0.5}, {"lower", 0.6}, {"upper", 1.0}},
       "fit.parameters[0].start"},
      {{{"name", "reactions[2].multiplier"}}, "fit.parameters[0].start: missing"},
      {{{"name", "reactions[2].multiplier"}, {"start", -1.0}, {"log", true}},
       "a log-scaled parameter needs a positive start"},
  };
  for (const Case& c : cases) {
    json section = {{"parameters", json::array({c.parameter})}};
    try {
      setup_of(section);
      ADD_FAILURE() << "accepted " << c.parameter.dump();
    } catch (const FitInputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

// The data's columns are the outlet quantities' keys (bed/quantities.h); a
// file written with the names the quantities had before reads the same, a
// quantity named twice (by its key and a former name) is refused, and one
// without a derivative cannot be fitted to.
TEST(Fit, ReadsEveryDifferentiatedQuantityByItsKeyOrItsFormerName) {
  const FitSetup setup = setup_of(calibration_case().fit);
  for (const bed::QuantityInfo& info : bed::quantity_table()) {
    std::vector<std::string> names{info.key};
    names.insert(names.end(), info.former.begin(), info.former.end());
    for (const std::string& name : names) {
      const std::string text = "run," + name + "," + name + "_sd\nA,0.25,0.5\n";
      if (!info.differentiated) {
        EXPECT_THROW(parse_runs(text, "runs.csv", setup), FitInputError) << name;
        continue;
      }
      const std::vector<TestRun> runs = parse_runs(text, "runs.csv", setup);
      ASSERT_EQ(runs.size(), 1u) << name;
      ASSERT_EQ(runs[0].measured.size(), 1u) << name;
      EXPECT_EQ(bed::quantity_info(runs[0].measured[0].quantity).key, info.key) << name;
      EXPECT_EQ(runs[0].measured[0].value, 0.25) << name;
      EXPECT_EQ(runs[0].measured[0].sd, 0.5) << name;
    }
    for (const std::string& former : info.former) {
      try {
        parse_runs("run," + info.key + "," + former + "\nA,1,1\n", "runs.csv", setup);
        ADD_FAILURE() << "accepted " << info.key << " and " << former;
      } catch (const FitInputError& e) {
        EXPECT_NE(std::string(e.what()).find("column " + former + ": the quantity of column " +
                                             info.key + " twice"),
                  std::string::npos)
            << e.what();
      }
    }
  }
}

// What a spreadsheet saves: a byte order mark, Windows line ends; read as
// the same runs as the plain file.
TEST(Fit, ReadsDataSavedByASpreadsheet) {
  const FitSetup setup = setup_of(calibration_case().fit);
  const std::string plain = "run,sulfur_removal,sulfur_removal_sd\nA,0.1,0.01\nB,0.125,0.02\n";
  const std::string saved =
      "\xEF\xBB\xBFrun,sulfur_removal,sulfur_removal_sd\r\nA,0.1,0.01\r\nB,0.125,0.02\r\n";
  const std::vector<TestRun> a = parse_runs(plain, "runs.csv", setup),
                             b = parse_runs(saved, "runs.csv", setup);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  for (std::size_t r = 0; r < 2; ++r) {
    EXPECT_EQ(a[r].name, b[r].name);
    ASSERT_EQ(b[r].measured.size(), 1u);
    EXPECT_EQ(a[r].measured[0].value, b[r].measured[0].value);
    EXPECT_EQ(a[r].measured[0].sd, b[r].measured[0].sd);
  }
  EXPECT_EQ(b[1].name, "B");
  EXPECT_EQ(b[1].measured[0].value, 0.125);
}

TEST(Fit, RefusesBadDataNamingLineAndColumn) {
  const FitSetup setup = setup_of(calibration_case().fit);
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"run,sulfur_removal\nA,0.1\nB,abc\n",
       "runs.csv: line 3, column sulfur_removal: expected a number, got \"abc\""},
      {"run,sulfur_removal\n,0.1\n", "runs.csv: line 2, column run: missing run name"},
      {"run,sulfur_removal\nA,0.1\nA,0.2\n", "line 3, column run: run \"A\" twice"},
      {"run,colour\nA,0.1\n", "line 1, column colour: unknown column"},
      {"run,liquid_mass\nA,6e4\n", "line 2, column liquid_mass_sd: missing"},
      {"run,sulfur_removal,pressure_bar\nA,0.1,-3\n",
       "line 2, column pressure_bar: expected a value above 0"},
      {"run,sulfur_removal\nA,0.1,3\n", "line 2: 3 cells, expected 2"},
  };
  for (const Case& c : cases) {
    try {
      parse_runs(c.text, "runs.csv", setup);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const FitInputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

// hcrhost fit as users run it (`arguments` quoted for the shell): exit
// status, and what it says on standard output and error, in their order.
std::pair<int, std::string> run(const std::string& arguments) {
  const auto o = hcrkin::test_support::run_program(
      "/bin/sh", {"-c", "exec " + std::string(HCRHOST_PATH) + " " + arguments + " 2>&1"});
  return {o.exit_code, o.out + o.err};
}

TEST(FitCommand, ExitsWith2NamingThePlace) {
  const std::string dir = ::testing::TempDir();
  json c = read_json_file(HCRHOST_CALIBRATION);
  c["fit"]["parameters"][0]["name"] = "reactions[0].rate";
  std::ofstream(dir + "/unknown.json") << c.dump();
  c = read_json_file(HCRHOST_CALIBRATION);
  c["fit"]["parameters"][1]["start"] = 1e6;
  std::ofstream(dir + "/outside.json") << c.dump();
  std::ofstream(dir + "/text.csv") << "run,sulfur_removal\nA,0.1\nB,high\n";
  std::ofstream(dir + "/noname.csv") << "run,sulfur_removal\nA,0.1\n ,0.2\n";
  const std::string example = HCRHOST_CALIBRATION, data = HCRHOST_TEST_RUNS;
  struct Case {
    std::string arguments, expected;
  };
  const Case cases[] = {
      {dir + "/unknown.json " + data,
       "fit.parameters[0].name: unknown parameter \"reactions[0].rate\""},
      {dir + "/outside.json " + data,
       "fit.parameters[1].start: 1000000.000000 lies outside its bounds"},
      {example + " " + dir + "/text.csv",
       "line 3, column sulfur_removal: expected a number, got \"high\""},
      {example + " " + dir + "/noname.csv", "line 3, column run: missing run name"},
  };
  for (const Case& each : cases) {
    const auto [status, out] = run("fit " + each.arguments);
    EXPECT_EQ(status, 2) << out;
    EXPECT_NE(out.find(each.expected), std::string::npos) << out;
  }
}

// The report is the result; a parity plot that cannot be written loses none
// of it, and the exit status says the side file is missing.
TEST(FitCommand, KeepsTheReportWhenTheParityPlotCannotBeWritten) {
  const std::string missing = ::testing::TempDir() + "/no such directory/parity.svg";
  const auto [status, out] = run("fit " + std::string(HCRHOST_CALIBRATION) + " " +
                                 HCRHOST_TEST_RUNS + " --stages 4 --svg '" + missing + "'");
  EXPECT_EQ(status, 4) << out;
  EXPECT_NE(out.find("cannot write " + missing), std::string::npos) << out;
  EXPECT_NE(out.find("the results above are complete"), std::string::npos) << out;
  // The last run's residual rows come last in the report, so it was printed whole.
  EXPECT_NE(out.find("T12          hydrogen_consumed"), std::string::npos) << out;
}

}  // namespace
}  // namespace hcrhost::fit
