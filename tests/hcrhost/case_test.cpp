// Reading case files: the worked example gives the values it states, a
// file with several problems gets all of them reported at once, each naming
// its field, and a component, an integer or a setting is read only when it
// is written as the case file's rules say.
#include "hostlib/case.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "hostlib/case_load.h"
#include "hostlib/json_reader.h"

namespace hcrhost {
namespace {

// Gives the raw text, so that each test parses a copy of its own and can edit it without touching
// the others. If the file cannot be opened the text is empty and the parse that follows throws.
std::string example_text() {
  std::ifstream in(HCRHOST_EXAMPLE);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CaseFile, ReadsTheWorkedExample) {
  const Case c = load_case(HCRHOST_EXAMPLE).c;
  EXPECT_EQ(c.pressure_unit, "kPa");
  EXPECT_EQ(c.pressure_pa, 150.0e5);
  // Components are numbered from 1 and stored from 0, so index 3 is component 4, hydrogen.
  EXPECT_EQ(c.flows[3], 4500.0);
  // The 97 components of the slate and the two extra ones.
  EXPECT_EQ(c.component_count(), 99);
  EXPECT_EQ(c.extras[1].nitrogen_weight, 1.2);
  // The last of the 34 block parameters, P(34), at index 33.
  EXPECT_EQ(c.parameters[33], 1.2);
  ASSERT_EQ(c.reactions.size(), 6u);
  EXPECT_TRUE(c.reactions[0].reverse && c.reactions[0].reverse_residual);
  // The two flags are separate: this reaction has a reverse term but leaves it out of the
  // residual, which only an explicit value in the file can say, as the default would copy the
  // reverse flag.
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
  // Four faults in four different sections. The reader has to carry on past each of them for the
  // later ones to be found.
  auto j = nlohmann::json::parse(example_text());
  j["stream"]["pressure"]["unit"] = "inHg";
  j["block_parameters"][5] = -1.0;
  j["reactions"][3]["number"] = 0;
  j["light_ends"]["weights"] = {1.0, 2.0};
  try {
    parse_case_text(j.dump(), "broken.json");
    FAIL() << "no error";
  } catch (const CaseError& e) {
    // Exactly four: a bad field must not bring further complaints in its wake. The lines are
    // indexed next, hence the ASSERT.
    ASSERT_EQ(e.lines().size(), 4u) << e.what();
    // rfind with position 0 tests only whether the line starts with the text, so what follows,
    // such as the value found, is left open. The lines come in the order stream, block_parameters,
    // reactions, light_ends.
    EXPECT_EQ(e.lines()[0].rfind("stream.pressure.unit: expected one of Pa, kPa,", 0), 0u);
    EXPECT_EQ(e.lines()[1].rfind("block_parameters[5]: expected a number of at least 0", 0), 0u);
    EXPECT_EQ(e.lines()[2].rfind("reactions[3].number: expected an integer from 1 to 13", 0), 0u);
    EXPECT_EQ(e.lines()[3].rfind("light_ends.weights: expected an array of 4 numbers", 0), 0u);
    EXPECT_EQ(std::string(e.what()).rfind("broken.json: bad case file", 0), 0u);
  }
}

TEST(CaseFile, NeedsOnlyTheStreamAndTheParameters) {
  auto j = nlohmann::json::parse(example_text());
  for (const char* key :
       {"title", "notes", "host", "settings", "reactions", "deactivation", "light_ends"}) {
    j.erase(key);
  }
  // The case reader alone: the bed section, left in, is the loader's.
  const Case c = read_case_fields(j, "minimal.json");
  EXPECT_EQ(c.pressure_unit, "kPa");
  EXPECT_TRUE(c.reactions.empty());
  EXPECT_FALSE(c.deactivation.has_value());
  EXPECT_FALSE(c.light_ends.has_value());
  // With the title erased, the name passed to the reader takes its place.
  EXPECT_EQ(c.title, "minimal.json");
}

// A calibration case carries a fit section for hcrhost fit, a sampled
// study a study section for hcrhost sweep; every other command reads the
// same file and leaves the section alone, but a section that is not an
// object is still a mistake in the file.
TEST(CaseFile, LeavesTheFitAndStudySectionsToTheirCommands) {
  for (const char* section : {"fit", "study"}) {
    auto j = nlohmann::json::parse(example_text());
    // The nested braces build an object with one member. The case reader accepts it without
    // judging the contents, and the flow checked below shows that the rest of the file is still
    // read.
    j[section] = {{"parameters", nlohmann::json::array()}};
    const Case c = parse_case_text(j.dump(), "calibration.json").c;
    EXPECT_EQ(c.flows[3], 4500.0) << section;
    j[section] = 3;
    try {
      parse_case_text(j.dump(), "calibration.json");
      FAIL() << "a " << section << " of 3 accepted";
    } catch (const CaseError& e) {
      ASSERT_EQ(e.lines().size(), 1u) << e.what();
      EXPECT_EQ(e.lines()[0].rfind(std::string(section) + ": expected an object", 0), 0u)
          << e.what();
    }
  }
}

// A component is named by one key only: plain decimal digits, no sign,
// blank, leading zero or exponent, within the slate.
struct ComponentKey {
  const char* name;
  // The key as it is written in the JSON file.
  const char* key;
  bool accepted;
};

// googletest finds this by argument type and prints the row's name in messages in place of the
// bytes of the struct.
void PrintTo(const ComponentKey& k, std::ostream* os) { *os << k.name; }

class FlowKey : public ::testing::TestWithParam<ComponentKey> {};

TEST_P(FlowKey, OnlyCanonicalNumbersNameAComponent) {
  const ComponentKey& k = GetParam();
  auto j = nlohmann::json::parse(example_text());
  auto& flows = j["stream"]["flows"];
  const double flow = flows["60"].get<double>();
  // The flow is moved, not copied: with the canonical key gone, an accepted row proves that the
  // new key was read, and a refused row can give only the complaint about its spelling.
  flows.erase("60");
  flows[k.key] = flow;
  if (k.accepted) {
    // Key 60 lands at index 59.
    EXPECT_EQ(parse_case_text(j.dump(), "keys.json").c.flows[59], flow);
    return;
  }
  try {
    parse_case_text(j.dump(), "keys.json");
    FAIL() << "accepted";
  } catch (const CaseError& e) {
    ASSERT_EQ(e.lines().size(), 1u) << e.what();
    // The whole line is compared, not just its start, so a change to the reader's wording has to
    // be made here as well.
    EXPECT_EQ(e.lines()[0], json_path("stream.flows", k.key) +
                                ": expected a component number from 1 to 97 as the key, in "
                                "plain decimal digits (no sign, blank or leading zero)");
  }
}

// Several rows are another spelling of sixty, which a lenient number parser would take: 6e1 is 60
// and 0x3C is 3 * 16 + 12 = 60. Zero and BeyondTheSlate are spelled correctly but lie just outside
// 1 to 97.
INSTANTIATE_TEST_SUITE_P(
    Table, FlowKey,
    ::testing::Values(ComponentKey{"Plain", "60", true}, ComponentKey{"LeadingZero", "060", false},
                      ComponentKey{"LeadingBlank", " 60", false},
                      ComponentKey{"TrailingBlank", "60 ", false},
                      ComponentKey{"Plus", "+60", false}, ComponentKey{"Exponent", "6e1", false},
                      ComponentKey{"Hexadecimal", "0x3C", false}, ComponentKey{"Zero", "0", false},
                      ComponentKey{"BeyondTheSlate", "98", false}, ComponentKey{"Empty", "", false},
                      ComponentKey{"ArabicIndicDigits", "\xd9\xa6\xd9\xa0", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CaseFile, RefusesASparThatWouldWrap) {
  auto j = nlohmann::json::parse(example_text());
  // This is 2^64 - 1. Cast to a signed 64-bit integer it would become -1, an allowed SPAR, and the
  // mistake would go unnoticed.
  j["settings"]["SPAR"] = 18446744073709551615u;
  EXPECT_THROW(static_cast<void>(parse_case_text(j.dump(), "spar.json")), CaseError);
  // The lowest value is written as a subtraction because 9223372036854775808 does not fit a signed
  // 64-bit literal. It is legal and stays in place, so the throw expected below can only come from
  // the reactant.
  j["settings"]["SPAR"] = -9223372036854775807 - 1;
  EXPECT_EQ(parse_case_text(j.dump(), "spar.json").c.spar, -9223372036854775807 - 1);
  j["reactions"][0]["reactant"] = 18446744073709551615u;
  EXPECT_THROW(static_cast<void>(parse_case_text(j.dump(), "reactant.json")), CaseError);
}

TEST(CaseFile, SparOnTheCommandLineFollowsTheCaseFilesRule) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // The two 19-digit values with a result are the ends of the signed 64-bit range, and
  // 9223372036854775808 is one past the upper end. The plain 1 is well formed but refused as a
  // value; the rows after the overflowing ones are refused for their spelling.
  const Row rows[] = {{"0", 0},
                      {"-0", 0},
                      {"2", 2},
                      {"-7", -7},
                      {"9223372036854775807", 9223372036854775807},
                      {"-9223372036854775808", -9223372036854775807 - 1},
                      {"1", std::nullopt},
                      {"9223372036854775808", std::nullopt},
                      {"99999999999999999999", std::nullopt},
                      {"05", std::nullopt},
                      {"+5", std::nullopt},
                      {" 5", std::nullopt},
                      {"5 ", std::nullopt},
                      {"5.0", std::nullopt},
                      {"1e3", std::nullopt},
                      {"-", std::nullopt},
                      {"", std::nullopt}};
  for (const Row& row : rows) {
    // A new string for each row, so that a message left by one row cannot pass for the next one's.
    std::string expected;
    EXPECT_EQ(spar_from_text(row.text, expected), row.value) << '"' << row.text << '"';
    // The message is filled exactly when no value is returned, so a caller can rely on either sign
    // of failure.
    EXPECT_EQ(expected.empty(), row.value.has_value()) << '"' << row.text << '"';
  }
  std::string expected;
  spar_from_text("1", expected);
  EXPECT_EQ(expected.rfind("expected an integer other than 1 (", 0), 0u) << expected;
}

TEST(CaseFile, SettingTextsAreOneToEightyCharacters) {
  // No value means that the text has no problem. The lengths 80 and 81 lie on either side of the
  // upper limit, and the empty text lies just below the lower one.
  EXPECT_EQ(setting_text_problem("DEACT01"), std::nullopt);
  EXPECT_EQ(setting_text_problem(std::string(80, 'x')), std::nullopt);
  EXPECT_EQ(setting_text_problem(std::string(81, 'x')),
            "expected a text of 1 to 80 characters, got 81 characters");
  EXPECT_EQ(setting_text_problem(""), "expected a text of 1 to 80 characters, got 0 characters");
}

TEST(CaseFile, ListsFiftyProblemsAndCountsTheRest) {
  auto j = nlohmann::json::parse(example_text());
  // The keys x0 to x119 are not numbers, so each gives one problem, 120 in all.
  for (int k = 0; k < 120; ++k) j["stream"]["flows"]["x" + std::to_string(k)] = 1.0;
  try {
    parse_case_text(j.dump(), "many.json");
    FAIL() << "accepted";
  } catch (const CaseError& e) {
    // The 50 problems listed and one closing line that counts the other 120 - 50 = 70.
    ASSERT_EQ(e.lines().size(), 51u);
    EXPECT_EQ(e.lines().back(), "and 70 more problems");
  }
}

}  // namespace
}  // namespace hcrhost
