// The six exports of one loaded plug-in, called on numpy arrays. Every
// method checks its arguments (arrays.h) before the call, sizes the output
// arrays for the callback's largest answer, calls the export with the host's
// arguments, and checks every count and position the plug-in reports before
// it is used.
//
// Results, with 0-based rows and columns (positions in x):
//   'R'  the residual array F (float64)
//   'I'  None; the initial values are written into x
//   'S'  (rows, cols), int64 arrays in the listing order of the export
//   'J'  (rows, cols, values): the 'S' listing and the 'J' values for it
//
// The plug-in is loaded by the host kit's loader (hostkit/loader.h), by
// default as a private copy of the file, so that several Plugins hold
// separate library state even when loaded from the same path; copy=False
// loads the file itself, sharing its state with every other load of the
// same path in the process. A PluginCalls unloads its library when it goes
// (Python drops the last reference to it: Plugin.close(), or the Plugin and
// every object using it gone), and the host forgets the user models
// registered from it, which it knows by addresses inside the mapping: a
// copy mapped there later is another library. Both happen under the host's
// exclusive state lock, so no registration comes between them. A load of the file itself is
// unmapped only when the process's last load of it goes, and only then are
// its registrations forgotten. Nothing is unloaded while the interpreter
// ends.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "arrays.h"
#include "hostkit/loader.h"

namespace hcrkin::python {

// The six exports, one pointer of the ABI's type each (ceqn, reqn, geqn,
// rate, deactc, hcrltend), as every host of ours holds them.
using Exports = hcrkin::hostkit::Exports;

// A file that cannot be loaded as a plug-in (hcrkin.PluginError):
// "cannot load x.so as a plug-in: <the loader's reason>", "x.so is not an
// hcrkin plug-in: it lacks the export HCRLTEND", or the private copy's
// "cannot load x.so: no such file" and the like.
using LoadError = hcrkin::hostkit::LoadError;

// The plug-in broke the protocol: a count beyond what the ABI allows, a row
// or column outside the callback's equations or X, 'S' and 'J' disagreeing.
class ProtocolViolation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PluginCalls {
 public:
  // Throws LoadError.
  PluginCalls(const std::string& path, bool copy);
  ~PluginCalls();
  PluginCalls(const PluginCalls&) = delete;
  PluginCalls& operator=(const PluginCalls&) = delete;

  const std::string& path() const { return plugin_->path(); }
  bool private_copy() const { return plugin_->is_private_copy(); }
  // The six exports, for the host's own solvers (solvers.h).
  const Exports& exports() const { return plugin_->exports(); }
  // Whether this copy's user model (0 DEACTC, 1 HCRLTEND) has registered
  // with the host: a simulator registers a model once (name request, then
  // initialise request) and evaluates it from then on. Read and written
  // only under the host's exclusive state lock (solvers.cpp).
  bool& registered(int model) { return registered_[model]; }

  // QW_HCR_UKINGEQN for N = n components.
  py::object block(const std::string& request, const py::handle& x, const py::handle& record,
                   std::int64_t n);
  // QW_HCR_UKINRATE; product is IPROD(1), read by the reversible form only.
  py::object rate(const std::string& request, const py::handle& x, const py::handle& record,
                  std::int64_t reaction, std::int64_t reactant, std::int64_t exponent_component,
                  std::optional<std::int64_t> product, double q, bool reverse,
                  bool reverse_residual);
  // QW_HCR_UKINCEQN and QW_HCR_UKINREQN.
  py::object equality(const std::string& request, const py::handle& x, const py::handle& record);
  py::object product(const std::string& request, const py::handle& x, const py::handle& record);
  // DEACTC and HCRLTEND with the request flag iflag; xm None passes zeros.
  // Returns (FM, IFLAG as the model left it); FM entries the model does not
  // write are NaN.
  py::tuple deactc(std::int64_t iflag, const py::handle& xm);
  py::tuple hcrltend(std::int64_t iflag, const py::handle& xm);

 private:
  // Set from construction to destruction; optional only so that the
  // destructor can unload it under the host's state lock.
  std::optional<hcrkin::hostkit::Library> plugin_;
  // The addresses the library is mapped at (its loadable segments), and the
  // name the loader knows it by.
  std::uintptr_t first_ = 0;
  std::uintptr_t end_ = 0;
  std::string loaded_name_;
  bool registered_[2] = {false, false};
};

}  // namespace hcrkin::python
