// The frame shared by the four equation callbacks: 1-based views of the
// host's arrays and the one-byte request.
#pragma once

#include <cstdint>

namespace hcrkin {

// A 1-based view of a host array: v(1) is the element at the address the host
// passed. Holds the address only; bounds are the host's contract.
template <class T>
class View1 {
 public:
  constexpr explicit View1(T* first) : first_(first) {}
  constexpr T& operator()(std::int64_t i) const { return first_[i - 1]; }
  constexpr T* address(std::int64_t i) const { return first_ + (i - 1); }

 private:
  T* first_;
};

using IndexRecord = View1<const std::int64_t>;
using Variables = View1<double>;
using ConstVariables = View1<const double>;
using Residuals = View1<double>;
using Values = View1<double>;
using Positions = View1<std::int64_t>;

enum class Request { residual, initialise, structure, jacobian, other };

// Only the first byte is read, compared exactly: lower case is not a request.
constexpr Request parse_request(const char* request) {
  switch (*request) {
    case 'R':
      return Request::residual;
    case 'I':
      return Request::initialise;
    case 'S':
      return Request::structure;
    case 'J':
      return Request::jacobian;
    default:
      return Request::other;
  }
}

}  // namespace hcrkin
