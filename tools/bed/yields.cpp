/*
 * Turns component flows in kmol/h into each product cut's mass and its wt% of the fresh feed, plus
 * the hydrogen consumed. reactor_yields and bed_outlet_yields first ask reportable whether there
 * is a result to report, then take shares from split_shares and gas streams from quench_gas and
 * hand both to yields_of, which does the balance. cut_yield_coefficients gives the derivatives of
 * that balance, so a change to how yields_of counts gas, feed or hydrogen has to be carried over
 * to it. Component numbers are 1-based, the flow vectors 0-based.
 */
#include "bed/yields.h"

#include <stdexcept>

#include "reactor/slate.h"

namespace hcrhost::bed {

namespace reactor = hcrkin::reactor;

std::vector<ComponentShares> split_shares(const Products& products, const SplitResult& split) {
  std::vector<ComponentShares> out;
  for (const CutSplit& s : products.splits) {
    const SplitGroup* group = nullptr;
    for (const SplitGroup& g : split.groups) {
      if (g.first == s.first_fraction) group = &g;
    }
    // Cuts and fractions are paired by position below, so a group of another length must be
    // rejected before it is indexed.
    if (group == nullptr || group->fractions.size() != s.cuts.size()) {
      throw std::invalid_argument("the light-ends split has no group of " +
                                  std::to_string(s.cuts.size()) + " fractions from FRAC(" +
                                  std::to_string(s.first_fraction) + ")");
    }
    ComponentShares c{s.component, {}};
    for (std::size_t m = 0; m < s.cuts.size(); ++m) {
      c.shares.push_back({s.cuts[m], group->fractions[m]});
    }
    out.push_back(std::move(c));
  }
  return out;
}

Yields yields_of(const Products& products, const std::vector<double>& molecular_weights,
                 const YieldFlows& flows, const std::vector<ComponentShares>& shares) {
  const std::size_t n = molecular_weights.size();
  const auto check = [n](const std::vector<double>& f, const char* what) {
    if (f.size() != n) {
      throw std::invalid_argument(std::string("yields: ") + what + " has " +
                                  std::to_string(f.size()) + " flows for " + std::to_string(n) +
                                  " components");
    }
  };
  check(flows.inlet, "the inlet");
  check(flows.outlet, "the outlet");
  for (const auto& a : flows.added) check(a, "an added stream");
  if (products.cut_of.size() != n) {
    throw std::invalid_argument("yields: the cuts are of " +
                                std::to_string(products.cut_of.size()) + " components, not " +
                                std::to_string(n));
  }

  // Per component: the treat gas that brought it in, kmol/h.
  const auto first_oil = static_cast<std::size_t>(reactor::first_liquid - 1);
  const auto h2 = static_cast<std::size_t>(reactor::hydrogen - 1);
  std::vector<double> gas(n, 0.0);
  Yields out;
  for (std::size_t j = 0; j < n; ++j) {
    // Oil of the inlet counts as feed and stays out of `gas`, so its whole outlet flow becomes
    // product. An added stream goes into `gas` entire, whichever components it holds.
    if (j < first_oil) {
      gas[j] = flows.inlet[j];
    } else {
      out.fresh_feed += flows.inlet[j] * molecular_weights[j];
    }
    for (const auto& a : flows.added) gas[j] += a[j];
  }
  // Written as a negated comparison so that a NaN feed is refused too; the percentages below
  // divide by this value.
  if (!(out.fresh_feed > 0.0)) {
    throw std::invalid_argument("yields: the inlet has no fresh feed (no oil from component " +
                                std::to_string(reactor::first_liquid) + " on)");
  }

  // Same order as products.cuts, because cut_of and CutShare::cut index this vector directly.
  for (const ProductCut& cut : products.cuts) out.cuts.push_back({cut.name, 0.0, 0.0});
  // Points into `shares`; when a component is listed twice, the later entry is the one used.
  std::vector<const ComponentShares*> divided(n, nullptr);
  for (const ComponentShares& s : shares) {
    if (s.component < 1 || static_cast<std::size_t>(s.component) > n) {
      throw std::invalid_argument("yields: a share names component " + std::to_string(s.component));
    }
    divided[static_cast<std::size_t>(s.component - 1)] = &s;
    out.split_applied = out.split_applied || !s.shares.empty();
  }
  for (std::size_t j = 0; j < n; ++j) {
    if (j == h2) continue;
    // Negative when more of a component went in as gas than came out; it is kept signed so that
    // the total still balances. With 12 kmol/h out, 10 in as gas and MW 16, the product is 32
    // kg/h, which shares of 0.25 and 0.75 divide into 8 and 24.
    const double product = (flows.outlet[j] - gas[j]) * molecular_weights[j];
    if (divided[j] == nullptr) {
      out.cuts[products.cut_of[j]].mass_flow += product;
      continue;
    }
    for (const CutShare& share : divided[j]->shares) {
      out.cuts.at(share.cut).mass_flow += share.fraction * product;
    }
  }
  for (CutYield& c : out.cuts) {
    c.wt_pct = 100.0 * c.mass_flow / out.fresh_feed;
    out.total_wt_pct += c.wt_pct;
  }

  // In less out, the reverse of the product's sign, so consumption is positive.
  out.hydrogen_kmol_h = gas[h2] - flows.outlet[h2];
  out.hydrogen_kg_h = out.hydrogen_kmol_h * molecular_weights[h2];
  out.hydrogen_wt_pct = 100.0 * out.hydrogen_kg_h / out.fresh_feed;
  out.feed_density = products.feed_density;
  // Without a density the volume ratio stays empty. For example, 90000 kg/h at 900 kg/m3 is 100
  // m3/h, and 500 kmol/h of hydrogen then gives about 112 Nm3/m3.
  if (products.feed_density) {
    const double feed_m3_h = out.fresh_feed / *products.feed_density;
    out.hydrogen_nm3_per_m3 = out.hydrogen_kmol_h * kNormalCubicMetresPerKmol / feed_m3_h;
  }
  return out;
}

// No outlet flows are needed: the yield is linear in them, so its slopes depend only on the inlet,
// the weights and the shares. With MW 16, a share of 0.25 and 1000 kg/h of feed, the outlet slope
// is 0.4 wt% per kmol/h.
CutYieldCoefficients cut_yield_coefficients(const Products& products,
                                            const std::vector<double>& molecular_weights,
                                            const std::vector<double>& inlet,
                                            const std::vector<std::vector<double>>& compositions,
                                            std::size_t cut,
                                            const std::vector<ComponentShares>& shares) {
  const std::size_t n = molecular_weights.size();
  if (cut >= products.cuts.size())
    throw std::invalid_argument("yields: no cut " + std::to_string(cut) + " of " +
                                std::to_string(products.cuts.size()));
  if (inlet.size() != n || products.cut_of.size() != n)
    throw std::invalid_argument("yields: the inlet or the cuts are not of " + std::to_string(n) +
                                " components");
  const auto first_oil = static_cast<std::size_t>(reactor::first_liquid - 1);
  const auto h2 = static_cast<std::size_t>(reactor::hydrogen - 1);
  double fresh_feed = 0.0;
  for (std::size_t j = first_oil; j < n; ++j) fresh_feed += inlet[j] * molecular_weights[j];
  if (!(fresh_feed > 0.0))
    throw std::invalid_argument("yields: the inlet has no fresh feed (no oil from component " +
                                std::to_string(reactor::first_liquid) + " on)");
  // s_cj: the cut's share of each component's product.
  std::vector<double> share(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) share[j] = products.cut_of[j] == cut ? 1.0 : 0.0;
  for (const ComponentShares& s : shares) {
    if (s.component < 1 || static_cast<std::size_t>(s.component) > n || s.shares.empty()) continue;
    double& own = share[static_cast<std::size_t>(s.component - 1)];
    // The fractions replace the whole-component share set from cut_of, so a component divided
    // among other cuts ends at 0 here.
    own = 0.0;
    for (const CutShare& c : s.shares)
      if (c.cut == cut) own += c.fraction;
  }
  // Comes after the shares are applied, so that neither cut_of nor a split entry can bring
  // hydrogen back into a cut.
  share[h2] = 0.0;
  CutYieldCoefficients out;
  out.outlet.resize(n);
  for (std::size_t j = 0; j < n; ++j)
    out.outlet[j] = 100.0 * share[j] * molecular_weights[j] / fresh_feed;
  for (const std::vector<double>& y : compositions) {
    if (y.size() != n)
      throw std::invalid_argument("yields: an added stream has " + std::to_string(y.size()) +
                                  " fractions for " + std::to_string(n) + " components");
    double d = 0.0;
    // Added gas is subtracted from the product, hence the minus: a slope of 0.4 and a composition
    // of 0.1 contribute -0.04.
    for (std::size_t j = 0; j < n; ++j) d -= out.outlet[j] * y[j];
    out.added.push_back(d);
  }
  return out;
}

namespace {

// Each quench's treat gas at its solved flow, the first `count` of them.
std::vector<std::vector<double>> quench_gas(const BedInput& input, const BedResult& result,
                                            std::size_t count) {
  std::vector<std::vector<double>> added;
  // Stops at the shortest of the three, since quench b takes its flow from bed b's result.
  for (std::size_t b = 0; b < count && b < input.quench.size() && b < result.beds.size(); ++b) {
    std::vector<double> q = input.quench[b].composition;
    for (double& c : q) c *= result.beds[b].quench_flow;
    added.push_back(std::move(q));
  }
  return added;
}

// A case without a split passes; one whose split failed does not. The outlet test is what lets
// reactor_yields dereference it.
bool reportable(const BedResult& result, const std::optional<SplitResult>& split) {
  return result.converged && result.outlet && !(split && !split->ok);
}

}  // namespace

std::optional<Yields> reactor_yields(const BedInput& input, const BedResult& result,
                                     const Products& products,
                                     const std::optional<SplitResult>& split) {
  if (!reportable(result, split)) return std::nullopt;
  const std::vector<ComponentShares> shares =
      split ? split_shares(products, *split) : std::vector<ComponentShares>{};
  return yields_of(
      products, input.molecular_weights,
      {input.feed, quench_gas(input, result, input.quench.size()), result.outlet->flows}, shares);
}

std::vector<Yields> bed_outlet_yields(const BedInput& input, const BedResult& result,
                                      const Products& products,
                                      const std::optional<SplitResult>& split) {
  std::vector<Yields> out;
  if (!reportable(result, split)) return out;
  const std::vector<ComponentShares> shares =
      split ? split_shares(products, *split) : std::vector<ComponentShares>{};
  for (std::size_t b = 0; b < result.beds.size(); ++b) {
    // The bed's outlet: its last point along the profile.
    const ProfilePoint* last = nullptr;
    // Profile beds count from 1 while b counts from 0. The last match in profile order is kept, so
    // the points must run along the flow.
    for (const ProfilePoint& p : result.profile)
      if (p.bed == b + 1 && p.node && p.stage > 0) last = &p;
    // One bed without such a point empties the whole list, so an entry's index can be relied on as
    // its bed.
    if (last == nullptr) return {};
    // Passing b as the count takes only the quenches upstream: none for the first bed, quenches 0
    // and 1 for the third.
    out.push_back(yields_of(products, input.molecular_weights,
                            {input.feed, quench_gas(input, result, b), last->flows}, shares));
  }
  return out;
}

}  // namespace hcrhost::bed
