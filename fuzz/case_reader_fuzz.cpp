// hcrhost's case reader on arbitrary bytes: every input either reads as a
// case that keeps the case file's rules or is refused with a CaseError that
// has at least one problem, each a line of bounded length (a path of at most
// 32 levels of 40 characters). Anything else (another
// exception, a crash, a sanitizer report, a message that grows with the
// input) is a finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hostlib/case.h"
#include "hostlib/case_load.h"
#include "rates/rate_groups.h"
#include "reactor/slate.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// What a case that was read must satisfy, whatever the input.
void check(const hcrhost::Case& c) {
  namespace reactor = hcrkin::reactor;
  for (const double f : c.flows) require(std::isfinite(f) && f >= 0.0);
  require(c.flows[static_cast<std::size_t>(reactor::hydrogen - 1)] > 0.0);
  require(std::isfinite(c.pressure_pa) && c.pressure_pa > 0.0);
  for (const auto& e : c.extras) {
    require(std::isfinite(e.flow) && e.flow >= 0.0);
    require(e.aromatic_weight >= 0.0 && e.nitrogen_weight >= 0.0);
  }
  for (const double p : c.parameters) require(std::isfinite(p));
  for (const auto& r : c.reactions) {
    require(r.number >= hcrkin::rates::first_reaction && r.number <= hcrkin::rates::last_reaction);
    require(r.reactant >= 1 && r.reactant <= c.component_count());
    require(r.exponent_component >= 1 && r.exponent_component <= c.component_count());
    require(!r.reverse_residual || r.reverse);
    require(std::isfinite(r.multiplier) && r.equilibrium_constant > 0.0);
  }
  require(!c.spar || *c.spar != 1);
  if (c.mdir) require(!c.mdir->empty() && c.mdir->size() <= hcrhost::kMaxSettingText);
  for (const auto& [model, name] : c.model_names) {
    require(!name.empty() && name.size() <= hcrhost::kMaxSettingText);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    check(hcrhost::parse_case_text(text, "fuzz.json").c);
  } catch (const hcrhost::BedError& e) {
    // The bed section's reader lists a problem per entry of the section.
    require(!e.problems().empty());
    for (const auto& problem : e.lines()) require(!problem.empty() && problem.size() < 2000);
  } catch (const hcrhost::CaseError& e) {
    require(!e.problems().empty() && e.problems().size() <= 51);
    for (const auto& problem : e.lines()) require(!problem.empty() && problem.size() < 2000);
  }
  return 0;
}
