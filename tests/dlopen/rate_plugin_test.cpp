// Loads the shared plug-in as a simulator does and calls the rate equation
// through its ABI function type: the reversible rate of reaction 1, its
// structure and Jacobian, and the logarithm taken from this host process.
#include <gtest/gtest.h>
#include <hcrkin/hcrkin.h>

#include <cstdint>

#include "plugin_fixture.h"
#include "testhost.h"

namespace {

class RatePlugin : public hcrkin::test::PluginFixture {};

TEST_F(RatePlugin, ReversibleRateAnswersThroughTheAbi) {
  auto* rate = exports().rate;
  ASSERT_NE(rate, nullptr);

  // R(3) = 1: C(1..3) at X(1..3); R(5) = 4: A; R(6) = 5: K; R(7) = 6: k;
  // R(8) = 0: the exponent of reaction 1 at X(12).
  const std::int64_t r[8] = {0, 0, 1, 0, 4, 5, 6, 0};
  double x[12] = {5.0, 4.0, 64.0, 3.0, 0.25, 2.0, 0, 0, 0, 0, 0, 0.5};
  const std::int64_t irxn = 1, icomp[2] = {1, 2}, iprod[1] = {3};
  const double rpar[2] = {0.0, 4.5};
  const std::int64_t yes = -1;  // a host logical with all bits set
  double f = 0.0, jval[7] = {};
  std::int64_t nz = -1, jcol[7] = {};
  auto call = [&](char request) {
    rate(&request, nullptr, nullptr, nullptr, &irxn, &yes, &yes, nullptr, icomp, rpar, nullptr,
         iprod, nullptr, r, x, &f, jval, &nz, jcol);
  };

  // 2 * 3 * 5 * 4^0.5 - (6 / 0.25) * (64 / 4^4) = 60 - 6
  call('R');
  EXPECT_EQ(f, 54.0);
  EXPECT_EQ(nz, 0);

  call('S');
  ASSERT_EQ(nz, 7);
  const std::int64_t columns[7] = {6, 4, 12, 1, 2, 3, 5};
  for (int m = 0; m < 7; ++m) EXPECT_EQ(jcol[m], columns[m]) << m + 1;

  testhost::host().ln = [](double) { return 0.375; };
  testhost::host().clear_log();
  call('J');
  ASSERT_EQ(nz, 7);
  const double values[7] = {27.0, 18.0, 54.0 * 0.375, 12.0, 13.5, -0.09375, 24.0};
  for (int m = 0; m < 7; ++m) EXPECT_EQ(jval[m], values[m]) << m + 1;
  const auto logs = testhost::host().calls_of("KSV_DLN");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].addresses.at(0), &x[1]);
}

}  // namespace
