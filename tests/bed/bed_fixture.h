// The worked example's bed as the tests and the benchmark run it: the
// plug-in loaded with dlopen as hcrhost loads it, the reference host's
// services (exported from the test executable) and the worked example's
// case with its bed section.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "bed/solve.h"
#include "hostlib/bed_section.h"
#include "hostlib/case.h"
#include "hostlib/case_load.h"
#include "hostlib/host_services.h"
#include "hostlib/plugin.h"
#include "hostlib/units.h"

namespace hcrhost::bed {
// A scheme by its name in a test's parameters.
inline void PrintTo(Scheme s, std::ostream* os) { *os << scheme_info(s).key; }
}  // namespace hcrhost::bed

namespace bed_fixture {

// The plug-in, loaded once per process.
inline const hcrhost::Plugin& plugin() {
  static const hcrhost::Plugin loaded(HCRKIN_LIBRARY_PATH);
  return loaded;
}

// The callbacks and what the block hands the unit services, with the host
// working in the case's pressure unit.
inline hcrhost::bed::Callbacks callbacks(const hcrhost::Case& c) {
  hcrhost::Host& host = hcrhost::Host::instance();
  const std::int64_t unit = hcrhost::pressure_unit_index(c.pressure_unit);
  host.set_internal_pressure_unit(unit);
  return hcrhost::bed::callbacks_of(plugin().exports(), hcrhost::pressure_unit(unit)->pascals);
}

inline const hcrhost::Case& example_case() {
  static const hcrhost::Case c = hcrhost::load_case(HCRHOST_EXAMPLE).c;
  return c;
}

inline const nlohmann::json& example_bed() { return *example_case().bed; }

// The example's bed, or the bed section `bed` on the case `c`; throws with
// the problems when the section is refused.
inline hcrhost::bed::BedInput bed_input(const nlohmann::json& bed, const hcrhost::Case& c,
                                        std::optional<std::int64_t> stages = std::nullopt) {
  hcrhost::bed::ParsedBed parsed = hcrhost::bed::parse_bed(bed, c, stages);
  if (!parsed.bed_input) {
    std::string all;
    for (const auto& p : parsed.problems) all += "\n  " + p.text();
    throw std::runtime_error("bed refused:" + all);
  }
  return *parsed.bed_input;
}
inline hcrhost::bed::BedInput example_bed_input(
    std::optional<std::int64_t> stages = std::nullopt,
    std::optional<hcrhost::bed::Scheme> scheme = std::nullopt) {
  hcrhost::bed::BedInput b = bed_input(example_bed(), example_case(), stages);
  if (scheme) b.set_scheme(*scheme);
  return b;
}
// The example's bed by backward Euler, for tests that pin its stage-by-stage
// numbers.
inline hcrhost::bed::BedInput euler_bed_input(std::optional<std::int64_t> stages = std::nullopt) {
  return example_bed_input(stages, hcrhost::bed::Scheme::backward_euler);
}

#ifdef HCRHOST_REACTOR_EXAMPLE
// The three-bed reactor example, its reversible reaction given its
// residual's derivative, so that the callbacks' Jacobian is the residuals'
// (the tests hold it against differences).
inline const hcrhost::Case& reactor_case() {
  static const hcrhost::Case c = [] {
    hcrhost::Case k = hcrhost::load_case(HCRHOST_REACTOR_EXAMPLE).c;
    k.reactions[1].reverse_residual = true;
    return k;
  }();
  return c;
}
inline hcrhost::bed::BedInput reactor_input(std::optional<std::int64_t> stages = std::nullopt) {
  return bed_input(*reactor_case().bed, reactor_case(), stages);
}
#endif

}  // namespace bed_fixture
