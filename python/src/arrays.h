// The checks every array and index a Python caller hands over must pass
// before anything reaches the plug-in. The exports validate nothing and are
// never told an array's length, so the package establishes, for each call,
// that every position the callback will read or write lies inside the arrays
// given. A failed check raises ValueError (std::invalid_argument) naming the
// argument and what was expected.
//
// Positions on the Python side are 0-based: record[k - 1] holds R(k) - 1,
// so that x[record[1]] is the variable at X(R(2)). The checks convert the
// record to the ABI's 1-based positions.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <string>

namespace hcrkin::python {

namespace py = pybind11;

// The request byte of an equation callback: "R", "I", "S" or "J".
char request_byte(const std::string& request);

// A float64 vector: a one-dimensional, C-contiguous, aligned numpy array of
// float64 in native byte order, writeable when the call writes into it.
struct DoubleArray {
  py::array array;  // holds the caller's array for the duration of the call
  double* data = nullptr;
  std::int64_t size = 0;
};
DoubleArray double_array(const py::handle& object, const char* name, bool written);

// An int64 vector, the same way.
struct IndexArray {
  py::array array;
  const std::int64_t* data = nullptr;
  std::int64_t size = 0;
};
IndexArray index_array(const py::handle& object, const char* name);

// The index record of one call: the caller's 0-based record, the entries the
// callback reads converted to 1-based ABI positions, and checks that each
// position the callback will touch lies inside X.
class Record {
 public:
  static constexpr int kMaxEntries = 12;

  // `entries` is the highest entry R(k) the callback reads; the record must
  // have at least that many.
  Record(const IndexArray& record, const char* callback, int entries, std::int64_t x_size);

  // R(k) as the caller gave it (0-based position).
  std::int64_t at(int k) const;
  // Requires X(R(k) + offset) to X(R(k) + offset + count - 1) to lie inside
  // X; `what` names those variables in the message, as in "V(1..25)".
  void require(int k, std::int64_t offset, std::int64_t count, const std::string& what) const;
  // The 1-based record for the call.
  const std::int64_t* abi() const { return abi_.data(); }

 private:
  const IndexArray& record_;
  const char* callback_;
  std::int64_t x_size_;
  std::array<std::int64_t, kMaxEntries> abi_{};
};

}  // namespace hcrkin::python
