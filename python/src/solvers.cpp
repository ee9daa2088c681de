#include "solvers.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "bed/sensitivity.h"
#include "bed/solve.h"
#include "calls.h"
#include "cases.h"
#include "fit/fit.h"
#include "host_access.h"
#include "hostkit/exports.h"
#include "hostlib/bed_section.h"
#include "hostlib/block.h"
#include "hostlib/case.h"
#include "hostlib/deactivation.h"
#include "hostlib/host_services.h"
#include "hostlib/json_reader.h"
#include "hostlib/plugin_call.h"
#include "hostlib/split_fractions.h"
#include "hostlib/units.h"
#include "reactor/slate.h"
#include "results.h"
#include "study/study.h"

namespace hcrkin::python {

namespace {

namespace py = pybind11;
namespace bed = hcrhost::bed;
using host::StateLock;
using nlohmann::json;

// ---- Conversions ----------------------------------------------------------------

py::array_t<double> array(const std::vector<double>& v) {
  // The array owns its own copy, so the vector may die as soon as this returns.
  py::array_t<double> out(static_cast<py::ssize_t>(v.size()));
  // An empty vector may hand out a null data pointer, which memcpy must not be given even for zero
  // bytes; the result is then an array of length 0.
  if (!v.empty()) std::memcpy(out.mutable_data(), v.data(), v.size() * sizeof(double));
  return out;
}

// The bed's callbacks: the plug-in copy's four equation callbacks and the
// host arguments of the reactor block, the host working in its current
// internal pressure unit (the case's, once its settings are applied). Call
// under the state lock.
bed::Callbacks bed_callbacks(const PluginCalls& p) {
  hcrhost::Host& h = hcrhost::Host::instance();
  const hcrhost::PressureUnit* unit = hcrhost::pressure_unit(h.internal_pressure_unit());
  if (unit == nullptr) throw std::logic_error("the host has no internal pressure unit");
  return bed::callbacks_of(p.exports(), unit->pascals);
}

// ---- The reactor block ------------------------------------------------------------

hcrhost::BlockResult solve_block(const PluginCalls& p, const CaseHandle& d, bool crude_start) {
  py::gil_scoped_release unlocked;
  StateLock lock(StateLock::Use::equations);
  return hcrhost::solve_block(p.exports(), d->c, hcrhost::lay_out(d->c), crude_start);
}

// ---- The user models ----------------------------------------------------------------

// hcrhost's deactivation run and light-ends split register their model
// (name request, then initialise request) every time they run, as hcrhost
// does once per process. The package registers each model once per plug-in
// copy, as a simulator does, so that a notebook may run them again and
// again (the library accepts ten initialise requests per model in the life
// of a copy): the solvers call the model through registered_once, which
// passes the registration requests on until the copy's model has
// registered and answers them from that registration afterwards. The
// targets are set and used under the host's exclusive state lock.
struct ModelTarget {
  // Where a wrapper forwards to: the copy's exported function, and the address of that copy's own
  // registration flag. Both are borrowed from a PluginCalls, so a target may be used only while
  // that copy is alive; target_model sets it afresh before each use.
  hcrkin_user_model_fn* fn = nullptr;
  bool* registered = nullptr;
};
// One slot per model for the whole process, not per copy: the latest target_model call decides
// which copy a wrapper reaches. Two copies used at once would overwrite each other's slot, hence
// the exclusive lock.
ModelTarget model_targets[2];

// The position in this table is the model number used throughout: it also selects the slot in
// model_targets, the wrapper's template argument and the flag in PluginCalls, so the order must
// stay the same in all of them.
constexpr const char* kModelNames[2] = {"DEACTC", "HCRLTEND"};

// The host takes a plain function pointer, which cannot carry a reference to a copy. The slot
// number is therefore a template argument, which gives each model a function of its own that finds
// its target in model_targets.
template <int M>
void registered_once(const void* unused1, const void* unused2, const double* xm, double* fm,
                     std::int64_t* iflag) {
  const ModelTarget& t = model_targets[M];
  // Kept before the call because the model answers through the same variable; afterwards the
  // request could no longer be told from the answer.
  const std::int64_t requested = *iflag;
  // On a second run with the same copy, request 5 returns with 5 and request 1 with 1, and the
  // plug-in sees neither. Requests with other values go through whether or not the model has
  // registered.
  if ((requested == 5 || requested == 1) && *t.registered) return;  // IFLAG stays: registered
  t.fn(unused1, unused2, xm, fm, iflag);
  // Only an initialise request answered with 1 counts. After an answer of -1 the flag stays false,
  // so the next run passes its registration requests on to the plug-in again.
  if (requested == 1 && *iflag == 1) *t.registered = true;
}

// Points the model's slot at this copy and returns the wrapper, not the export itself; handing the
// export to a solver would bypass the registration flag. Call it under the exclusive state lock,
// and keep that lock until the solver has finished with the returned pointer.
hcrkin_user_model_fn* target_model(PluginCalls& p, int model) {
  model_targets[model].fn = model == 0 ? p.exports().deactc : p.exports().hcrltend;
  // The address of the flag is stored, not its value, so that a registration made during a run is
  // remembered by the copy after the slot has moved on to another one.
  model_targets[model].registered = &p.registered(model);
  return model == 0 ? &registered_once<0> : &registered_once<1>;
}

// The comparison is exact, so a lower-case name is refused. The exception reaches Python as a
// ValueError.
int model_number(const std::string& model) {
  for (int m = 0; m < 2; ++m)
    if (model == kModelNames[m]) return m;
  throw std::invalid_argument("model: expected DEACTC or HCRLTEND, got '" + model + "'");
}

// Registers a model of the copy with the host once: IFLAG of the
// initialise request (1 registered, -1 refused), or 1 when the copy's model
// had registered already.
std::int64_t register_model(PluginCalls& p, const std::string& model) {
  // Found before the locks are touched, so a wrong name is reported at once instead of after a
  // wait for a running solve.
  const int m = model_number(model);
  py::gil_scoped_release unlocked;
  StateLock lock(StateLock::Use::exclusive);
  hcrkin_user_model_fn* fn = target_model(p, m);
  // The flag is read under the lock, so two threads that register the same model cannot both find
  // it false; the second sees what the first one set.
  if (p.registered(m)) return 1;
  // The buffers get the full lengths of the chosen model's input and residual arrays, filled with
  // zeros, although these calls only register.
  const std::size_t inputs =
      m == 0 ? models::deactivation::input_count : models::light_ends::input_count;
  const std::size_t residuals =
      m == 0 ? models::deactivation::residual_count : models::light_ends::fractions;
  std::vector<double> xm(inputs, 0.0), fm(residuals, 0.0);
  hcrhost::Host& h = hcrhost::Host::instance();
  // The name request has to come before the initialise request, and its answer is not looked at.
  // The answer to the second call is the result; it passes through registered_once, which sets the
  // copy's flag when it is 1.
  h.call_user_model(model, fn, xm.data(), fm.data(), 5);
  return h.call_user_model(model, fn, xm.data(), fm.data(), 1);
}

hcrhost::DeactivationResult deactivation_run(PluginCalls& p, const CaseHandle& d) {
  if (!d->c.deactivation) throw CaseProblems{d->c.source, {"deactivation: the case has none"}};
  py::gil_scoped_release unlocked;
  StateLock lock(StateLock::Use::exclusive);
  return hcrhost::solve_deactivation(target_model(p, 0), d->c, d->c.spar.value_or(0));
}

hcrhost::SplitResult light_ends(PluginCalls& p, const CaseHandle& d) {
  if (!d->c.light_ends) throw CaseProblems{d->c.source, {"light_ends: the case has none"}};
  py::gil_scoped_release unlocked;
  StateLock lock(StateLock::Use::exclusive);
  return hcrhost::split_fractions(target_model(p, 1), *d->c.light_ends, d->c.spar.value_or(0));
}

// ---- The reactor bed --------------------------------------------------------------------

// The bed's scheme by its name (the case file's), or the case's.
void apply_scheme(bed::BedInput& b, const std::optional<std::string>& scheme) {
  if (!scheme) return;
  const auto s = bed::scheme_from_key(*scheme);
  if (!s) {
    std::string names;
    for (const auto& k : bed::scheme_keys()) names += (names.empty() ? "" : ", ") + k;
    throw std::invalid_argument("scheme: expected one of " + names + ", got " + *scheme);
  }
  b.set_scheme(*s);
}

// Design targets as the package takes them: (quantity, target, freed field path).
using Targets = std::vector<std::tuple<std::string, double, std::string>>;

std::vector<bed::DesignTarget> design_targets(const Targets& given) {
  std::vector<bed::DesignTarget> out;
  for (const auto& [quantity, target, free] : given) out.push_back({quantity, target, free});
  return out;
}

// The case's design targets, then `given`, against its bed, as hcrhost
// run reads them; a problem is the caller's (ValueError), worded as run's.
std::vector<bed::Target> targets_for(const CaseData& d, const bed::BedInput& b,
                                     const Targets& given) {
  std::vector<bed::Target> out;
  try {
    out = bed::case_targets(d.document, b);
  } catch (const bed::TargetError& e) {
    throw std::invalid_argument(d.c.source + ": " + e.what());
  }
  try {
    bed::add_targets(out, design_targets(given), b);
  } catch (const bed::TargetError& e) {
    throw std::invalid_argument(std::string("specifications: ") + e.what());
  }
  return out;
}

SolvedBed solve_bed(PluginCalls& p, const CaseHandle& d, std::optional<std::int64_t> stages,
                    std::optional<int> max_iterations, std::optional<std::string> scheme,
                    const Targets& held_targets) {
  SolvedBed out{bed_for(*d, stages), {}, d->products, {}, {}};
  apply_scheme(out.input, scheme);
  bed::SolveOptions options;
  options.held_targets = targets_for(*d, out.input, held_targets);
  if (max_iterations) {
    if (*max_iterations < 1) {
      throw std::invalid_argument("max_iterations: expected 1 or more, got " +
                                  std::to_string(*max_iterations));
    }
    options.newton.max_iterations = *max_iterations;
  }
  py::gil_scoped_release unlocked;
  {
    StateLock lock(StateLock::Use::equations);
    out.result = bed::solve_bed(out.input, bed_callbacks(p), options);
  }
  // A design target the freed input cannot move is the caller's problem, as
  // it is run's (exit 2), not a bed that failed to converge.
  if (out.result.target_refused) throw std::invalid_argument(out.result.failure);
  // The result reads the freed inputs at their solved values, as run's reports do.
  bed::apply_solved_inputs(out.input, options.held_targets, out.result.held_targets);
  if (out.products && out.result.converged) {
    // The light-ends fractions divide the cuts as hcrhost run divides them.
    std::optional<hcrhost::SplitResult> split;
    if (d->c.light_ends) {
      StateLock lock(StateLock::Use::exclusive);
      split = hcrhost::split_fractions(target_model(p, 1), *d->c.light_ends, d->c.spar.value_or(0));
    }
    out.yields = bed::reactor_yields(out.input, out.result, *out.products, split);
    out.bed_yields = bed::bed_outlet_yields(out.input, out.result, *out.products, split);
  }
  return out;
}

// No list and an empty list differ: without names the bed's default parameters are taken, while an
// empty list gives no parameters at all. Given names keep their order, which is also the order of
// the names in the result, and repeated names are not merged.
std::vector<bed::BedParameter> bed_parameters(
    const bed::BedInput& b, const std::optional<std::vector<std::string>>& names) {
  if (!names) return bed::default_parameters(b);
  std::vector<bed::BedParameter> out;
  for (const auto& name : *names) {
    std::string why;
    auto p = bed::parse_parameter(name, b, why);
    // The first name that cannot be read ends the call; the message joins the name with the reason
    // that parse_parameter left in why.
    if (!p) throw std::invalid_argument("parameters: " + name + ": " + why);
    out.push_back(*p);
  }
  return out;
}

SolvedSensitivities sensitivity(const PluginCalls& p, const CaseHandle& d,
                                std::optional<std::vector<std::string>> names,
                                std::optional<std::int64_t> stages,
                                std::optional<std::string> scheme, const Targets& held_targets) {
  SolvedSensitivities out;
  out.input = bed_for(*d, stages);
  apply_scheme(out.input, scheme);
  bed::SolveOptions options;
  options.held_targets = targets_for(*d, out.input, held_targets);
  const auto freed_by = [&](const bed::BedParameter& q) -> const bed::Target* {
    for (const bed::Target& s : options.held_targets)
      if (s.freed.kind == q.kind && s.freed.index == q.index) return &s;
    return nullptr;
  };
  // A freed input is solved, not given: no parameter of the specified bed
  // (left out of the default list, refused when named), as hcrhost
  // sensitivity has it.
  for (const bed::BedParameter& q : bed_parameters(out.input, names)) {
    const bed::Target* s = freed_by(q);
    if (s == nullptr) {
      out.parameters.push_back(q);
    } else if (names) {
      throw std::invalid_argument(
          "parameters: " + q.name + ": the input is freed by the design specification " +
          bed::describe(*s) + " (a freed input is solved, not a parameter)");
    }
  }
  {
    py::gil_scoped_release unlocked;
    StateLock lock(StateLock::Use::equations);
    out.sensitivities = bed::sensitivities(out.input, bed_callbacks(p), out.parameters, options);
  }
  if (out.sensitivities.bed.target_refused)
    throw std::invalid_argument(out.sensitivities.bed.failure);
  return out;
}

// ---- Calibration ----------------------------------------------------------------------------

SolvedFit fit(PluginCalls& p, const CaseHandle& d, const std::string& data_text,
              const std::string& data_name, std::optional<std::int64_t> stages, int max_iterations,
              int threads) {
  if (d->fit.is_null()) {
    throw CaseProblems{d->c.source, {"fit: missing (a calibration needs a fit section)"}};
  }
  if (max_iterations < 1) {
    throw std::invalid_argument("max_iterations: expected 1 or more, got " +
                                std::to_string(max_iterations));
  }
  const bed::BedInput b = bed_for(*d, stages);
  SolvedFit out;
  try {
    out.setup = hcrhost::fit::parse_fit_section(d->fit, b, d->products);
  } catch (const hcrhost::fit::FitInputError& e) {
    throw hcrhost::fit::FitInputError(d->c.source + ": " + e.what());
  }
  if (d->products && !d->products->splits.empty() && d->c.light_ends) {
    // The light-ends fractions divide the cuts' yields as hcrhost fit divides them.
    hcrhost::SplitResult split;
    {
      py::gil_scoped_release unlocked;
      StateLock lock(StateLock::Use::exclusive);
      split = hcrhost::split_fractions(target_model(p, 1), *d->c.light_ends, d->c.spar.value_or(0));
    }
    if (!split.ok)
      throw CaseProblems{d->c.source, {"light_ends: the split failed: " + split.failure}};
    out.setup.shares = bed::split_shares(*d->products, split);
  }
  if (threads < 1 || threads > 256) {
    throw std::invalid_argument("threads: expected 1 to 256, got " + std::to_string(threads));
  }
  out.runs = hcrhost::fit::parse_runs(data_text, data_name, out.setup);
  out.setup = hcrhost::fit::expand_per_run(out.setup, out.runs);
  try {
    hcrhost::fit::check_no_silent_override(out.setup, out.runs, data_name);
  } catch (const hcrhost::fit::FitInputError& e) {
    throw hcrhost::fit::FitInputError(d->c.source + ": " + e.what());
  }
  hcrhost::fit::FitOptions options;
  options.max_iterations = max_iterations;
  options.threads = threads;
  // Ctrl-C: Python's handler only notes the signal; asked before each bed
  // solve of this thread, a pending KeyboardInterrupt stops the fit, and
  // the package raises it again with the best point attached.
  options.poll = [] {
    py::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() == 0) return false;
    PyErr_Clear();
    return true;
  };
  py::gil_scoped_release unlocked;
  StateLock lock(StateLock::Use::equations);
  out.report = hcrhost::fit::fit(b, bed_callbacks(p), out.setup, out.runs, options);
  // A fit that stopped before its estimates (an objective that is not
  // finite at the start values) has no report to give.
  if (out.report.failure.empty() && out.report.estimates.size() != out.setup.parameters.size()) {
    throw std::runtime_error(
        "fit: the objective is not finite at the start values: no estimate "
        "was made");
  }
  return out;
}

// ---- Studies ----------------------------------------------------------------------------------

// Checks that `path` names a number of the case's document, as hcrhost
// sweep checks its varied fields on the base case.
void check_study_path(const CaseData& d, const std::string& path, double value) {
  json probe = d.document;
  hcrhost::set_field(probe, path, json(value));
}

// The rows of a study of the case: every case of `cases` sets the fields
// `paths` of the case's document to its values, and its bed is read and
// solved, on `threads` threads, as hcrhost sweep solves its cases.
std::vector<hcrhost::study::Row> study_rows(PluginCalls& p, const CaseHandle& d,
                                            std::vector<std::string> paths,
                                            std::vector<std::vector<double>> cases,
                                            std::optional<std::int64_t> stages, int threads,
                                            const Targets& held_targets) {
  hcrhost::study::Study s;
  s.base = d->document;
  s.source = d->c.source;
  s.paths = std::move(paths);
  s.cases = std::move(cases);
  s.stages = stages;
  // The cases run the user models when the case has their sections, as
  // hcrhost sweep's do (a sweep sets numbers: every case has the sections
  // the case has).
  s.deactivation = d->c.deactivation.has_value();
  s.light_ends = d->c.light_ends.has_value();
  if (static_cast<std::int64_t>(s.cases.size()) > hcrhost::study::kMaxCases) {
    throw std::invalid_argument("cases: more than " + std::to_string(hcrhost::study::kMaxCases));
  }
  if (stages) {
    for (const auto& path : s.paths) {
      if (hcrhost::canonical_path(path) == "bed.stages") {
        throw std::invalid_argument("stages and a varied bed.stages: give one or the other");
      }
    }
  }
  for (const auto& c : s.cases) {
    if (c.size() != s.paths.size()) {
      throw std::invalid_argument("cases: every case gives one value per path");
    }
  }
  // Every case solves the case's design targets, then these; their
  // freed inputs' columns are named from the case itself, which must take
  // them (a case the sweep varies into one that does not is a failed row).
  s.targets = design_targets(held_targets);
  if (d->bed) {
    const bed::BedInput base = bed_for(*d, stages);
    hcrhost::study::CaseExtras extras{targets_for(*d, base, held_targets), d->products};
    hcrhost::study::check_not_freed(s, extras.held_targets);
    hcrhost::study::set_figure_columns(s, base, extras);
  }
  hcrhost::study::RunOptions options;
  options.threads = std::max(1, threads);
  py::gil_scoped_release unlocked;
  // The user models are called one at a time, through this copy's
  // registration (target_model): run_study serialises its own calls of
  // them, and the exclusive state keeps any other call of the package's
  // off them meanwhile. The beds alone need only the equations.
  const bool models = s.deactivation || s.light_ends;
  StateLock lock(models ? StateLock::Use::exclusive : StateLock::Use::equations);
  hcrhost::study::UserModels user_models;
  if (models) {
    if (p.exports().deactc != nullptr) user_models.deactc = target_model(p, 0);
    if (p.exports().hcrltend != nullptr) user_models.hcrltend = target_model(p, 1);
  }
  return hcrhost::study::run_study(s, bed_callbacks(p), options, user_models);
}

}  // namespace

hcrkin_user_model_fn* registered_model(PluginCalls& p, int model) { return target_model(p, model); }

void bind_solvers(py::module_& m) {
  // Calls into the plug-in from the package are checked before they are
  // made; the reference host's watch over them (signal handlers and a timer
  // per call, process-wide) belongs to the hcrhost program and would take
  // over the interpreter's own signals.
  hcrhost::set_calls_watched(false);
  bind_results(m);

  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const CaseProblems& e) {
      const py::object type = py::module_::import("hcrkin.case").attr("CaseError");
      const py::object error = type(e.source, e.problems);
      PyErr_SetObject(type.ptr(), error.ptr());
    } catch (const hcrhost::fit::FitInputError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const hcrhost::study::StudyError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const hcrhost::FieldPathError& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const hcrhost::ProtocolError& e) {
      const py::object type = py::module_::import("hcrkin._hcrkin").attr("ProtocolError");
      PyErr_SetString(type.ptr(), e.what());
    }
  });

  py::class_<CaseData, std::shared_ptr<CaseData>>(m, "CaseData")
      .def_property_readonly("title", [](const CaseData& d) { return d.c.title; })
      .def_property_readonly("source", [](const CaseData& d) { return d.c.source; })
      .def_property_readonly("pressure_unit", [](const CaseData& d) { return d.c.pressure_unit; })
      .def_property_readonly("components", [](const CaseData& d) { return d.c.component_count(); })
      .def_property_readonly("has_bed", [](const CaseData& d) { return d.bed.has_value(); })
      .def_property_readonly("has_fit", [](const CaseData& d) { return !d.fit.is_null(); })
      .def_property_readonly("has_deactivation",
                             [](const CaseData& d) { return d.c.deactivation.has_value(); })
      .def_property_readonly("has_light_ends",
                             [](const CaseData& d) { return d.c.light_ends.has_value(); })
      .def_property_readonly("stages",
                             [](const CaseData& d) -> py::object {
                               if (!d.bed) return py::none();
                               return py::int_(d.bed->stages);
                             })
      .def_property_readonly("document", [](const CaseData& d) { return d.document.dump(); })
      .def_property_readonly("pressure_pa", [](const CaseData& d) { return d.c.pressure_pa; })
      .def_property_readonly(
          "flows",
          [](const CaseData& d) {
            return array(std::vector<double>(d.c.flows.begin(), d.c.flows.end()));
          })
      .def_property_readonly(
          "parameters",
          [](const CaseData& d) {
            return array(std::vector<double>(d.c.parameters.begin(), d.c.parameters.end()));
          })
      .def_property_readonly(
          "extras",
          [](const CaseData& d) {
            py::list out;
            for (const auto& e : d.c.extras) {
              out.append(py::dict(py::arg("flow") = e.flow,
                                  py::arg("aromatic_weight") = e.aromatic_weight,
                                  py::arg("nitrogen_weight") = e.nitrogen_weight));
            }
            return out;
          })
      .def_property_readonly("reactions", &reactions);

  m.def("load_case", &load_case, py::arg("path"),
        "Reads and checks a case file as hcrhost does; CaseError lists every problem.");
  m.def("parse_case", &parse_case_text, py::arg("text"), py::arg("source"),
        "Reads and checks a case document (JSON text) as hcrhost does.");
  m.def("apply_host_settings", &apply_host_settings, py::arg("case"));
  m.def("with_changes", &with_changes, py::arg("document"), py::arg("changes"),
        "The case document (JSON text) with case-field paths set to JSON values, as hcrhost "
        "run --set sets them.");
  m.def("solve_block", &solve_block, py::arg("plugin"), py::arg("case"),
        py::arg("crude_start") = false);
  m.def("register_model", &register_model, py::arg("plugin"), py::arg("model"));
  m.def("deactivation_run", &deactivation_run, py::arg("plugin"), py::arg("case"));
  m.def("light_ends", &light_ends, py::arg("plugin"), py::arg("case"));
  m.def("solve_bed", &solve_bed, py::arg("plugin"), py::arg("case"), py::arg("stages") = py::none(),
        py::arg("max_iterations") = py::none(), py::arg("scheme") = py::none(),
        py::arg("specifications") = Targets{});
  m.def("sensitivity", &sensitivity, py::arg("plugin"), py::arg("case"),
        py::arg("parameters") = py::none(), py::arg("stages") = py::none(),
        py::arg("scheme") = py::none(), py::arg("specifications") = Targets{});
  m.def("fit", &fit, py::arg("plugin"), py::arg("case"), py::arg("data"), py::arg("data_name"),
        py::arg("stages") = py::none(), py::arg("max_iterations") = 100, py::arg("threads") = 1);
  m.def("check_study_path", &check_study_path, py::arg("case"), py::arg("path"), py::arg("value"));
  m.attr("MAX_STUDY_CASES") = hcrhost::study::kMaxCases;
  m.def("study_rows", &study_rows, py::arg("plugin"), py::arg("case"), py::arg("paths"),
        py::arg("cases"), py::arg("stages") = py::none(), py::arg("threads") = 1,
        py::arg("specifications") = Targets{});
  py::dict named;  // the components the bed's profile lists, in its order
  named["hydrogen"] = reactor::hydrogen;
  named["hydrogen_sulfide"] = reactor::hydrogen_sulfide;
  named["ammonia"] = reactor::ammonia;
  m.attr("NAMED_COMPONENTS") = named;
}

}  // namespace hcrkin::python
