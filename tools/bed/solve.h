// Solving a bed: the layout, the assembled system, Newton from the feed
// start, and what a host reports of the result: the outlet stream, the
// heavy-range conversion, sulfur and nitrogen removal, hydrogen consumed,
// the mass balance closure and the profile along the bed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bed/block_facts.h"
#include "bed/design_target.h"
#include "bed/layout.h"
#include "bed/newton.h"
#include "bed/system.h"
#include "hostlib/bed_section.h"

namespace hcrhost::bed {

enum class JacobianSource {
  analytic,            // every callback's 'J' and the host rows' own derivatives
  finite_differences,  // forward differences of the residuals, columns grouped
};

struct SolveOptions {
  LayoutOptions layout;
  NewtonOptions newton;
  JacobianSource jacobian = JacobianSource::analytic;
  // Blocks added to the bed's own (bed/row_block.h), in this order.
  std::vector<BlockFactory> extra_blocks;
  // Design targets (bed/design_target.h), each in place of the row
  // that fixes its freed input; checked at the start before the solve.
  std::vector<Target> held_targets;
  // A specified bed's linear solve: the plain bed's factorisation with the
  // design targets' rows as its border (bed/sparse_lu.h); false, the
  // factorisation of the whole specified matrix.
  bool bordered = true;
  // Keep the system and the Newton's last factorisation in the result
  // (BedResult::kept), for the sensitivities at the solution.
  bool keep = false;
};

// What a converged solve leaves for its sensitivities (bed/sensitivity.h):
// its own copy of the input, the layout and the system over them (X at the
// solution), and the LU of the Newton's last factorisation, which is of the
// Jacobian at the iterate before the last correction. The system holds a
// copy of the callbacks: the library must stay loaded while it is kept.
struct KeptSolve {
  BedInput input;
  BedLayout layout;
  std::unique_ptr<BedSystem> system;
  std::unique_ptr<SparseLu> lu;
};

// The liquid properties the reactor block defines, V(19) to V(25): liquid
// mass flow (kg/h), heavy mass flow (kg/h), heavy weight percent, sulfur
// weight percent, nitrogen (ppm by weight), aromatic carbon weight percent,
// liquid molar flow per unit pressure (kmol/h per kg/cm2). liquid[0] is V(19).
using Liquid = std::array<double, 7>;
inline constexpr int kFirstLiquidVariable = kLiquidMass;

struct ProfilePoint {
  double catalyst_fraction = 0.0;  // of W, at the point (0: the inlet)
  std::int64_t stage = 0;          // the element, 1-based (0: the inlet)
  int point = 0;                   // the collocation point in it, 1-based (0: the inlet)
  bool node = true;                // a point of the solution, not interpolated
  Liquid liquid{};
  double heavy_conversion = 0.0;  // 1 - V(20) / V(20) of the feed
  std::vector<double> flows;      // C(1..N), kmol/h
  double temperature = 0.0;       // K (the bed temperature for an isothermal bed)
  double pressure = 0.0;          // Pa, PR at the point
  std::size_t bed = 1;            // 1-based
};

// One bed of the reactor, solved: its inlet (the feed, or the stream mixed
// from the bed before and its quench) and outlet, the figures of the table
// in bed/quantities.h (bed_figure_table).
struct BedSummary {
  double catalyst = 0.0;            // t
  double inlet_temperature = 0.0;   // K
  double outlet_temperature = 0.0;  // K
  double temperature_rise = 0.0;    // K, outlet - inlet
  // The weighted-average bed temperature: (1/W_b) integral of T over the
  // bed's catalyst, by the scheme's own quadrature (each element's
  // h_e sum_k b_k T_{e,k}, b the last row of its tableau).
  double wabt = 0.0;
  double heavy_conversion = 0.0;    // at the bed's outlet, of the reactor's feed
  double outlet_pressure = 0.0;     // Pa
  double quench_flow = 0.0;         // kmol/h after this bed (0 after the last)
  double quench_temperature = 0.0;  // K
};

struct Outlet {
  std::vector<double> flows;  // C(1..N) leaving the last stage, kmol/h
  Liquid liquid{};
  double heavy_conversion = 0.0;        // fraction of the heavy mass flow V(20) converted
  double sulfur_removal = 0.0;          // fraction of the liquid's sulfur, V(22) V(19), removed
  double nitrogen_removal = 0.0;        // fraction of the liquid's nitrogen, V(23) V(19), removed
  double hydrogen_consumed = 0.0;       // C(4) in - out, kmol/h
  double hydrogen_consumed_mass = 0.0;  // the same in kg/h
  // (sum MW C in - sum MW C out) / sum MW C in over all components, the
  // extra components included.
  double mass_closure = 0.0;
};

struct BedStatistics {
  std::int64_t stages = 0;  // the elements of the scheme
  std::int64_t points = 0;  // collocation points, each a reactor block
  int unknowns = 0;
  int nonzeros = 0;
  int structure_requests = 0;  // 'S' calls, one per callback instance
  int column_groups = 0;       // finite differences only
  std::string linear_solver;
  long factor_nonzeros = 0;
  int diagonal_blocks = 0;
  int full_factorisations = 0;
  int refactorisations = 0;
  AssemblyTiming assembly;        // residuals and Jacobians, callbacks against host
  NewtonTiming newton;            // the LU
  double jacobian_seconds = 0.0;  // building Jacobians (either source)
  double total_seconds = 0.0;
};

// The outlet's estimated error (bed/accuracy.h).
struct Accuracy {
  double estimate = 0.0;            // relative, the worst of the outlet figures
  std::string worst;                // that figure's key (bed/quantities.h)
  std::int64_t coarse_stages = 0;   // the stages of the comparison solve
  double tolerance = 0.0;           // what was asked, 0 for none
  std::vector<std::int64_t> tried;  // the stage counts solved to meet it
};

struct BedResult {
  bool converged = false;
  std::string failure;  // why not, when not
  std::vector<NewtonIteration> history;
  std::vector<std::string> warnings;
  Liquid inlet{};  // V(19..25) of the feed, from the block's 'I'
  // Set only when converged: a result is never reported for a bed that did
  // not converge.
  std::optional<Outlet> outlet;
  // The design targets met, in the options' order (when converged).
  std::vector<TargetOutcome> held_targets;
  // The failure is the design targets' refusal (bed/design_target.h): a
  // problem of the input, not of the solve.
  bool target_refused = false;
  std::vector<ProfilePoint> profile;  // the inlet, then every point of every stage
  // Each bed's inlet: the feed, then the mixed streams after the quenches
  // (their liquid properties are the bed outlet's: the block is not asked
  // for the mixed stream); the element start of each bed's first element.
  std::vector<ProfilePoint> bed_inlets;
  std::vector<BedSummary> beds;  // one per bed
  double wabt = 0.0;             // of the reactor: the beds' WABT weighted by their catalyst, K
  // The feed and every quench: what the reactor was given, kmol/h.
  std::vector<double> fed;
  std::optional<Accuracy> accuracy;  // when estimated (bed/accuracy.h)
  std::int64_t stages = 0;           // the elements solved
  std::vector<double> stage_ends;    // their ends, catalyst fractions
  std::vector<double> x;             // X at the end
  bool others_untouched = true;      // other units' variables came through bit for bit
  BedStatistics statistics;
  std::shared_ptr<KeptSolve> kept;  // SolveOptions::keep, converged only
};

// The linear solver a solve with `options` factorises the system's
// Jacobian with: with design targets (and options.bordered), the plain
// bed's factorisation bordered by their rows, which keeps its block
// triangular form.
std::unique_ptr<SparseLu> make_solve_lu(const SolveOptions& options, const BedSystem& system);

BedResult solve_bed(const BedInput& bed_input, const Callbacks& callbacks,
                    const SolveOptions& options = {});

}  // namespace hcrhost::bed
