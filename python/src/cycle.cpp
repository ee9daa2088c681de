/*
 * Runs one catalyst cycle, or a grid of them, for Python and hands back the outcome as JSON text.
 * Both entry points build and check their inputs with the GIL held, release it and take the
 * exclusive state lock to solve, then write the report with the GIL held again. The options and
 * the registered exports are fetched inside the lock because they draw on process-wide host state.
 * A CaseError from reading the case is rethrown as std::invalid_argument, which pybind11 raises as
 * ValueError.
 */
#include "cycle.h"

#include <pybind11/stl.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "calls.h"
#include "cases.h"
#include "cycle/cycle.h"
#include "cycle/output.h"
#include "cycle/run_length.h"
#include "cycle/sensitivity.h"
#include "cycle/sweep.h"
#include "host_access.h"
#include "hostlib/case_load.h"
#include "hostlib/host_services.h"
#include "hostlib/json_output.h"
#include "hostlib/units.h"
#include "solvers.h"

namespace hcrkin::python {

namespace {

namespace py = pybind11;
namespace cycle = hcrhost::cycle;
using host::StateLock;
using nlohmann::json;

// Taken by value because spell_non_finite edits the document in place. The text is compact, and
// the replace handler puts U+FFFD for invalid UTF-8, where dump would otherwise throw.
std::string document_text(json document) {
  hcrhost::spell_non_finite(document);
  return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

// What every cycle of the package solves with: the case's "SPAR", the host's
// internal pressure unit (the case's, its settings applied), and the copy's
// user models through its once-only registration. Under the exclusive state
// lock.
cycle::CycleOptions options_for(const CaseData& d, bool activity) {
  cycle::CycleOptions options;
  options.spar = d.c.spar.value_or(0);
  const hcrhost::PressureUnit* unit =
      hcrhost::pressure_unit(hcrhost::Host::instance().internal_pressure_unit());
  // Thrown with the GIL released: unwinding drops the state lock and retakes the GIL before
  // pybind11 translates the exception.
  if (unit == nullptr) throw std::logic_error("the host has no internal pressure unit");
  options.pressure_unit_pascals = unit->pascals;
  options.activity = activity;
  return options;
}

// Works on a copy of the exports, so the plug-in's own pointers stay as they are. A null user
// model stays null.
hcrkin::hostkit::Exports registered_exports(PluginCalls& p) {
  hcrkin::hostkit::Exports e = p.exports();
  if (e.deactc != nullptr) e.deactc = registered_model(p, 0);
  if (e.hcrltend != nullptr) e.hcrltend = registered_model(p, 1);
  return e;
}

// hcrhost cycle CASE --json, for the case held: a refused case or target is
// a ValueError worded as the command's message.
// With `sensitivities` (or `parameters` named, as --param names them) the
// run length's derivatives too (--sensitivities); a bad name is a
// ValueError worded as the command's usage error.
std::string solve_cycle(PluginCalls& p, const CaseHandle& d, bool activity,
                        const std::string& library, bool sensitivities,
                        const std::vector<std::string>& names) {
  hcrhost::LoadedCase loaded;
  cycle::RunLength run_length;
  try {
    loaded = hcrhost::case_from_document(d->document, d->c.source);
    run_length = cycle::read_run_length(loaded);
  } catch (const hcrhost::CaseError& e) {
    throw std::invalid_argument(e.what());
  }
  // Naming a parameter is enough to ask for derivatives; the default parameters are used only when
  // the flag is set and no name is given.
  sensitivities = sensitivities || !names.empty();
  std::vector<cycle::CycleParameter> parameters;
  if (names.empty()) {
    if (sensitivities) parameters = cycle::default_cycle_parameters(loaded, run_length);
  } else {
    for (const std::string& name : names) {
      std::string why;
      auto parameter = cycle::parse_cycle_parameter(name, loaded, run_length, why);
      if (!parameter) throw std::invalid_argument("params: " + name + ": " + why);
      parameters.push_back(std::move(*parameter));
    }
  }
  cycle::CycleResult result;
  std::optional<cycle::CycleSensitivities> derivatives;
  {
    // Declaration order matters: the lock is destroyed first and the GIL retaken after it, so this
    // thread does not wait for the GIL while holding the state lock.
    py::gil_scoped_release unlocked;
    StateLock lock(StateLock::Use::exclusive);
    const cycle::CycleOptions options = options_for(*d, activity);
    const hcrkin::hostkit::Exports exports = registered_exports(p);
    result = cycle::solve_cycle(loaded, run_length, exports, options);
    // A refused target is not differentiated; it becomes an exception below, once the GIL is held
    // again.
    if (sensitivities && result.status != cycle::CycleStatus::target_refused)
      derivatives =
          cycle::cycle_sensitivities(loaded, run_length, result, exports, parameters, options);
  }
  if (result.status == cycle::CycleStatus::target_refused)
    throw std::invalid_argument(loaded.c.source + ": " + result.message);
  // The report points at locals of this function, so it must be turned into text before they go
  // out of scope.
  cycle::Report report{&loaded, &run_length, &result, library, "", ""};
  if (derivatives) report.sensitivities = &*derivatives;
  return document_text(cycle::cycle_json(report));
}

// hcrhost cycle CASE --vary ... --json over the grid of `axes` (path, values).
std::string cycle_sweep(PluginCalls& p, const CaseHandle& d,
                        const std::vector<std::pair<std::string, std::vector<double>>>& axes,
                        int threads, const std::string& library) {
  cycle::CycleSweep sweep;
  sweep.document = d->document;
  sweep.source = d->c.source;
  // The grid size is the product of the axis lengths: 3 and 4 values give 3, then 12. Checking
  // after each axis keeps the product within kMaxCases before the next multiplication.
  std::int64_t count = 1;
  for (const auto& [path, values] : axes) {
    if (values.empty()) throw std::invalid_argument("vary: " + path + ": no values");
    count *= static_cast<std::int64_t>(values.size());
    if (count > hcrhost::study::kMaxCases)
      throw std::invalid_argument("vary: more than " + std::to_string(hcrhost::study::kMaxCases) +
                                  " cases");
    sweep.axes.push_back({path, values, path});
  }
  cycle::RunLength run_length;
  try {
    // The base case is read for its run unit, which the report needs, and so that a refused case
    // fails before the sweep starts.
    run_length = cycle::read_run_length(cycle::sweep_base_case(sweep, std::nullopt));
  } catch (const hcrhost::CaseError& e) {
    throw std::invalid_argument(e.what());
  }
  std::vector<cycle::SweepRow> rows;
  {
    py::gil_scoped_release unlocked;
    StateLock lock(StateLock::Use::exclusive);
    // Sweeps run with activity off, and a thread count of 0 or less becomes 1.
    rows = cycle::run_cycle_sweep(sweep, registered_exports(p), options_for(*d, false),
                                  std::max(1, threads));
  }
  return document_text(cycle::cycle_sweep_json(sweep, rows, library, run_length.run_unit));
}

}  // namespace

void bind_cycle(py::module_& m) {
  m.def("cycle", &solve_cycle, py::arg("plugin"), py::arg("case"), py::arg("activity"),
        py::arg("library"), py::arg("sensitivities") = false,
        py::arg("parameters") = std::vector<std::string>{},
        "hcrhost cycle --json's document (JSON text) for the case, with --sensitivities and "
        "--param NAME... when asked; a refused case or a bad name raises ValueError.");
  m.def("cycle_sweep", &cycle_sweep, py::arg("plugin"), py::arg("case"), py::arg("axes"),
        py::arg("threads"), py::arg("library"),
        "hcrhost cycle --vary ... --json's document (JSON text) over the grid of (path, values).");
}

}  // namespace hcrkin::python
