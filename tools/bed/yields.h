// Product yields by cut and the hydrogen consumption, from flows: the
// reactor's inlet (fresh feed and treat gas), the gas streams mixed in on the
// way (a quench), and an outlet, each in kmol/h by component. They take flows
// rather than a solved bed, so that the outlet of any bed of a reactor, or
// the reactor's, is reported alike (docs/bed.md, "Yields by cut").
//
// The fresh feed is the oil of the inlet: its components from the library's
// first liquid component on (reactor/slate.h, first_liquid) and the extra
// components; the inlet's lighter components and every added stream are the
// treat gas. A cut's product is its components' outlet mass less their treat
// gas, hydrogen left out: hydrogen is the reactant, reported as consumed
// (treat gas in less outlet). Since the reactions conserve mass, the cuts'
// yields add up to 100 % of the fresh feed plus the hydrogen consumed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bed/solve.h"
#include "hostlib/bed_section.h"
#include "hostlib/cuts.h"
#include "hostlib/split_fractions.h"

namespace hcrhost::bed {

// The normal conditions of a gas volume, 0 C and 101.325 kPa, and the ideal
// gas's volume of one kmol there, R T / p = 22.414 Nm3/kmol.
inline constexpr double kNormalTemperature = 273.15;  // K
inline constexpr double kNormalPressure = 101325.0;   // Pa
inline constexpr double kNormalCubicMetresPerKmol =
    kGasConstant * kNormalTemperature / kNormalPressure * 1000.0;

// Where a component's product goes when the light-ends split divides it.
struct CutShare {
  std::size_t cut = 0;  // index into Products::cuts
  double fraction = 0.0;
};
struct ComponentShares {
  std::int64_t component = 0;
  std::vector<CutShare> shares;  // the fractions add up to 1 (the split's group)
};
// The products' splits with the light-ends split's fractions (a split that
// succeeded: every group of the model).
std::vector<ComponentShares> split_shares(const Products& products, const SplitResult& split);

// What a cut's wt_pct is a percentage of, as reports and columns name it.
inline constexpr const char* kYieldBasis = "wt% of the fresh feed";

struct YieldFlows {
  std::vector<double> inlet;               // C(1..N) into the reactor, kmol/h
  std::vector<std::vector<double>> added;  // C(1..N) of each gas stream mixed in, kmol/h
  std::vector<double> outlet;              // C(1..N) leaving, kmol/h
};

struct CutYield {
  std::string name;
  double mass_flow = 0.0;  // kg/h of product
  double wt_pct = 0.0;     // of the fresh feed
};

struct Yields {
  double fresh_feed = 0.0;  // kg/h
  std::vector<CutYield> cuts;
  double total_wt_pct = 0.0;  // of the cuts: 100 + hydrogen_wt_pct, to round-off
  double hydrogen_kmol_h = 0.0;
  double hydrogen_kg_h = 0.0;
  double hydrogen_wt_pct = 0.0;  // of the fresh feed
  // Nm3 of hydrogen per m3 of fresh feed, where the products give its density.
  std::optional<double> hydrogen_nm3_per_m3;
  std::optional<double> feed_density;  // kg/m3, as the products give it
  bool split_applied = false;          // some component divided by light-ends fractions
};

// The yields of `flows` by the products' cuts, the molecular weights MW(j)
// (BedInput's, kg/kmol) and the light-ends shares (none: each component in
// its cut). Throws std::invalid_argument for flows of another length than
// the molecular weights, or no fresh feed.
Yields yields_of(const Products& products, const std::vector<double>& molecular_weights,
                 const YieldFlows& flows, const std::vector<ComponentShares>& shares = {});

// A cut's yield as the linear function of the flows it is,
//   wt%_c = 100 / F sum_j s_cj MW_j (C_j - g_j),  g_j = C_j,in (treat gas) + sum_m q_m y_mj,
// F the fresh feed's mass (fixed by the inlet), s_cj the share of component
// j's product in cut c (1 or 0, or the light-ends fraction; hydrogen none),
// C_j the outlet flows and q_m, y_m the flow and composition (per unit
// flow) of added stream m: its derivatives, for the sensitivities of a
// yield (a fit to measured yields).
struct CutYieldCoefficients {
  std::vector<double> outlet;  // d wt% / d C_j, per kmol/h of component j leaving
  std::vector<double> added;   // d wt% / d q_m, per unit of stream m's flow
};
// `compositions` are the added streams' per unit flow; throws
// std::invalid_argument as yields_of does, and for a cut outside the cuts.
CutYieldCoefficients cut_yield_coefficients(const Products& products,
                                            const std::vector<double>& molecular_weights,
                                            const std::vector<double>& inlet,
                                            const std::vector<std::vector<double>>& compositions,
                                            std::size_t cut,
                                            const std::vector<ComponentShares>& shares = {});

// The yields at the outlet of a solved reactor: the fresh feed and treat gas
// of `input`, each quench mixed in as treat gas at its solved flow (a design
// design target may have freed it), divided by the light-ends split when the
// case has one. None for a bed that did not converge or a split that failed.
// Every front end reports the reactor's yields by this one function.
std::optional<Yields> reactor_yields(const BedInput& input, const BedResult& result,
                                     const Products& products,
                                     const std::optional<SplitResult>& split);

// The yields at each bed's outlet, one per bed in order: the fresh feed and
// treat gas of `input`, the quenches before the bed mixed in as treat gas at
// their solved flows, the flows at the bed's last point (before the quench
// after it), divided by the light-ends split as reactor_yields divides
// them. The last bed's are the reactor's. Empty where reactor_yields gives
// none.
std::vector<Yields> bed_outlet_yields(const BedInput& input, const BedResult& result,
                                      const Products& products,
                                      const std::optional<SplitResult>& split);

}  // namespace hcrhost::bed
