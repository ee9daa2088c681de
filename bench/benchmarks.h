// The benchmarks of this program and the names the summary looks them up by.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

inline constexpr std::int64_t sizes[] = {97, 197, 1097};

// Names: "<what>/<N>" for everything measured at each component count.
inline std::string at_size(const std::string& what, std::int64_t n) {
  return what + "/" + std::to_string(n);
}
inline std::string reactor_request(char request) { return std::string("UKINGEQN_") + request; }
inline const std::string floor_jacobian = "floor_J";
inline const std::string floor_residuals = "floor_R";
inline const std::string fd_jacobian = "fd_jacobian";
inline const std::string eigen_jacobian = "ad_eigen_jacobian";
inline const std::string adolc_jacobian = "ad_adolc_jacobian";

// Registers every benchmark with Google Benchmark.
void register_benchmarks();

}  // namespace bench
