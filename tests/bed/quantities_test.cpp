// The table of outlet quantities: each differentiated quantity's dy/du
// against central differences of the quantity's definition (the heavy
// conversion 1 - V20/V20_in, a removal 1 - Vk V19 / (Vk V19)_in, the
// hydrogen consumed C4_in - C4, V(19..25) themselves) written out here, on
// a solved bed; and the names a data file may use.
#include "bed/quantities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "bed_fixture.h"
#include "reactor/slate.h"

namespace hcrhost::bed {
namespace {

// The last stage's variables a quantity may depend on: V(19..25) and every
// component flow.
struct Variables {
  Liquid liquid{};
  std::vector<double> flows;
};

double v(const Variables& x, int k) {
  return x.liquid[static_cast<std::size_t>(k - kFirstLiquidVariable)];
}

TEST(OutletQuantities, GradientsMatchDifferencesOfTheirDefinitions) {
  const BedInput bed_input = bed_fixture::example_bed_input(10);
  const BedResult r = solve_bed(bed_input, bed_fixture::callbacks(bed_fixture::example_case()));
  ASSERT_TRUE(r.converged) << r.failure;
  const Outlet& outlet = *r.outlet;
  const Liquid& in = r.inlet;
  auto in_v = [&](int k) { return in[static_cast<std::size_t>(k - kFirstLiquidVariable)]; };
  const auto h2 = static_cast<std::size_t>(hcrkin::reactor::hydrogen - 1);
  auto removal = [&](int k) {
    return [&, k](const Variables& x) {
      return 1.0 - v(x, k) * v(x, kLiquidMass) / (in_v(k) * in_v(kLiquidMass));
    };
  };
  std::vector<std::pair<OutletQuantity, std::function<double(const Variables&)>>> definitions;
  for (std::size_t k = 0; k < Liquid{}.size(); ++k) {
    const int variable = kFirstLiquidVariable + static_cast<int>(k);
    definitions.emplace_back(static_cast<OutletQuantity>(k),
                             [variable](const Variables& x) { return v(x, variable); });
  }
  definitions.emplace_back(OutletQuantity::heavy_conversion, [&](const Variables& x) {
    return 1.0 - v(x, kHeavyMass) / in_v(kHeavyMass);
  });
  definitions.emplace_back(OutletQuantity::sulfur_removal, removal(kSulfurPercent));
  definitions.emplace_back(OutletQuantity::nitrogen_removal, removal(kNitrogenPpm));
  definitions.emplace_back(OutletQuantity::hydrogen_consumed,
                           [&](const Variables& x) { return bed_input.feed[h2] - x.flows[h2]; });
  ASSERT_EQ(definitions.size(), kDifferentiatedQuantities);

  const Variables at{outlet.liquid, outlet.flows};
  for (const auto& [q, y] : definitions) {
    const QuantityInfo& info = quantity_info(q);
    ASSERT_TRUE(info.differentiated) << info.key;
    EXPECT_NEAR(quantity_value(q, outlet), y(at), 1e-12 * std::max(1.0, std::abs(y(at))))
        << info.key;
    // The gradient's terms by variable: V(k) as k, C(j) as -j.
    std::map<int, double> terms;
    for (const GradientTerm& t : quantity_gradient(q, outlet, in)) {
      const int where = t.of == GradientTerm::Of::block_variable ? t.index : -t.index;
      EXPECT_TRUE(terms.emplace(where, t.coefficient).second) << info.key << " twice at " << where;
    }
    for (std::size_t k = 0; k < at.liquid.size() + at.flows.size(); ++k) {
      Variables up = at, down = at;
      const bool liquid = k < at.liquid.size();
      double& u = liquid ? up.liquid[k] : up.flows[k - at.liquid.size()];
      double& d = liquid ? down.liquid[k] : down.flows[k - at.liquid.size()];
      const double h = 1e-6 * std::max(1.0, std::abs(u));
      u += h;
      d -= h;
      const double difference = (y(up) - y(down)) / (2.0 * h);
      const int where = liquid ? kFirstLiquidVariable + static_cast<int>(k)
                               : -static_cast<int>(k - at.liquid.size() + 1);
      const auto it = terms.find(where);
      const double exact = it == terms.end() ? 0.0 : it->second;
      EXPECT_NEAR(exact, difference, 1e-9 + 1e-6 * std::abs(difference))
          << info.key << " along " << (liquid ? "V(" : "C(") << std::abs(where) << ")";
    }
  }
  // The others have none.
  for (const QuantityInfo& info : quantity_table()) {
    if (info.differentiated) continue;
    const auto q = quantity_named(info.key);
    ASSERT_TRUE(q);
    EXPECT_TRUE(quantity_gradient(*q, outlet, in).empty()) << info.key;
  }
}

TEST(OutletQuantities, EachHasOneKeyAndFormerNamesLeadToIt) {
  std::set<std::string> names;
  bool differentiated = true;
  for (std::size_t k = 0; k < kOutletQuantities; ++k) {
    const QuantityInfo& info = quantity_table()[k];
    const auto q = static_cast<OutletQuantity>(k);
    EXPECT_TRUE(names.insert(info.key).second) << info.key;
    EXPECT_EQ(quantity_named(info.key), q) << info.key;
    for (const auto& former : info.former) {
      EXPECT_TRUE(names.insert(former).second) << former;
      EXPECT_EQ(quantity_named(former), q) << former;
    }
    EXPECT_FALSE(info.head.empty() || info.label.empty() || info.unit.empty()) << info.key;
    // The differentiated ones come first: the sensitivities' rows.
    EXPECT_TRUE(differentiated || !info.differentiated) << info.key;
    differentiated = info.differentiated;
    EXPECT_EQ(info.differentiated, k < kDifferentiatedQuantities) << info.key;
  }
  EXPECT_FALSE(quantity_named("sulfur"));
  EXPECT_FALSE(quantity_named(""));
}

}  // namespace
}  // namespace hcrhost::bed
