// The run_length section as hcrhost cycle reads it: a bad field is refused
// naming the field, every problem at once; the defaults where the section
// leaves a field out.
#include "cycle/run_length.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "bed/quantities.h"
#include "hostlib/case_load.h"

namespace hcrhost::cycle {
namespace {

using nlohmann::json;

// The document is read once, on the first call, and then shared by the tests through a const
// reference, so a test that edits it must work on a copy.
const json& example() {
  static const json document = read_case_document(HCRHOST_REACTOR_EXAMPLE);
  return document;
}

// The example with `path` set to `value` (null: the field taken out).
LoadedCase with(const std::string& key, const json& value) {
  json d = example();
  // This points into the local copy, so edits through it land in d and leave the shared example
  // unchanged.
  json* section = &d["run_length"];
  std::string k = key;
  // Only the first dot splits the key: "target.value" steps into target and leaves "value" to be
  // set, while "free" stays directly under run_length. Deeper paths are not followed.
  if (const auto dot = k.find('.'); dot != std::string::npos) {
    section = &(*section)[k.substr(0, dot)];
    k = k.substr(dot + 1);
  }
  // Null stands for removal, so this helper cannot produce a field that is present with a JSON
  // null.
  if (value.is_null())
    section->erase(k);
  else
    (*section)[k] = value;
  return case_from_document(d, "case.json");
}

struct Bad {
  const char* key;  // under run_length
  json value;
  const char* field;     // the field the problem names
  const char* expected;  // a part of what it says was expected
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Bad.
// dump() escapes control characters, which keeps the escape sequence in one run_unit case out of
// the terminal.
void PrintTo(const Bad& b, std::ostream* os) { *os << b.key << " = " << b.value.dump(); }

class RefusesABadField : public testing::TestWithParam<Bad> {};

TEST_P(RefusesABadField, NamingIt) {
  const Bad& b = GetParam();
  const LoadedCase loaded = with(b.key, b.value);
  try {
    read_run_length(loaded);
    // FAIL() records the failure and returns without throwing, so the handler below sees only what
    // read_run_length throws.
    FAIL() << "accepted";
  } catch (const CaseError& e) {
    // This must be an ASSERT, because the next checks index problems()[0]. It also requires that
    // one bad field causes no follow-on problems.
    ASSERT_EQ(e.problems().size(), 1u) << e.what();
    EXPECT_EQ(e.problems()[0].field, b.field) << e.what();
    EXPECT_NE(e.problems()[0].expected.find(b.expected), std::string::npos) << e.what();
  }
}

// The reported field can differ from the edited one: a target.value of 1.5 is reported on
// run_length.target, and an unsuitable free path can be too.
INSTANTIATE_TEST_SUITE_P(
    Fields, RefusesABadField,
    testing::Values(
        Bad{"target", nullptr, "run_length.target", "missing"},
        Bad{"target", 0.7, "run_length.target", "expected an object"},
        Bad{"target.quantity", "heavy_conversions", "run_length.target", "heavy_conversions"},
        Bad{"target.quantity", 7, "run_length.target.quantity", "a text"},
        Bad{"target.value", "high", "run_length.target.value", "finite number"},
        Bad{"target.value", 1.5, "run_length.target", "0"},
        Bad{"target.unit", "K", "run_length.target.unit", "unknown field"},
        Bad{"free", "reactions[0].multiplier", "run_length.free", "a temperature"},
        Bad{"free", "bed.temperatures", "run_length.target", "bed.temperatures"},
        Bad{"free", 3, "run_length.free", "field path"},
        Bad{"end_of_run_temperature", 663.0, "run_length.end_of_run_temperature",
            "expected an object"},
        Bad{"end_of_run_temperature.unit", "F", "run_length.end_of_run_temperature.unit",
            "expected K or C"},
        Bad{"end_of_run_temperature.value", -300.0, "run_length.end_of_run_temperature.value",
            "greater than -273.15 C"},
        Bad{"run_end_max", 20.0, "run_length.run_end_max", "at or above deactivation.run_end (24)"},
        Bad{"run_end_max", "long", "run_length.run_end_max", "finite number"},
        Bad{"run_unit", "", "run_length.run_unit", "1 to 40 printable characters"},
        Bad{"run_unit", "months\u001b[2J", "run_length.run_unit", "printable"},
        Bad{"months", 24, "run_length.months", "unknown field"}));

TEST(RunLengthSection, NeedsTheDeactivationAndTheBed) {
  json d = example();
  d.erase("deactivation");
  try {
    read_run_length(case_from_document(d, "case.json"));
    FAIL() << "accepted";
  } catch (const CaseError& e) {
    ASSERT_EQ(e.problems().size(), 1u) << e.what();
    EXPECT_EQ(e.problems()[0].field, "deactivation");
  }
  // Starting again from the example restores deactivation, so the second refusal comes from the
  // missing run_length alone.
  d = example();
  d.erase("run_length");
  EXPECT_THROW(read_run_length(case_from_document(d, "case.json")), CaseError);
}

TEST(RunLengthSection, DefaultsToTheInletTemperatureAndFourRuns) {
  json d = example();
  d["run_length"].erase("free");
  d["run_length"].erase("run_end_max");
  d["run_length"].erase("end_of_run_temperature");
  // With the three optional fields gone, the bound works out as 1 + 4 * 23 = 93.
  const RunLength rl = read_run_length(case_from_document(d, "case.json"));
  EXPECT_EQ(rl.freed, "bed.temperature");
  // Without the field the optional stays empty, so no temperature limit is made up.
  EXPECT_FALSE(rl.end_of_run_temperature);
  // run_start 1, run_end 24: four runs of 23 past the start.
  EXPECT_EQ(rl.run_end_max, 1.0 + 4.0 * 23.0);
  // The example's limit, 390 C, in K.
  EXPECT_EQ(*read_run_length(case_from_document(example(), "case.json")).end_of_run_temperature,
            390.0 + 273.15);
}

}  // namespace
}  // namespace hcrhost::cycle
