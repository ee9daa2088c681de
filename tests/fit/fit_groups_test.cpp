// Parameters per group of runs, and what many starts and profiles find
// where the linearised picture is wrong: two optima whose reactions swap
// roles, and a nonlinear parameter whose profile interval is lopsided.
#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace hcrhost::fit
