/*
 * Reads the "products" section of a case: which components make up each cut, the feed's density,
 * and how a component's light-ends fractions are shared out among the cuts. read_products hands
 * one Reader and one Products to read_cuts, read_density and read_splits in turn. The steps record
 * problems and carry on where they can, leaving partial data behind; read_products then throws if
 * there was any problem, so such data is never returned. Splits come last because they refer to
 * cuts by name and are stored as indexes into the cuts already read.
 */
#include "hostlib/cuts.h"

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "hostlib/case_reader.h"
#include "hostlib/json_reader.h"
#include "models/hcrltend_groups.h"

namespace hcrhost {

using nlohmann::json;

namespace {

namespace light_ends = hcrkin::models::light_ends;
using case_reading::Reader;

struct DensityUnit {
  std::string_view name;
  double kg_per_m3;  // one unit in kg/m3
};
// The units a density may be given in; the error message takes its names from here too. 2 g/cm3 is
// 2 * 1000 = 2000 kg/m3.
constexpr DensityUnit kDensityUnits[] = {{"kg/m3", 1.0}, {"g/cm3", 1000.0}};

std::string density_unit_names() {
  std::string out;
  for (const auto& u : kDensityUnits) out += (out.empty() ? "" : " or ") + std::string(u.name);
  return out;
}

std::string component_range(const Case& c) { return "1 to " + std::to_string(c.component_count()); }

// "1-8, 12" as component numbers, or why not. A number above `most` ends
// the reading, so that no range is expanded beyond the case's components.
std::optional<std::vector<std::int64_t>> numbers_in_text(std::string_view text, std::int64_t most,
                                                         std::string& problem) {
  std::vector<std::int64_t> out;
  const auto number = [&](std::string_view digits) -> std::optional<std::int64_t> {
    std::int64_t v = 0;
    // from_chars alone would accept leading zeros, so "07" is refused here, while "0" is read and
    // fails the range check later. At most 18 characters always fit in an int64_t.
    const bool plain =
        !digits.empty() && digits.size() <= 18 && (digits[0] != '0' || digits == "0");
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The end must be reached: from_chars stops at the first character it cannot use and would
    // read "12x" as 12.
    if (!plain || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
  };
  const auto trimmed = [](std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  };
  std::size_t start = 0;
  // The test is `<=` so that an empty item at the end is still read and refused: for "1," start
  // becomes 2, the text's size, and the item is empty. An empty text fails the same way. For "1-8,
  // 12", 7 characters long, start goes 0, 4, 8 and the loop ends.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = trimmed(text.substr(start, comma - start));
    const std::size_t dash = item.find('-');
    const auto first = number(trimmed(item.substr(0, dash)));
    // A single number is a range of one: without a dash, `last` is `first`.
    const auto last =
        dash == std::string_view::npos ? first : number(trimmed(item.substr(dash + 1)));
    if (!first || !last) {
      problem = "expected component numbers and ranges separated by commas, such as \"1-8, 12\"";
      return std::nullopt;
    }
    if (*last < *first) {
      problem = "expected each range from a lower to a higher number";
      return std::nullopt;
    }
    // Comes before the expansion below, so with 40 components "1-999999999" is refused without a
    // single number being stored. Of two bad ends, the upper one is named.
    if (*last > most || *first < 1) {
      problem = "expected components of the case, 1 to " + std::to_string(most) + " (" +
                std::to_string(*last > most ? *last : *first) + " is none)";
      return std::nullopt;
    }
    // Repeats are let through, as in "1-8, 3"; read_components finds them, for both ways of
    // writing a cut.
    for (std::int64_t j = *first; j <= *last; ++j) out.push_back(j);
    start = comma + 1;
  }
  return out;
}

// The components of one cut, each checked against the case.
std::vector<std::int64_t> read_components(Reader& r, const json& cut, const std::string& path,
                                          const Case& c) {
  // An empty result means that a problem was recorded, since neither form can validly name no
  // components. read_cuts relies on this.
  const json* v = r.member(cut, path, "components", true);
  if (v == nullptr) return {};
  const std::string field = Reader::join(path, "components");
  std::vector<std::int64_t> out;
  if (v->is_string()) {
    const auto& text = v->get_ref<const std::string&>();
    std::string problem;
    std::optional<std::vector<std::int64_t>> numbers;
    // An overlong text is not parsed at all; `numbers` then stays empty and the message below is
    // chosen by the length.
    if (text.size() <= kMaxComponentText)
      numbers = numbers_in_text(text, c.component_count(), problem);
    if (!numbers) {
      r.problem(
          field,
          text.size() > kMaxComponentText
              ? "expected a text of at most " + std::to_string(kMaxComponentText) + " characters"
              : problem,
          *v);
      return {};
    }
    out = std::move(*numbers);
  } else if (v->is_array() && !v->empty() &&
             v->size() <= static_cast<std::size_t>(c.component_count())) {
    for (std::size_t k = 0; k < v->size(); ++k) {
      const json& e = (*v)[k];
      // Only a non-negative JSON integer no larger than the case's count is
      // read as a number (a larger unsigned one would wrap).
      if (!e.is_number_unsigned() ||
          e.get<std::uint64_t>() > static_cast<std::uint64_t>(c.component_count())) {
        r.problem(json_path(field, k), "expected a component number, " + component_range(c), e);
        return {};
      }
      out.push_back(static_cast<std::int64_t>(e.get<std::uint64_t>()));
    }
  } else {
    r.problem(field,
              "expected a text of component numbers and ranges (\"1-8, 12\") or an array of 1 to " +
                  std::to_string(c.component_count()) + " component numbers",
              *v);
    return {};
  }
  // Shared by both forms. It catches a 0 from an array, which the check above lets through because
  // it tests only the upper end, and a component named twice.
  std::set<std::int64_t> seen;
  for (std::int64_t j : out) {
    if (j < 1 || j > c.component_count()) {
      r.problem(field, "expected components of the case, " + component_range(c) + ", got " +
                           std::to_string(j));
      return {};
    }
    if (!seen.insert(j).second) {
      r.problem(field, "expected each component once, got " + std::to_string(j) + " twice");
      return {};
    }
  }
  // The set puts the numbers in ascending order, whatever order the file has: "12, 1-3" gives 1,
  // 2, 3, 12. component_ranges needs this order to join neighbours into ranges.
  return {seen.begin(), seen.end()};
}

void read_cuts(Reader& r, const json& section, const Case& c, Products& out) {
  const json* cuts = r.member(section, "products", "cuts", true);
  if (cuts == nullptr) return;
  if (!cuts->is_array() || cuts->empty() || cuts->size() > kMaxCuts) {
    r.problem("products.cuts", "expected an array of 1 to " + std::to_string(kMaxCuts) + " cuts",
              *cuts);
    return;
  }
  const std::size_t n = static_cast<std::size_t>(c.component_count());
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  // Entry j-1 holds the index of the cut that has component j, or `none` until a cut claims it.
  std::vector<std::size_t> cut_of(n, none);
  // Turns false once some cut's components could not be read. The search for missing components is
  // then pointless, as they may belong to that very cut.
  bool complete = true;
  for (std::size_t i = 0; i < cuts->size(); ++i) {
    const std::string path = json_path("products.cuts", i);
    const json& cut = (*cuts)[i];
    if (!cut.is_object()) {
      r.problem(path, "expected an object", cut);
      complete = false;
      continue;
    }
    r.only(cut, path, {"name", "components"});
    ProductCut pc;
    // A refused name becomes empty and is skipped in the comparison below, so that two cuts with
    // bad names are not also reported as namesakes.
    pc.name = r.text(cut, path, "name", kMaxCutName, true).value_or("");
    for (std::size_t k = 0; k < out.cuts.size() && !pc.name.empty(); ++k) {
      if (out.cuts[k].name == pc.name) {
        r.problem(json_path(path, "name"), "expected a name no other cut has, got " +
                                               shown(json(pc.name)) + " as cut " +
                                               std::to_string(k) + " too");
      }
    }
    pc.components = read_components(r, cut, path, c);
    if (pc.components.empty()) complete = false;
    std::vector<std::int64_t> taken;
    std::size_t other = none;
    for (std::int64_t j : pc.components) {
      // The first cut to name a component keeps it; a later cut's claim goes into `taken`. If cut
      // 0 has 1-8 and cut 1 has 7-10, then 7 and 8 are taken and cut 1 owns 9 and 10.
      std::size_t& owner = cut_of[static_cast<std::size_t>(j - 1)];
      if (owner != none) {
        taken.push_back(j);
        other = owner;
      } else {
        owner = i;
      }
    }
    if (!taken.empty()) {
      r.problem(json_path(path, "components"),
                "expected components in no other cut, got " + component_ranges(taken) +
                    " already in products.cuts[" + std::to_string(other) + "]");
    }
    // Stored even when something in it was refused, so that later cuts are still compared with its
    // name.
    out.cuts.push_back(std::move(pc));
  }
  std::vector<std::int64_t> missing;
  for (std::size_t j = 0; j < n; ++j) {
    if (cut_of[j] == none) missing.push_back(static_cast<std::int64_t>(j + 1));
  }
  if (complete && !missing.empty()) {
    r.problem("products.cuts", "expected every component of the case, " + component_range(c) +
                                   ", in one cut, got " + component_ranges(missing) + " in none");
  }
  // When no problem was recorded, no entry is `none` any more: each component has exactly one cut.
  out.cut_of = std::move(cut_of);
}

// The density is optional. When it is absent or refused, `out.feed_density` is left as it was.
void read_density(Reader& r, const json& section, Products& out) {
  const json* d = r.object(section, "products", "feed_density", false);
  if (d == nullptr) return;
  const std::string field = "products.feed_density";
  r.only(*d, field, {"value", "unit"});
  const auto value = r.number(*d, field, "value", InputRule::positive);
  const auto unit = r.text(*d, field, "unit", 16, true);
  if (!value || !unit) return;
  const DensityUnit* u = nullptr;
  for (const auto& candidate : kDensityUnits) {
    if (candidate.name == *unit) u = &candidate;
  }
  if (u == nullptr) {
    r.problem(field + ".unit", "expected " + density_unit_names(), json(*unit));
    return;
  }
  const double kg_m3 = *value * u->kg_per_m3;
  // The limits are in kg/m3 and are compared after the conversion, which brings out a wrong unit:
  // 850 given with "g/cm3" is tested as 850000.
  if (kg_m3 < kMinFeedDensity || kg_m3 > kMaxFeedDensity) {
    // "%g" drops trailing zeros, where std::to_string would write 850 as "850.000000".
    const auto g = [](double v) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%g", v);
      return std::string(buffer);
    };
    // The value is shown as given, and the converted one is added only for a unit whose factor is
    // not 1.
    r.problem(field + ".value", "expected a liquid feed's density from " + g(kMinFeedDensity) +
                                    " to " + g(kMaxFeedDensity) + " kg/m3, got " + g(*value) + " " +
                                    *unit +
                                    (u->kg_per_m3 != 1.0 ? " (" + g(kg_m3) + " kg/m3)" : ""));
    return;
  }
  out.feed_density = kg_m3;
}

// Matches a group's first fraction only; a number from the middle of a group gives null.
const light_ends::Group* group_starting_at(std::int64_t fraction) {
  for (const auto& g : light_ends::groups) {
    if (g.first == fraction) return &g;
  }
  return nullptr;
}

// Needs `out.cuts` complete, since the names in a split are looked up there.
void read_splits(Reader& r, const json& section, const Case& c, Products& out) {
  const json* splits = r.member(section, "products", "splits", false);
  if (splits == nullptr) return;
  const std::string field = "products.splits";
  if (!splits->is_array() || splits->size() > static_cast<std::size_t>(c.component_count())) {
    r.problem(field,
              "expected an array of at most " + std::to_string(c.component_count()) +
                  " splits, one per component",
              *splits);
    return;
  }
  // An empty array is accepted without a light_ends section, as it asks for nothing to be split.
  if (!splits->empty() && !c.light_ends) {
    r.problem(field, "expected a light_ends section, whose fractions the splits apply");
    return;
  }
  std::set<std::int64_t> split_components;
  for (std::size_t i = 0; i < splits->size(); ++i) {
    const std::string path = json_path(field, i);
    const json& s = (*splits)[i];
    if (!s.is_object()) {
      r.problem(path, "expected an object", s);
      continue;
    }
    r.only(s, path, {"component", "fractions", "cuts"});
    CutSplit cs;
    const auto j = r.integer(s, path, "component", 1, c.component_count());
    if (j && !split_components.insert(*j).second) {
      r.problem(json_path(path, "component"),
                "expected a component split once, got " + std::to_string(*j) + " again");
    }
    const auto first = r.integer(s, path, "fractions", 1, light_ends::fractions);
    // Null both when the number was refused and when it starts no group; only the second case is
    // reported below, the first having its problem already.
    const light_ends::Group* g = first ? group_starting_at(*first) : nullptr;
    if (first && g == nullptr) {
      std::string starts;
      for (const auto& group : light_ends::groups)
        starts += (starts.empty() ? "" : ", ") + std::to_string(group.first);
      // at() finds the key, because `first` holds a value only if "fractions" was there.
      r.problem(json_path(path, "fractions"),
                "expected the first fraction of a group of the light-ends model (" + starts + ")",
                s.at("fractions"));
    }
    const json* names = r.member(s, path, "cuts", true);
    // How many cut names are expected depends on the group, so without one the list cannot be
    // checked.
    if (names == nullptr || g == nullptr || !j) continue;
    const std::string names_field = json_path(path, "cuts");
    // One name per fraction, in order. A group with first fraction 4 and size 3 would take three
    // names, for FRAC(4..6).
    if (!names->is_array() || names->size() != static_cast<std::size_t>(g->size)) {
      r.problem(names_field,
                "expected an array of " + std::to_string(g->size) +
                    " cut names, one per fraction of FRAC(" + std::to_string(g->first) + ".." +
                    std::to_string(g->first + g->size - 1) + ")",
                *names);
      continue;
    }
    for (std::size_t m = 0; m < names->size(); ++m) {
      const json& name = (*names)[m];
      // The number of cuts stands for "not found", as no valid index reaches it. The is_string()
      // test in the loop keeps get_ref from throwing on an entry of another type, which is then
      // reported as an unknown name.
      std::size_t found = out.cuts.size();
      for (std::size_t k = 0; k < out.cuts.size() && name.is_string(); ++k) {
        if (out.cuts[k].name == name.get_ref<const std::string&>()) found = k;
      }
      if (found == out.cuts.size()) {
        r.problem(json_path(names_field, m), "expected the name of a cut of products.cuts", name);
      }
      // May store the "not found" mark, but a problem has been recorded by then and read_products
      // throws. In a returned split, cuts[m] is the index of the cut that takes fraction
      // first_fraction + m.
      cs.cuts.push_back(found);
    }
    cs.component = *j;
    cs.first_fraction = g->first;
    out.splits.push_back(std::move(cs));
  }
}

}  // namespace

// Writes runs of consecutive numbers as ranges: 1, 2, 3, 12 becomes "1-3, 12", with `e` stopping
// at the 3 and `k` moving on to the 12. Only neighbours in the list are joined, so the input
// should be ascending. An empty list gives an empty text.
std::string component_ranges(const std::vector<std::int64_t>& numbers) {
  std::string out;
  for (std::size_t k = 0; k < numbers.size();) {
    std::size_t e = k;
    while (e + 1 < numbers.size() && numbers[e + 1] == numbers[e] + 1) ++e;
    out += (out.empty() ? "" : ", ") + std::to_string(numbers[k]) +
           (e > k ? "-" + std::to_string(numbers[e]) : "");
    k = e + 1;
  }
  return out;
}

Products read_products(const json& section, const Case& c) {
  Reader r;
  Products out;
  if (!section.is_object()) {
    r.problem("products", "expected an object", section);
  } else if (!c.bed) {
    // Tests the bed section as written in the case, not the bed read from it.
    r.problem("products", "expected a bed section too, whose outlet the cuts report");
  } else {
    r.only(section, "products", {"cuts", "feed_density", "splits"});
    read_cuts(r, section, c, out);
    read_density(r, section, out);
    // Skipped after any earlier problem: with a cut refused, correct names in the splits could be
    // reported as unknown.
    if (r.problems.empty()) read_splits(r, section, c, out);
  }
  if (!r.problems.empty()) throw CaseError(c.source, r.all());
  return out;
}

}  // namespace hcrhost
