// The benchmark program: checks first that every alternative computes the
// same Jacobian as request 'J' (so that the comparison is fair), then runs
// the benchmarks and prints the ratios the performance targets are about.
//
//   hcrkin_bench [--verify-only] [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "alternatives.h"
#include "benchmarks.h"
#include "cases.h"

namespace bench {
namespace {

// ---- Verification ----

struct Agreement {
  // Starts at zero, so identical or empty vectors report no difference at entry 0.
  double worst = 0.0;  // worst relative difference
  std::size_t at = 0;  // entry of the worst difference
};

// |a - b| relative to max(|a|, |b|, floor).
Agreement compare(const std::vector<double>& a, const std::vector<double>& b, double floor) {
  // The loop runs over a, so b must be at least as long. The floor decides how small values count:
  // 0 against 1e-6 differs by 1e-6 with a floor of 1.0, but by 1 with a floor of 1e-300, which
  // merely prevents 0 / 0.
  Agreement out;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double scale = std::max({std::abs(a[i]), std::abs(b[i]), floor});
    const double d = std::abs(a[i] - b[i]) / scale;
    if (!(d <= out.worst)) {
      out.worst = d;
      out.at = i;
    }
  }
  return out;
}

bool report(const char* what, std::int64_t n, const Agreement& a, double tolerance) {
  const bool ok = a.worst <= tolerance;
  std::printf("  N = %4lld  %-32s worst relative difference %.1e at entry %zu: %s\n",
              static_cast<long long>(n), what, a.worst, a.at + 1, ok ? "ok" : "DISAGREES");
  return ok;
}

// The count must be exactly zero, with no tolerance: a derivative outside the listing would have
// no slot in the compared Jacobian and would otherwise go unnoticed.
bool report_unlisted(std::int64_t n, double count) {
  std::printf("  N = %4lld  %-32s %.0f non-zero derivatives outside the 'S' listing: %s\n",
              static_cast<long long>(n), "Eigen AutoDiffScalar structure", count,
              count == 0 ? "ok" : "DISAGREES");
  return count == 0;
}

bool verify() {
  std::printf("Alternatives against request 'J' (and their residuals against 'R'):\n");
  bool ok = true;
  const double u = quiet_unit_ratio();
  for (std::int64_t n : sizes) {
    ReactorCase at(n);
    // The structure request comes first because ColumnMap reads the rows, columns and entry count
    // it leaves in the case.
    at.call('S');
    if (at.nz != at.entry_count()) {
      std::printf("  N = %lld: 'S' lists %lld entries, expected %lld\n", static_cast<long long>(n),
                  static_cast<long long>(at.nz), static_cast<long long>(at.entry_count()));
      // A wrong entry count ends the check at once, since everything after it relies on that
      // structure. Later disagreements only clear ok, so the remaining comparisons still run and
      // print.
      return false;
    }
    const ColumnMap map(at);
    at.call('J');
    const std::vector<double> analytic = at.jval;
    at.call('R');
    const std::vector<double> residuals = at.f;

    std::vector<double> f(equation_count), jval(analytic.size());
    EigenJacobian eigen(map);
    eigen.evaluate(at, u, f.data(), jval.data());
    // Residuals get a floor of 1.0, so those near zero are compared absolutely and cancellation
    // does not inflate their error.
    ok &= report("Eigen AutoDiffScalar residuals", n, compare(f, residuals, 1.0), 1e-13);
    ok &= report("Eigen AutoDiffScalar Jacobian", n, compare(jval, analytic, 1e-300), 1e-12);
    ok &= report_unlisted(n, eigen.unlisted_derivatives());

    AdolcJacobian adolc(map, at, u);
    adolc.evaluate(at, f.data(), jval.data());
    ok &= report("ADOL-C residuals", n, compare(f, residuals, 1.0), 1e-13);
    ok &= report("ADOL-C Jacobian", n, compare(jval, analytic, 1e-300), 1e-12);

    FiniteDifferenceJacobian fd(map);
    fd.evaluate(at, jval.data());
    // Differencing leaves an absolute error that swamps tiny derivatives, hence the floor of 1.0
    // and a much looser tolerance than for the automatic derivatives.
    ok &= report("central differences of 'R'", n, compare(jval, analytic, 1.0), 1e-5);
  }
  std::printf("\n");
  return ok;
}

// ---- Collecting the results ----

// Keeps the time per iteration of every benchmark, and prints the console
// table as usual. With repetitions it takes the median that Google Benchmark
// reports, or, when only the repetitions reach it, their median.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;  // the median stands for the other aggregates
    for (const Run& run : runs) {
      // Single repetitions and the median reach the console; mean, standard deviation and other
      // aggregates are dropped. Failed runs are still shown but give no time, as the check for
      // them comes afterwards.
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") shown.push_back(run);
      if (run.error_occurred) continue;
      // The adjusted time is in the run's own unit, and the multiplier is units per second: 2.5 in
      // microseconds becomes 2.5 / 1e6 * 1e9 = 2500 ns.
      const double ns =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      // The run name carries no aggregate suffix, so a median and its repetitions share one key.
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Iteration) {
        repetitions_[name].push_back(ns);
      } else if (run.aggregate_name == "median") {
        medians_[name] = ns;
      }
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  // Time per iteration in ns; NaN when not measured.
  double ns(const std::string& name) const {
    if (auto m = medians_.find(name); m != medians_.end()) return m->second;
    auto it = repetitions_.find(name);
    if (it == repetitions_.end() || it->second.empty()) return std::nan("");
    // Sorting a copy keeps the stored times untouched, as this const method requires. For 4, 1, 3,
    // 2 the sorted middle pair is 2 and 3, giving 2.5.
    std::vector<double> t = it->second;
    std::sort(t.begin(), t.end());
    const std::size_t k = t.size() / 2;
    return t.size() % 2 ? t[k] : 0.5 * (t[k - 1] + t[k]);
  }

 private:
  std::map<std::string, std::vector<double>> repetitions_;
  std::map<std::string, double> medians_;
};

// ---- The summary ----

void ratio_row(const char* what, double value, const char* target, bool met) {
  // A ratio is NaN when one of its benchmarks was not measured, for instance because a filter left
  // it out. It prints as n/a, because its comparison with the target is false and would otherwise
  // read as missed.
  if (std::isnan(value)) {
    std::printf("  %-44s %10s   %-12s %s\n", what, "n/a", target, "");
  } else {
    std::printf("  %-44s %10.2f   %-12s %s\n", what, value, target, met ? "met" : "MISSED");
  }
}

void print_summary(const Collector& c) {
  std::printf("\nSummary (real time per call; median when repeated)\n");
  std::printf("  %-44s %10s   %-12s\n", "ratio", "value", "target");
  for (std::int64_t n : sizes) {
    const std::string N = std::to_string(n);
    const double j = c.ns(at_size(reactor_request('J'), n));
    const double r = c.ns(at_size(reactor_request('R'), n));
    // Floor ratios divide the request by its floor, so smaller is better; the ratios for the
    // alternatives divide by the request, so larger is better.
    const double jf = j / c.ns(at_size(floor_jacobian, n));
    const double rf = r / c.ns(at_size(floor_residuals, n));
    const double fd = c.ns(at_size(fd_jacobian, n)) / j;
    const double eigen = c.ns(at_size(eigen_jacobian, n)) / j;
    const double adolc = c.ns(at_size(adolc_jacobian, n)) / j;
    ratio_row(("'J' / its floor, N = " + N).c_str(), jf, "<= 1.5", jf <= 1.5);
    ratio_row(("'R' / its floor, N = " + N).c_str(), rf, "<= 1.5", rf <= 1.5);
    ratio_row(("FD Jacobian / 'J', N = " + N).c_str(), fd, ">= 100", fd >= 100.0);
    ratio_row(("AD Jacobian (Eigen) / 'J', N = " + N).c_str(), eigen, ">= 20", eigen >= 20.0);
    ratio_row(("AD Jacobian (ADOL-C) / 'J', N = " + N).c_str(), adolc, ">= 20", adolc >= 20.0);
  }
  std::printf("\n  cost per structure entry (ns)         'J'        'S'     entries\n");
  double first = std::nan("");
  double last = std::nan("");
  for (std::int64_t n : sizes) {
    const double entries =
        static_cast<double>(hcrkin::reactor::entry_count(hcrkin::reactor::extra_count(n)));
    const double j = c.ns(at_size(reactor_request('J'), n)) / entries;
    const double s = c.ns(at_size(reactor_request('S'), n)) / entries;
    std::printf("  N = %-33lld %8.3f   %8.3f   %7.0f\n", static_cast<long long>(n), j, s, entries);
    // The growth compares the first and last sizes in the list, whatever lies between. The row's
    // label below is fixed text, so it must be changed along with the ends of that list.
    if (n == sizes[0]) first = j;
    last = j;
  }
  const double growth = last / first;
  ratio_row("'J' per entry, N = 1097 / N = 97", growth, "<= 1.3", growth <= 1.3);

  std::printf("\n  times (ns)                 N = 97     N = 197    N = 1097\n");
  for (const std::string& what :
       {reactor_request('R'), reactor_request('I'), reactor_request('S'), reactor_request('J'),
        floor_residuals, floor_jacobian, fd_jacobian, eigen_jacobian, adolc_jacobian}) {
    std::printf("  %-22s", what.c_str());
    for (std::int64_t n : sizes) std::printf(" %11.1f", c.ns(at_size(what, n)));
    std::printf("\n");
  }
  std::printf("  %-22s %11.1f   (the four calls every reactor request makes; not in the floors)\n",
              "host_unit_services", c.ns("host_unit_services"));
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  bool verify_only = false;
  // Other arguments are moved down over the removed flag, with slot 0 keeping the program name.
  // This must happen before the library parses them, since it would report --verify-only as
  // unrecognized.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verify-only") == 0) {
      verify_only = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Checking before registration means that no timing is run or printed for alternatives that
  // disagree.
  if (!bench::verify()) {
    std::printf("An alternative disagrees with request 'J': the comparison would not be fair.\n");
    return 1;
  }
  if (verify_only) return 0;
  bench::register_benchmarks();
  bench::Collector collector;
  // The collector must be the reporter of this run, because the summary has no other source of
  // times.
  benchmark::RunSpecifiedBenchmarks(&collector);
  bench::print_summary(collector);
  benchmark::Shutdown();
  // Missed targets are only printed; the exit status stays 0.
  return 0;
}
