// The reader of a case file's bed section: every problem is collected,
// each naming its field (bed_section.cpp, reactor_section.cpp).
#pragma once

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hostlib/case.h"
#include "hostlib/units.h"

namespace hcrhost::bed::section {

using nlohmann::json;

// A dump of up to 40 characters stays whole. A longer one keeps its first 37 and gets three dots,
// so a large object given by mistake cannot flood the message.
inline std::string shown(const json& value) {
  std::string s = value.dump();
  if (s.size() > 40) s = s.substr(0, 37) + "...";
  return s;
}

// Ten significant digits drop the rounding noise of a computed bound, so 0.1 + 0.2 reads 0.3.
inline std::string number_text(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.10g", v);
  return buffer;
}

// Collects every problem of the section, each naming its field.
class Reader {
 public:
  // Grows in the order the checks run. The checks below return an empty result instead of
  // throwing, so a caller can go on reading and must look here before it uses the values.
  std::vector<CaseProblem> problems;

  void problem(const std::string& field, const std::string& expected) {
    problems.push_back({field, expected});
  }
  void problem(const std::string& field, const std::string& expected, const json& got) {
    problems.push_back({field, expected + ", got " + shown(got)});
  }

  // Reports each unknown key of the object, not just the first. It says nothing of absent ones,
  // which is member()'s part. The set is sorted, so the list in the message is alphabetical:
  // {"value", "unit"} reads "unit, value".
  void only(const json& object, const std::string& path, const std::set<std::string>& allowed) {
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (allowed.count(it.key()) != 0) continue;
      std::string list;
      for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
      problem(path + "." + it.key(), "unknown field (expected one of " + list + ")");
    }
  }

  // The pointer leads into `object` and holds only while that object lives unchanged. A key
  // present with a JSON null counts as present, so it is the type check of the caller that reports
  // it. An absent optional key gives nullptr without a problem.
  const json* member(const json& object, const std::string& path, const std::string& key,
                     bool required) {
    if (!object.contains(key)) {
      if (required) problem(path + "." + key, "missing");
      return nullptr;
    }
    return &object.at(key);
  }

  std::optional<double> number(const json& v, const std::string& field, bool positive) {
    // The type is tested first because get<double>() throws on a value that is not a number.
    if (!v.is_number() || !std::isfinite(v.get<double>())) {
      problem(field, "expected a finite number", v);
      return std::nullopt;
    }
    const double d = v.get<double>();
    if (positive && !(d > 0.0)) {
      problem(field, "expected a number greater than 0", v);
      return std::nullopt;
    }
    return d;
  }

  std::optional<std::int64_t> integer(const json& v, const std::string& field, std::int64_t lo,
                                      std::int64_t hi) {
    const std::string expected =
        "expected an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
    // 5.0 is refused, since JSON numbers with a fraction part are stored as floating point. Both
    // bounds are allowed values.
    if (!v.is_number_integer() || v.get<std::int64_t>() < lo || v.get<std::int64_t>() > hi) {
      problem(field, expected, v);
      return std::nullopt;
    }
    return v.get<std::int64_t>();
  }

  // { "value": number, "unit": one of `units` }, converted by the unit's
  // factor and offset; the value after conversion must be greater than 0.
  struct Unit {
    const char* name;
    double factor;
    // Added after the multiplication, so it is in the converted unit, not in the one the user
    // wrote.
    double offset;
  };
  // Reads the object through only(), member() and number(), so that a wrong unit and a wrong value
  // are both reported in one pass. An empty result means either an absent optional key, with no
  // problem added, or a bad one, with at least one added.
  std::optional<double> quantity(const json& parent, const std::string& path,
                                 const std::string& key, std::initializer_list<Unit> units,
                                 bool required) {
    const json* q = member(parent, path, key, required);
    if (q == nullptr) return std::nullopt;
    const std::string field = path + "." + key;
    if (!q->is_object()) {
      problem(field, "expected an object { \"value\", \"unit\" }", *q);
      return std::nullopt;
    }
    // An unknown key is reported but does not stop the reading of the two known ones.
    only(*q, field, {"value", "unit"});
    std::string names;
    for (const Unit& u : units) names += (names.empty() ? "" : " or ") + std::string(u.name);
    const json* unit = member(*q, field, "unit", true);
    const Unit* found = nullptr;
    if (unit != nullptr) {
      for (const Unit& u : units)
        if (unit->is_string() && unit->get<std::string>() == u.name) found = &u;
      if (found == nullptr) problem(field + ".unit", "expected " + names, *unit);
    }
    const json* value = member(*q, field, "value", true);
    if (value == nullptr) return std::nullopt;
    // The sign is not judged yet: -10 C is a good temperature although the number is negative. The
    // test comes after the conversion.
    auto v = number(*value, field + ".value", false);
    if (!v || found == nullptr) return std::nullopt;
    const double converted = *v * found->factor + found->offset;
    // The message gives the bound in the user's own unit, by solving value * factor + offset = 0.
    // With factor 2 and offset 10 the value must exceed -5. Without an offset a plain "0" is
    // written, since the division would give "-0".
    if (!(converted > 0.0)) {
      problem(field + ".value",
              std::string("expected a value greater than ") +
                  (found->offset != 0.0 ? number_text(-found->offset / found->factor) : "0") + " " +
                  found->name,
              *value);
      return std::nullopt;
    }
    return converted;
  }

  // A component number as an object key: 1..n.
  std::optional<std::int64_t> component_key(const std::string& key, const std::string& field,
                                            std::int64_t first, std::int64_t last,
                                            const std::string& what) {
    std::size_t used = 0;
    long long j = 0;
    try {
      // stoll stops at the first character that is no digit and puts the count it read into
      // `used`. For "3x" that is 1 of 2 characters, so the key is refused below.
      j = std::stoll(key, &used);
    } catch (const std::exception&) {
      // Text without a number and a number too large for long long both throw. A count of 0 then
      // differs from the size of any key but the empty one, which has its own test.
      used = 0;
    }
    if (used != key.size() || key.empty() || j < first || j > last) {
      problem(field, "expected " + what + ", " + std::to_string(first) + " to " +
                         std::to_string(last) + ", as the key");
      return std::nullopt;
    }
    return j;
  }
};

// The units a temperature of a section may be given in.
// (A list at namespace scope: its array lives as long as the program.)
inline const std::initializer_list<Reader::Unit> kTemperatureUnits = {{"K", 1.0, 0.0},
                                                                      {"C", 1.0, kZeroCelsius}};

}  // namespace hcrhost::bed::section
