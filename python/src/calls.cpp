#include "calls.h"

#include <link.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "facts.h"
#include "host_access.h"
#include "hostlib/host_services.h"

namespace hcrkin::python {

namespace {

// Output arrays of one call, sized for the callback's largest answer. What
// the plug-in does not write stays recognisable: NaN for values, 0 (no
// 1-based position) for rows and columns.
struct Answer {
  py::array_t<double> f;
  py::array_t<double> jval;
  py::array_t<std::int64_t> irow;
  py::array_t<std::int64_t> jcol;
  // Starts at a count that listing refuses, so a callback that never sets NZ on 'S' is caught.
  std::int64_t nz = -1;

  // The callback is not told the capacity, so it must cover the largest answer the callback can
  // write.
  Answer(std::int64_t equations, std::int64_t capacity)
      : f(equations), jval(capacity), irow(capacity), jcol(capacity) {
    std::fill_n(f.mutable_data(), equations, std::numeric_limits<double>::quiet_NaN());
    std::fill_n(jval.mutable_data(), capacity, std::numeric_limits<double>::quiet_NaN());
    std::fill_n(irow.mutable_data(), capacity, std::int64_t{0});
    std::fill_n(jcol.mutable_data(), capacity, std::int64_t{0});
  }
};

// The single-equation callbacks answer at most a handful of entries; their
// buffers are far larger than any of their answers, and a count beyond them
// is a protocol violation.
constexpr std::int64_t kSmallCapacity = 64;

// A type of its own keeps a wrong answer from the plug-in apart from the std::invalid_argument
// raised for a caller's mistake.
[[noreturn]] void violation(const char* callback, const std::string& what) {
  throw ProtocolViolation(std::string(callback) + " broke the call protocol: " + what);
}

// The 'S' listing as 0-based rows and columns, after checking the count and
// every position. rows == false: the callback has no row array (the rate),
// every entry belongs to its one equation.
py::tuple listing(const char* callback, const Answer& a, std::int64_t capacity, bool rows,
                  std::int64_t equations, std::int64_t x_size) {
  // Comes before any use of the count, which sizes the output arrays and bounds the loop; a larger
  // one would read past the end of irow and jcol.
  if (a.nz < 0 || a.nz > capacity) {
    violation(callback, "'S' reported NZ = " + std::to_string(a.nz) + ", outside 0 to " +
                            std::to_string(capacity));
  }
  py::array_t<std::int64_t> out_rows(a.nz), out_cols(a.nz);
  const std::int64_t* irow = a.irow.data();
  const std::int64_t* jcol = a.jcol.data();
  std::int64_t* r = out_rows.mutable_data();
  std::int64_t* c = out_cols.mutable_data();
  for (std::int64_t m = 0; m < a.nz; ++m) {
    // The prefilled 0 fails the lower bound, so an entry that was counted but never written is
    // reported instead of turning into index -1.
    if (rows && (irow[m] < 1 || irow[m] > equations)) {
      violation(callback, "'S' entry " + std::to_string(m + 1) + " has row " +
                              std::to_string(irow[m]) + ", outside 1 to " +
                              std::to_string(equations));
    }
    if (jcol[m] < 1 || jcol[m] > x_size) {
      violation(callback, "'S' entry " + std::to_string(m + 1) + " has column " +
                              std::to_string(jcol[m]) + ", outside X(1.." + std::to_string(x_size) +
                              ")");
    }
    // Column 5, which is X(5), becomes 4, the index of the same variable in Python's x.
    r[m] = rows ? irow[m] - 1 : 0;
    c[m] = jcol[m] - 1;
  }
  return py::make_tuple(out_rows, out_cols);
}

// Answers one request with `invoke(byte, answer)`, which calls the export.
template <class Invoke>
py::object respond(char request, const char* callback, std::int64_t equations,
                   std::int64_t capacity, bool rows, std::int64_t x_size, Invoke&& invoke) {
  Answer a(equations, capacity);
  switch (request) {
    case 'R':
      invoke('R', a);
      // A member of a local is not moved implicitly on return; the explicit move passes the
      // reference on without raising its count.
      return std::move(a.f);
    case 'I':
      invoke('I', a);
      // There is no array to return: what an 'I' request writes goes into the caller's x, hence
      // the writeable check that block, equality and product make for it.
      return py::none();
    case 'S':
      invoke('S', a);
      return listing(callback, a, capacity, rows, equations, x_size);
    default: {  // 'J', with the listing it belongs to
      // Values mean nothing without their positions, so 'S' runs first on the same buffers.
      // listing copies the rows and columns out, so it does not matter if 'J' overwrites irow and
      // jcol.
      invoke('S', a);
      const py::tuple structure = listing(callback, a, capacity, rows, equations, x_size);
      const std::int64_t nz = a.nz;
      invoke('J', a);
      // Values are paired with the listing by order alone, so a different count would break the
      // pairing. Equality also keeps the copy below within the buffer, since listing has already
      // bounded nz. A callback that leaves NZ alone on 'J' passes, because the count from 'S' is
      // still there.
      if (a.nz != nz) {
        violation(callback, "'J' reported NZ = " + std::to_string(a.nz) + " after 'S' reported " +
                                std::to_string(nz));
      }
      py::array_t<double> values(nz);
      // Copies only the entries answered, at 8 bytes a double: 3 entries out of a 64-entry buffer
      // are 24 bytes, and the NaN tail stays behind.
      std::memcpy(values.mutable_data(), a.jval.data(), static_cast<std::size_t>(nz) * 8);
      return py::make_tuple(structure[0], structure[1], values);
    }
  }
}

using host::StateLock;

std::string number_range(const char* symbol, std::int64_t first, std::int64_t last) {
  return std::string(symbol) + "(" + std::to_string(first) + ".." + std::to_string(last) + ")";
}

// A component number j, 1-based as the library numbers components.
void require_component(const char* name, std::int64_t j) {
  // The lower bound cannot be left to Record::require: component 0 would give offset -1, which may
  // still lie inside x but belongs to another variable. A number that is too large is caught
  // there.
  if (j < 1) {
    throw std::invalid_argument(
        std::string(name) + ": expected a component number of 1 or more, got " + std::to_string(j));
  }
}

// Runs one user model and returns its residuals together with the integer that
// host::call_user_model gives back. Passing None for xm means an input of all zeros.
py::tuple call_user_model(const char* model, hcrkin_user_model_fn* fn, std::int64_t inputs,
                          std::int64_t residuals, std::int64_t iflag, const py::handle& xm) {
  // Both possible owners of the input are declared outside the branches, because xm_data points
  // into one of them and must stay valid until the call is over.
  py::array_t<double> zeros;
  const double* xm_data = nullptr;
  DoubleArray given;
  if (xm.is_none()) {
    zeros = py::array_t<double>(inputs);
    std::fill_n(zeros.mutable_data(), inputs, 0.0);
    xm_data = zeros.data();
  } else {
    given = double_array(xm, "xm", false);
    if (given.size != inputs) {
      throw std::invalid_argument("xm: expected " + std::to_string(inputs) + " entries, XM(1.." +
                                  std::to_string(inputs) + ") of " + model + ", got " +
                                  std::to_string(given.size));
    }
    xm_data = given.data;
  }
  py::array_t<double> fm(residuals);
  // A residual the model leaves unwritten then shows as NaN and cannot be mistaken for a computed
  // 0.
  std::fill_n(fm.mutable_data(), residuals, std::numeric_limits<double>::quiet_NaN());
  const std::int64_t out = host::call_user_model(model, fn, xm_data, fm.mutable_data(), iflag);
  return py::make_tuple(fm, out);
}

// The library at `path` as a plug-in of the package (calls.h), with the
// package's messages.
hcrkin::hostkit::Library plugin_library(const std::string& path, bool copy) {
  using hcrkin::hostkit::Library;
  // A path is handed to the system as a C string, which would end at a NUL
  // and load another file than the one named.
  if (path.find('\0') != std::string::npos) {
    throw std::invalid_argument("path: contains a NUL character, which no file name can hold");
  }
  try {
    Library library = copy ? Library::private_copy(path) : Library(path);
    // Nothing has called it yet, so no host knows any of its addresses.
    library.unload_when_gone();
    if (!library.missing().empty()) {
      std::string names;
      for (const auto& name : library.missing()) names += (names.empty() ? "" : ", ") + name;
      throw LoadError(path + " is not an hcrkin plug-in: it lacks the export" +
                      (library.missing().size() > 1 ? "s " : " ") + names);
    }
    return library;
  } catch (const hcrkin::hostkit::LoaderRefusal& e) {
    throw LoadError("cannot load " + path + " as a plug-in: " + e.reason());
  }
}

// Where the loaded object that holds `address` is mapped.
struct Mapping {
  std::uintptr_t first = 0;
  std::uintptr_t end = 0;
  std::string name;
  bool found = false;
};

Mapping mapping_of(const void* address) {
  struct Search {
    std::uintptr_t address;
    Mapping mapping;
  } search{reinterpret_cast<std::uintptr_t>(address), {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& s = *static_cast<Search*>(data);
        Mapping m;
        m.first = std::numeric_limits<std::uintptr_t>::max();
        bool holds = false;
        for (int k = 0; k < info->dlpi_phnum; ++k) {
          const auto& h = info->dlpi_phdr[k];
          if (h.p_type != PT_LOAD) continue;
          const std::uintptr_t from = info->dlpi_addr + h.p_vaddr;
          const std::uintptr_t to = from + h.p_memsz;
          m.first = std::min(m.first, from);
          m.end = std::max(m.end, to);
          holds = holds || (s.address >= from && s.address < to);
        }
        if (!holds) return 0;
        m.name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        m.found = true;
        s.mapping = m;
        return 1;
      },
      &search);
  return search.mapping;
}

// Whether Python is ending: objects still alive then are not unloaded (the
// process ends anyway, and other threads may be stopped holding the host's
// state lock).
bool interpreter_ending() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

}  // namespace

PluginCalls::PluginCalls(const std::string& path, bool copy) : plugin_(plugin_library(path, copy)) {
  const Mapping m = mapping_of(reinterpret_cast<const void*>(exports().geqn));
  first_ = m.first;
  end_ = m.end;
  loaded_name_ = m.name;
  // Without its place the host could not forget what it knows of the copy.
  if (!m.found) plugin_->keep_loaded();
}

PluginCalls::~PluginCalls() {
  if (interpreter_ending()) {
    plugin_->keep_loaded();
    return;
  }
  const bool copy = plugin_->is_private_copy();
  const auto* held = reinterpret_cast<const void*>(exports().geqn);
  // The state lock is taken with the interpreter lock released, as every
  // other holder takes it (a fit's interrupt poll takes the interpreter lock
  // while it holds the state lock).
  std::optional<py::gil_scoped_release> unlocked;
  if (PyGILState_Check() != 0) unlocked.emplace();
  StateLock lock(StateLock::Use::exclusive);
  plugin_.reset();
  // A private copy is this object's alone; a load of the file itself may
  // still be held by another Plugin, which keeps the one instance mapped.
  const Mapping still = mapping_of(held);
  if (copy || !still.found || still.name != loaded_name_) {
    hcrhost::Host::instance().forget_registrations(reinterpret_cast<const void*>(first_),
                                                   reinterpret_cast<const void*>(end_));
  }
}

py::object PluginCalls::block(const std::string& request, const py::handle& x,
                              const py::handle& record, std::int64_t n) {
  static constexpr const char* kName = "QW_HCR_UKINGEQN";
  const char byte = request_byte(request);
  const DoubleArray xv = double_array(x, "x", byte == 'I');
  const IndexArray rv = index_array(record, "record");
  if (n < facts::slate_size) {
    throw std::invalid_argument("n: expected a component count of at least " +
                                std::to_string(facts::slate_size) + " (the slate), got " +
                                std::to_string(n));
  }
  const Record r(rv, kName, 8, xv.size);
  r.require(2, 0, 1, "the pressure PR");
  // n can be no larger than x once the flows fit, so every count below stays
  // small.
  r.require(3, 0, n, number_range("C", 1, n));
  r.require(7, 0, facts::block_equations, number_range("V", 1, facts::block_equations));
  const std::int64_t parameters = facts::block_parameters(n);
  r.require(8, 0, parameters, number_range("P", 1, parameters));

  auto* fn = exports().geqn;
  return respond(byte, kName, facts::block_equations, facts::block_entries(n), true, xv.size,
                 [&](char req, Answer& a) {
                   StateLock lock(StateLock::Use::equations);
                   fn(&req, nullptr, &n, r.abi(), xv.data, nullptr, a.f.mutable_data(),
                      a.jval.mutable_data(), &a.nz, a.irow.mutable_data(), a.jcol.mutable_data(),
                      host::argument(12), host::argument(13), host::argument(14));
                 });
}

py::object PluginCalls::rate(const std::string& request, const py::handle& x,
                             const py::handle& record, std::int64_t reaction, std::int64_t reactant,
                             std::int64_t exponent_component, std::optional<std::int64_t> product,
                             double q, bool reverse, bool reverse_residual) {
  static constexpr const char* kName = "QW_HCR_UKINRATE";
  const char byte = request_byte(request);
  const DoubleArray xv = double_array(x, "x", false);
  const IndexArray rv = index_array(record, "record");
  const rates::RateGroup* group = rates::find_group(reaction);
  if (group == nullptr) {
    throw std::invalid_argument(
        "reaction: expected a reaction number from " + std::to_string(rates::first_reaction) +
        " to " + std::to_string(rates::last_reaction) + ", got " + std::to_string(reaction));
  }
  const rates::Reaction rx{reaction, *group};
  require_component("reactant", reactant);
  require_component("exponent_component", exponent_component);
  // The reverse term exists in rate group 1 only; LREV puts it in the
  // listing and the Jacobian, LREVR as well in the residual.
  const bool listed_reverse = group->reverse_term && reverse;
  const bool reversible = byte == 'R' ? listed_reverse && reverse_residual : listed_reverse;
  if (reversible && !product) {
    throw std::invalid_argument("product: reaction " + std::to_string(reaction) +
                                " with its reverse term reads the product component IPROD(1); "
                                "give product=");
  }
  if (product) require_component("product", *product);

  const Record r(rv, kName, 8, xv.size);
  r.require(7, rx.factor_offset(), 1, "the group factor k");
  r.require(5, 0, 1, "the multiplier A");
  r.require(8, rx.exponent_offset(), 1, "the exponent p");
  r.require(3, reactant - 1, 1, "C(" + std::to_string(reactant) + "), the reactant");
  r.require(3, exponent_component - 1, 1,
            "C(" + std::to_string(exponent_component) + "), the powered component");
  if (reversible) {
    r.require(3, *product - 1, 1, "C(" + std::to_string(*product) + "), the product");
    r.require(6, 0, 1, "the equilibrium constant K");
  }

  const std::int64_t irxn = reaction;
  const std::int64_t lrev = reverse ? 1 : 0, lrevr = reverse_residual ? 1 : 0;
  const std::int64_t icomp[2] = {reactant, exponent_component};
  const double rpar[2] = {0.0, q};
  // Not read by the forward form; any component number will do.
  const std::int64_t iprod[1] = {product.value_or(reactant)};
  auto* fn = exports().rate;
  return respond(byte, kName, 1, kSmallCapacity, false, xv.size, [&](char req, Answer& a) {
    StateLock lock(StateLock::Use::equations);
    fn(&req, nullptr, nullptr, nullptr, &irxn, &lrev, &lrevr, nullptr, icomp, rpar, nullptr, iprod,
       nullptr, r.abi(), xv.data, a.f.mutable_data(), a.jval.mutable_data(), &a.nz,
       a.jcol.mutable_data());
  });
}

py::object PluginCalls::equality(const std::string& request, const py::handle& x,
                                 const py::handle& record) {
  static constexpr const char* kName = "QW_HCR_UKINCEQN";
  const char byte = request_byte(request);
  const DoubleArray xv = double_array(x, "x", byte == 'I');
  const IndexArray rv = index_array(record, "record");
  const Record r(rv, kName, 9, xv.size);
  r.require(9, 0, 1, "the relation's variable");
  r.require(3, 0, 1, "the variable it equals");
  auto* fn = exports().ceqn;
  return respond(byte, kName, 1, kSmallCapacity, true, xv.size, [&](char req, Answer& a) {
    StateLock lock(StateLock::Use::equations);
    fn(&req, nullptr, nullptr, nullptr, r.abi(), xv.data, nullptr, a.f.mutable_data(),
       a.jval.mutable_data(), &a.nz, a.irow.mutable_data(), a.jcol.mutable_data());
  });
}

py::object PluginCalls::product(const std::string& request, const py::handle& x,
                                const py::handle& record) {
  static constexpr const char* kName = "QW_HCR_UKINREQN";
  const char byte = request_byte(request);
  const DoubleArray xv = double_array(x, "x", byte == 'I');
  const IndexArray rv = index_array(record, "record");
  const Record r(rv, kName, 12, xv.size);
  r.require(11, 0, 1, "the relation's variable (a factor)");
  r.require(12, 0, 1, "the other factor");
  r.require(3, 0, 1, "the product");
  auto* fn = exports().reqn;
  return respond(byte, kName, 1, kSmallCapacity, true, xv.size, [&](char req, Answer& a) {
    StateLock lock(StateLock::Use::equations);
    fn(&req, nullptr, nullptr, nullptr, nullptr, r.abi(), xv.data, nullptr, a.f.mutable_data(),
       a.jval.mutable_data(), &a.nz, a.irow.mutable_data(), a.jcol.mutable_data());
  });
}

py::tuple PluginCalls::deactc(std::int64_t iflag, const py::handle& xm) {
  return call_user_model("DEACTC", exports().deactc, facts::deactc_inputs, facts::deactc_residuals,
                         iflag, xm);
}

py::tuple PluginCalls::hcrltend(std::int64_t iflag, const py::handle& xm) {
  return call_user_model("HCRLTEND", exports().hcrltend, facts::hcrltend_inputs,
                         facts::hcrltend_residuals, iflag, xm);
}

}  // namespace hcrkin::python
