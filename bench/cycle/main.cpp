// The example's whole run-length study (examples/vgo_reactor.json: the start
// of run at its target, the end-of-run search, the reactor at the
// programme's seven points) against one plain solve of the same reactor by
// the default scheme. The study's target: BM_CycleStudy's median within 20
// times BM_PlainSolve's (docs/run-length.md quotes both).
//
//   hcrhost_cycle_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "bed/callbacks.h"
#include "bed/solve.h"
#include "cycle/cycle.h"
#include "hostlib/case_load.h"
#include "hostlib/deactivation.h"
#include "hostlib/host_settings.h"
#include "hostlib/plugin.h"
#include "hostlib/split_fractions.h"
#include "hostlib/units.h"

namespace {

using namespace hcrhost;

// The plug-in, loaded once, its user models registered once (under the
// case's settings, applied before the first call): every study of the
// process solves with them.
const Plugin& plugin() {
  static const Plugin loaded(HCRKIN_LIBRARY_PATH);
  static const bool registered = register_deactivation(loaded.exports().deactc) &&
                                 register_light_ends(loaded.exports().hcrltend);
  if (!registered) throw std::runtime_error("DEACTC or HCRLTEND refused to register");
  return loaded;
}

const LoadedCase& example() {
  static const LoadedCase loaded = load_case(HCRHOST_REACTOR_EXAMPLE);
  return loaded;
}

cycle::CycleOptions options() {
  const HostSettings s = host_settings(example().c);
  apply_host_settings(s);
  cycle::CycleOptions o;
  o.spar = s.spar;
  o.pressure_unit_pascals = pressure_unit(s.pressure_unit)->pascals;
  o.registered = true;
  return o;
}

void BM_PlainSolve(benchmark::State& state) {
  const cycle::CycleOptions o = options();
  const bed::Callbacks cb = bed::callbacks_of(plugin().exports(), o.pressure_unit_pascals);
  for (auto _ : state) {
    const bed::BedResult r = bed::solve_bed(*example().bed, cb);
    if (!r.converged) {
      state.SkipWithError(r.failure.c_str());
      return;
    }
    benchmark::DoNotOptimize(r.outlet);
  }
}
BENCHMARK(BM_PlainSolve)->Unit(benchmark::kMillisecond);

void BM_CycleStudy(benchmark::State& state) {
  const cycle::CycleOptions o = options();
  const cycle::RunLength rl = cycle::read_run_length(example());
  int solves = 0;
  for (auto _ : state) {
    const cycle::CycleResult r = cycle::solve_cycle(example(), rl, plugin().exports(), o);
    if (!r.ok()) {
      state.SkipWithError(r.message.c_str());
      return;
    }
    solves = r.deactivation_solves;
    benchmark::DoNotOptimize(r.points);
  }
  state.counters["deactivation_solves"] = solves;
  state.counters["bed_solves"] = 8;  // the start of run and the seven points
}
BENCHMARK(BM_CycleStudy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
