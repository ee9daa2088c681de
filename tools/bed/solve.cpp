/*
 * Checks a bed's input, lays out its variables, solves its equations by Newton and turns the
 * solved X into a result. solve_bed drives it all: check_spec and the target checks come first,
 * then one BedSystem and one LU serve each Newton attempt made on the bed as asked. A failed start
 * from the feed gets a second chance, by marching the elements for a plain bed, or by a recursive
 * solve without targets for a specified one. After convergence the profile is built from X, and
 * the bed summaries, the outlet and the achieved targets are read from that profile, in that
 * order.
 */
#include "bed/solve.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "bed/bed_temperatures.h"
#include "bed/finite_differences.h"
#include "bed/marching.h"
#include "bed/quantities.h"
#include "bed/scheme.h"
#include "bed/stage_sweep_lu.h"
#include "reactor/slate.h"

namespace hcrhost::bed {

namespace {

using Clock = std::chrono::steady_clock;

// The first problem that would make the system ill-formed, or empty.
std::string check_spec(const BedInput& bed_input, const Callbacks& callbacks) {
  const auto n = static_cast<std::size_t>(bed_input.components);
  if (bed_input.components < hcrkin::reactor::slate_size)
    return "the bed needs at least the 97 components of the slate";
  // Later code indexes both vectors by component up to N, so their lengths are settled here before
  // anything reads them.
  if (bed_input.feed.size() != n || bed_input.molecular_weights.size() != n)
    return "the feed and the molecular weights need one entry per component";
  if (bed_input.parameters.size() !=
      static_cast<std::size_t>(hcrkin::reactor::extra_aromatic_weight(bed_input.extras()) - 1))
    return "the block parameters need one entry per parameter of the block";
  if (bed_input.stages < 1 || bed_input.stages > kMaxStages)
    return "the stage count must be from 1 to " + std::to_string(kMaxStages);
  // Each collocation point takes a reactor block of its own, so the cap on blocks applies to
  // elements times points: with 3 points per element, only a third of kMaxStages elements fit.
  if (point_count(bed_input) > kMaxStages)
    return "the stages times the scheme's points (" + std::to_string(point_count(bed_input)) +
           ") must be at most " + std::to_string(kMaxStages) + ", the reactor blocks of a bed";
  if (!bed_input.stage_ends.empty()) {
    if (bed_input.stage_ends.size() != static_cast<std::size_t>(bed_input.stages))
      return "the stage ends need one entry per stage";
    // Ends are cumulative catalyst fractions. {0.25, 0.5, 1.0} passes, while {0.5, 0.5, 1.0} is
    // refused at its second entry because an element would hold no catalyst.
    double last = 0.0;
    for (double e : bed_input.stage_ends) {
      // The comparisons are negated so that a NaN, for which both are false, is refused too.
      if (!(e > last) || !(e <= 1.0)) return "the stage ends must increase from 0 to 1";
      last = e;
    }
    // The test is exact: a last end that rounding left just below 1 is refused, not adjusted.
    if (last != 1.0) return "the last stage must end at the end of the bed";
  }
  if (callbacks.block == nullptr || callbacks.rate == nullptr || callbacks.equal == nullptr ||
      callbacks.product == nullptr)
    return "the library lacks one of the four equation callbacks";
  // Component numbers are 1-based, so 0 is refused and N is accepted.
  for (const BedReaction& r : bed_input.reactions) {
    for (const auto* side : {&r.consumes, &r.forms})
      for (const Species& s : *side)
        if (s.component < 1 || s.component > bed_input.components)
          return "a stoichiometry names a component outside the case";
  }
  return {};
}

// `block` is the 1-based position in X of the block's V(1). For a block at 101, V(19) is X(119),
// which is x[118]; the other six properties follow it in order.
Liquid liquid_at(const std::vector<double>& x, std::int64_t block) {
  Liquid v{};
  for (std::size_t k = 0; k < v.size(); ++k)
    v[k] = x[static_cast<std::size_t>(block - 1 + kFirstLiquidVariable - 1) + k];
  return v;
}

// Each bed's summary and the reactor's WABT, from the solved profile.
void summarise_beds(const BedInput& bed_input, const BedLayout& layout, BedResult& result) {
  // Needs result.x, the profile and bed_inlets filled already, and appends one summary per bed in
  // flow order.
  const Tableau& t = tableau(bed_input.scheme);
  const auto q = static_cast<std::size_t>(t.points);
  // T as solved (a design target may free it).
  const double bed_temperature = result.x[static_cast<std::size_t>(layout.temperature - 1)];
  double weighted = 0.0;
  for (std::size_t b = 0; b < bed_input.bed_count(); ++b) {
    BedSummary s;
    s.catalyst = bed_input.bed_catalyst(b);
    // Elements are 0-based here and `last` is one past the bed's final element. The profile starts
    // with the inlet at index 0, so that element's last point sits at last * q: with q = 3 and
    // elements 0 and 1, last is 2 and the outlet is profile[6].
    const auto first = static_cast<std::size_t>(bed_input.first_element(b));
    const auto last = static_cast<std::size_t>(bed_input.first_element(b + 1));
    const ProfilePoint& in = result.bed_inlets[b];
    const ProfilePoint& out = result.profile[last * q];
    s.inlet_temperature = in.temperature;
    s.outlet_temperature = out.temperature;
    s.temperature_rise = out.temperature - in.temperature;
    s.heavy_conversion = out.heavy_conversion;
    s.outlet_pressure = out.pressure;
    const WeightedTemperature w =
        weighted_temperature(bed_input, layout, result.x, first, last, bed_temperature);
    const double catalyst = w.catalyst;
    // A bed without catalyst has no average to take; its inlet temperature stands in and avoids a
    // division by zero.
    s.wabt = catalyst > 0.0 ? w.integral / catalyst : in.temperature;
    // A quench follows each bed but the last, whose quench figures stay 0.
    if (b < layout.quench.size()) {
      s.quench_flow = result.x[static_cast<std::size_t>(layout.quench[b].flow - 1)];
      s.quench_temperature = bed_input.quench[b].temperature;
      // Position 0 means the quench temperature is no variable of the system, so the input's value
      // holds; otherwise the solved one replaces it.
      if (layout.quench[b].temperature != 0)
        s.quench_temperature = result.x[static_cast<std::size_t>(layout.quench[b].temperature - 1)];
    }
    weighted += s.wabt * catalyst;
    result.beds.push_back(s);
  }
  // The divisor is summed from the catalyst increments in the solved X, not from the input's
  // amount, so it belongs to the same solution as the weights above it.
  double total = 0.0;
  for (std::int64_t e = 0; e < bed_input.stages; ++e)
    for (std::size_t k = 0; k < q; ++k)
      total += result.x[static_cast<std::size_t>(
          layout.stages[static_cast<std::size_t>(e) * q + k].increment - 1)];
  result.wabt = total > 0.0 ? weighted / total : bed_temperature;
}

}  // namespace

// The returned LU may call back into `system` through the lambda's reference, so the system must
// outlive it. KeptSolve declares its system before its LU, which destroys the LU first.
std::unique_ptr<SparseLu> make_solve_lu(const SolveOptions& options, const BedSystem& system) {
  std::unique_ptr<SparseLu> lu = make_bed_lu(options.newton.solver, system);
  if (options.held_targets.empty() || !options.bordered) return lu;
  // The design targets' rows in place of the rows fixing their freed
  // inputs couple the whole bed into one block of the block triangular
  // form; the plain bed's factorisation with the rows as a border keeps
  // its blocks (bed/sparse_lu.h).
  Border border{system.target_rows(), {}};
  // One border column per target: the freed input's position in X, translated to its index among
  // the unknowns.
  for (const Target& s : options.held_targets)
    border.columns.push_back(system.unknown_at(freed_position(s.freed, system.layout())));
  return make_bordered_lu(
      std::move(lu),
      [solver = options.newton.solver, &system] { return make_bed_lu(solver, system); },
      std::move(border));
}

// Failures are reported in `failure` with `converged` false. The refusals below return before any
// system exists, so they carry no history, X or statistics beyond the defaults.
BedResult solve_bed(const BedInput& bed_input, const Callbacks& callbacks,
                    const SolveOptions& options) {
  const auto started = Clock::now();
  BedResult result;
  result.stages = bed_input.stages;
  // This runs ahead of check_spec, so the stage range is tested here as well; a count above
  // kMaxStages gives no ends instead of a very long list.
  for (std::int64_t e = 1; e >= 1 && e <= bed_input.stages && bed_input.stages <= kMaxStages; ++e)
    result.stage_ends.push_back(bed_input.stage_end(e));
  result.warnings = bed_input.warnings;
  if (std::string why = check_spec(bed_input, callbacks); !why.empty()) {
    result.failure = why;
    return result;
  }
  // More targets than the case asks for are accepted, fewer are not. The plain solve further down
  // sets case_targets to 0 to pass this test with no targets.
  if (options.held_targets.size() < bed_input.case_targets) {
    result.failure = "the case's bed asks for design specifications (" +
                     std::to_string(bed_input.case_targets) +
                     "), which this host does not solve (hcrhost run does)";
    result.target_refused = true;
    return result;
  }
  if (!options.held_targets.empty()) {
    if (auto why = target_refusal(bed_input, callbacks, options)) {
      result.failure = *why;
      result.target_refused = true;
      return result;
    }
  }
  // The system over the caller's input, or over the kept copy.
  auto kept = std::make_shared<KeptSolve>();
  // The copy has to be made before the layout and the system are built over it. Without `keep`
  // they refer to the caller's input, which lives as long as this call.
  if (options.keep) kept->input = bed_input;
  const BedInput& input = options.keep ? kept->input : bed_input;
  kept->layout = lay_out_bed(input, options.layout);
  const BedLayout& layout = kept->layout;
  kept->system = std::make_unique<BedSystem>(input, layout, callbacks, options.extra_blocks,
                                             options.held_targets);
  BedSystem& system = *kept->system;
  BedStatistics& stats = result.statistics;
  stats.stages = bed_input.stages;
  stats.unknowns = system.size();
  stats.nonzeros = system.pattern().nonzeros();
  stats.points = point_count(bed_input);
  // Each point has three callback instances besides one per reaction: 10 points with 20 reactions
  // make 230 requests.
  stats.structure_requests =
      static_cast<int>(stats.points) * (3 + static_cast<int>(bed_input.reactions.size()));
  stats.linear_solver = linear_solver_name(bed_solver(options.newton.solver, system));
  if (system.stray_entries() > 0 || system.protocol_error()) {
    result.failure = "the library's structure does not fit the bed's variables (" +
                     std::to_string(system.stray_entries()) + " entries outside them)";
    return result;
  }

  // start() comes before x() so that the copy holds the start's values. The copy gives the feed's
  // liquid properties from the first block, and is the reference for the check on other units'
  // variables after the solve.
  const Eigen::VectorXd u0 = system.start();
  const std::vector<double> before = system.x();
  result.inlet = liquid_at(before, layout.stages.front().block);

  const Eigen::VectorXd typical = system.typical_magnitudes(u0);
  std::optional<FiniteDifferenceJacobian> differences;
  if (options.jacobian == JacobianSource::finite_differences) {
    differences.emplace(system, typical);
    stats.column_groups = differences->groups();
  }
  // The problem holds pointers to the system and lambdas over this call's locals, so it must not
  // be kept beyond the call.
  NewtonProblem problem;
  problem.pattern = &system.pattern();
  problem.residuals = [&](const Eigen::VectorXd& u, Eigen::VectorXd& f) { system.residuals(u, f); };
  problem.jacobian = [&](const Eigen::VectorXd& u, const Eigen::VectorXd& f,
                         std::vector<double>& values) {
    const auto t0 = Clock::now();
    if (differences)
      differences->evaluate(u, f, values);
    else
      system.jacobian(u, values);
    stats.jacobian_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
  };
  problem.positive = &system.positive();
  problem.typical = typical;
  problem.row_name = [&](int r) { return system.row_name(r); };
  problem.unknown_name = [&](int u) { return system.unknown_name(u); };
  problem.watched_rows = system.target_rows();

  // Clears whatever the set-up above has timed, so the assembly figures start with the solve.
  system.timing() = {};
  // The same LU object goes to each Newton attempt below, so after convergence it holds the
  // factorisation of the run that converged, which is what `keep` promises.
  kept->lu = make_solve_lu(options, system);
  NewtonResult outcome = hcrhost::solve_newton(problem, u0, *kept->lu, options.newton);
  // Marching is tried without design targets only; a specified bed reaches it through the
  // recursive plain solve below.
  if (!outcome.converged && options.held_targets.empty() && !system.protocol_error()) {
    // In narrow windows of the inputs the whole bed's Newton from the feed
    // wanders and its damping dies. The bed marched element by element
    // (bed/marching.h) is a start next to the solution, from which the same
    // Newton confirms it with its usual tests; its history is the one kept.
    const auto from_feed = std::to_string(outcome.history.size() - 1);
    const MarchingResult march = march_bed(system, u0, typical, problem.jacobian, options.newton);
    NewtonResult again;
    // After a failed march `again` keeps its default state, which the test below counts on being
    // unconverged.
    if (march.solved) again = hcrhost::solve_newton(problem, march.u, *kept->lu, options.newton);
    if (again.converged) {
      result.warnings.push_back("the Newton from the feed start failed after " + from_feed +
                                " iterations; solved by marching the elements in catalyst order, "
                                "then " +
                                std::to_string(again.history.size() - 1) + " Newton iterations");
      // The whole outcome is replaced, so the history and Newton statistics reported later are
      // those of the second run. On failure the first run's stay, and only the message is
      // extended.
      outcome = std::move(again);
    } else {
      outcome.failure =
          "the Newton from the feed start failed (" + outcome.failure + "); " +
          (march.solved ? "from the marching start it failed too (" + again.failure + ")"
                        : "the marching start failed too: " + march.failure);
    }
  }
  if (!outcome.converged && !options.held_targets.empty() && !system.protocol_error()) {
    // From the feed a specified bed can lose its way: the freed input starts
    // far from the value that meets the target, and the whole bed moves with
    // it. The plain bed (the freed inputs held at their case values) is
    // solved first, and the specified Newton starts again from its
    // solution, where only the design targets' rows are off. Same unknowns:
    // a design target replaces rows, not variables.
    SolveOptions plain = options;
    // Without targets the recursive call cannot enter this branch again, so the recursion is one
    // level deep.
    plain.held_targets.clear();
    plain.keep = false;
    BedInput plain_input = bed_input;
    plain_input.case_targets = 0;
    const BedResult first = solve_bed(plain_input, callbacks, plain);
    // If the plain bed or the second attempt fails, `outcome` keeps the message and history of the
    // start from the feed.
    if (first.converged) {
      Eigen::VectorXd u1(system.size());
      // positions() gives the 1-based place in X of each unknown, so this gathers the unknowns out
      // of the plain bed's full X.
      for (int i = 0; i < system.size(); ++i)
        u1[i] =
            first.x[static_cast<std::size_t>(system.positions()[static_cast<std::size_t>(i)] - 1)];
      NewtonResult again = hcrhost::solve_newton(problem, u1, *kept->lu, options.newton);
      if (again.converged) {
        result.warnings.push_back(
            "the specified Newton did not converge from the feed (" + outcome.failure +
            "): the plain bed was solved first (" + std::to_string(first.history.size() - 1) +
            " iterations) and the specifications from its solution (the history below)");
        // The plain bed's own warnings past the input's (its marching start).
        for (std::size_t w = bed_input.warnings.size(); w < first.warnings.size(); ++w)
          result.warnings.push_back("the plain bed: " + first.warnings[w]);
        outcome = std::move(again);
      }
    }
  }
  result.history = std::move(outcome.history);
  // The assembly timing covers all work on this system since the reset, failed attempts included,
  // while the Newton figures below come from the one run kept in `outcome`.
  stats.assembly = system.timing();
  stats.newton = outcome.timing;
  stats.factor_nonzeros = outcome.factor_nonzeros;
  stats.diagonal_blocks = outcome.diagonal_blocks;
  stats.full_factorisations = outcome.full_factorisations;
  stats.refactorisations = outcome.refactorisations;
  // Overrides even a converged Newton, since its Jacobian values would not match the declared
  // pattern.
  if (system.protocol_error()) {
    outcome.converged = false;
    outcome.failure = "a callback's 'J' reported another entry count than its 'S'";
  }

  // Puts X at the outcome's point whatever was evaluated last. It is done after a failure too, so
  // the result then holds the final iterate.
  system.set(outcome.x);
  result.x = system.x();
  for (std::int64_t p : layout.others) {
    const auto i = static_cast<std::size_t>(p - 1);
    // Comparing bits lets an unchanged NaN pass as untouched and catches a change from 0.0 to
    // -0.0, both of which == would get wrong.
    if (std::memcmp(&result.x[i], &before[i], sizeof(double)) != 0) result.others_untouched = false;
  }
  // A failed solve returns its history, X and statistics, but no profile, beds or outlet.
  if (!outcome.converged) {
    result.failure = outcome.failure;
    stats.total_seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return result;
  }

  // The profile: the inlet, then each stage's outlet at its cumulative
  // catalyst fraction.
  const auto n = static_cast<std::size_t>(bed_input.components);
  const auto value = [&](std::int64_t position) {
    return result.x[static_cast<std::size_t>(position - 1)];
  };
  // Pressures in X are in the callbacks' unit and are scaled to Pa below; the input's pressure is
  // in Pa already.
  const double pascals = callbacks.pressure_unit_pascals;
  // A design target that frees the inlet temperature solves it: the
  // profile and the beds' table start at the solved value, not the case's.
  const bool temperature_freed =
      std::any_of(options.held_targets.begin(), options.held_targets.end(),
                  [](const Target& s) { return s.freed.kind == BedParameter::Kind::temperature; });
  const double inlet_temperature =
      temperature_freed ? value(layout.temperature) : bed_input.temperature;
  ProfilePoint inlet;
  inlet.liquid = result.inlet;
  inlet.flows = bed_input.feed;
  inlet.temperature = inlet_temperature;
  inlet.pressure = bed_input.pressure_pa;
  result.profile.push_back(inlet);
  result.bed_inlets.push_back(inlet);
  // Starts as the feed; the quench loop below adds each quench stream to it.
  result.fed = bed_input.feed;
  double fraction = 0.0;
  const int q = tableau(bed_input.scheme).points;
  for (std::size_t i = 0; i < layout.stages.size(); ++i) {
    const StagePositions& s = layout.stages[i];
    ProfilePoint point;
    // X holds each point's own step in catalyst fraction, so the running sum gives its place in
    // the bed.
    fraction += value(s.fraction);
    point.catalyst_fraction = fraction;
    // With q = 3, index 4 is the second point of stage 2: 4 / 3 + 1 = 2 and 4 % 3 + 1 = 2.
    point.stage = static_cast<std::int64_t>(i) / q + 1;
    point.point = static_cast<int>(i % static_cast<std::size_t>(q)) + 1;
    point.liquid = liquid_at(result.x, s.block);
    // Measured against the reactor's feed, also in later beds, so conversion accumulates over the
    // whole reactor.
    point.heavy_conversion = heavy_conversion(result.inlet, point.liquid);
    point.flows.assign(result.x.begin() + (s.flows - 1),
                       result.x.begin() + (s.flows - 1) + static_cast<std::ptrdiff_t>(n));
    // Position 0 marks a point without a temperature variable of its own, which takes the inlet's.
    point.temperature = s.temperature != 0 ? value(s.temperature) : inlet_temperature;
    point.pressure = value(s.pressure) * pascals;
    point.bed = bed_input.bed_of_element(point.stage - 1) + 1;
    result.profile.push_back(std::move(point));
  }
  for (std::size_t b = 0; b < layout.quench.size(); ++b) {
    const QuenchPositions& m = layout.quench[b];
    // The last point of bed b + 1's predecessor is the profile's entry
    // before the next bed's first element.
    ProfilePoint mixed = result.profile[static_cast<std::size_t>(bed_input.first_element(b + 1)) *
                                        static_cast<std::size_t>(q)];
    // Flows, and the temperature where it is a variable, are replaced by the mixed stream's;
    // pressure, liquid and catalyst fraction remain those of the outlet copied above.
    mixed.flows.assign(result.x.begin() + (m.mixed_flows - 1),
                       result.x.begin() + (m.mixed_flows - 1) + static_cast<std::ptrdiff_t>(n));
    if (m.mixed_temperature != 0) mixed.temperature = value(m.mixed_temperature);
    // `b` counts quenches from 0 and beds are numbered from 1, so the first quench feeds bed 2.
    mixed.bed = b + 2;
    mixed.node = false;
    result.bed_inlets.push_back(std::move(mixed));
    for (std::size_t j = 0; j < n; ++j)
      result.fed[j] += value(m.flow) * bed_input.quench[b].composition[j];
  }
  // Must follow the loops that fill the profile and bed_inlets, and precede the targets below,
  // which read the beds' figures and the reactor's WABT.
  summarise_beds(bed_input, layout, result);

  // The outlet and the bed's quantities (bed/quantities.h).
  result.outlet = outlet_of(bed_input, result.fed, result.inlet, result.profile.back());
  for (const Target& s : options.held_targets) {
    // A temperature as the beds' summary reports it.
    double achieved = 0.0;
    // A target without a temperature is read from the outlet's quantities; the others take the
    // reactor's WABT or one bed's figure.
    if (!s.temperature)
      achieved = quantity_value(s.quantity, *result.outlet);
    else if (s.temperature->reactor)
      achieved = result.wabt;
    else
      achieved = bed_figure(figure_of(s.temperature->figure), result.beds[s.temperature->bed]);
    result.held_targets.push_back({quantity_key(s), quantity_unit(s), s.target, achieved,
                                   s.freed.name, freed_value(s.freed, bed_input, layout, result.x),
                                   freed_unit(s.freed)});
  }
  result.converged = true;
  // Moving the pointer leaves the KeptSolve where it is, so the system's references to its input
  // and layout stay valid. On other paths it is released at return.
  if (options.keep) result.kept = std::move(kept);
  stats.total_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return result;
}

}  // namespace hcrhost::bed
