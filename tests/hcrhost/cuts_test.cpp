// The products section: cuts by component read as the case file writes them
// (ranges or lists), and every way of getting it wrong refused with one
// problem naming the field, on the worked example (99 components: the
// slate's 97 and two extra ones, a bed and a light-ends section).
#include "hostlib/cuts.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>

#include "hostlib/case_load.h"

namespace hcrhost {
namespace {

using nlohmann::json;

// Builds the valid case that the tests here start from: the worked example with its products
// section replaced. The four cuts hold 8, 23, 23 and 45 components, so each of 1 to 99 falls in
// exactly one cut. Keep it acceptable as it stands, since a fault here would add a second problem
// to the refusal rows.
json example_with_cuts() {
  // A file that cannot be opened leaves the text empty, and json::parse then throws, so the
  // calling test fails instead of running on a case with nothing but products.
  std::ifstream in(HCRHOST_EXAMPLE);
  std::stringstream s;
  s << in.rdbuf();
  json j = json::parse(s.str());
  // The cuts use the different spellings on purpose: a single range, a JSON list, and a text
  // mixing a range with single numbers and uneven blanks.
  j["products"] = json::parse(R"({
    "cuts": [{"name": "gas", "components": "1-8"},
             {"name": "naphtha", "components": "9-31"},
             {"name": "middle distillates", "components": [32, 33, 34, 35, 36, 37, 38, 39, 40, 41,
                                                         42, 43, 44, 45, 46, 47, 48, 49, 50, 51,
                                                         52, 53, 54]},
             {"name": "unconverted oil", "components": "55-97, 98,99"}],
    "feed_density": {"value": 0.915, "unit": "g/cm3"},
    "splits": [{"component": 9, "fractions": 22, "cuts": ["gas", "naphtha"]}]})");
  return j;
}

TEST(ProductCuts, ReadsRangesListsDensityAndSplits) {
  const LoadedCase loaded = parse_case_text(example_with_cuts().dump(), "cuts.json");
  ASSERT_TRUE(loaded.products.has_value());
  const Products& p = *loaded.products;
  ASSERT_EQ(p.cuts.size(), 4u);
  EXPECT_EQ(p.cuts[2].name, "middle distillates");
  EXPECT_EQ(p.cuts[2].components.front(), 32);
  EXPECT_EQ(p.cuts[2].components.size(), 23u);
  EXPECT_EQ(p.cuts[3].components.size(), 45u) << "55 to 99";
  // cut_of is indexed by component number minus one and holds an index into cuts: entry 30 is
  // component 31, the last of naphtha (cut 1), and entry 98 is component 99, in cut 3.
  ASSERT_EQ(p.cut_of.size(), 99u);
  EXPECT_EQ(p.cut_of[0], 0u);
  EXPECT_EQ(p.cut_of[30], 1u);
  EXPECT_EQ(p.cut_of[98], 3u);
  ASSERT_TRUE(p.feed_density.has_value());
  // The density is held in kg/m3 whatever unit the case gives: 0.915 g/cm3 times 1000 is 915.
  EXPECT_DOUBLE_EQ(*p.feed_density, 915.0);
  ASSERT_EQ(p.splits.size(), 1u);
  EXPECT_EQ(p.splits[0].component, 9);
  EXPECT_EQ(p.splits[0].first_fraction, 22);
  // Cut names are resolved to positions in cuts, gas to 0 and naphtha to 1.
  EXPECT_EQ(p.splits[0].cuts, (std::vector<std::size_t>{0, 1}));
  // Neighbouring numbers are joined again, so "55-97, 98,99" comes back as one range.
  EXPECT_EQ(component_ranges(p.cuts[3].components), "55-99");
}

// One row of the refusal table: edit spoils a fresh copy of the valid case, field must match the
// reported field exactly, and expected need only match the beginning of the message.
struct Refusal {
  const char* name;
  std::function<void(json&)> edit;
  const char* field;
  const char* expected;  // the start of what the problem says was expected
};

// Both helpers return references, so a row's edit changes the document itself. The non-const
// operator[] creates what it does not find, so a mistyped key or a cut index above 3 would add a
// null instead of failing.
json& products(json& j) { return j["products"]; }
json& cut(json& j, int k) { return j["products"]["cuts"][k]; }

// Each row must lead to exactly one problem, even where the edit touches something used elsewhere:
// renaming cut 1 to "gas" also leaves the split's "naphtha" without a cut, yet only the repeated
// name may be reported.
const Refusal kRefusals[] = {
    {"not an object", [](json& j) { products(j) = json::array(); }, "products",
     "expected an object"},
    {"no bed", [](json& j) { j.erase("bed"); }, "products", "expected a bed section too"},
    {"no cuts", [](json& j) { products(j).erase("cuts"); }, "products.cuts", "missing"},
    {"no cut", [](json& j) { products(j)["cuts"] = json::array(); }, "products.cuts",
     "expected an array of 1 to 20 cuts"},
    {"unknown field", [](json& j) { cut(j, 0)["colour"] = "grey"; }, "products.cuts[0].colour",
     "unknown field"},
    {"no name", [](json& j) { cut(j, 1).erase("name"); }, "products.cuts[1].name", "missing"},
    {"a name twice", [](json& j) { cut(j, 1)["name"] = "gas"; }, "products.cuts[1].name",
     "expected a name no other cut has"},
    {"overlap", [](json& j) { cut(j, 1)["components"] = "6-31"; }, "products.cuts[1].components",
     "expected components in no other cut, got 6-8 already in products.cuts[0]"},
    {"gap", [](json& j) { cut(j, 3)["components"] = "55-60, 62-97"; }, "products.cuts",
     "expected every component of the case, 1 to 99, in one cut, got 61, 98-99 in none"},
    {"syntax", [](json& j) { cut(j, 0)["components"] = "1-8;"; }, "products.cuts[0].components",
     "expected component numbers and ranges separated by commas"},
    {"leading zero", [](json& j) { cut(j, 0)["components"] = "01-8"; },
     "products.cuts[0].components", "expected component numbers and ranges"},
    {"reversed range", [](json& j) { cut(j, 0)["components"] = "8-1"; },
     "products.cuts[0].components", "expected each range from a lower to a higher number"},
    {"beyond the case", [](json& j) { cut(j, 3)["components"] = "55-120"; },
     "products.cuts[3].components", "expected components of the case, 1 to 99 (120 is none)"},
    {"huge range", [](json& j) { cut(j, 3)["components"] = "55-999999999999"; },
     "products.cuts[3].components",
     "expected components of the case, 1 to 99 (999999999999 is none)"},
    {"component zero", [](json& j) { cut(j, 0)["components"] = "0-8"; },
     "products.cuts[0].components", "expected components of the case, 1 to 99 (0 is none)"},
    {"a text too long",
     [](json& j) {
       // Grows by three characters a turn from three, so with a limit of 1000 it stops at 1002.
       // The repeated 8 would be refused by itself; the row expects the length to be reported
       // instead.
       std::string text = "1-8";
       while (text.size() <= kMaxComponentText) text += ", 8";
       cut(j, 0)["components"] = text;
     },
     "products.cuts[0].components", "expected a text of at most 1000 characters"},
    {"zero in a list", [](json& j) { cut(j, 2)["components"][0] = 0; },
     "products.cuts[2].components", "expected components of the case, 1 to 99, got 0"},
    {"negative in a list", [](json& j) { cut(j, 2)["components"][1] = -33; },
     "products.cuts[2].components[1]", "expected a component number"},
    {"fraction in a list", [](json& j) { cut(j, 2)["components"][1] = 33.5; },
     "products.cuts[2].components[1]", "expected a component number"},
    {"a component twice", [](json& j) { cut(j, 0)["components"] = "1-8, 8"; },
     "products.cuts[0].components", "expected each component once, got 8 twice"},
    {"components of another type", [](json& j) { cut(j, 0)["components"] = 8; },
     "products.cuts[0].components", "expected a text of component numbers and ranges"},
    {"density unit", [](json& j) { products(j)["feed_density"]["unit"] = "lb/ft3"; },
     "products.feed_density.unit", "expected kg/m3 or g/cm3"},
    {"density beyond a liquid", [](json& j) { products(j)["feed_density"]["value"] = 2.0; },
     "products.feed_density.value", "expected a liquid feed's density from 500 to 1200 kg/m3"},
    {"split of no group", [](json& j) { products(j)["splits"][0]["fractions"] = 23; },
     "products.splits[0].fractions", "expected the first fraction of a group"},
    {"split into too few cuts", [](json& j) { products(j)["splits"][0]["cuts"] = {"gas"}; },
     "products.splits[0].cuts",
     "expected an array of 2 cut names, one per fraction of FRAC(22..23)"},
    {"split into an unknown cut", [](json& j) { products(j)["splits"][0]["cuts"][1] = "lpg"; },
     "products.splits[0].cuts[1]", "expected the name of a cut of products.cuts"},
    {"a component split twice",
     [](json& j) { products(j)["splits"].push_back(products(j)["splits"][0]); },
     "products.splits[1].component", "expected a component split once"},
    {"split without light ends", [](json& j) { j.erase("light_ends"); }, "products.splits",
     "expected a light_ends section"},
};

// The case's words as the test's name.
std::string test_name(const Refusal& r) {
  std::string name;
  for (const char* c = r.name; *c != '\0'; ++c) {
    // GoogleTest accepts only letters, digits and underscores here, so "a name twice" becomes
    // a_name_twice. The cast is needed because isalnum is undefined for negative char values.
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name;
}
// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the
// object's bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << test_name(r); }

class ProductCutsRefused : public testing::TestWithParam<Refusal> {};

TEST_P(ProductCutsRefused, WithOneProblemNamingTheField) {
  const Refusal& r = GetParam();
  // A new copy for each row, so that no edit carries over into another.
  json j = example_with_cuts();
  r.edit(j);
  try {
    static_cast<void>(parse_case_text(j.dump(), "cuts.json"));
    // Reached only if the parser throws nothing. An exception of a type not caught below leaves
    // the body, and GoogleTest reports that as a failure too.
    FAIL() << "accepted";
  } catch (const BedError& e) {
    // Handled apart from CaseError so that blaming the bed section for a products mistake fails
    // with a message of its own.
    FAIL() << "refused as the bed's: " << e.what();
  } catch (const CaseError& e) {
    // An assertion that stops the test, because the next lines read problems()[0], which does not
    // exist in an empty list.
    ASSERT_EQ(e.problems().size(), 1u) << e.what();
    EXPECT_EQ(e.problems()[0].field, r.field) << e.what();
    // rfind with position 0 tests for a prefix, so a row may leave out the end of a long message,
    // as "leading zero" does.
    EXPECT_EQ(e.problems()[0].expected.rfind(r.expected, 0), 0u) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ProductCutsRefused, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& param) {
                           // Test names must be unique within the suite, so two rows may not
                           // differ only in blanks or punctuation.
                           return test_name(param.param);
                         });

}  // namespace
}  // namespace hcrhost
