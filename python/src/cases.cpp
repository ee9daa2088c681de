#include "cases.h"

#include <pybind11/stl.h>

#include <filesystem>
#include <map>
#include <stdexcept>

#include "host_access.h"
#include "hostlib/host_services.h"
#include "hostlib/json_reader.h"
#include "hostlib/units.h"
#include "study/study.h"

namespace hcrkin::python {

namespace py = pybind11;
namespace bed = hcrhost::bed;
using host::StateLock;
using nlohmann::json;

CaseHandle case_from_json(json root, const std::string& source) {
  auto data = std::make_shared<CaseData>();
  if (!root.is_object()) throw CaseProblems{source, {"expected a JSON object at the top level"}};
  data->document = root;
  // The calibration's section, which the case reader leaves to the fit.
  if (const auto it = root.find("fit"); it != root.end()) data->fit = *it;
  try {
    data->c = hcrhost::parse_case(root.dump(), source);
  } catch (const hcrhost::CaseError& e) {
    throw CaseProblems{source, e.problems()};
  }
  data->c.source = source;
  if (data->c.bed) {
    bed::ParsedBed parsed = bed::parse_bed(*data->c.bed, data->c);
    if (!parsed.bed_input) throw CaseProblems{source, parsed.problems};
    data->bed = std::move(parsed.bed_input);
  }
  return data;
}

// A case file, read under the case reader's rules (a regular file of
// bounded size).
CaseHandle load_case(const std::string& path) {
  json root;
  try {
    root = hcrhost::study::read_case_json(path);
  } catch (const hcrhost::CaseError& e) {
    throw CaseProblems{path, e.problems()};
  }
  return case_from_json(std::move(root), path);
}

CaseHandle parse_case_text(const std::string& text, const std::string& source) {
  if (text.size() > hcrhost::kMaxCaseFileBytes) {
    throw CaseProblems{source,
                       {"longer than " + std::to_string(hcrhost::kMaxCaseFileBytes) +
                        " bytes, the most a case may have"}};
  }
  json root;
  try {
    root = hcrhost::read_json(text);
  } catch (const hcrhost::JsonReadError& e) {
    throw CaseProblems{source, {e.what()}};
  }
  return case_from_json(std::move(root), source);
}

// The bed a solve takes: the case's own, or the section read again at
// another stage count. A count the bed's reader refuses is the caller's
// argument, named as such.
bed::BedInput bed_for(const CaseData& d, std::optional<std::int64_t> stages) {
  if (!d.c.bed) throw CaseProblems{d.c.source, {"bed: missing (the case has no bed section)"}};
  if (!stages) return *d.bed;
  bed::ParsedBed parsed = bed::parse_bed(*d.c.bed, d.c, stages);
  if (!parsed.bed_input) {
    for (const auto& p : parsed.problems) {
      if (p.rfind("stages: ", 0) == 0) throw std::invalid_argument(p);
    }
    throw CaseProblems{d.c.source, parsed.problems};
  }
  return std::move(*parsed.bed_input);
}

// The host settings the case asks for, as hcrhost run sets them: the
// internal pressure unit, "SPAR" (default 0), "MDIR" (default the case
// file's directory) and the "MDL" names of the two user models. Settings
// change under the exclusive state lock, which waits for every solve in
// progress; a case whose settings are in place already (every case of a
// sweep but the first) does not wait. The interpreter lock is released
// meanwhile.
void apply_host_settings(const CaseData& d) {
  const std::int64_t unit = hcrhost::pressure_unit_index(d.c.pressure_unit);
  const std::int64_t spar = d.c.spar.value_or(0);
  const std::string mdir =
      d.c.mdir.value_or(std::filesystem::absolute(d.c.source).parent_path().string());
  std::map<std::string, std::string> names = {{"DEACTC", "DEACTC"}, {"HCRLTEND", "HCRLTEND"}};
  for (const auto& [model, name] : d.c.model_names) names[model] = name;

  py::gil_scoped_release unlocked;
  hcrhost::Host& h = hcrhost::Host::instance();
  auto in_place = [&] {
    if (h.internal_pressure_unit() != unit || h.int_setting("SPAR") != spar ||
        h.char_setting("MDIR") != mdir) {
      return false;
    }
    for (const auto& [model, name] : names) {
      const auto it = host::model_names().find(model);
      if (it == host::model_names().end() || it->second != name) return false;
    }
    return true;
  };
  {
    StateLock lock(StateLock::Use::equations);
    if (in_place()) return;
  }
  StateLock lock(StateLock::Use::exclusive);
  h.set_internal_pressure_unit(unit);
  h.set_int_setting("SPAR", spar);
  h.set_char_setting("MDIR", mdir);
  for (const auto& [model, name] : names) {
    h.set_model_name(model, name);
    host::model_names()[model] = name;
  }
}

py::list reactions(const CaseData& d) {
  py::list out;
  for (const auto& r : d.c.reactions) {
    py::dict x;
    x["number"] = r.number;
    x["reactant"] = r.reactant;
    x["exponent_component"] = r.exponent_component;
    x["product"] = r.product;
    x["q"] = r.q;
    x["multiplier"] = r.multiplier;
    x["equilibrium_constant"] = r.equilibrium_constant;
    x["reverse"] = r.reverse;
    x["reverse_residual"] = r.reverse_residual;
    out.append(x);
  }
  return out;
}

}  // namespace hcrkin::python
