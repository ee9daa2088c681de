// The reactor block's use of the host's unit services: four calls on every
// call whatever the request, with the texts, lengths, indices, integer
// constants and host data as received; the ratio U = 1 / (A2 / A1); the
// request read only after it; re-entry from within a service; and
// unrecognised requests.
#include <string>

#include "reactor_support.h"

namespace hcrkin::test {
namespace {

class ReactorUnits : public ReactorTest, public ::testing::WithParamInterface<char> {};

std::string request_name(char request) {
  if (request >= 'A' && request <= 'Z') return std::string(1, request);
  if (request >= 'a' && request <= 'z') return std::string("lower_") + request;
  return "byte" + std::to_string(static_cast<int>(request));
}

INSTANTIATE_TEST_SUITE_P(Requests, ReactorUnits,
                         ::testing::Values('R', 'I', 'S', 'J', 'r', 'i', 's', 'j', 'X', '\0', ' '),
                         [](const auto& tc) { return request_name(tc.param); });

TEST_P(ReactorUnits, MakesTheFourUnitCallsInOrder) {
  ReactorCase k(98);
  k.fill_random(41);
  host().clear_log();
  k.call(GetParam());
  const auto calls = host().calls();
  ASSERT_EQ(calls.size(), 4u);
  const auto& index = calls[0];
  const auto& def = calls[1];
  const auto& first = calls[2];
  const auto& second = calls[3];

  EXPECT_EQ(index.service, "KSV_EUCINDEX");
  EXPECT_EQ(index.texts, std::vector<std::string>{"kg/cm2"});
  EXPECT_EQ(index.lengths, std::vector<std::int64_t>{6});
  EXPECT_EQ(index.addresses[2], &k.host14);

  EXPECT_EQ(def.service, "KSV_EUCDEF");
  EXPECT_EQ(def.texts, std::vector<std::string>{"kg/cm2"});
  EXPECT_EQ(def.lengths, (std::vector<std::int64_t>{6, 16}));
  EXPECT_EQ(def.addresses[3], &k.host14);
  EXPECT_NE(def.addresses[2], index.addresses[1]) << "both indices in one place";

  // Each conversion gets the index its service wrote, 0 and 1, and the host
  // data as received.
  for (const auto* conv : {&first, &second}) {
    EXPECT_EQ(conv->service, "KSV_EUCCONV");
    ASSERT_EQ(conv->addresses.size(), 8u);
    EXPECT_EQ(conv->addresses[5], &k.host12);
    EXPECT_EQ(conv->addresses[6], &k.host13);
    EXPECT_EQ(conv->addresses[7], &k.host14);
    EXPECT_NE(conv->addresses[3], conv->addresses[4]) << "both results in one place";
  }
  EXPECT_EQ(first.addresses[0], index.addresses[1]);
  EXPECT_EQ(first.integers, (std::vector<std::int64_t>{host().eucindex_index, 0, 1}));
  EXPECT_EQ(second.addresses[0], def.addresses[2]);
  EXPECT_EQ(second.integers, (std::vector<std::int64_t>{host().eucdef_index, 0, 1}));
}

// Requests other than the four (lower case included) read neither N, R nor
// X, and write only NZ.
class ReactorOtherRequests : public ReactorTest, public ::testing::WithParamInterface<char> {};

INSTANTIATE_TEST_SUITE_P(Requests, ReactorOtherRequests,
                         ::testing::Values('r', 'i', 's', 'j', 'X', '\0', ' '),
                         [](const auto& tc) { return request_name(tc.param); });

TEST_P(ReactorOtherRequests, OnlyZeroTheCount) {
  const char request = GetParam();
  ReactorCase k(98);
  k.nz = 17;
  QW_HCR_UKINGEQN(&request, nullptr, nullptr, nullptr, nullptr, nullptr, k.f.data(), k.jval.data(),
                  &k.nz, k.irow.data(), k.jcol.data(), &k.host12, &k.host13, &k.host14);
  EXPECT_EQ(k.nz, 0);
  for (double value : k.f) EXPECT_TRUE(is_sentinel(value));
  for (std::size_t m = 0; m < k.jval.size(); ++m) {
    EXPECT_TRUE(is_sentinel(k.jval[m]));
    EXPECT_EQ(k.irow[m], sentinel_int);
    EXPECT_EQ(k.jcol[m], sentinel_int);
  }
  EXPECT_EQ(host().calls().size(), 4u);
}

// PR / U is the pressure in kg/cm2, with U = 1 / (A2 / A1) formed as written.
TEST_F(ReactorTest, UnitRatioScalesThePressure) {
  // A pair for which 1 / (A2 / A1) and A1 / A2 differ in the last bit.
  double b1 = 0.7;
  while (1.0 / (1.3 / b1) == b1 / 1.3) b1 += 0.001;
  const std::pair<double, double> pairs[] = {{0.980665, 1.0},  {1.0, 0.980665}, {98.0665, 1.0},
                                             {14.223343, 1.0}, {1.0, 1.0},      {b1, 1.3}};
  for (const auto& [c1, c2] : pairs) {
    SCOPED_TRACE(std::to_string(c1) + " / " + std::to_string(c2));
    host().set_pressure_ratio(c1, c2);
    const double ratio = 1.0 / (c2 / c1);
    ReactorCase k(97);
    k.fill_random(42);
    for (std::int64_t j = 9; j <= 97; ++j) k.C(j) = 0.0;
    k.C(9) = 2.0;  // L = 2
    k.call('R');
    EXPECT_TRUE(same_bits(k.F(25), k.V(25) * k.PR() / ratio - 2.0));
    k.call('I');
    EXPECT_TRUE(same_bits(k.V(25), 2.0 * ratio / k.PR()));
    k.call('S');
    k.call('J');
    const auto m = static_cast<std::size_t>(363 - 1);  // row 25: V(25), then PR
    EXPECT_TRUE(same_bits(k.jval[m], k.PR() / ratio));
    EXPECT_TRUE(same_bits(k.jval[m + 1], k.V(25) / ratio));
  }
}

// The request byte is read once the unit ratio is known: a host whose unit
// service rewrites it gets the answer to the rewritten request.
TEST_F(ReactorTest, ReadsTheRequestAfterTheUnitRatio) {
  ReactorCase k(97);
  k.fill_random(43);
  char request = 'x';
  host().on_eucconv = [&request](std::int64_t) { request = 'R'; };
  k.nz = 17;
  QW_HCR_UKINGEQN(&request, nullptr, &k.n, k.r.data(), k.x.data(), nullptr, k.f.data(),
                  k.jval.data(), &k.nz, k.irow.data(), k.jcol.data(), &k.host12, &k.host13,
                  &k.host14);
  EXPECT_EQ(k.nz, 0);
  EXPECT_FALSE(is_sentinel(k.f[0]));
  EXPECT_FALSE(is_sentinel(k.f[24]));
}

// A call made from within a unit service of another call (another flowsheet
// unit, another unit system) leaves the outer call's unit ratio alone.
TEST_F(ReactorTest, IsReentrantFromWithinTheUnitServices) {
  ReactorCase outer(98);
  outer.fill_random(44);
  ReactorCase inner(120);
  inner.fill_random(45);
  outer.call('R');
  const auto outer_alone = outer.f;
  host().set_pressure_ratio(2.5, 0.3);
  inner.call('R');
  const auto inner_alone = inner.f;
  host().set_pressure_ratio(a1, a2);

  // Re-enter from the first conversion, then from the second.
  for (std::int64_t trigger : {host().eucindex_index, host().eucdef_index}) {
    SCOPED_TRACE("re-entered from the conversion of index " + std::to_string(trigger));
    outer.f = sentinel_doubles(outer.f.size());
    inner.f = sentinel_doubles(inner.f.size());
    bool nested = false;
    host().on_eucconv = [&](std::int64_t index) {
      if (nested || index != trigger) return;
      nested = true;
      const auto saved = host().conversion;
      host().set_pressure_ratio(2.5, 0.3);
      inner.call('R');
      host().conversion = saved;
    };
    outer.call('R');
    ASSERT_TRUE(nested);
    EXPECT_TRUE(same_bits(outer.f, outer_alone));
    EXPECT_TRUE(same_bits(inner.f, inner_alone));
  }
}

}  // namespace
}  // namespace hcrkin::test
