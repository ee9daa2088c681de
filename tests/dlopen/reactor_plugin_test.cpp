// The reactor block through the shared plug-in, as a host calls it: found by
// name, called through its ABI function type, the unit services answered by
// this executable.
#include <gtest/gtest.h>
#include <hcrkin/hcrkin.h>

#include <cmath>
#include <vector>

#include "plugin_fixture.h"
#include "testhost.h"

namespace {

class ReactorPlugin : public hcrkin::test::PluginFixture {};

TEST_F(ReactorPlugin, InitialValuesThenResidualsThroughTheAbi) {
  auto* block = exports().geqn;
  ASSERT_NE(block, nullptr);

  auto& host = testhost::host();
  host.reset();
  host.set_pressure_ratio(0.980665, 1.0);

  // X: PR, then 98 flows, 25 block variables and 36 parameters.
  const std::int64_t n = 98;
  std::vector<double> x(1 + 98 + 25 + 36);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.5 + 0.01 * static_cast<double>(i % 97);
  x[0] = 80.0;
  std::vector<std::int64_t> r = {0, 1, 2, 0, 0, 0, 1 + 98 + 1, 1 + 98 + 25 + 1};
  std::vector<double> f(25, -1.0), jval(457);
  std::vector<std::int64_t> irow(457), jcol(457);
  std::int64_t nz = -1;
  int host12 = 0, host13 = 0, host14 = 0;
  const auto call = [&](char request) {
    block(&request, nullptr, &n, r.data(), x.data(), nullptr, f.data(), jval.data(), &nz,
          irow.data(), jcol.data(), &host12, &host13, &host14);
  };

  call('I');
  EXPECT_EQ(nz, 0);
  call('R');
  EXPECT_EQ(nz, 0);
  for (std::size_t k = 0; k < f.size(); ++k) {
    EXPECT_LE(std::abs(f[k]), 1e-6) << "F(" << k + 1 << ")";
  }
  EXPECT_EQ(host.calls_of("KSV_EUCCONV").size(), 4u);
  host.reset();
}

}  // namespace
