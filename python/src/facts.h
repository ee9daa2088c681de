// What the package knows of the model, taken from the library's own tables
// and nowhere retyped: the size of the slate, the block's equations,
// parameters and structure entries, the rate groups and the user models'
// vector lengths and groups. The array checks size every callback's reads
// and writes from these, and the Python side reads them from the module.
#pragma once

#include <cstdint>

#include "models/deactc_tables.h"
#include "models/hcrltend_groups.h"
#include "rates/rate_groups.h"
#include "reactor/block.h"
#include "reactor/slate.h"

namespace hcrkin::python::facts {

inline constexpr std::int64_t slate_size = reactor::slate_size;
inline constexpr std::int64_t block_equations = reactor::equation_count;
// P(first_extra_parameter) is the first parameter of the extra components.
inline constexpr std::int64_t first_extra_parameter = reactor::first_extra_parameter;

constexpr std::int64_t extra_components(std::int64_t n) {
  return n > slate_size ? n - slate_size : 0;
}
constexpr std::int64_t block_parameters(std::int64_t n) {
  return reactor::extra_aromatic_weight(extra_components(n)) - 1;
}
constexpr std::int64_t block_entries(std::int64_t n) {
  return reactor::entry_count(extra_components(n));
}

inline constexpr std::int64_t deactc_inputs = models::deactivation::input_count;
inline constexpr std::int64_t deactc_residuals = models::deactivation::residual_count;
inline constexpr std::int64_t hcrltend_inputs = models::light_ends::input_count;
inline constexpr std::int64_t hcrltend_residuals = models::light_ends::fractions;

}  // namespace hcrkin::python::facts
