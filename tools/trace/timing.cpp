// hcrkin-trace-timing: what recording costs a host per call, and what the
// records take on disk. Run by hand (it is not a test):
//
//   build/bin/hcrkin-trace-timing [--calls N] [--dir DIRECTORY] [--only TEXT]
//
// For each kind of call it times N calls against libhcrkin.so, against
// libhcrkin-trace.so with HCRKIN_TRACE unset (forwarding only) and against
// libhcrkin-trace.so recording into DIRECTORY (default /tmp), best of five
// runs, and reports the time per call, the cost of recording and the bytes
// per record. The
// reactor block's requests are timed twice: on an unchanged X (as when a
// host asks for 'J' right after 'R' at the same point), and with every value
// the call reads changed from call to call (as from one Newton iteration to
// the next), so that the compact records have nothing to repeat.
#include <hcrkin/hcrkin.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hostkit/loader.h"
#include "hostkit/services.h"
#include "trace/reader.h"

namespace {

// A host that answers without logging or allocating: pressure in kPa.
struct QuietServices {
  static void eucindex(const char*, int64_t* index, void*, int64_t) { *index = 1; }
  static void eucdef(const char*, char*, int64_t* index, void*, int64_t, int64_t) { *index = 2; }
  static void eucconv(int64_t* index, int64_t*, int64_t*, double* first, double* second, void*,
                      void*, void*) {
    *first = *index == 1 ? 98066.5 : 1000.0;
    *second = 0.0;
  }
  static double dln(const double* value) { return std::log(*value); }
  static int64_t int_setting(const char*, int64_t) { return 0; }
  static void char_setting(char* result, int64_t length, const char*, int64_t) {
    hcrkin::hostkit::fill_text(result, length, {});
  }
  static void modlinit(int64_t*, char*, int64_t*, int64_t*, int64_t*, int64_t*, int64_t) {}
};

}  // namespace

HCRKIN_HOSTKIT_DEFINE_SERVICES(QuietServices{});

namespace {

using hcrkin::hostkit::Exports;

// The exports of the library at `path`, loaded for the life of the process.
Exports load(const std::string& path) {
  try {
    static std::vector<hcrkin::hostkit::Library> loaded;
    return loaded.emplace_back(path).require_all().exports();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hcrkin-trace-timing: %s\n", e.what());
    std::exit(3);
  }
}

// One reactor block of 99 components in a host vector, laid out as a host
// would: pressure, flows, block variables, parameters.
struct Block {
  static constexpr std::int64_t n = 99;
  std::vector<double> x = std::vector<double>(400, 1.0);
  std::int64_t r[14] = {0, 4, 7, 0, 0, 0, 110, 135, 0, 0, 0, 0, 0, 0};
  std::vector<double> f = std::vector<double>(25);
  std::vector<double> jval = std::vector<double>(600);
  std::vector<std::int64_t> irow = std::vector<std::int64_t>(600);
  std::vector<std::int64_t> jcol = std::vector<std::int64_t>(600);
  std::int64_t nz = 0;
  char host[3] = {};

  Block() {
    x[3] = 15000.0;  // X(4): 150 bar in kPa
    for (std::int64_t j = 0; j < n; ++j)
      x[static_cast<std::size_t>(6 + j)] = 1.0 + 0.01 * double(j);
  }
  void call(hcrkin_ukingeqn_fn* fn, char request) {
    const char req[2] = {request, 0};
    fn(req, nullptr, &n, r, x.data(), nullptr, f.data(), jval.data(), &nz, irow.data(), jcol.data(),
       &host[0], &host[1], &host[2]);
  }
  // Moves every flow, block variable, parameter and the pressure a little,
  // as a Newton step does.
  void step(int k) {
    const double s = 1.0 + 1e-9 * (k % 1000 + 1);
    for (std::size_t i = 3; i < 210; ++i) x[i] *= s;
  }
};

struct Row {
  std::string name;
  std::function<void(const Exports&, int)> call;  // the k-th call
};

double seconds_per_call(const Exports& lib, const Row& row, int calls) {
  std::vector<double> runs;
  for (int rep = 0; rep < 5; ++rep) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < calls; ++k) row.call(lib, k);
    const auto t1 = std::chrono::steady_clock::now();
    runs.push_back(std::chrono::duration<double>(t1 - t0).count() / calls);
  }
  // The best of five: on a shared machine the others measure the neighbours.
  return *std::min_element(runs.begin(), runs.end());
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 20000;
  std::string dir = "/tmp";
  std::string only;  // time only the calls whose name contains this
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
  }

  // The real library; the recording one with recording off (it reads
  // HCRKIN_TRACE once, at its first call); and a copy of the recording one,
  // a library of its own, with recording on.
  ::unsetenv("HCRKIN_TRACE");
  const Exports real = load(HCRKIN_LIBRARY_PATH);
  const Exports off = load(HCRKIN_TRACE_LIBRARY_PATH);
  Block warm;
  warm.call(off.geqn, 'x');
  const std::string pid = std::to_string(::getpid());
  const std::string copy = dir + "/hcrkin-trace-timing-" + pid + ".so";
  const std::string trace_path = dir + "/hcrkin-trace-timing-" + pid + ".trace";
  std::filesystem::copy_file(HCRKIN_TRACE_LIBRARY_PATH, copy,
                             std::filesystem::copy_options::overwrite_existing);
  ::setenv("HCRKIN_TRACE", trace_path.c_str(), 1);
  const Exports on = load(copy);
  warm.call(on.geqn, 'x');  // opens the trace file

  Block block;
  std::vector<double> xm(206, 1.0);
  std::vector<double> fm(98);
  for (int i = 0; i < 45; ++i) xm[static_cast<std::size_t>(i)] = 600.0 + i;
  xm[8] = 1.5e7;
  std::vector<double> x(20, 1.5);
  std::int64_t r[14] = {0, 0, 2, 0, 3, 4, 5, 2, 1, 0, 0, 0, 0, 0};
  double f = 0.0;
  double jval[8];
  std::int64_t nz = 0;
  std::int64_t irow[8];
  std::int64_t jcol[8];
  const std::int64_t irxn = 1;
  const std::int64_t yes = 1;
  const std::int64_t icomp[2] = {1, 2};
  const std::int64_t iprod[1] = {3};
  const double rpar[2] = {0.0, 1.4};
  // Rate of reaction 1: C(j) = X(j), A = X(8), K = X(9), group factors from
  // X(10), exponents from X(R(8) + 12) = X(12).
  const std::int64_t rr[14] = {0, 0, 1, 0, 8, 9, 10, 0, 0, 0, 0, 0, 0, 0};

  const std::vector<Row> rows = {
      {"QW_HCR_UKINGEQN 'R', X unchanged", [&](const Exports& l, int) { block.call(l.geqn, 'R'); }},
      {"QW_HCR_UKINGEQN 'R', X changed",
       [&](const Exports& l, int k) {
         block.step(k);
         block.call(l.geqn, 'R');
       }},
      {"QW_HCR_UKINGEQN 'J', X unchanged", [&](const Exports& l, int) { block.call(l.geqn, 'J'); }},
      {"QW_HCR_UKINGEQN 'J', X changed",
       [&](const Exports& l, int k) {
         block.step(k);
         block.call(l.geqn, 'J');
       }},
      {"QW_HCR_UKINGEQN 'S'", [&](const Exports& l, int) { block.call(l.geqn, 'S'); }},
      // A Newton iteration: the host moves X, asks for 'R', then for 'J' at
      // the same point; the row counts each of the two calls.
      {"QW_HCR_UKINGEQN Newton 'R' + 'J'",
       [&](const Exports& l, int k) {
         if (k % 2 == 0) {
           block.step(k);
           block.call(l.geqn, 'R');
         } else {
           block.call(l.geqn, 'J');
         }
       }},
      {"QW_HCR_UKINRATE 'J' (reversible)",
       [&](const Exports& l, int) {
         l.rate("J", nullptr, nullptr, nullptr, &irxn, &yes, &yes, nullptr, icomp, rpar, nullptr,
                iprod, nullptr, rr, x.data(), &f, jval, &nz, jcol);
       }},
      {"QW_HCR_UKINCEQN 'R'",
       [&](const Exports& l, int) {
         l.ceqn("R", nullptr, nullptr, nullptr, r, x.data(), nullptr, &f, jval, &nz, irow, jcol);
       }},
      {"DEACTC evaluate",
       [&](const Exports& l, int) {
         std::int64_t iflag = 2;
         l.deactc(nullptr, nullptr, xm.data(), fm.data(), &iflag);
       }},
      {"HCRLTEND evaluate",
       [&](const Exports& l, int) {
         std::int64_t iflag = 2;
         l.hcrltend(nullptr, nullptr, xm.data(), fm.data(), &iflag);
       }},
  };

  std::printf("%d calls per measurement, best of 5; recording into %s\n\n", calls,
              trace_path.c_str());
  std::printf("%-36s %10s %10s %10s %10s %12s\n", "call", "real", "trace off", "trace on",
              "recording", "bytes/call");
  std::uintmax_t size = std::filesystem::file_size(trace_path);
  for (const Row& row : rows) {
    if (row.name.find(only) == std::string::npos) continue;
    const double t_real = seconds_per_call(real, row, calls);
    const double t_off = seconds_per_call(off, row, calls);
    const double t_on = seconds_per_call(on, row, calls);
    const std::uintmax_t grown = std::filesystem::file_size(trace_path);
    const double bytes = static_cast<double>(grown - size) / (5.0 * calls);
    size = grown;
    std::printf("%-36s %8.0f ns %8.0f ns %8.0f ns %8.0f ns %12.0f\n", row.name.c_str(),
                t_real * 1e9, t_off * 1e9, t_on * 1e9, (t_on - t_real) * 1e9, bytes);
  }

  // The file must read back whole.
  hcrkin::trace::Reader reader(trace_path);
  hcrkin::trace::Call call;
  while (reader.next(call)) {
  }
  std::printf("\n%llu records, %llu bytes: read back complete\n",
              static_cast<unsigned long long>(reader.records()),
              static_cast<unsigned long long>(std::filesystem::file_size(trace_path)));
  std::filesystem::remove(trace_path);
  if (std::getenv("HCRKIN_TIMING_KEEP") == nullptr) std::filesystem::remove(copy);
  return 0;
}
