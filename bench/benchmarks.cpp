/*
 * Registers timed loops for the library's entry points, for the bare arithmetic floors of the
 * reactor block and for other ways to get its Jacobian. Each body builds its own case before the
 * loop, so setup stays out of the measured time, and then repeats one call on it. Results go
 * through DoNotOptimize and ClobberMemory where the loop could otherwise lose its work. Names come
 * from the helpers shared with the summary where a benchmark is measured per component count. The
 * quiet host's settings are shared by the whole process, so a body that changes them has to put
 * them back.
 */
#include "benchmarks.h"

#include <benchmark/benchmark.h>
#include <hcrkin/hcrkin_host.h>

#include <functional>
#include <memory>
#include <utility>

#include "alternatives.h"
#include "cases.h"
#include "floors.h"
#include "quiet_host.h"

namespace bench {
namespace {

using benchmark::State;

void add(const std::string& name, std::function<void(State&)> body) {
  benchmark::RegisterBenchmark(name.c_str(), std::move(body));
}

// ---- QW_HCR_UKINGEQN, every request, and its floors and alternatives ----

void reactor_request_at(std::int64_t n, char request) {
  // The lambda runs long after this function has returned, so n and request are captured by value.
  add(at_size(reactor_request(request), n), [n, request](State& state) {
    ReactorCase at(n);
    for (auto _ : state) {
      at.call(request);
      benchmark::DoNotOptimize(at.x.data());
      benchmark::ClobberMemory();
    }
    state.counters["entries"] = static_cast<double>(at.entry_count());
  });
}

void floors_at(std::int64_t n) {
  add(at_size(floor_jacobian, n), [n](State& state) {
    ReactorCase at(n);
    // The floor is built from the Jacobian values, so one 'J' call has to fill at.jval first.
    at.call('J');
    const JacobianFloor floor(at, at.jval);
    const double u = quiet_unit_ratio();
    for (auto _ : state) floor.run(at.x.data(), u, at.jval.data());
  });
  add(at_size(floor_residuals, n), [n](State& state) {
    ReactorCase at(n);
    const ResidualFloor floor(at);
    const double u = quiet_unit_ratio();
    for (auto _ : state) floor.run(at.x.data(), u, at.f.data());
  });
}

void alternatives_at(std::int64_t n) {
  add(at_size(fd_jacobian, n), [n](State& state) {
    ReactorCase at(n);
    // ColumnMap reads the IROW and JCOL that request 'S' fills; built before this call it would
    // see only the zeros from the constructor.
    at.call('S');
    const ColumnMap map(at);
    FiniteDifferenceJacobian fd(map);
    std::vector<double> jval(at.jval.size());
    for (auto _ : state) {
      fd.evaluate(at, jval.data());
      benchmark::DoNotOptimize(jval.data());
      benchmark::ClobberMemory();
    }
    // The cost of this method grows with the distinct columns, not with the entries, since each
    // column takes a pair of 'R' calls.
    state.counters["columns"] = static_cast<double>(map.columns.size());
  });
  add(at_size(eigen_jacobian, n), [n](State& state) {
    ReactorCase at(n);
    at.call('S');
    const ColumnMap map(at);
    EigenJacobian ad(map);
    // The derivative pass yields the residuals as well, so this variant needs a buffer for f even
    // though only jval is of interest.
    std::vector<double> f(equation_count), jval(at.jval.size());
    const double u = quiet_unit_ratio();
    for (auto _ : state) {
      ad.evaluate(at, u, f.data(), jval.data());
      benchmark::DoNotOptimize(jval.data());
      benchmark::ClobberMemory();
    }
  });
  add(at_size(adolc_jacobian, n), [n](State& state) {
    ReactorCase at(n);
    at.call('S');
    const ColumnMap map(at);
    // Taping happens here, outside the timed loop, and fixes u and any other value that is not an
    // input; the loop measures only replays of the tape.
    AdolcJacobian ad(map, at, quiet_unit_ratio());
    std::vector<double> jval(at.jval.size());
    for (auto _ : state) {
      // A null f skips the separate forward sweep for the residuals, leaving the dense Jacobian
      // driver and the gathering of entries.
      ad.evaluate(at, nullptr, jval.data());
      benchmark::DoNotOptimize(jval.data());
      benchmark::ClobberMemory();
    }
  });
}

// The four unit-service calls every reactor call makes, against the quiet
// host: what the block pays for its host before any arithmetic.
void host_units() {
  add("host_unit_services", [](State& state) {
    static const char unit[] = "kg/cm2";
    char buffer[16];
    std::int64_t first = 0, second = 0, zero = 0, one = 1;
    double a1 = 0, a2 = 0, ignored = 0;
    for (auto _ : state) {
      // The order matters: the two lookups produce the unit indices that the two conversions below
      // take. The 6 is the length of the unit text without its terminator, and the 16 is the size
      // of buffer.
      KSV_EUCINDEX(unit, &first, nullptr, 6);
      KSV_EUCDEF(unit, buffer, &second, nullptr, 6, 16);
      KSV_EUCCONV(&first, &zero, &one, &a1, &ignored, nullptr, nullptr, nullptr);
      KSV_EUCCONV(&second, &zero, &one, &a2, &ignored, nullptr, nullptr, nullptr);
      benchmark::DoNotOptimize(a1);
      benchmark::DoNotOptimize(a2);
    }
  });
}

// ---- QW_HCR_UKINRATE ----

void rate() {
  struct Form {
    const char* name;
    std::int64_t reaction;
    bool reversible;
  };
  for (const Form& form :
       {Form{"forward", 1, false}, Form{"reversible", 1, true}, Form{"forward_group3", 8, false}}) {
    for (char request : {'R', 'S', 'J'}) {
      // form is copied into the lambda because the list it comes from is gone once the loop ends;
      // its name points to a string literal and stays valid.
      add(std::string("UKINRATE_") + request + "/" + form.name, [form, request](State& state) {
        RateCase at(form.reaction, form.reversible);
        for (auto _ : state) {
          at.call(request);
          benchmark::DoNotOptimize(at.jval);
          benchmark::DoNotOptimize(at.f);
          benchmark::ClobberMemory();
        }
      });
    }
  }
}

// ---- QW_HCR_UKINCEQN and QW_HCR_UKINREQN ----

void relations() {
  for (char request : {'R', 'I', 'S', 'J'}) {
    add(std::string("UKINCEQN_") + request, [request](State& state) {
      RelationCase at;
      for (auto _ : state) {
        at.equality(request);
        benchmark::DoNotOptimize(at.x);
        benchmark::ClobberMemory();
      }
    });
    add(std::string("UKINREQN_") + request, [request](State& state) {
      RelationCase at;
      for (auto _ : state) {
        at.product(request);
        benchmark::DoNotOptimize(at.x);
        benchmark::ClobberMemory();
      }
    });
  }
}

// ---- DEACTC and HCRLTEND ----

void models() {
  struct Request {
    const char* name;
    std::int64_t iflag;
    std::int64_t spar;
  };
  for (const Request& r : {Request{"evaluate_model_form", 2, 0},
                           Request{"evaluate_structural_form", 2, 1}, Request{"name", 5, 0}}) {
    add(std::string("DEACTC/") + r.name, [r](State& state) {
      ModelCase at;
      // Set before the loop and reset after it, because the setting is global: left at 1, it would
      // change the form that later DEACTC benchmarks evaluate.
      quiet_host::settings().spar = r.spar;
      for (auto _ : state) {
        at.deactc(r.iflag);
        benchmark::DoNotOptimize(at.fm.data());
        benchmark::ClobberMemory();
      }
      quiet_host::settings().spar = 0;
    });
  }
  for (const Request& r : {Request{"evaluate", 2, 0}, Request{"name", 5, 0}}) {
    add(std::string("HCRLTEND/") + r.name, [r](State& state) {
      ModelCase at;
      for (auto _ : state) {
        at.hcrltend(r.iflag);
        benchmark::DoNotOptimize(at.fm.data());
        benchmark::ClobberMemory();
      }
    });
  }
}

}  // namespace

// Per size there are 4 requests, 2 floors and 3 alternatives, so 27 benchmarks for the three
// sizes; the rest add 1, 9, 8 and 5, which makes 50.
void register_benchmarks() {
  for (std::int64_t n : sizes) {
    for (char request : {'R', 'I', 'S', 'J'}) reactor_request_at(n, request);
    floors_at(n);
    alternatives_at(n);
  }
  host_units();
  rate();
  relations();
  models();
}

}  // namespace bench
