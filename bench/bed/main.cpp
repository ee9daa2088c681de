// The reactor bed's benchmarks and the two studies behind its defaults:
//
//   hcrhost_bed_bench [Google Benchmark flags]   solve time per stage, with
//       and without the guard hcrhost puts around each call into the plug-in
//       (and that guard's cost per call), one
//       Newton iteration's parts (library callbacks, host assembly, LU), the
//       LU libraries side by side, the analytic Jacobian against finite
//       differences with grouped columns, and the whole solve with each;
//   hcrhost_bed_bench --grid-study   the profile's plotting error against
//       the stage count and grading (the default stage count);
//   hcrhost_bed_bench --flag-study   Newton with a rate row whose Jacobian
//       is not its residual's derivative, against the consistent flags;
//   hcrhost_bed_bench --accuracy-study   each scheme's outlet error against
//       the converged outlet, its estimate and its time, by stage count (the
//       default scheme and stage count; bench/bed/accuracy.cpp).
// These benchmarks run backward Euler, stage by stage as before
// collocation came, except BM_SchemeSolve (one solve by each scheme at an
// element count, the cost per element); the time to an accurate outlet by
// each scheme is BM_ToAccuracy (accuracy.cpp).
//
// The plug-in is loaded with dlopen and the reference host's services
// answer it, as in `hcrhost run`; the "quiet" assembly benchmark installs an
// answer source that gives the same answers without building the log texts
// the reference host's services prepare on every call.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "accuracy_study.h"
#include "bed/finite_differences.h"
#include "bed/scheme.h"
#include "bed/stage_sweep_lu.h"
#include "bed_fixture.h"
#include "hostlib/answer_source.h"
#include "hostlib/plugin_call.h"
#include "solve_timing.h"

namespace bed_bench {

// The whole solve's loop, with the split of its own clock: the LU's
// analysis, factorisations and solves, the library's callbacks, the host's
// rows and scatter, and the rest (layout, 'S', pattern, start, Newton's
// bookkeeping, report). "s_per_stage" per stage or element.
void time_solve(benchmark::State& state, const hcrhost::bed::BedInput& bed_input,
                const hcrhost::bed::Callbacks& cb, const hcrhost::bed::SolveOptions& options) {
  using namespace hcrhost::bed;
  std::size_t iterations = 0;
  std::array<double, 6> split{};
  for (auto _ : state) {
    const BedResult r = solve_bed(bed_input, cb, options);
    if (!r.converged) state.SkipWithError(r.failure.c_str());
    iterations = r.history.size() - 1;
    benchmark::DoNotOptimize(r.outlet);
    const BedStatistics& st = r.statistics;
    const std::array<double, 5> parts{st.newton.analyse, st.newton.factor, st.newton.solve,
                                      st.assembly.callbacks, st.assembly.host};
    double rest = st.total_seconds;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      split[k] += parts[k];
      rest -= parts[k];
    }
    split[5] += rest;
  }
  const char* names[] = {"analyse_ms",   "factor_ms", "solve_ms",
                         "callbacks_ms", "host_ms",   "rest_ms"};
  for (std::size_t k = 0; k < split.size(); ++k)
    state.counters[names[k]] =
        benchmark::Counter(1e3 * split[k], benchmark::Counter::kAvgIterations);
  state.counters["newton_iterations"] = static_cast<double>(iterations);
  state.counters["s_per_stage"] = benchmark::Counter(
      static_cast<double>(bed_input.stages),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace bed_bench

namespace {

using namespace hcrhost::bed;
using bed_bench::time_solve;

// ---- A bed set up once per stage count, at its solution ----

struct Prepared {
  BedInput bed_input;
  BedLayout layout;
  std::unique_ptr<BedSystem> system;
  Eigen::VectorXd solution;
  Eigen::VectorXd typical;
  int newton_iterations = 0;
};

Prepared& prepared(std::int64_t stages) {
  static std::map<std::int64_t, std::unique_ptr<Prepared>> cache;
  auto& p = cache[stages];
  if (p) return *p;
  p = std::make_unique<Prepared>();
  p->bed_input = bed_fixture::euler_bed_input(stages);
  p->layout = lay_out_bed(p->bed_input.components, p->bed_input.reactions.size(),
                          point_count(p->bed_input));
  const Callbacks cb = bed_fixture::callbacks(bed_fixture::example_case());
  p->system = std::make_unique<BedSystem>(p->bed_input, p->layout, cb);
  const Eigen::VectorXd u0 = p->system->start();
  p->typical = p->system->typical_magnitudes(u0);
  const BedResult r = solve_bed(p->bed_input, cb);
  if (!r.converged) throw std::runtime_error("the example bed did not converge: " + r.failure);
  p->newton_iterations = static_cast<int>(r.history.size()) - 1;
  p->solution.resize(p->system->size());
  for (int k = 0; k < p->system->size(); ++k)
    p->solution[k] =
        r.x[static_cast<std::size_t>(p->system->positions()[static_cast<std::size_t>(k)] - 1)];
  return *p;
}

// Answers the seven services as the reference host does, without its log.
class QuietAnswers final : public hcrhost::AnswerSource {
 public:
  void eucindex(const char* unit, std::int64_t* index, void*, std::int64_t len) override {
    *index = hcrhost::pressure_unit_index(std::string_view(unit, static_cast<std::size_t>(len)));
  }
  void eucdef(const char*, char*, std::int64_t* index, void*, std::int64_t, std::int64_t) override {
    *index = hcrhost::Host::instance().internal_pressure_unit();
  }
  void eucconv(std::int64_t* index, std::int64_t*, std::int64_t*, double* first, double* second,
               void*, void*, void*) override {
    *first = hcrhost::pressure_unit(*index)->pascals;
    *second = 0.0;
  }
  double dln(const double* value) override { return std::log(*value); }
  std::int64_t int_setting(const char*, std::int64_t) override { return 0; }
  void char_setting(char* result, std::int64_t len, const char*, std::int64_t) override {
    std::memset(result, ' ', static_cast<std::size_t>(len));
  }
  void modlinit(std::int64_t*, char*, std::int64_t*, std::int64_t*, std::int64_t*, std::int64_t*,
                std::int64_t) override {}
};

// ---- Benchmarks ----

// The whole solve, from the bed section's bed_input to the reported profile:
// layout, 'S' of every callback instance, pattern, start, Newton. Argument
// "guarded": 1 calls the plug-in through the watched exports, as `hcrhost
// run` does (each call named and timed, plugin_call.h), 0 calls it directly.
// The whole solve, from the bed section's bed_input to the reported profile:
// layout, 'S' of every callback instance, pattern, start, Newton. Argument
// "guarded": 1 calls the plug-in through the watched exports, as `hcrhost
// run` does (each call named and timed, plugin_call.h), 0 calls it directly.
void BM_Solve(benchmark::State& state) {
  QuietAnswers quiet;
  std::unique_ptr<hcrhost::ScopedAnswerSource> scope;
  if (state.range(2)) scope = std::make_unique<hcrhost::ScopedAnswerSource>(quiet);
  const BedInput bed_input = bed_fixture::euler_bed_input(state.range(0));
  Callbacks cb = bed_fixture::callbacks(bed_fixture::example_case());
  if (state.range(3)) {
    cb = hcrhost::bed::callbacks_of(hcrhost::watched_exports(bed_fixture::plugin().exports()),
                                    cb.pressure_unit_pascals);
  }
  SolveOptions options;
  options.jacobian = state.range(1) ? JacobianSource::finite_differences : JacobianSource::analytic;
  options.newton.solver = static_cast<LinearSolver>(state.range(4));
  time_solve(state, bed_input, cb, options);
}
// Argument "solver": the LinearSolver (0 KLU on the whole matrix, 3 the
// stage-by-stage sweep).
constexpr int kKlu = static_cast<int>(LinearSolver::klu);
constexpr int kSweep = static_cast<int>(LinearSolver::stage_sweep);
BENCHMARK(BM_Solve)
    ->ArgNames({"stages", "fd", "quiet", "guarded", "solver"})
    ->Args({10, 0, 0, 0, kKlu})
    ->Args({100, 0, 0, 0, kKlu})
    ->Args({1000, 0, 0, 0, kKlu})
    ->Args({100, 1, 0, 0, kKlu})
    ->Args({10, 0, 1, 0, kKlu})
    ->Args({100, 0, 1, 0, kKlu})
    ->Args({1000, 0, 1, 0, kKlu})
    ->Args({100, 1, 1, 0, kKlu})
    ->Args({100, 0, 0, 1, kKlu})
    ->Args({1000, 0, 0, 1, kKlu})
    ->Args({10, 0, 0, 0, kSweep})
    ->Args({100, 0, 0, 0, kSweep})
    ->Args({1000, 0, 0, 0, kSweep})
    ->Args({1000, 0, 0, 1, kSweep})
    ->Unit(benchmark::kMillisecond);

// One solve (solve_bed, no error estimate) of the example's bed by each
// scheme at an element count, the reference host's services, the default
// LU: the cost per element against the element count, where KLU's analysis
// of the whole matrix once grew with its square along collocation elements.
void BM_SchemeSolve(benchmark::State& state) {
  const BedInput bed_input =
      bed_fixture::example_bed_input(state.range(0), static_cast<Scheme>(state.range(1)));
  time_solve(state, bed_input, bed_fixture::callbacks(bed_fixture::example_case()), SolveOptions{});
}
constexpr int kEuler = static_cast<int>(Scheme::backward_euler);
constexpr int kRadau3 = static_cast<int>(Scheme::radau3);
BENCHMARK(BM_SchemeSolve)
    ->ArgNames({"stages", "scheme"})
    ->Args({100, kEuler})
    ->Args({1000, kEuler})
    ->Args({100, kRadau3})
    ->Args({300, kRadau3})
    ->Args({1000, kRadau3})
    ->Unit(benchmark::kMillisecond);

// The solve as the first of a process, as `hcrhost run` makes it: before
// each iteration the heap's free memory goes back to the system
// (malloc_trim), so that the solve pays the first touch of its memory (page
// faults) again. "guarded" as for BM_Solve.
void BM_FirstSolve(benchmark::State& state) {
  const BedInput bed_input = bed_fixture::euler_bed_input(state.range(0));
  Callbacks cb = bed_fixture::callbacks(bed_fixture::example_case());
  if (state.range(1)) {
    cb = hcrhost::bed::callbacks_of(hcrhost::watched_exports(bed_fixture::plugin().exports()),
                                    cb.pressure_unit_pascals);
  }
  for (auto _ : state) {
    state.PauseTiming();
    ::malloc_trim(0);
    state.ResumeTiming();
    const BedResult r = solve_bed(bed_input, cb);
    if (!r.converged) state.SkipWithError(r.failure.c_str());
    benchmark::DoNotOptimize(r.outlet);
  }
}
BENCHMARK(BM_FirstSolve)
    ->ArgNames({"stages", "guarded"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);

// What the guard adds to one call into the plug-in, around an empty call:
// "watched" 1 as hcrhost makes its calls, 0 as the Python package does
// (set_calls_watched(false)).
void BM_GuardedCall(benchmark::State& state) {
  hcrhost::set_calls_watched(state.range(0) != 0);
  for (auto _ : state) {
    const hcrhost::PluginCall watched("QW_HCR_UKINGEQN", 'R');
    benchmark::ClobberMemory();
  }
  hcrhost::set_calls_watched(true);
}
BENCHMARK(BM_GuardedCall)->ArgName("watched")->Arg(1)->Arg(0);

// Building the system: the layout, 'S' of every callback instance, the
// pattern and its slots, and the start point, as solve_bed does before its
// Newton iterations.
void BM_SystemBuild(benchmark::State& state) {
  const BedInput bed_input = bed_fixture::example_bed_input(state.range(0));
  const Callbacks cb = bed_fixture::callbacks(bed_fixture::example_case());
  for (auto _ : state) {
    const BedLayout layout = lay_out_bed(bed_input);
    BedSystem system(bed_input, layout, cb);
    const Eigen::VectorXd u0 = system.start();
    benchmark::DoNotOptimize(u0.data());
  }
}
BENCHMARK(BM_SystemBuild)->ArgName("stages")->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// One Newton iteration's assembly: one Jacobian and one residual (the trial
// point), split into the time inside the library's callbacks and the
// host's own rows and scatter. Argument 2: 1 with quiet host services.
void BM_IterationAssembly(benchmark::State& state) {
  Prepared& p = prepared(state.range(0));
  QuietAnswers quiet;
  std::unique_ptr<hcrhost::ScopedAnswerSource> scope;
  if (state.range(1)) scope = std::make_unique<hcrhost::ScopedAnswerSource>(quiet);
  Eigen::VectorXd f;
  std::vector<double> values;
  p.system->timing() = {};
  for (auto _ : state) {
    p.system->jacobian(p.solution, values);
    p.system->residuals(p.solution, f);
    benchmark::DoNotOptimize(values.data());
    benchmark::DoNotOptimize(f.data());
  }
  const AssemblyTiming& t = p.system->timing();
  state.counters["callbacks_s"] =
      benchmark::Counter(t.callbacks, benchmark::Counter::kAvgIterations);
  state.counters["host_s"] = benchmark::Counter(t.host, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_IterationAssembly)
    ->ArgNames({"stages", "quiet"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);

// One Newton iteration's linear algebra: a numeric factorisation of the
// Jacobian at the solution and the two solves of the iteration (the Newton
// correction and the simplified one). The symbolic analysis is done once,
// outside the loop.
void BM_IterationLu(benchmark::State& state) {
  Prepared& p = prepared(state.range(0));
  const auto solver = static_cast<LinearSolver>(state.range(1));
  std::vector<double> values;
  p.system->jacobian(p.solution, values);
  auto lu = solver == LinearSolver::stage_sweep ? make_stage_sweep_lu(sweep_groups(*p.system))
                                                : make_sparse_lu(solver);
  if (!lu->analyse(p.system->pattern()) || !lu->factor(values.data())) {
    state.SkipWithError(lu->error().c_str());
    return;
  }
  Eigen::VectorXd b = Eigen::VectorXd::Ones(p.system->size());
  for (auto _ : state) {
    lu->factor(values.data());
    for (int k = 0; k < 2; ++k) {
      b.setOnes();
      lu->solve(b.data());
    }
    benchmark::DoNotOptimize(b.data());
  }
  state.SetLabel(linear_solver_name(solver));
  state.counters["lu_nonzeros"] = static_cast<double>(lu->factor_nonzeros());
  state.counters["diagonal_blocks"] = lu->diagonal_blocks();
}
BENCHMARK(BM_IterationLu)
    ->ArgNames({"stages", "solver"})
    ->Args({100, static_cast<int>(LinearSolver::klu)})
    ->Args({100, static_cast<int>(LinearSolver::klu_fresh)})
    ->Args({100, static_cast<int>(LinearSolver::eigen_sparselu)})
    ->Args({1000, static_cast<int>(LinearSolver::klu)})
    ->Args({1000, static_cast<int>(LinearSolver::klu_fresh)})
    ->Args({1000, static_cast<int>(LinearSolver::eigen_sparselu)})
    ->Args({100, static_cast<int>(LinearSolver::stage_sweep)})
    ->Args({1000, static_cast<int>(LinearSolver::stage_sweep)})
    ->Unit(benchmark::kMillisecond);

// One Jacobian: every callback's 'J' and the host rows, against forward
// differences of the assembled residuals with grouped columns.
void BM_Jacobian(benchmark::State& state) {
  Prepared& p = prepared(state.range(0));
  QuietAnswers quiet;
  std::unique_ptr<hcrhost::ScopedAnswerSource> scope;
  if (state.range(2)) scope = std::make_unique<hcrhost::ScopedAnswerSource>(quiet);
  std::vector<double> values;
  Eigen::VectorXd f;
  p.system->residuals(p.solution, f);
  std::unique_ptr<FiniteDifferenceJacobian> fd;
  if (state.range(1)) fd = std::make_unique<FiniteDifferenceJacobian>(*p.system, p.typical);
  for (auto _ : state) {
    if (fd)
      fd->evaluate(p.solution, f, values);
    else
      p.system->jacobian(p.solution, values);
    benchmark::DoNotOptimize(values.data());
  }
  if (fd) state.counters["column_groups"] = fd->groups();
}
BENCHMARK(BM_Jacobian)
    ->ArgNames({"stages", "fd", "quiet"})
    ->Args({10, 0, 0})
    ->Args({10, 1, 0})
    ->Args({100, 0, 0})
    ->Args({100, 1, 0})
    ->Args({1000, 0, 0})
    ->Args({1000, 1, 0})
    ->Args({100, 0, 1})
    ->Args({100, 1, 1})
    ->Unit(benchmark::kMillisecond);

// ---- Studies ----

struct Profile {
  std::vector<double> x;                 // catalyst fraction
  std::vector<std::array<double, 8>> y;  // V(19..25), heavy conversion
};

Profile profile(std::int64_t stages, double grading) {
  BedInput bed_input = bed_fixture::euler_bed_input(stages);
  bed_input.grading = grading;
  const BedResult r = solve_bed(bed_input, bed_fixture::callbacks(bed_fixture::example_case()));
  if (!r.converged) throw std::runtime_error("grid study: " + r.failure);
  Profile p;
  for (const ProfilePoint& point : r.profile) {
    std::array<double, 8> v{};
    std::copy(point.liquid.begin(), point.liquid.end(), v.begin());
    v[7] = point.heavy_conversion;
    p.x.push_back(point.catalyst_fraction);
    p.y.push_back(v);
  }
  return p;
}

// Distance from (px, py) to the polyline (xs, ys).
double distance(double px, double py, const std::vector<double>& xs,
                const std::vector<double>& ys) {
  double best = INFINITY;
  for (std::size_t i = 1; i < xs.size(); ++i) {
    const double dx = xs[i] - xs[i - 1], dy = ys[i] - ys[i - 1];
    const double length = dx * dx + dy * dy;
    double t = length > 0.0 ? ((px - xs[i - 1]) * dx + (py - ys[i - 1]) * dy) / length : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    best = std::min(best, std::hypot(xs[i - 1] + t * dx - px, ys[i - 1] + t * dy - py));
  }
  return best;
}

// The plotting error of a profile: the largest distance between its
// polyline and the converged one, both drawn in axes that span the bed and
// the converged property's range (so 0.005 is half a percent of a panel's
// width or height, a pixel of a 200-pixel panel), over the eight plotted
// properties.
int grid_study() {
  const char* names[8] = {"V19", "V20", "V21", "V22", "V23", "V24", "V25", "conv"};
  const std::int64_t reference_stages = 6400;
  std::printf(
      "Plotting error of the profile against %lld graded stages (exponent 2), as a\n"
      "fraction of each panel's span; worst of V(19)..V(25) and the heavy conversion.\n\n",
      static_cast<long long>(reference_stages));
  const Profile reference = profile(reference_stages, 2.0);
  std::array<double, 8> low{}, span{};
  for (int k = 0; k < 8; ++k) {
    double lo = INFINITY, hi = -INFINITY;
    for (const auto& v : reference.y) {
      lo = std::min(lo, v[static_cast<std::size_t>(k)]);
      hi = std::max(hi, v[static_cast<std::size_t>(k)]);
    }
    low[static_cast<std::size_t>(k)] = lo;
    span[static_cast<std::size_t>(k)] = hi - lo;
  }
  std::printf("grading  stages");
  for (const char* n : names) std::printf(" %8s", n);
  std::printf("    worst\n");
  for (double grading : {1.0, 2.0, 3.0}) {
    for (std::int64_t stages : {10, 20, 50, 100, 200, 400}) {
      const Profile p = profile(stages, grading);
      std::printf("%7.0f  %6lld", grading, static_cast<long long>(stages));
      double worst = 0.0;
      for (std::size_t k = 0; k < 8; ++k) {
        std::vector<double> ry, py;
        for (const auto& v : reference.y) ry.push_back((v[k] - low[k]) / span[k]);
        for (const auto& v : p.y) py.push_back((v[k] - low[k]) / span[k]);
        double e = 0.0;
        for (std::size_t i = 0; i < p.x.size(); ++i)
          e = std::max(e, distance(p.x[i], py[i], reference.x, ry));
        for (std::size_t i = 0; i < reference.x.size(); ++i)
          e = std::max(e, distance(reference.x[i], ry[i], p.x, py));
        worst = std::max(worst, e);
        std::printf(" %8.1e", e);
      }
      std::printf(" %8.2e%s\n", worst,
                  stages == kDefaultStages && grading == kDefaultGrading ? "  <- default" : "");
    }
  }
  return 0;
}

void print_history(const char* title, const BedResult& r) {
  std::printf("%s: %s\n", title, r.converged ? "converged" : ("FAILED: " + r.failure).c_str());
  std::printf("  iter  residual    correction  damping  contraction\n");
  for (const NewtonIteration& h : r.history)
    std::printf("  %4d  %.3e   %.3e   %.4f   %.2e\n", h.iteration, h.scaled_residual, h.step,
                h.damping, h.contraction);
}

// Reaction 3 of the example has "reverse" without "reverse_residual". Its
// reverse term is tiny there, so the study also makes it matter: K = 1e-4.
int flag_study() {
  const hcrhost::Case& example = bed_fixture::example_case();
  for (double k : {25.0, 1e-4}) {
    for (bool residual : {false, true}) {
      hcrhost::Case c = example;
      c.reactions[1].reverse_residual = residual;
      c.reactions[1].equilibrium_constant = k;
      BedInput bed_input = bed_fixture::bed_input(bed_fixture::example_bed(), c);
      bed_input.set_scheme(Scheme::backward_euler);
      char title[160];
      std::snprintf(title, sizeof title, "reaction 3, K = %g, reverse_residual %s", k,
                    residual ? "true (consistent)" : "false ('J' of the reversible form)");
      print_history(title, solve_bed(bed_input, bed_fixture::callbacks(c)));
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--grid-study") == 0) return grid_study();
    if (std::strcmp(argv[i], "--flag-study") == 0) return flag_study();
    if (std::strcmp(argv[i], "--accuracy-study") == 0) return accuracy_study();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
