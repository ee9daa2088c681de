/*
 * Turns Python arguments into the raw pointers, lengths and 1-based positions that the callbacks
 * take, and throws std::invalid_argument for what does not fit. double_array and index_array share
 * one template that accepts an array as it is or rejects it; nothing is copied or cast, so writes
 * land in the caller's own memory. A Record is then built from an index array and the length of x,
 * and require is called for the variables a callback touches before abi() is handed over. Record
 * holds a reference to the IndexArray, which must therefore outlive it.
 */
#include "arrays.h"

#include <limits>
#include <stdexcept>

namespace hcrkin::python {

namespace {

[[noreturn]] void reject(const std::string& name, const std::string& problem) {
  throw std::invalid_argument(name + ": " + problem);
}

std::string type_name(const py::handle& object) {
  return py::str(py::type::handle_of(object).attr("__name__"));
}

std::string dtype_name(const py::array& a) { return py::str(a.dtype()); }

std::string shape_text(const py::array& a) {
  std::string s = "(";
  for (py::ssize_t d = 0; d < a.ndim(); ++d) {
    s += (d > 0 ? ", " : "") + std::to_string(a.shape(d));
  }
  return s + (a.ndim() == 1 ? ",)" : ")");
}

// The checks shared by both kinds of vector; `expected` is the dtype name.
template <class T>
py::array vector_of(const py::handle& object, const char* name, const char* expected) {
  if (!py::isinstance<py::array>(object)) {
    reject(name, std::string("expected a numpy array of ") + expected + ", got " +
                     type_name(object) + " (np.asarray(..., dtype=np." + expected + ") makes one)");
  }
  // Borrowing takes a reference of its own, so the returned array keeps the caller's buffer alive
  // without copying it.
  auto a = py::reinterpret_borrow<py::array>(object);
  // Equivalent types only: same kind, size and the machine's byte order.
  if (!py::array_t<T>::check_(a)) {
    reject(name, std::string("expected dtype ") + expected + ", got " + dtype_name(a));
  }
  if (a.ndim() != 1) {
    reject(name, "expected a one-dimensional array, got shape " + shape_text(a));
  }
  // Callbacks get a bare pointer and step by whole elements: given a[::2], they would find a[1]
  // where a[2] is meant.
  if ((a.flags() & py::array::c_style) == 0) {
    reject(name,
           "expected a C-contiguous array; a strided view such as a[::2] is not "
           "(np.ascontiguousarray(a) makes a contiguous copy)");
  }
  // Contiguous data can still be misaligned, for instance a view that starts one byte into a
  // buffer. An empty array passes, since no element is loaded from it.
  if (a.size() > 0 && reinterpret_cast<std::uintptr_t>(a.data()) % alignof(T) != 0) {
    reject(name, "expected an aligned array (its data does not start on an element boundary)");
  }
  return a;
}

}  // namespace

char request_byte(const std::string& request) {
  if (request == "R" || request == "I" || request == "S" || request == "J") return request[0];
  throw std::invalid_argument(
      "request: expected one of 'R' (residuals), 'I' (initial values), "
      "'S' (structure) or 'J' (Jacobian), got '" +
      request + "'");
}

DoubleArray double_array(const py::handle& object, const char* name, bool written) {
  DoubleArray out;
  out.array = vector_of<double>(object, name, "float64");
  // A read-only array is still accepted for requests that only read it.
  if (written && !out.array.writeable()) {
    reject(name, "the array is read-only, and this request writes into it");
  }
  // Only writes go through this pointer, and only when the array is writeable.
  out.data = static_cast<double*>(const_cast<void*>(out.array.data()));
  out.size = static_cast<std::int64_t>(out.array.size());
  return out;
}

IndexArray index_array(const py::handle& object, const char* name) {
  IndexArray out;
  out.array = vector_of<std::int64_t>(object, name, "int64");
  out.data = static_cast<const std::int64_t*>(out.array.data());
  out.size = static_cast<std::int64_t>(out.array.size());
  return out;
}

Record::Record(const IndexArray& record, const char* callback, int entries, std::int64_t x_size)
    : record_(record), callback_(callback), x_size_(x_size) {
  // A logic_error, because the count comes from the calling code and not from Python. Without this
  // check the loop below would write past abi_.
  if (entries > kMaxEntries) throw std::logic_error("record longer than the package allows");
  if (record.size < entries) {
    reject("record", std::string("expected at least ") + std::to_string(entries) +
                         " entries, because " + callback + " reads up to R(" +
                         std::to_string(entries) + ") (record[" + std::to_string(entries - 1) +
                         "]), got " + std::to_string(record.size));
  }
  // Entries the callback does not read are passed on as well; they are never
  // looked at, so only the conversion must not overflow.
  for (int k = 0; k < entries; ++k) {
    // Position 4 becomes 5. A negative entry is converted too and is refused only when require
    // looks at it.
    const std::int64_t r = record.data[k];
    abi_[static_cast<std::size_t>(k)] = r < std::numeric_limits<std::int64_t>::max() ? r + 1 : r;
  }
}

// k counts from 1 and is not checked here; it must not exceed the `entries` the constructor
// verified.
std::int64_t Record::at(int k) const { return record_.data[k - 1]; }

void Record::require(int k, std::int64_t offset, std::int64_t count,
                     const std::string& what) const {
  const std::int64_t r = at(k);
  const std::string entry = "record[" + std::to_string(k - 1) + "] = " + std::to_string(r) +
                            " (R(" + std::to_string(k) + ") of " + callback_ + ")";
  // Must come first: with r at 0 or more, neither -r nor x_size_ - 1 - r below can overflow.
  if (r < 0) {
    reject("record", entry + ", locating " + what + ", is negative; positions in x are 0-based");
  }
  // first = r + offset and first + count - 1 must lie in [0, x_size):
  // checked without forming a sum that could overflow.
  const bool first_inside = offset >= -r && offset <= x_size_ - 1 - r;
  // With x_size_ 10, r 4 and offset 2, the first position is 6, leaving 10 - 6 = 4 places: count 4
  // passes, 5 does not. The && keeps r + offset from being formed before it is known to be in
  // range.
  if (first_inside && count <= x_size_ - (r + offset)) return;
  std::string span;
  // From here on only the message is built, but its sums need the same care, so a position that
  // cannot be represented is described in words.
  if (offset < -r || offset > std::numeric_limits<std::int64_t>::max() - r) {
    span = "a position beyond any array";
  } else {
    const std::int64_t first = r + offset;
    span = count == 1 ? "position " + std::to_string(first)
                      : "positions " + std::to_string(first) + " to " +
                            (count - 1 <= std::numeric_limits<std::int64_t>::max() - first
                                 ? std::to_string(first + count - 1)
                                 : std::string("beyond"));
  }
  reject("x", "has " + std::to_string(x_size_) + " entries, and " + entry + " puts " + what +
                  " at " + span + ", outside x");
}

}  // namespace hcrkin::python
