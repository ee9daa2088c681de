// docs/case-schema.json states its counts, ranges and units as JSON Schema
// must, as numbers; here each is held against the model's tables and the
// reader's limits, so that the schema cannot drift from what hcrhost reads.
// (case_schema_test.py validates the example case files against it.)
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "hostlib/case.h"
#include "hostlib/cuts.h"
#include "hostlib/deactivation.h"
#include "hostlib/units.h"
#include "models/deactc_tables.h"
#include "models/hcrltend_groups.h"
#include "rates/rate_groups.h"
#include "reactor/block_rows.h"
#include "reactor/slate.h"

namespace hcrhost {
namespace {

using nlohmann::json;
namespace reactor = hcrkin::reactor;
namespace rates = hcrkin::rates;

const json& schema() {
  // The static is filled on the first call and kept for the life of the process, so the references
  // that def, property and top hand out stay valid. A file that is absent or is not JSON makes
  // parse throw in the first test to ask for it.
  static const json s = json::parse(std::ifstream(HCRHOST_CASE_SCHEMA));
  return s;
}

// operator[] on a const json does not insert an absent key, so the name must be one that the
// schema defines; the same holds for property.
const json& def(const std::string& name) { return schema()["$defs"][name]; }
const json& property(const json& object, const std::string& name) {
  return object["properties"][name];
}
const json& top(const std::string& name) { return property(schema(), name); }

std::string ref(const std::string& name) { return "#/$defs/" + name; }

std::string rule_ref(InputRule rule) {
  switch (rule) {
    case InputRule::positive:
      return ref("positive");
    case InputRule::nonnegative:
      return ref("nonnegative");
    // A rule with no case of its own is held against the plain number definition, so a new
    // InputRule needs a case here before its fields can be checked.
    default:
      return ref("number");
  }
}

TEST(CaseSchema, FlowKeysAreTheSlatesNumbersInPlainDigits) {
  const json& flows = property(top("stream"), "flows");
  const std::regex key(flows["propertyNames"]["pattern"].get<std::string>(),
                       std::regex::ECMAScript);
  // The range takes in negatives, 0 and numbers past the slate: with 97 components it runs to 291.
  // regex_search matches anywhere in the text, as a JSON Schema pattern does, so only the anchors
  // in the pattern itself keep 160 from passing as 60.
  for (int j = -5; j <= 3 * reactor::slate_size; ++j) {
    const bool in_slate = j >= 1 && j <= reactor::slate_size;
    EXPECT_EQ(std::regex_search(std::to_string(j), key), in_slate) << j;
  }
  // Most of these would read as a number in the slate if parsed loosely; the pattern must refuse
  // the spelling, not the value.
  for (const char* spelled : {"060", " 60", "60 ", "+60", "6e1", "", "04"}) {
    EXPECT_FALSE(std::regex_search(std::string(spelled), key)) << '"' << spelled << '"';
  }
  const std::string hydrogen = std::to_string(reactor::hydrogen);
  EXPECT_EQ(flows["required"], json::array({hydrogen}));
  // additionalProperties applies only to keys without an entry of their own, so hydrogen's entry
  // takes it out of the general rule: a flow of 0 is allowed for another component but not for
  // hydrogen.
  EXPECT_EQ(property(flows, hydrogen)["$ref"], ref("positive"));
  EXPECT_EQ(flows["additionalProperties"]["$ref"], ref("nonnegative"));
}

TEST(CaseSchema, BlockParametersFollowTheirMeaning) {
  const json& p = top("block_parameters");
  EXPECT_EQ(p["minItems"], kBlockParameters);
  EXPECT_EQ(p["maxItems"], kBlockParameters);
  // This one is an ASSERT because the loop below indexes prefixItems up to this size.
  ASSERT_EQ(p["prefixItems"].size(), kBlockParameters);
  std::set<int> at_least_zero;  // adsorption coefficients and nitrogen weights
  for (const auto& t : reactor::adsorption_terms) at_least_zero.insert(t.coefficient);
  // The upper bound is exclusive: the first extra parameter is not a nitrogen weight of the slate
  // and keeps the plain number rule unless an adsorption term uses it.
  for (int i = reactor::first_nitrogen_weight; i < reactor::first_extra_parameter; ++i) {
    at_least_zero.insert(i);
  }
  // Parameters are numbered from 1 as P(i), array entries from 0, so P(1) is held against
  // prefixItems[0].
  for (std::size_t i = 1; i <= kBlockParameters; ++i) {
    EXPECT_EQ(p["prefixItems"][i - 1]["$ref"],
              at_least_zero.count(static_cast<int>(i)) ? ref("nonnegative") : ref("number"))
        << "P(" << i << ")";
  }
}

TEST(CaseSchema, ReactionsAreTheRateGroupsNumbers) {
  const json& reaction = def("reaction");
  EXPECT_EQ(property(reaction, "number")["minimum"], rates::first_reaction);
  EXPECT_EQ(property(reaction, "number")["maximum"], rates::last_reaction);
  // The reverse term: exactly the reactions of the groups that have one,
  // which are the first reactions.
  std::int64_t last_reversible = 0;
  // Each group with a reverse term must start right after the last one found. Group 1, reactions 1
  // to 4, starts at 0 + 1 and moves last_reversible to 4. A gap would make the single maximum
  // checked below unable to describe the set.
  for (const auto& g : rates::rate_groups) {
    if (g.reverse_term) {
      EXPECT_EQ(g.first_reaction, last_reversible + 1) << "reversible reactions come first";
      last_reversible = g.last_reaction;
    }
  }
  EXPECT_EQ(reaction["then"]["properties"]["number"]["maximum"], last_reversible);
  EXPECT_EQ(property(reaction, "equilibrium_constant")["$ref"], ref("positive"));
}

TEST(CaseSchema, DeactivationInputsHaveTheirRules) {
  const json& d = top("deactivation");
  // These two are not in kDeactivationInputs, so they are named by hand; the loop adds the field
  // of each table row.
  std::set<std::string> required = {"pressure", "flow_terms"};
  for (const auto& input : kDeactivationInputs) {
    const std::string field(input.field);
    required.insert(field);
    EXPECT_EQ(property(d, field)["$ref"], rule_ref(input.rule)) << field;
    // The closing bracket is part of the text sought, so that XM(1) is not found inside XM(10).
    EXPECT_NE(property(d, field)["description"].get<std::string>().find(
                  "XM(" + std::to_string(input.xm) + ")"),
              std::string::npos)
        << field;
  }
  // Compared as sets, so the order in the schema is free. The size check after it then leaves room
  // for one optional property only.
  EXPECT_EQ(d["required"].get<std::set<std::string>>(), required);
  EXPECT_EQ(d["properties"].size(), required.size() + 1) << "and temperature_guess";
}

TEST(CaseSchema, LightEndsCountsAreTheModels) {
  namespace light_ends = hcrkin::models::light_ends;
  const json& l = top("light_ends");
  // Equal minimum and maximum fix the length of the array; both must change together with the
  // model's constant.
  EXPECT_EQ(property(l, "weights")["minItems"], light_ends::weighting_inputs);
  EXPECT_EQ(property(l, "weights")["maxItems"], light_ends::weighting_inputs);
  EXPECT_EQ(property(l, "slots")["minItems"], light_ends::fractions);
  EXPECT_EQ(property(l, "slots")["maxItems"], light_ends::fractions);
}

TEST(CaseSchema, ProductCutsAreTheReadersAndTheLightEndsModels) {
  namespace light_ends = hcrkin::models::light_ends;
  const json& p = top("products");
  const json& cuts = property(p, "cuts");
  EXPECT_EQ(cuts["maxItems"], kMaxCuts);
  EXPECT_EQ(property(cuts["items"], "name")["maxLength"], kMaxCutName);
  // The length limit is looked up in the first alternative of oneOf, so the order of the
  // alternatives in the schema matters here.
  EXPECT_EQ(property(cuts["items"], "components")["oneOf"][0]["maxLength"], kMaxComponentText);
  const json& split = property(p, "splits")["items"];
  EXPECT_EQ(property(split, "fractions")["maximum"], light_ends::fractions);
  EXPECT_EQ(property(split, "cuts")["maxItems"], light_ends::max_members);
  EXPECT_EQ(property(split, "cuts")["items"]["maxLength"], kMaxCutName);
  // The limits are printed as whole numbers, and the description must contain the range in just
  // this wording.
  const std::string range = std::to_string(static_cast<int>(kMinFeedDensity)) + " to " +
                            std::to_string(static_cast<int>(kMaxFeedDensity)) + " kg/m3";
  EXPECT_NE(property(p, "feed_density")["description"].get<std::string>().find(range),
            std::string::npos)
      << range;
}

TEST(CaseSchema, UnitsAndSettingsAreTheHosts) {
  std::string units;
  // The names are joined in table order, so units A and B give the pattern ^(A|B) *$, which also
  // allows trailing blanks. Reordering the table means reordering the pattern.
  for (const auto& u : kPressureUnits) units += (units.empty() ? "" : "|") + std::string(u.name);
  EXPECT_EQ(def("pressure_unit")["pattern"], "^(" + units + ") *$");
  EXPECT_EQ(def("setting_text")["maxLength"], kMaxSettingText);
  const json& spar = property(top("settings"), "SPAR");
  // Both ends are compared as 64-bit integers; a schema value written with a decimal point or
  // exponent would be a double, which cannot hold the maximum exactly.
  EXPECT_EQ(spar["minimum"], std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(spar["maximum"], std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace hcrhost
