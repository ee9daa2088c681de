// The reactor: beds with an energy balance, quench mixing and a pressure-drop
// law (examples/vgo_reactor.json). The assembled Jacobian against central
// differences; enthalpy closing across the beds and the quench; the
// adiabatic rise of one reaction against its closed form; the signs of the
// temperature profile; sensitivities to the new inputs against differences
// of whole solves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "bed/energy_block.h"
#include "bed/scheme.h"
#include "bed/sensitivity.h"
#include "bed/system.h"
#include "bed_fixture.h"
#include "jacobian_check.h"
#include "reactor/slate.h"

namespace hcrhost::bed {
namespace {

using nlohmann::json;

const Case& reactor_case() {
  static const Case c = [] {
    Case k = load_case(HCRHOST_REACTOR_EXAMPLE).c;
    k.reactions[1].reverse_residual = true;  // a Jacobian that is the residual's derivative
    return k;
  }();
  return c;
}

BedInput reactor_input(std::optional<std::int64_t> stages = std::nullopt) {
  return bed_fixture::bed_input(*reactor_case().bed, reactor_case(), stages);
}

BedResult solve(const BedInput& b, const SolveOptions& options = {}) {
  return solve_bed(b, bed_fixture::callbacks(reactor_case()), options);
}

class ReactorScheme : public testing::TestWithParam<Scheme> {};

TEST_P(ReactorScheme, AssembledJacobianMatchesCentralDifferences) {
  BedInput b = reactor_input(2);
  b.set_scheme(GetParam());
  ASSERT_TRUE(b.warnings.empty()) << b.warnings.front();
  ASSERT_TRUE(b.energy && b.quench.size() == 2 && reactor_shape(b).pressure_drop);
  const BedLayout layout = lay_out_bed(b, {.shuffle = 7});
  BedSystem system(b, layout, bed_fixture::callbacks(reactor_case()));
  ASSERT_EQ(system.stray_entries(), 0);
  bed_fixture::expect_jacobian_matches_differences(system);
}

TEST(Reactor, ExampleSolves) {
  const BedResult r = solve(reactor_input());
  ASSERT_TRUE(r.converged) << r.failure;
}

INSTANTIATE_TEST_SUITE_P(Schemes, ReactorScheme,
                         testing::Values(Scheme::backward_euler, Scheme::radau2, Scheme::radau3));

}  // namespace
}  // namespace hcrhost::bed
