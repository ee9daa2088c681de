// The JSON form of the description against docs/describe-schema.json, with
// a small validator for the part of JSON Schema (draft 2020-12) that the
// schema uses: type, const, enum, properties, required,
// additionalProperties: false, items, minItems, minimum and local $ref. A
// schema keyword outside that set fails the test, so the schema cannot
// silently use something this check ignores.
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "describe_support.h"
#include "render.h"

namespace hcrkin::test {
namespace {

using nlohmann::json;

// These keywords are the ones check() acts on, while those in the next set carry no constraint.
// Support for a new keyword needs both an entry here and code in the validator, or the keyword
// test would pass while the constraint is ignored.
const std::set<std::string> assertions = {
    "type",  "const",    "enum",    "properties", "required", "additionalProperties",
    "items", "minItems", "minimum", "$ref"};
const std::set<std::string> annotations = {"$schema", "$id", "title", "description", "$defs"};

class Validator {
 public:
  explicit Validator(json schema) : root_(std::move(schema)) {}

  // The error list is cleared first, so one validator can serve many documents. Paths start at "$"
  // and grow on the way down, as in "$.exports[2].variables[0]".
  std::vector<std::string> errors(const json& doc) {
    errors_.clear();
    check(root_, doc, "$");
    return errors_;
  }

 private:
  void fail(const std::string& path, const std::string& what) {
    errors_.push_back(path + ": " + what);
  }

  // The integer test goes by how the number was parsed, so 1 passes and 1.0 does not. An unknown
  // type name matches nothing and is reported as a mismatch.
  static bool has_type(const json& v, const std::string& type) {
    if (type == "object") return v.is_object();
    if (type == "array") return v.is_array();
    if (type == "string") return v.is_string();
    if (type == "integer") return v.is_number_integer();
    if (type == "number") return v.is_number();
    if (type == "boolean") return v.is_boolean();
    if (type == "null") return v.is_null();
    return false;
  }

  const json& resolve(const std::string& ref) {
    const std::string prefix = "#/$defs/";
    if (ref.rfind(prefix, 0) != 0 || !root_["$defs"].contains(ref.substr(prefix.size()))) {
      // An unresolved reference is recorded once and replaced by an empty schema, which constrains
      // nothing, so checking can continue. The object is static because a reference to it is
      // returned.
      static const json nothing = json::object();
      fail(ref, "unresolvable $ref");
      return nothing;
    }
    return root_["$defs"][ref.substr(prefix.size())];
  }

  void check(const json& schema, const json& v, const std::string& path) {
    // Keywords beside a $ref apply as well, so the referenced schema is checked first and the
    // function goes on instead of returning.
    if (schema.contains("$ref")) check(resolve(schema["$ref"]), v, path);
    if (schema.contains("type")) {
      const json& t = schema["type"];
      bool ok = false;
      if (t.is_string()) ok = has_type(v, t);
      // A list of types passes if one of them fits. When type is a plain string this loop runs
      // over an empty array and leaves the result above unchanged.
      for (const json& one : t.is_array() ? t : json::array()) ok = ok || has_type(v, one);
      if (!ok) {
        fail(path, "expected type " + t.dump() + ", found " + v.dump().substr(0, 40));
        // A value of the wrong type is not checked further, which keeps one fault from producing a
        // string of follow-on errors.
        return;
      }
    }
    if (schema.contains("const") && v != schema["const"])
      fail(path, "expected " + schema["const"].dump());
    if (schema.contains("enum")) {
      bool found = false;
      for (const json& option : schema["enum"]) found = found || option == v;
      if (!found) fail(path, v.dump() + " not in " + schema["enum"].dump());
    }
    if (schema.contains("minimum") && v.is_number() &&
        v.get<double>() < schema["minimum"].get<double>()) {
      fail(path, "below the minimum " + schema["minimum"].dump());
    }
    if (v.is_object()) {
      // With no required list the default empty array makes the loop do nothing. A missing key is
      // reported and the keys that are present are still checked.
      for (const json& key : schema.value("required", json::array())) {
        if (!v.contains(key.get<std::string>())) fail(path, "missing required " + key.dump());
      }
      const json properties = schema.value("properties", json::object());
      for (const auto& [key, value] : v.items()) {
        if (properties.contains(key)) {
          check(properties[key], value, path + "." + key);
        } else if (schema.contains("additionalProperties") && !schema["additionalProperties"]) {
          fail(path, "unknown key \"" + key + "\"");
        }
      }
    }
    if (v.is_array()) {
      if (schema.contains("minItems") && v.size() < schema["minItems"].get<std::size_t>()) {
        fail(path, "fewer than " + schema["minItems"].dump() + " items");
      }
      if (schema.contains("items")) {
        for (std::size_t i = 0; i < v.size(); ++i) {
          check(schema["items"], v[i], path + "[" + std::to_string(i) + "]");
        }
      }
    }
  }

  json root_;
  std::vector<std::string> errors_;
};

json load(const std::string& relative) {
  std::ifstream in(std::string(HCRKIN_SOURCE_DIR) + "/" + relative);
  EXPECT_TRUE(in.good()) << relative;
  return json::parse(in);
}

// The description goes through text and back, so the tests see what a reader of the printed JSON
// would parse, number types included.
json document() { return json::parse(describe::to_json(described()).dump()); }

TEST(DescribeSchema, UsesOnlyKeywordsTheValidatorChecks) {
  std::vector<std::string> unknown;
  // Held in a std::function so that the lambda can call itself through the captured name.
  std::function<void(const json&, const std::string&)> walk = [&](const json& s,
                                                                  const std::string& path) {
    for (const auto& [key, value] : s.items()) {
      if (!assertions.contains(key) && !annotations.contains(key)) unknown.push_back(path + key);
      // The keys directly under these two are names chosen by the schema, not keywords, so the
      // walk steps over them to the schemas they hold. Otherwise a property called "format" would
      // be reported as an unknown keyword.
      if (key == "properties" || key == "$defs") {
        for (const auto& [name, sub] : value.items()) walk(sub, path + key + "." + name + ".");
      } else if (key == "items") {
        walk(value, path + "items.");
      }
    }
  };
  walk(load("docs/describe-schema.json"), "");
  EXPECT_TRUE(unknown.empty()) << testing::PrintToString(unknown);
}

TEST(DescribeSchema, DescriptionIsValid) {
  Validator v(load("docs/describe-schema.json"));
  const auto errors = v.errors(document());
  EXPECT_TRUE(errors.empty()) << testing::PrintToString(errors);
}

// The reactor block's V(1) in a description document.
json& v1(json& d) {
  // Relies on the reactor block being the third export. The result refers into d, so a change made
  // through it alters the document itself. If the variable is missing, the failure is recorded and
  // d is returned to keep the reference valid.
  for (json& var : d["exports"][2]["variables"]) {
    if (var["symbol"] == "V(1)") return var;
  }
  ADD_FAILURE() << "no V(1)";
  return d;
}

// The validator finds each kind of fault in an otherwise valid document.
TEST(DescribeSchema, ValidatorFindsFaults) {
  Validator v(load("docs/describe-schema.json"));
  // Each mutation should break one rule and leave the rest intact: 0.5 is still a number but not
  // an integer, and position 0 is an integer but lies below the 1-based minimum. The indices
  // depend on the order of the exports and their variables.
  const std::vector<std::pair<std::string, std::function<void(json&)>>> faults = {
      {"missing required key", [](json& d) { d["exports"][0].erase("name"); }},
      {"unknown key", [](json& d) { d["exports"][2]["variables"][0]["colour"] = "red"; }},
      {"wrong type", [](json& d) { d["format_version"] = "1"; }},
      {"wrong const", [](json& d) { d["format"] = "other"; }},
      {"value outside enum",
       [](json& d) { d["exports"][4]["variables"][1]["causality"] = "maybe"; }},
      {"integer expected", [](json& d) { d["exports"][2]["slate"][0]["sulfur_atoms"] = 0.5; }},
      {"below minimum", [](json& d) { d["exports"][0]["arguments"][0]["position"] = 0; }},
      {"too few exports", [](json& d) { d["exports"].erase(5); }},
      {"bad request code", [](json& d) { d["exports"][3]["requests"][0]["code"] = "r"; }},
      {"bounds without a reason", [](json& d) { v1(d)["bounds"].erase("reason"); }},
      {"nominal magnitude not a number", [](json& d) { v1(d)["scaling"]["nominal"] = "1"; }},
  };
  for (const auto& [what, mutate] : faults) {
    // A fresh document for each fault keeps an earlier mutation from causing the error that a
    // later one is meant to show.
    json d = document();
    mutate(d);
    EXPECT_FALSE(v.errors(d).empty()) << what;
  }
}

TEST(DescribeJson, NamesAndSymbolsAreUniqueAndEveryUnitIsGiven) {
  const json d = document();
  for (const json& e : d["exports"]) {
    // The sets are created anew for each export, so two exports may use the same name; only a
    // repeat within one makes insert() report false.
    std::set<std::string> names, symbols;
    for (const json& var : e["variables"]) {
      const std::string name = var["name"];
      EXPECT_TRUE(names.insert(name).second) << e["name"] << " " << name;
      EXPECT_TRUE(symbols.insert(var["symbol"].get<std::string>()).second) << var["symbol"];
      EXPECT_FALSE(var["unit"].get<std::string>().empty()) << var["symbol"];
      EXPECT_FALSE(var["description"].get<std::string>().empty()) << var["symbol"];
    }
  }
}

// Scaling and bounds are given for the reactor block's 25 variables V(k)
// and for nothing else.
TEST(DescribeJson, EveryBlockVariableAndNothingElseHasScalingAndBounds) {
  const json d = document();
  int scaled = 0;
  for (const json& e : d["exports"]) {
    for (const json& var : e["variables"]) {
      const std::string symbol = var["symbol"];
      const bool block_variable = e["name"] == "QW_HCR_UKINGEQN" && symbol.rfind("V(", 0) == 0;
      // Comparing presence with the expected flag tests both directions: a block variable without
      // scaling fails, and so does scaling on another variable.
      EXPECT_EQ(var.contains("scaling"), block_variable) << e["name"] << " " << symbol;
      EXPECT_EQ(var.contains("bounds"), block_variable) << e["name"] << " " << symbol;
      if (block_variable) ++scaled;
    }
  }
  // The total keeps the test from passing when no symbol matches the "V(" prefix, since the loop
  // alone would then find nothing wrong.
  EXPECT_EQ(scaled, 25);
}

}  // namespace
}  // namespace hcrkin::test
