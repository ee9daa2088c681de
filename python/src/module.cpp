// hcrkin._hcrkin: the compiled part of the Python package. It loads
// plug-ins, calls their exports on numpy arrays (calls.h), provides the host
// services and reaches their state (host_access.h) and runs hcrhost's case
// reader and solvers (solvers.h); the model's sizes and tables come from the
// library's own headers (facts.h). The Python modules of the
// package build the user-facing API on top of it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "calls.h"
#include "cycle.h"
#include "facts.h"
#include "host_access.h"
#include "solvers.h"

namespace py = pybind11;
using namespace hcrkin::python;

namespace {

// The functions that touch the Host's state wait for the state lock with the GIL held. Code that
// solves with the GIL released must therefore drop the lock before it retakes the GIL, or the two
// threads would block each other.
void bind_host(py::module_& m) {
  m.def("services_library", &host::services_library_path,
        "Path of the library that provides the seven KSV_* host services.");
  m.def(
      "pressure_units",
      [] {
        py::list out;
        for (const auto& u : host::pressure_units()) out.append(py::make_tuple(u.name, u.pascals));
        return out;
      },
      "The host's pressure units as (name, size in Pa).");
  m.def(
      "set_pressure_unit",
      [](const std::string& name) {
        // The setter reports an unknown unit by returning false and changes nothing; only then is
        // the list of accepted names built, for the ValueError's text.
        if (!host::set_pressure_unit(name)) {
          std::string names;
          for (const auto& u : host::pressure_units())
            names += (names.empty() ? "" : ", ") + u.name;
          throw std::invalid_argument("pressure_unit: expected one of " + names + ", got '" + name +
                                      "'");
        }
      },
      py::arg("name"));
  m.def("pressure_unit", &host::pressure_unit);
  m.def("pressure_ratio", &host::pressure_ratio);
  m.def("set_int_setting", &host::set_int_setting, py::arg("key"), py::arg("value"));
  m.def("int_setting", &host::int_setting, py::arg("key"));
  m.def("set_char_setting", &host::set_char_setting, py::arg("key"), py::arg("value"));
  m.def("char_setting", &host::char_setting, py::arg("key"));
  m.def("set_model_name", &host::set_model_name, py::arg("model"), py::arg("name"));
  // Each call builds new dicts from a copy taken under the lock, so editing them in Python does
  // not reach the host.
  m.def("registrations", [] {
    py::list out;
    for (const auto& r : host::registrations()) {
      py::dict d;
      d["model"] = r.model;
      d["name"] = r.name;
      d["initialise_requests"] = r.initialise_requests;
      d["calls"] = r.calls;
      out.append(d);
    }
    return out;
  });
  m.def("events", &host::events);
  m.def("set_recording", &host::set_recording, py::arg("on"));
  m.def("recording", &host::recording);
  m.def("clear_log", &host::clear_log);
  // The entries are copied under the lock and converted after it is released; the vectors in them
  // become Python lists.
  m.def("log", [] {
    py::list out;
    for (const auto& c : host::log()) {
      py::dict d;
      d["service"] = c.service;
      d["texts"] = c.texts;
      d["lengths"] = c.lengths;
      d["integers"] = c.integers;
      d["reals"] = c.reals;
      out.append(d);
    }
    return out;
  });
}

// The attributes are set once at import from compile-time constants, so Python code can size its
// arrays without repeating the numbers.
void bind_facts(py::module_& m) {
  m.attr("SLATE_SIZE") = facts::slate_size;
  m.attr("BLOCK_EQUATIONS") = facts::block_equations;
  m.attr("FIRST_EXTRA_PARAMETER") = facts::first_extra_parameter;
  m.attr("DEACTC_INPUTS") = facts::deactc_inputs;
  m.attr("DEACTC_RESIDUALS") = facts::deactc_residuals;
  m.attr("HCRLTEND_INPUTS") = facts::hcrltend_inputs;
  m.attr("HCRLTEND_RESIDUALS") = facts::hcrltend_residuals;
  m.attr("LIGHT_ENDS_FIRST_SLOT") = hcrkin::models::light_ends::first_slot;
  m.attr("LIGHT_ENDS_FIRST_OUTPUT") = hcrkin::models::light_ends::first_output;
  // An n at or below the slate size counts as no extra components, so all such n give the same
  // answer; an n two above it counts two. block_entries follows the same rule.
  m.def(
      "block_parameters", [](std::int64_t n) { return facts::block_parameters(n); }, py::arg("n"));
  m.def(
      "block_entries", [](std::int64_t n) { return facts::block_entries(n); }, py::arg("n"));
  m.def("rate_groups", [] {
    py::list out;
    for (const auto& g : hcrkin::rates::rate_groups) {
      py::dict d;
      d["first_reaction"] = g.first_reaction;
      d["last_reaction"] = g.last_reaction;
      d["factor"] = g.factor;
      d["first_exponent"] = g.first_exponent;
      d["shared_exponent"] = g.shared_exponent;
      d["reverse_term"] = g.reverse_term;
      out.append(d);
    }
    return out;
  });
  m.def("light_ends_groups", [] {
    py::list out;
    for (const auto& g : hcrkin::models::light_ends::groups) {
      const int first = g.first;
      // The last index is inclusive: a group that starts at 5 with size 3 ends at 7.
      const int last = g.first + g.size - 1;
      // The marker for a group with its own source is replaced by the group's first index, so
      // Python sees (5, 7, 5) for the group above and needs no knowledge of the marker.
      const int source = g.source == hcrkin::models::light_ends::own ? g.first : g.source;
      out.append(py::make_tuple(first, last, source));
    }
    return out;
  });
}

}  // namespace

PYBIND11_MODULE(_hcrkin, m) {
  m.doc() =
      "The compiled part of hcrkin: plug-in loading, the exports on numpy arrays, the "
      "host services.";
  // This has to succeed before a Plugin is made: dlopen with RTLD_NOW resolves a plug-in's
  // undefined service symbols at load time, so they must already be global. A failure stops the
  // import with ImportError.
  if (const std::string why = host::make_services_global(); !why.empty()) {
    throw py::import_error("hcrkin: the host services cannot be provided to plug-ins: " + why);
  }

  // The base classes let callers catch a failed load as OSError and a protocol violation as
  // RuntimeError without importing the package's own types.
  py::register_exception<LoadError>(m, "PluginError", PyExc_OSError);
  py::register_exception<ProtocolViolation>(m, "ProtocolError", PyExc_RuntimeError);

  // Without a copy argument each Plugin loads a private copy of the file and so has its own static
  // state.
  py::class_<PluginCalls>(m, "Plugin")
      .def(py::init<const std::string&, bool>(), py::arg("path"), py::arg("copy") = true)
      .def_property_readonly("path", &PluginCalls::path)
      .def_property_readonly("private_copy", &PluginCalls::private_copy)
      .def("block", &PluginCalls::block, py::arg("request"), py::arg("x"), py::arg("record"),
           py::arg("n"))
      .def("rate", &PluginCalls::rate, py::arg("request"), py::arg("x"), py::arg("record"),
           py::arg("reaction"), py::arg("reactant"), py::arg("exponent_component"),
           py::arg("product"), py::arg("q"), py::arg("reverse"), py::arg("reverse_residual"))
      .def("equality", &PluginCalls::equality, py::arg("request"), py::arg("x"), py::arg("record"))
      .def("product", &PluginCalls::product, py::arg("request"), py::arg("x"), py::arg("record"))
      .def("deactc", &PluginCalls::deactc, py::arg("iflag"), py::arg("xm"))
      .def("hcrltend", &PluginCalls::hcrltend, py::arg("iflag"), py::arg("xm"));

  // Plugin is registered above before the functions that take it, so that the signatures pybind11
  // generates for them show its Python name.
  bind_host(m);
  bind_facts(m);
  bind_solvers(m);
  bind_cycle(m);
}
