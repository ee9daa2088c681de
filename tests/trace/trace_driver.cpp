// A host session of every export, for comparing a library with its
// recording build: trace_driver LIBRARY [threads]
//
// The session loads LIBRARY as a host does (the test host's services are
// exported from this executable) and makes a fixed sequence of calls: every
// request of every equation callback, extra components, all thirteen
// reactions with every flag setting, reaction numbers out of range, the user
// models' registration protocol with a registration service that rewrites
// IFLAG and writes into the registration words, the eleventh initialise
// request, both "SPAR" forms, and a call of the library made from inside a
// unit service. It prints a transcript: for every call a digest of every
// host array after it (sentinel regions included) and every host-service
// call the library made, with the addresses the library passed named by the
// host array they belong to (or, for the library's own storage, by the order
// in which they first appeared). Two libraries that answer bit for bit alike
// and make the same service calls print the same transcript.
//
// With "threads", four threads call the reactor block concurrently on arrays
// of their own, and the transcript is only a count. With "faults", the
// session is the calls a recorder once got wrong: the reactor block with
// NULL host data, and with layouts that place its variables on flows and on
// parameters, where 'I' writes positions it has read (one of them changed by
// the host from inside a unit service).
#include <hcrkin/hcrkin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hostkit/loader.h"
#include "testhost.h"

namespace {

using hcrkin::hostkit::Exports;

// The library at `path`, every export present, loaded for the life of the
// process.
Exports load(const char* path) {
  try {
    static const hcrkin::hostkit::Library library(path);
    return library.require_all().exports();
  } catch (const hcrkin::hostkit::LoadError& e) {
    std::fprintf(stderr, "trace_driver: %s\n", e.what());
    std::exit(3);
  }
}

constexpr std::uint64_t sentinel_bits = 0x7ff4dead0000beefULL;
constexpr std::int64_t sentinel_int = -0x5eed5eed;

template <class T>
std::uint64_t digest(const std::vector<T>& v) {
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a over the bytes
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  for (std::size_t i = 0; i < v.size() * sizeof(T); ++i) h = (h ^ p[i]) * 1099511628211ULL;
  return h;
}

// The host's arrays of one session.
struct Arrays {
  std::vector<double> x = std::vector<double>(400, std::bit_cast<double>(sentinel_bits));
  std::vector<double> f = std::vector<double>(128, std::bit_cast<double>(sentinel_bits));
  std::vector<double> jval = std::vector<double>(600, std::bit_cast<double>(sentinel_bits));
  std::vector<std::int64_t> irow = std::vector<std::int64_t>(600, sentinel_int);
  std::vector<std::int64_t> jcol = std::vector<std::int64_t>(600, sentinel_int);
  std::vector<double> xm = std::vector<double>(220, std::bit_cast<double>(sentinel_bits));
  std::int64_t nz = sentinel_int;
  std::array<char, 3> host{};
};

class Transcript {
 public:
  explicit Transcript(Arrays& a) : a_(a) {}

  // The arrays and the service calls after one call of the library.
  void after(const std::string& what) {
    std::printf("%s: nz %" PRId64 " x %016" PRIx64 " f %016" PRIx64 " jval %016" PRIx64
                " irow %016" PRIx64 " jcol %016" PRIx64 " xm %016" PRIx64 "\n",
                what.c_str(), a_.nz, digest(a_.x), digest(a_.f), digest(a_.jval), digest(a_.irow),
                digest(a_.jcol), digest(a_.xm));
    call_seen_.clear();
    for (const auto& call : testhost::host().calls()) {
      std::printf("  %s", call.service.c_str());
      for (const void* p : call.addresses) std::printf(" %s", name(p).c_str());
      for (const auto& t : call.texts) std::printf(" \"%s\"", printable(t).c_str());
      for (auto l : call.lengths) std::printf(" len %" PRId64, l);
      for (auto i : call.integers) std::printf(" int %" PRId64, i);
      for (auto r : call.reals) std::printf(" real %016" PRIx64, std::bit_cast<std::uint64_t>(r));
      std::printf("\n");
    }
    testhost::host().clear_log();
  }

 private:
  template <class T>
  static bool within(const void* p, const std::vector<T>& v, std::size_t& index) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto first = reinterpret_cast<std::uintptr_t>(v.data());
    if (at < first || at >= first + v.size() * sizeof(T)) return false;
    index = (at - first) / sizeof(T);
    return true;
  }
  std::string name(const void* p) {
    std::size_t i = 0;
    if (p == nullptr) return "null";
    if (within(p, a_.x, i)) return "X+" + std::to_string(i);
    if (within(p, a_.xm, i)) return "XM+" + std::to_string(i);
    for (int k = 0; k < 3; ++k) {
      if (p == &a_.host[static_cast<std::size_t>(k)]) return "host" + std::to_string(12 + k);
    }
    // The library's own storage (its unit buffers, the registration
    // records) is named by first appearance: the pattern of reuse must
    // match, not the addresses. Storage on the stack is named within its
    // call only: that a later call's frame lands where an earlier one's was
    // is the compiler's layout (it differs between the two builds, under
    // the sanitizers in particular), not the library's behaviour.
    const char here = 0;
    const auto distance =
        reinterpret_cast<std::uintptr_t>(p) > reinterpret_cast<std::uintptr_t>(&here)
            ? reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(&here)
            : reinterpret_cast<std::uintptr_t>(&here) - reinterpret_cast<std::uintptr_t>(p);
    if (distance < (std::uintptr_t{1} << 23)) {
      auto [it, added] = call_seen_.emplace(p, call_seen_.size());
      (void)added;
      return "S" + std::to_string(it->second);
    }
    auto [it, added] = seen_.emplace(p, seen_.size());
    (void)added;
    return "L" + std::to_string(it->second);
  }
  static std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
      if (c >= 0x20 && c < 0x7f) {
        out += static_cast<char>(c);
      } else {
        char b[8];
        std::snprintf(b, sizeof b, "\\x%02x", static_cast<unsigned>(c));
        out += b;
      }
    }
    return out;
  }

  Arrays& a_;
  std::map<const void*, std::size_t> seen_;
  std::map<const void*, std::size_t> call_seen_;  // stack storage, within one call
};

// The reactor stream: pressure X(4), flows X(7..105) (N = 99), block
// variables X(110..134), parameters X(135..172), rate multipliers and
// equilibrium constants from X(173).
constexpr std::int64_t n_components = 99;
const std::int64_t block_record[14] = {0, 4, 7, 0, 0, 0, 110, 135, 0, 0, 0, 0, 0, 0};

void fill_stream(Arrays& a) {
  a.x[3] = 15000.0;
  for (int j = 1; j <= 99; ++j) a.x[static_cast<std::size_t>(5 + j)] = 0.5 + 0.013 * j;
  a.x[6 + 3] = 4500.0;  // C(4), hydrogen
  for (int i = 1; i <= 38; ++i) a.x[static_cast<std::size_t>(133 + i)] = 0.05 * i;
  for (int k = 0; k < 12; ++k) a.x[static_cast<std::size_t>(172 + k)] = 1.0 + 0.1 * k;
}

void block_call(const Exports& e, Arrays& a, Transcript& t, char request, std::int64_t n) {
  const char req[2] = {request, 0};
  e.geqn(req, nullptr, &n, block_record, a.x.data(), nullptr, a.f.data(), a.jval.data(), &a.nz,
         a.irow.data(), a.jcol.data(), &a.host[0], &a.host[1], &a.host[2]);
  t.after(std::string("QW_HCR_UKINGEQN ") + request + " N=" + std::to_string(n));
}

void relations(const Exports& e, Arrays& a, Transcript& t) {
  std::int64_t r[14] = {0, 0, 7, 0, 0, 0, 0, 0, 180, 0, 181, 182, 0, 0};
  a.x[180] = 0.0;
  a.x[181] = 2.0;
  for (char req : {'R', 'I', 'S', 'J', 'r'}) {
    const char q[2] = {req, 0};
    e.ceqn(q, nullptr, nullptr, nullptr, r, a.x.data(), nullptr, a.f.data(), a.jval.data(), &a.nz,
           a.irow.data(), a.jcol.data());
    t.after(std::string("QW_HCR_UKINCEQN ") + req);
    e.reqn(q, nullptr, nullptr, nullptr, nullptr, r, a.x.data(), nullptr, a.f.data(), a.jval.data(),
           &a.nz, a.irow.data(), a.jcol.data());
    t.after(std::string("QW_HCR_UKINREQN ") + req);
  }
  // R(9) = R(3): the equality with itself; a zero divisor in the product.
  r[8] = r[2];
  a.x[181] = 0.0;
  for (char req : {'R', 'I', 'J'}) {
    const char q[2] = {req, 0};
    e.ceqn(q, nullptr, nullptr, nullptr, r, a.x.data(), nullptr, a.f.data(), a.jval.data(), &a.nz,
           a.irow.data(), a.jcol.data());
    t.after(std::string("QW_HCR_UKINCEQN same ") + req);
    e.reqn(q, nullptr, nullptr, nullptr, nullptr, r, a.x.data(), nullptr, a.f.data(), a.jval.data(),
           &a.nz, a.irow.data(), a.jcol.data());
    t.after(std::string("QW_HCR_UKINREQN zero ") + req);
  }
}

void rates(const Exports& e, Arrays& a, Transcript& t) {
  const std::int64_t r[14] = {0, 0, 7, 0, 173, 174, 110, 135, 0, 0, 0, 0, 0, 0};
  const std::int64_t flags[] = {0, 1, 2, -1};
  const double rpar[2] = {0.0, 1.4};
  for (std::int64_t irxn = 0; irxn <= 14; ++irxn) {
    for (std::int64_t lrev : flags) {
      for (std::int64_t lrevr : flags) {
        if (irxn > 4 && (lrev != 0 || lrevr != 0)) continue;  // groups 2 to 5 ignore the flags
        const std::int64_t icomp[2] = {48 + irxn, irxn % 3 == 0 ? 48 + irxn : 4};
        const std::int64_t iprod[1] = {60 + irxn};
        for (char req : {'R', 'S', 'J', 'I'}) {
          const char q[2] = {req, 0};
          e.rate(q, nullptr, nullptr, nullptr, &irxn, &lrev, &lrevr, nullptr, icomp, rpar, nullptr,
                 iprod, nullptr, r, a.x.data(), a.f.data(), a.jval.data(), &a.nz, a.jcol.data());
          t.after("QW_HCR_UKINRATE " + std::string(1, req) + " L=" + std::to_string(irxn) +
                  " flags " + std::to_string(lrev) + "," + std::to_string(lrevr));
        }
      }
    }
  }
}

void user_models(const Exports& e, Arrays& a, Transcript& t) {
  auto& host = testhost::host();
  host.char_settings["MDIR"] = "/plant/models";
  host.char_settings["MDL"] = "DEACT01LONGER";
  for (int i = 0; i < 45; ++i) a.xm[static_cast<std::size_t>(i)] = 600.0 + 3.0 * i;
  a.xm[8] = 1.5e7;
  for (int i = 45; i < 206; ++i) a.xm[static_cast<std::size_t>(i)] = 0.25 + 0.01 * i;
  struct Step {
    const char* name;
    std::int64_t iflag;
    std::int64_t spar;
  };
  // The name first, then eleven initialise requests (the last refused),
  // evaluations in both forms, and a request no model knows.
  std::vector<Step> steps = {{"name", 5, 0}};
  for (int i = 0; i < 11; ++i) steps.push_back({"initialise", 1, 0});
  steps.insert(steps.end(), {{"evaluate", 2, 0}, {"evaluate", 2, 1}, {"other", 3, 0}});
  for (auto* model : {e.deactc, e.hcrltend}) {
    const char* label = model == e.deactc ? "DEACTC" : "HCRLTEND";
    for (const Step& s : steps) {
      host.int_settings["SPAR"] = s.spar;
      std::int64_t iflag = s.iflag;
      model(nullptr, nullptr, a.xm.data(), a.f.data(), &iflag);
      t.after(std::string(label) + " " + s.name + " -> IFLAG " + std::to_string(iflag));
    }
  }
  // A registration service that writes into the record's words and turns an
  // evaluate request into a name request, then an initialise request into an
  // evaluation.
  host.on_modlinit = [](const testhost::Registration& r) {
    *r.word4 += 7;
    if (*r.iflag == 2) *r.iflag = 5;
  };
  for (std::int64_t start : {2, 2}) {
    std::int64_t iflag = start;
    e.hcrltend(nullptr, nullptr, a.xm.data(), a.f.data(), &iflag);
    t.after("HCRLTEND scripted evaluate -> IFLAG " + std::to_string(iflag));
  }
  host.on_modlinit = [](const testhost::Registration& r) {
    if (*r.iflag == 1 && r.name_len == 7) *r.iflag = 2;
  };
  std::int64_t iflag = 1;
  e.deactc(nullptr, nullptr, a.xm.data(), a.f.data(), &iflag);
  t.after("DEACTC scripted initialise -> IFLAG " + std::to_string(iflag));
  host.on_modlinit = nullptr;
}

// A unit service that calls the library again (the equality relation) while
// the reactor block waits for its answer.
void reentry(const Exports& e, Arrays& a, Transcript& t) {
  auto& host = testhost::host();
  int depth = 0;
  host.on_eucconv = [&](std::int64_t) {
    if (depth++ > 0) return;
    std::int64_t r[14] = {0, 0, 7, 0, 0, 0, 0, 0, 190, 0, 0, 0, 0, 0};
    std::int64_t nz = 0;
    double f = 0.0;
    e.ceqn("I", nullptr, nullptr, nullptr, r, a.x.data(), nullptr, &f, nullptr, &nz, nullptr,
           nullptr);
  };
  block_call(e, a, t, 'R', n_components);
  host.on_eucconv = nullptr;
}

void session(const Exports& e) {
  auto& host = testhost::host();
  host.set_pressure_ratio(98066.5, 1000.0);
  Arrays a;
  Transcript t(a);
  fill_stream(a);
  for (std::int64_t n : {n_components, std::int64_t{97}}) {
    for (char req : {'S', 'I', 'R', 'J', 'r', 'i'}) block_call(e, a, t, req, n);
  }
  relations(e, a, t);
  rates(e, a, t);
  user_models(e, a, t);
  reentry(e, a, t);
}

void faults(const Exports& e) {
  auto& host = testhost::host();
  host.set_pressure_ratio(98066.5, 1000.0);
  Arrays a;
  Transcript t(a);
  fill_stream(a);
  std::int64_t n = n_components;
  for (char request : {'S', 'I', 'R', 'J'}) {
    const char req[2] = {request, 0};
    e.geqn(req, nullptr, &n, block_record, a.x.data(), nullptr, a.f.data(), a.jval.data(), &a.nz,
           a.irow.data(), a.jcol.data(), nullptr, nullptr, nullptr);
    t.after(std::string("QW_HCR_UKINGEQN NULL host data ") + request);
  }
  // Block variables on the flows C(51..75), then on the parameters
  // P(16..38) and beyond.
  for (std::int64_t first_block : {std::int64_t{57}, std::int64_t{150}}) {
    fill_stream(a);
    std::int64_t r[14];
    std::copy(std::begin(block_record), std::end(block_record), r);
    r[6] = first_block;
    for (char request : {'I', 'R', 'J', 'I'}) {
      const char req[2] = {request, 0};
      e.geqn(req, nullptr, &n, r, a.x.data(), nullptr, a.f.data(), a.jval.data(), &a.nz,
             a.irow.data(), a.jcol.data(), &a.host[0], &a.host[1], &a.host[2]);
      t.after("QW_HCR_UKINGEQN R(7)=" + std::to_string(first_block) + " " + request);
    }
  }
  // The host changes a flow that is also a block variable while the block
  // waits for a unit service: the block reads the changed value.
  std::int64_t r[14];
  std::copy(std::begin(block_record), std::end(block_record), r);
  r[6] = 57;
  fill_stream(a);
  host.on_eucconv = [&](std::int64_t) { a.x[60] = 0.75; };
  e.geqn("I", nullptr, &n, r, a.x.data(), nullptr, a.f.data(), a.jval.data(), &a.nz, a.irow.data(),
         a.jcol.data(), &a.host[0], &a.host[1], &a.host[2]);
  host.on_eucconv = nullptr;
  t.after("QW_HCR_UKINGEQN R(7)=57 I, X(61) changed in a unit service");
}

void threads(const Exports& e) {
  testhost::host().set_pressure_ratio(98066.5, 1000.0);
  testhost::host().logging = false;
  constexpr int count = 4;
  constexpr int calls = 200;
  std::vector<std::thread> pool;
  std::vector<int> bad(count, 0);
  for (int k = 0; k < count; ++k) {
    pool.emplace_back([&e, &bad, k] {
      Arrays a;
      fill_stream(a);
      a.x[3] = 15000.0 + k;
      std::int64_t n = n_components;
      for (int i = 0; i < calls; ++i) {
        const char req[2] = {"IRJS"[i % 4], 0};
        e.geqn(req, nullptr, &n, block_record, a.x.data(), nullptr, a.f.data(), a.jval.data(),
               &a.nz, a.irow.data(), a.jcol.data(), &a.host[0], &a.host[1], &a.host[2]);
        if (req[0] == 'S' && a.nz != 461) ++bad[static_cast<std::size_t>(k)];
      }
    });
  }
  for (auto& th : pool) th.join();
  int wrong = 0;
  for (int b : bad) wrong += b;
  std::printf("threads %d calls %d wrong structure counts %d\n", count, count * calls, wrong);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: trace_driver LIBRARY [threads|faults]\n");
    return 2;
  }
  const Exports e = load(argv[1]);
  if (argc > 2 && std::strcmp(argv[2], "threads") == 0) {
    threads(e);
  } else if (argc > 2 && std::strcmp(argv[2], "faults") == 0) {
    faults(e);
  } else {
    session(e);
  }
  return 0;
}
