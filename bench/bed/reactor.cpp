// The three-bed reactor (examples/vgo_reactor.json: energy balance, quench,
// pressure drop) against the isothermal bed of the worked example, both by
// the default scheme: the whole solve, its Newton iterations and the time
// per element (the counter `s_per_stage`, seconds per element), by either
// LU (docs/performance.md).
//
//   hcrhost_bed_bench --benchmark_filter=BM_ReactorSolve --benchmark_repetitions=5
//                     --benchmark_display_aggregates_only=true
#include <benchmark/benchmark.h>

#include "bed/design_target.h"
#include "bed/solve.h"
#include "bed_fixture.h"
#include "solve_timing.h"

namespace {

using namespace hcrhost::bed;

const hcrhost::Case& reactor_case() {
  static const hcrhost::Case c = hcrhost::load_case(HCRHOST_REACTOR_EXAMPLE).c;
  return c;
}

// Argument "reactor": 1 the three-bed example, 0 the worked example's
// isothermal bed; "solver": the LinearSolver (0 KLU on the whole matrix, 3
// the sweep, the default). The split of the solve's clock as in BM_Solve;
// "s_per_stage" is the time per element.
void BM_ReactorSolve(benchmark::State& state) {
  const bool reactor = state.range(0) != 0;
  const hcrhost::Case& c = reactor ? reactor_case() : bed_fixture::example_case();
  const BedInput bed_input = bed_fixture::bed_input(*c.bed, c);
  SolveOptions options;
  options.newton.solver = static_cast<LinearSolver>(state.range(1));
  bed_bench::time_solve(state, bed_input, bed_fixture::callbacks(c), options);
  state.counters["elements"] = static_cast<double>(bed_input.stages);
}
BENCHMARK(BM_ReactorSolve)
    ->ArgNames({"reactor", "solver"})
    ->ArgsProduct({{0, 1},
                   {static_cast<int>(LinearSolver::klu),
                    static_cast<int>(LinearSolver::stage_sweep)}})
    ->Unit(benchmark::kMillisecond);

// Each bed with its outlet's heavy conversion held at a target (the
// reactor's 0.70, the worked example's bed 0.08) by freeing the inlet
// temperature. Arguments "reactor" as above; "bordered": 1 the plain bed's
// factorisation with the held quantity's row as its border, 0 the whole
// matrix with that row factorised.
//
//   hcrhost_bed_bench --benchmark_filter=BM_SpecifiedSolve --benchmark_repetitions=5
//                     --benchmark_report_aggregates_only=true
void BM_SpecifiedSolve(benchmark::State& state) {
  const bool reactor = state.range(0) != 0;
  const hcrhost::Case& c = reactor ? reactor_case() : bed_fixture::example_case();
  const BedInput bed_input = bed_fixture::bed_input(*c.bed, c);
  const Callbacks cb = bed_fixture::callbacks(c);
  SolveOptions options;
  options.held_targets = {
      make_target("heavy_conversion", reactor ? 0.70 : 0.08, "bed.temperature", bed_input)};
  options.bordered = state.range(1) != 0;
  int iterations = 0;
  long factors = 0;
  for (auto _ : state) {
    const BedResult r = solve_bed(bed_input, cb, options);
    if (!r.converged) {
      state.SkipWithError(r.failure.c_str());
      return;
    }
    iterations = static_cast<int>(r.history.size()) - 1;
    factors = r.statistics.factor_nonzeros;
    benchmark::DoNotOptimize(r.outlet);
  }
  state.counters["newton_iterations"] = iterations;
  state.counters["factor_nonzeros"] = static_cast<double>(factors);
}
BENCHMARK(BM_SpecifiedSolve)
    ->ArgNames({"reactor", "bordered"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
