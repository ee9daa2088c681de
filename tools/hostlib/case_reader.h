// The case reader's field reader (case.cpp): typed fields read from the
// case's JSON, every problem collected instead of stopping at the first, so
// that one run of hcrhost lists all that is wrong with a file. Internal to
// the host library.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hostlib/case.h"
#include "hostlib/deactivation.h"
#include "hostlib/json_reader.h"
#include "hostlib/units.h"

namespace hcrhost::case_reading {

using nlohmann::json;

// At most this many problems are listed; the rest are counted.
inline constexpr std::size_t kListedProblems = 50;
// The bound, compared as unsigned, that integer() puts on a value before converting it.
inline constexpr auto kIntegerMax = std::numeric_limits<std::int64_t>::max();

// Reads typed fields and collects their problems, each naming its field.
class Reader {
 public:
  // Empty as long as nothing was wrong. Callers test this to decide whether to go on or to throw.
  std::vector<CaseProblem> problems;
  std::size_t unlisted = 0;  // problems beyond the listed ones

  // The list fills up before `unlisted` starts to count, so an empty `problems` still means that
  // no problem was found.
  void problem(const std::string& field, const std::string& expected) {
    if (problems.size() < kListedProblems) {
      problems.push_back({field, expected});
    } else {
      ++unlisted;
    }
  }
  void problem(const std::string& field, const std::string& expected, const json& got) {
    problem(field, expected + ", got " + shown(got));
  }
  // The listed problems and, where there were more, how many.
  std::vector<CaseProblem> all() const {
    std::vector<CaseProblem> out = problems;
    // With 53 problems the result has 51 entries: the 50 listed ones and a last one without a
    // field, "and 3 more problems".
    if (unlisted > 0) out.push_back({"", "and " + std::to_string(unlisted) + " more problems"});
    return out;
  }

  // Every key of `object` must be one of `allowed`.
  void only(const json& object, const std::string& path, std::set<std::string> allowed) {
    // Unknown keys are reported one by one, and reading goes on. The names in the message come out
    // sorted, as the set holds them.
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (allowed.count(it.key()) == 0) {
        std::string list;
        for (const auto& a : allowed) list += (list.empty() ? "" : ", ") + a;
        problem(json_path(path, it.key()), "unknown field (expected one of " + list + ")");
      }
    }
  }

  static std::string join(const std::string& path, const std::string& key) {
    return json_path(path, key);
  }

  // A null result means the key is absent, and a problem is recorded for that just when the field
  // is required. A key whose value is JSON null counts as present and is left to the caller's type
  // check. The pointer leads into `object`, which must outlive it.
  const json* member(const json& object, const std::string& path, const std::string& key,
                     bool required) {
    if (!object.contains(key)) {
      if (required) problem(join(path, key), "missing");
      return nullptr;
    }
    return &object.at(key);
  }

  // As member(), but a value of another type is also reported and comes back as null, so a caller
  // has one test for "nothing to read".
  const json* object(const json& parent, const std::string& path, const std::string& key,
                     bool required) {
    const json* v = member(parent, path, key, required);
    if (v != nullptr && !v->is_object()) {
      problem(join(path, key), "expected an object", *v);
      return nullptr;
    }
    return v;
  }

  // JSON integers pass as well as decimals; both are converted to double.
  std::optional<double> number(const json& v, const std::string& field, InputRule rule) {
    if (!v.is_number()) {
      problem(field, "expected a number", v);
      return std::nullopt;
    }
    const double d = v.get<double>();
    // Has to come before the rules: a NaN would pass both `d < 0.0` and `d == 0.0` below.
    if (!std::isfinite(d)) {
      problem(field, "expected a finite number", v);
      return std::nullopt;
    }
    switch (rule) {
      case InputRule::positive:
        if (!(d > 0.0)) return fail(field, "expected a number greater than 0", v);
        break;
      case InputRule::nonnegative:
        if (d < 0.0) return fail(field, "expected a number of at least 0", v);
        break;
      case InputRule::nonzero:
        if (d == 0.0) return fail(field, "expected a number other than 0", v);
        break;
      case InputRule::any:
        break;
    }
    return d;
  }

  // An empty result can mean absent or refused. For an optional field, the recorded problems tell
  // the two apart.
  std::optional<double> number(const json& parent, const std::string& path, const std::string& key,
                               InputRule rule, bool required = true) {
    const json* v = member(parent, path, key, required);
    return v != nullptr ? number(*v, join(path, key), rule) : std::nullopt;
  }

  // Both bounds are inclusive. A number written with a decimal point, such as 5.0, is a
  // floating-point value in JSON and is refused even though it is whole.
  std::optional<std::int64_t> integer(const json& parent, const std::string& path,
                                      const std::string& key, std::int64_t lo, std::int64_t hi,
                                      bool required = true) {
    const json* v = member(parent, path, key, required);
    if (v == nullptr) return std::nullopt;
    const std::string expected =
        "expected an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
    // An unsigned value above the largest int64_t would wrap in get().
    if (!v->is_number_integer() ||
        (v->is_number_unsigned() &&
         v->get<std::uint64_t>() > static_cast<std::uint64_t>(kIntegerMax))) {
      problem(join(path, key), expected, *v);
      return std::nullopt;
    }
    // The conversion is exact here, since fractions and values beyond int64_t are already turned
    // away; what remains is the field's own range.
    const auto i = v->get<std::int64_t>();
    if (i < lo || i > hi) {
      problem(join(path, key), expected, *v);
      return std::nullopt;
    }
    return i;
  }

  // The field is optional: an absent key gives an empty result without a problem, and the default
  // is the caller's choice. The numbers 0 and 1 are not taken as booleans.
  std::optional<bool> boolean(const json& parent, const std::string& path, const std::string& key) {
    const json* v = member(parent, path, key, false);
    if (v == nullptr) return std::nullopt;
    if (!v->is_boolean()) {
      problem(join(path, key), "expected true or false", *v);
      return std::nullopt;
    }
    return v->get<bool>();
  }

  // The limit applies to the string's size in bytes. An empty text is refused even when the field
  // is optional; leaving the key out is the way to give none.
  std::optional<std::string> text(const json& parent, const std::string& path,
                                  const std::string& key, std::size_t max_length,
                                  bool required = false) {
    const json* v = member(parent, path, key, required);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string() || v->get<std::string>().empty() ||
        v->get<std::string>().size() > max_length) {
      problem(join(path, key),
              "expected a text of 1 to " + std::to_string(max_length) + " characters", *v);
      return std::nullopt;
    }
    return v->get<std::string>();
  }

  // A fixed-length array of numbers, each checked by `rule`.
  template <std::size_t N>
  bool numbers(const json& parent, const std::string& path, const std::string& key,
               std::array<double, N>& out, InputRule rule, bool required = true) {
    const json* v = member(parent, path, key, required);
    // False is also the answer for an optional array that is absent, in which case no problem is
    // recorded and `out` is untouched.
    if (v == nullptr) return false;
    const std::string field = join(path, key);
    if (!v->is_array() || v->size() != N) {
      // For an array of the wrong length the message gives its entry count, such as "12 entries",
      // in place of its contents.
      problem(field, "expected an array of " + std::to_string(N) + " numbers",
              v->is_array() ? json(std::to_string(v->size()) + " entries") : *v);
      return false;
    }
    bool ok = true;
    for (std::size_t i = 0; i < N; ++i) {
      // A bad entry does not end the loop, so each one is reported under its own index. Its slot
      // in `out` keeps the earlier value while good entries are stored, so `out` is complete only
      // when the result is true.
      auto d = number((*v)[i], field + "[" + std::to_string(i) + "]", rule);
      if (d)
        out[i] = *d;
      else
        ok = false;
    }
    return ok;
  }

  // {"value": number > 0, "unit": a unit of the table}; the pressure in Pa.
  std::optional<double> pressure(const json& parent, const std::string& path,
                                 const std::string& key, std::string* unit_out = nullptr,
                                 double* value_out = nullptr) {
    const json* p = object(parent, path, key, true);
    if (p == nullptr) return std::nullopt;
    const std::string field = join(path, key);
    only(*p, field, {"value", "unit"});
    // Value and unit are both read before either is tested, so a pressure with two bad members
    // gets both problems in one run.
    auto value = number(*p, field, "value", InputRule::positive);
    auto unit = text(*p, field, "unit", 16, true);
    if (!unit) return std::nullopt;
    const PressureUnit* u = pressure_unit(pressure_unit_index(*unit));
    if (u == nullptr) {
      problem(join(field, "unit"), "expected one of " + pressure_unit_names(), json(*unit));
      return std::nullopt;
    }
    // Tested after the unit lookup, so that a bad value does not hide an unknown unit.
    if (!value) return std::nullopt;
    // The outputs are written only once everything has passed; on failure the caller's variables
    // keep what they held.
    if (unit_out != nullptr) *unit_out = *unit;
    if (value_out != nullptr) *value_out = *value;
    // The table gives the pascals in one unit: for a unit of 100000 Pa, a value of 2 returns
    // 200000.
    return *value * u->pascals;
  }

 private:
  // Lets a rule in number() report and return empty in one statement.
  std::optional<double> fail(const std::string& field, const std::string& expected, const json& v) {
    problem(field, expected, v);
    return std::nullopt;
  }
};

}  // namespace hcrhost::case_reading
