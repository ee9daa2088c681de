#include "cases.h"

#include <pybind11/stl.h>

#include <stdexcept>

#include "host_access.h"
#include "hostlib/case_load.h"
#include "hostlib/field_path.h"
#include "hostlib/host_services.h"
#include "hostlib/host_settings.h"
#include "hostlib/json_reader.h"
#include "hostlib/units.h"

namespace hcrkin::python {

namespace py = pybind11;
namespace bed = hcrhost::bed;
using host::StateLock;
using nlohmann::json;

namespace {

CaseHandle case_data(hcrhost::LoadedCase loaded) {
  auto data = std::make_shared<CaseData>();
  data->c = std::move(loaded.c);
  data->bed = std::move(loaded.bed);
  data->products = std::move(loaded.products);
  data->fit = std::move(loaded.fit);
  data->document = std::move(loaded.document);
  return data;
}

}  // namespace

CaseHandle case_from_json(json root, const std::string& source) {
  try {
    return case_data(hcrhost::case_from_document(std::move(root), source));
  } catch (const hcrhost::CaseError& e) {
    throw CaseProblems{source, e.lines()};
  }
}

CaseHandle load_case(const std::string& path) {
  try {
    return case_data(hcrhost::load_case(path));
  } catch (const hcrhost::CaseError& e) {
    throw CaseProblems{path, e.lines()};
  }
}

CaseHandle parse_case_text(const std::string& text, const std::string& source) {
  if (text.size() > hcrhost::kMaxCaseFileBytes) {
    throw CaseProblems{source,
                       {"longer than " + std::to_string(hcrhost::kMaxCaseFileBytes) +
                        " bytes, the most a case may have"}};
  }
  try {
    return case_data(hcrhost::parse_case_text(text, source));
  } catch (const hcrhost::CaseError& e) {
    throw CaseProblems{source, e.lines()};
  }
}

// The bed a solve takes: the case's own, or the section read again at
// another stage count. A count the bed's reader refuses is the caller's
// argument, named as such.
bed::BedInput bed_for(const CaseData& d, std::optional<std::int64_t> stages) {
  if (!d.c.bed) throw CaseProblems{d.c.source, {"bed: missing (the case has no bed section)"}};
  if (!stages) return *d.bed;
  try {
    return hcrhost::bed_at_stages(d.c, stages);
  } catch (const hcrhost::BedError& e) {
    for (const auto& p : e.problems()) {
      if (p.kind == hcrhost::CaseProblem::Kind::stage_override) {
        throw std::invalid_argument(p.text());
      }
    }
    throw CaseProblems{d.c.source, e.lines()};
  }
}

std::string with_changes(const std::string& document,
                         const std::vector<std::pair<std::string, std::string>>& changes) {
  json root = hcrhost::read_json(document);
  for (const auto& [path, value] : changes)
    hcrhost::set_field(root, path, hcrhost::read_json(value));
  return root.dump();
}

// The host settings the case asks for, as hcrhost run sets them: the
// internal pressure unit, "SPAR" (default 0), "MDIR" (default the case
// file's directory) and the "MDL" names of the two user models. Settings
// change under the exclusive state lock, which waits for every solve in
// progress; a case whose settings are in place already (every case of a
// sweep but the first) does not wait. The interpreter lock is released
// meanwhile.
py::list apply_host_settings(const CaseData& d) {
  const hcrhost::HostSettings settings = hcrhost::host_settings(d.c);
  py::list applied;
  const hcrhost::PressureUnit* unit = hcrhost::pressure_unit(settings.pressure_unit);
  applied.append(py::make_tuple("pressure_unit", "host.pressure_unit",
                                unit != nullptr ? std::string(unit->name) : std::string()));
  applied.append(py::make_tuple("SPAR", "settings.SPAR", settings.spar));
  applied.append(py::make_tuple("MDIR", "settings.MDIR", settings.mdir));
  for (const auto& [model, name] : settings.names) {
    applied.append(py::make_tuple("MDL " + model, "settings.MDL." + model, name));
  }

  py::gil_scoped_release unlocked;
  hcrhost::Host& h = hcrhost::Host::instance();
  auto in_place = [&] {
    if (h.internal_pressure_unit() != settings.pressure_unit ||
        h.int_setting("SPAR") != settings.spar || h.char_setting("MDIR") != settings.mdir) {
      return false;
    }
    for (const auto& [model, name] : settings.names) {
      const auto it = host::model_names().find(model);
      if (it == host::model_names().end() || it->second != name) return false;
    }
    return true;
  };
  {
    StateLock lock(StateLock::Use::equations);
    if (in_place()) return applied;
  }
  StateLock lock(StateLock::Use::exclusive);
  hcrhost::apply_host_settings(settings);
  for (const auto& [model, name] : settings.names) host::model_names()[model] = name;
  return applied;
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
