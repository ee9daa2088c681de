// Reading case files: the worked example gives the values it states, and a
// file with several problems gets all of them reported at once, each naming
// its field.
#include "hcrhost/case.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace hcrhost {
namespace {

std::string example_text() {
  std::ifstream in(HCRHOST_EXAMPLE);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CaseFile, ReadsTheWorkedExample) {
  const Case c = read_case(HCRHOST_EXAMPLE);
  EXPECT_EQ(c.pressure_unit, "kPa");
  EXPECT_EQ(c.pressure_pa, 150.0e5);
  EXPECT_EQ(c.flows[3], 4500.0);
  EXPECT_EQ(c.component_count(), 99);
  EXPECT_EQ(c.extras[1].nitrogen_weight, 1.2);
  EXPECT_EQ(c.parameters[33], 1.2);
  ASSERT_EQ(c.reactions.size(), 6u);
  EXPECT_TRUE(c.reactions[0].reverse && c.reactions[0].reverse_residual);
  EXPECT_TRUE(c.reactions[1].reverse && !c.reactions[1].reverse_residual);
  EXPECT_FALSE(c.reactions[2].reverse_residual) << "defaults to the reverse flag";
  ASSERT_TRUE(c.deactivation.has_value());
  EXPECT_EQ(c.deactivation->xm[9], 1.5e7) << "150 bar in Pa";
  EXPECT_EQ(c.deactivation->xm[10], 0.8);
  EXPECT_EQ(c.deactivation->xm[11], 0.4);
  EXPECT_EQ(c.deactivation->xm[18], 13.0);
  ASSERT_TRUE(c.light_ends.has_value());
  EXPECT_EQ(c.light_ends->weights[2], 1.4);
  ASSERT_EQ(c.model_names.size(), 2u);
  EXPECT_EQ(c.model_names[0].second, "DEACT01");
}

TEST(CaseFile, ReportsEveryProblemAtOnce) {
  auto j = nlohmann::json::parse(example_text());
  j["stream"]["pressure"]["unit"] = "inHg";
  j["block_parameters"][5] = -1.0;
  j["reactions"][3]["number"] = 0;
  j["light_ends"]["weights"] = {1.0, 2.0};
  try {
    parse_case(j.dump(), "broken.json");
    FAIL() << "no error";
  } catch (const CaseError& e) {
    ASSERT_EQ(e.problems().size(), 4u) << e.what();
    EXPECT_EQ(e.problems()[0].rfind("stream.pressure.unit: expected one of Pa, kPa,", 0), 0u);
    EXPECT_EQ(e.problems()[1].rfind("block_parameters[5]: expected a number of at least 0", 0), 0u);
    EXPECT_EQ(e.problems()[2].rfind("reactions[3].number: expected an integer from 1 to 13", 0),
              0u);
    EXPECT_EQ(e.problems()[3].rfind("light_ends.weights: expected an array of 4 numbers", 0), 0u);
    EXPECT_EQ(std::string(e.what()).rfind("broken.json: bad case file", 0), 0u);
  }
}

TEST(CaseFile, NeedsOnlyTheStreamAndTheParameters) {
  auto j = nlohmann::json::parse(example_text());
  for (const char* key :
       {"title", "notes", "host", "settings", "reactions", "deactivation", "light_ends"}) {
    j.erase(key);
  }
  const Case c = parse_case(j.dump(), "minimal.json");
  EXPECT_EQ(c.pressure_unit, "kPa");
  EXPECT_TRUE(c.reactions.empty());
  EXPECT_FALSE(c.deactivation.has_value());
  EXPECT_FALSE(c.light_ends.has_value());
  EXPECT_EQ(c.title, "minimal.json");
}

}  // namespace
}  // namespace hcrhost
