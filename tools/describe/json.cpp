// The JSON form of the description. Its layout is docs/describe-schema.json;
// a change here changes format_version and the schema together.
#include <string>
#include <vector>

#include "render.h"

namespace hcrkin::describe {
namespace {

using Json = nlohmann::ordered_json;

// An absent key carries meaning: XM locations have no entry, and a position that depends on
// further arguments has neither offset nor index. An offset of 0 is still written, because the
// test asks whether the optional is set and not whether its value is zero.
Json location(const Location& l) {
  Json j;
  j["array"] = l.array;
  if (l.entry != 0) j["entry"] = l.entry;
  if (l.offset) j["offset"] = *l.offset;
  if (l.index) j["index"] = *l.index;
  j["expression"] = l.expression;
  return j;
}

Json variable(const Variable& v) {
  Json j;
  j["symbol"] = v.symbol;
  j["name"] = v.name;
  j["description"] = v.description;
  j["unit"] = v.unit;
  j["causality"] = std::string(to_string(v.causality));
  j["group"] = v.group;
  j["location"] = location(v.location);
  if (!v.repeat.empty()) j["repeat"] = v.repeat;
  if (!v.condition.empty()) j["condition"] = v.condition;
  // Equation numbers start at 1, so 0 is free to mean that no equation defines the variable;
  // readers get null instead of a number that matches no equation.
  j["defined_by"] = v.defined_by != 0 ? Json(v.defined_by) : Json(nullptr);
  j["used_in"] = v.used_in;
  // One Scaling becomes two objects, both left out when it is unset. A null upper bound means
  // unbounded above, which differs from a missing bounds object.
  if (v.scaling) {
    const Scaling& s = *v.scaling;
    j["scaling"] = {{"nominal", s.nominal}, {"scales_with_flow", s.scales_with_flow}};
    j["bounds"] = {{"lower", s.lower},
                   {"lower_strict", s.lower_strict},
                   {"upper", s.upper ? Json(*s.upper) : Json(nullptr)},
                   {"reason", s.reason}};
  }
  return j;
}

Json argument(const Argument& a) {
  // The JSON library turns a braced list into an object only when each element is a pair starting
  // with a string. An element of another shape would silently make the whole value an array.
  return {{"position", a.position},
          {"name", a.name},
          {"type", a.type},
          {"size", a.size},
          {"description", a.description},
          {"read_by", a.read_by},
          {"written_by", a.written_by}};
}

Json request(const Request& r) {
  return {{"code", r.code},
          {"name", r.name},
          {"reads", r.reads},
          {"writes", r.writes},
          {"host_services", r.host_services}};
}

Json equation(const Equation& q) {
  return {{"number", q.number},
          {"symbol", q.symbol},
          {"name", q.name},
          {"description", q.description},
          {"defines", q.defines.empty() ? Json(nullptr) : Json(q.defines)}};
}

Json slate(const std::vector<SlateComponent>& components) {
  Json out = Json::array();
  for (const SlateComponent& c : components) {
    out.push_back(
        {{"number", c.number},
         {"molecular_weight", c.molecular_weight},
         {"aromatic_weight", c.aromatic_weight},
         {"sulfur_atoms", c.sulfur_atoms},
         {"nitrogen_atoms", c.nitrogen_atoms},
         {"aromatic_carbons", c.aromatic_carbons},
         {"nitrogen_weight", c.nitrogen_weight != 0 ? Json(c.nitrogen_weight) : Json(nullptr)},
         {"cut", c.cut},
         {"identity", c.identity}});
  }
  return out;
}

Json rate_groups(const std::vector<RateGroup>& groups) {
  Json out = Json::array();
  for (const RateGroup& g : groups) {
    std::vector<std::int64_t> reactions;
    // The range is written out so that reactions[i] pairs with exponent_offsets[i]. A group from
    // reaction 5 to 6 gives [5, 6].
    for (std::int64_t l = g.first_reaction; l <= g.last_reaction; ++l) reactions.push_back(l);
    out.push_back({{"group", g.group},
                   {"reactions", reactions},
                   {"factor_offset", g.factor_offset},
                   {"exponent_offsets", g.exponent_offsets},
                   {"reverse_term", g.reverse_term},
                   {"description", g.description}});
  }
  return out;
}

Json integration_steps(const std::vector<IntegrationStep>& steps) {
  Json out = Json::array();
  for (const IntegrationStep& s : steps) {
    // A step owns four consecutive residuals: a first residual of 8 gives 8, 9, 10 and 11.
    const int r = s.first_residual;
    out.push_back({{"step", s.step},
                   {"start_temperature", s.ts},
                   {"run_variable", s.tn},
                   {"slope", s.sn},
                   {"end_temperature", s.te},
                   {"next_start_temperature", s.next_ts},
                   {"next_run_variable", s.next_tn},
                   {"residuals", std::vector<int>{r, r + 1, r + 2, r + 3}}});
  }
  return out;
}

Json fraction_groups(const std::vector<FractionGroup>& groups) {
  Json out = Json::array();
  for (const FractionGroup& g : groups) {
    Json terms = Json::array();
    for (const FractionTerm& t : g.terms) {
      terms.push_back(
          {{"slot", t.slot}, {"weight", t.weight != 0 ? Json(t.weight) : Json(nullptr)}});
    }
    // last is inclusive, so first 5 with size 3 ends at 7. A null source marks a group that forms
    // its own fractions.
    out.push_back({{"first", g.first},
                   {"last", g.first + g.size - 1},
                   {"source", g.source != 0 ? Json(g.source) : Json(nullptr)},
                   {"terms", terms}});
  }
  return out;
}

// Starting from Json::array() keeps an empty input as []; a default-constructed value would be
// written as null.
template <class T, class F>
Json list(const std::vector<T>& items, F f) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(f(item));
  return out;
}

Json export_json(const Description& d, const Export& e) {
  Json j;
  j["name"] = e.name;
  j["kind"] = e.kind;
  j["summary"] = e.summary;
  j["arguments"] = list(e.arguments, argument);
  j["index_record"] = list(e.index_record, [](const RecordEntry& r) {
    return Json{{"entry", r.entry}, {"locates", r.locates}, {"description", r.description}};
  });
  j["requests"] = list(e.requests, request);
  j["equations"] = list(e.equations, equation);
  j["variables"] = list(e.variables, variable);
  // The tables belong to the whole description and are attached by exact export name. Renaming an
  // export without changing these strings drops its table from the output with no error.
  if (e.name == "QW_HCR_UKINGEQN") j["slate"] = slate(d.slate);
  if (e.name == "QW_HCR_UKINRATE") j["rate_groups"] = rate_groups(d.rate_groups);
  if (e.name == "DEACTC") j["integration_steps"] = integration_steps(d.integration_steps);
  if (e.name == "HCRLTEND") j["fraction_groups"] = fraction_groups(d.fraction_groups);
  return j;
}

}  // namespace

nlohmann::ordered_json to_json(const Description& d) {
  Json j;
  j["format"] = "hcrkin-describe";
  j["format_version"] = format_version;
  j["library"] = {{"name", d.library}, {"version", d.version}};
  j["exports"] = list(d.exports, [&](const Export& e) { return export_json(d, e); });
  return j;
}

}  // namespace hcrkin::describe
