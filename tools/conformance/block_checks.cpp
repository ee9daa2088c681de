// The reactor block QW_HCR_UKINGEQN for 97, 98, 99 and 120 components in
// layouts that put the pressure, the flows, the block variables and the
// parameters in different orders and at different offsets.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <set>

#include "callback_checks.h"
#include "expectations.h"
#include "layout.h"
#include "probe_support.h"

namespace hcrkin::conformance {

namespace {

constexpr const char* kSubject = "QW_HCR_UKINGEQN";
constexpr const char* kPressureRatio = "pressure unit ratio U from the host";

// The layout with the position of the first variable of each block. Positions count from 1, so
// component j is X(c + j - 1), which is element c + j - 2 of a C++ vector.
struct BlockLayout {
  Layout layout;
  std::int64_t pr = 0, c = 0, v = 0, p = 0;
};

// Three host layouts: blocks in ABI order from position 1; parameters first
// and the pressure last, with other blocks' variables between; and the
// flows first with the pressure between the block variables and parameters.
BlockLayout block_layout(std::int64_t n, int style) {
  const std::int64_t parameters = block_parameters(n);
  BlockLayout b;
  auto& l = b.layout;
  switch (style) {
    case 0:
      b.pr = l.block("PR", 1, false);
      b.c = l.block("C", n);
      b.v = l.block("V", kBlockEquations);
      b.p = l.block("P", parameters);
      l.decoys(4);
      break;
    case 1:
      l.decoys(3);
      b.p = l.block("P", parameters);
      l.decoys(2);
      b.v = l.block("V", kBlockEquations);
      l.decoys(1);
      b.c = l.block("C", n);
      b.pr = l.block("PR", 1, false);
      break;
    default:
      b.c = l.block("C", n);
      l.decoys(5);
      b.v = l.block("V", kBlockEquations);
      b.pr = l.block("PR", 1, false);
      l.decoys(2);
      b.p = l.block("P", parameters);
      break;
  }
  return b;
}

// Walks the listing with one cursor across ascending rows, so an entry out of order ends the count
// of its row early and shows up as a wrong number of entries. nz must not exceed the arrays;
// check_structure calls this only once nz equals the expected count. An empty string means the
// listing keeps the rules.
std::string structure_rules(const std::vector<std::int64_t>& irow,
                            const std::vector<std::int64_t>& jcol, std::int64_t nz,
                            std::int64_t n) {
  const std::int64_t e = extra_count(n);
  std::size_t m = 0;
  for (std::int64_t row = 1; row <= kBlockEquations; ++row) {
    const auto& counts = kRowEntries[static_cast<std::size_t>(row - 1)];
    // A fixed number of entries plus so many for each extra component: counts of 3 and 1 with e =
    // 2 would give 5.
    const std::int64_t want = counts[0] + counts[1] * e;
    std::set<std::int64_t> seen;
    std::int64_t have = 0;
    while (m < static_cast<std::size_t>(nz) && irow[m] == row) {
      if (!seen.insert(jcol[m]).second) {
        return "row " + std::to_string(row) + " lists X(" + std::to_string(jcol[m]) + ") twice";
      }
      ++have;
      ++m;
    }
    if (have != want) {
      return "row " + std::to_string(row) + " has " + std::to_string(have) + " entries in place, " +
             "expected " + std::to_string(want) + " (rows ascending and contiguous)";
    }
  }
  return {};
}

// Compares the logged calls with the one accepted sequence and describes the first difference, or
// returns an empty string. The request plays no part: the same four calls are expected for 'S' or
// an unknown letter as for 'R'.
std::string unit_service_failure(char request, const std::vector<ServiceCall>& log,
                                 HostProbe& host) {
  (void)request;
  const void* h12 = host.host_argument(12);
  const void* h13 = host.host_argument(13);
  const void* h14 = host.host_argument(14);
  static const char* kOrder[] = {"KSV_EUCINDEX", "KSV_EUCDEF", "KSV_EUCCONV", "KSV_EUCCONV"};
  // The length is settled first because everything below indexes log[0] to log[3].
  if (log.size() != 4) {
    std::string got;
    for (const auto& c : log) got += (got.empty() ? "" : " ") + c.service;
    return std::to_string(log.size()) + " calls (" + got +
           "), expected EUCINDEX, EUCDEF and two EUCCONV";
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (log[i].service != kOrder[i])
      return "call " + std::to_string(i + 1) + " is " + log[i].service;
  }
  const auto& index = log[0];
  const auto& def = log[1];
  if (index.texts != std::vector<std::string>{"kg/cm2"} ||
      index.lengths != std::vector<std::int64_t>{6}) {
    return "KSV_EUCINDEX not asked for \"kg/cm2\" with length 6";
  }
  if (def.texts != std::vector<std::string>{"kg/cm2"} ||
      def.lengths != std::vector<std::int64_t>{6, 16}) {
    return "KSV_EUCDEF not asked for \"kg/cm2\" with lengths 6 and 16";
  }
  // Addresses are compared, not contents: the callback must hand on the very pointer it received,
  // and a copy holding the same value is reported.
  if (index.addresses[2] != h14 || def.addresses[3] != h14) return "host argument 14 not passed on";
  // Pairs each conversion with the lookup that feeds it: log[2] must take the slot KSV_EUCINDEX
  // was given for its result, log[3] the slot given to KSV_EUCDEF.
  const void* index_out[] = {index.addresses[1], def.addresses[2]};
  for (std::size_t k = 0; k < 2; ++k) {
    const auto& conv = log[2 + k];
    if (conv.addresses[0] != index_out[k]) {
      return std::string("KSV_EUCCONV ") + (k == 0 ? "first" : "second") +
             " call not given the index that " + (k == 0 ? "KSV_EUCINDEX" : "KSV_EUCDEF") +
             " wrote";
    }
    if (conv.integers[1] != 0 || conv.integers[2] != 1) {
      return "KSV_EUCCONV given " + std::to_string(conv.integers[1]) + " and " +
             std::to_string(conv.integers[2]) + ", expected 0 and 1";
    }
    if (conv.addresses[5] != h12 || conv.addresses[6] != h13 || conv.addresses[7] != h14) {
      return "KSV_EUCCONV not given host arguments 12, 13 and 14 as received";
    }
  }
  return {};
}

// Keeps the layout beside the callback case, so that check_pressure_ratio can find the flows, the
// pressure and V(25) in X. block_case fills it by member order.
struct BlockCase {
  CallbackCase c;
  std::int64_t n;
  BlockLayout b;
};

// Builds one ready-to-run case and already calls the callback once, with 'I', to find sensible
// block variables. All random values come from the caller's generator, so the order of the draws
// here decides the numbers of this case and of those built after it.
BlockCase block_case(const Exports& e, HostProbe& host, std::int64_t n, int style,
                     std::mt19937& rng) {
  BlockCase bc{{}, n, block_layout(n, style)};
  auto& b = bc.b;
  auto& c = bc.c;
  const char* style_name[] = {"A", "B", "C"};
  c.label = "N=" + std::to_string(n) + ", layout " + style_name[style];
  c.equations = kBlockEquations;
  c.expected_nz = listing_count(n);
  c.x = b.layout.initial_x(rng);

  auto r = std::make_shared<std::vector<std::int64_t>>(8);
  // Slots 0, 3, 4 and 5 keep the decoy positions; only 1, 2, 6 and 7 point at the block's own
  // variables.
  for (auto& entry : *r) entry = b.layout.decoy();
  (*r)[1] = b.pr;
  (*r)[2] = b.c;
  (*r)[6] = b.v;
  (*r)[7] = b.p;
  auto count = std::make_shared<std::int64_t>(n);
  auto* fn = e.geqn;
  void* h12 = host.host_argument(12);
  void* h13 = host.host_argument(13);
  void* h14 = host.host_argument(14);
  // The lambda shares ownership of the position list and the count, so they live as long as any
  // copy of the case, and all copies use the same ones.
  c.call = [fn, r, count, h12, h13, h14](char request, double* x, double* f, double* jval,
                                         std::int64_t* nz, std::int64_t* irow, std::int64_t* jcol) {
    fn(&request, nullptr, count.get(), r->data(), x, nullptr, f, jval, nz, irow, jcol, h12, h13,
       h14);
  };

  // A hydrogen-rich stream at 100 to 180 kg/cm2 in the host's pressure unit,
  // adsorption coefficients, reaction orders and nitrogen weights of the
  // usual sizes.
  auto at = [&](std::int64_t position) -> double& {
    return c.x[static_cast<std::size_t>(position - 1)];
  };
  auto draw = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  };
  for (std::int64_t j = 1; j <= n; ++j) at(b.c + j - 1) = draw(0.2, 3.0);
  // Replaces the small flow the loop above drew for hydrogen, so it has to come after that loop.
  at(b.c + kHydrogen - 1) = draw(40.0, 80.0);
  // The draw is in kg/cm2 and the factor turns it into host units: with a ratio of 2 the pressure
  // would lie between 200 and 360.
  at(b.pr) = host.pressure_ratio() * draw(100.0, 180.0);
  const std::int64_t parameters = block_parameters(n);
  for (std::int64_t j = 1; j <= parameters; ++j) {
    // Three runs by index j. The second ends at kLastExponentOffset + 1 because offsets count from
    // 0 and j from 1.
    at(b.p + j - 1) = j <= kAdsorptionCoefficients   ? draw(0.01, 0.3)
                      : j <= kLastExponentOffset + 1 ? draw(0.5, 1.5)
                                                     : draw(0.3, 2.5);
  }
  // Block variables near their defining values ('I' of this build), then
  // moved off them, so that every residual is of the size of its terms.
  {
    // 'I' works on a copy of X and only the block variables are taken from it, so nothing else it
    // may write gets into the case.
    std::vector<double> x = c.x;
    std::vector<double> f(kBlockEquations + 4), jval(static_cast<std::size_t>(2 * c.expected_nz));
    std::vector<std::int64_t> irow(jval.size()), jcol(jval.size());
    std::int64_t nz = 0;
    c.call('I', x.data(), f.data(), jval.data(), &nz, irow.data(), jcol.data());
    for (std::int64_t k = 1; k <= kBlockEquations; ++k) {
      const double v = x[static_cast<std::size_t>(b.v + k - 2)];
      // A result of 50 becomes something from 45 to 55. A result that is NaN, infinite, zero or
      // negative is replaced by 1 first and ends between 0.9 and 1.1.
      at(b.v + k - 1) = (std::isfinite(v) && v > 0.0 ? v : 1.0) * draw(0.9, 1.1);
    }
  }
  // own holds the positions 'I' may write, columns those an 'S' listing may name. The pressure and
  // the parameters are therefore allowed as columns but must stay unchanged.
  for (std::int64_t k = 1; k <= kBlockEquations; ++k) c.own.push_back(b.v + k - 1);
  for (std::int64_t j = 1; j <= n; ++j) c.columns.push_back(b.c + j - 1);
  for (std::int64_t k = 1; k <= kBlockEquations; ++k) c.columns.push_back(b.v + k - 1);
  for (std::int64_t j = 1; j <= parameters; ++j) c.columns.push_back(b.p + j - 1);
  c.columns.push_back(b.pr);
  c.name_position = [layout = b.layout](std::int64_t p) { return layout.name(p); };
  // Holds the host by reference, so the host must outlive the case.
  c.check_services = [&host](char request, const std::vector<ServiceCall>& log, const double*) {
    return unit_service_failure(request, log, host);
  };
  c.structure_rules = [n](const std::vector<std::int64_t>& irow,
                          const std::vector<std::int64_t>& jcol,
                          std::int64_t nz) { return structure_rules(irow, jcol, nz, n); };
  return bc;
}

// V(25) is the liquid molar flow per kg/cm2 of pressure: after 'I' it must
// be L * U / PR with U from the host's unit services. A block that used the
// conversion results the other way round still satisfies its own 'R'.
void check_pressure_ratio(Report& report, const std::vector<BlockCase>& cases, HostProbe& host) {
  double worst = 0.0;
  std::string failure;
  const double u = host.pressure_ratio();
  for (const auto& bc : cases) {
    std::vector<double> x = bc.c.x;
    std::vector<double> f(kBlockEquations + 4),
        jval(static_cast<std::size_t>(2 * bc.c.expected_nz));
    std::vector<std::int64_t> irow(jval.size()), jcol(jval.size());
    std::int64_t nz = 0;
    bc.c.call('I', x.data(), f.data(), jval.data(), &nz, irow.data(), jcol.data());
    double liquid = 0.0;
    // Components numbered above kFixedComponents do not enter L. The flows are read from X as it
    // stands after 'I', like the pressure below.
    for (std::int64_t j = kFirstLiquid; j <= kFixedComponents; ++j) {
      liquid += x[static_cast<std::size_t>(bc.b.c + j - 2)];
    }
    const double want = liquid * u / x[static_cast<std::size_t>(bc.b.pr - 1)];
    const double got = x[static_cast<std::size_t>(bc.b.v + kLiquidPerPressure - 2)];
    const double error = std::abs(got - want) / std::abs(want);
    // Written as a negated comparison so that a NaN error counts as a failure. Only the first
    // failing case is reported.
    if (!(error <= 1e-12) && failure.empty()) {
      failure = bc.c.label + ": V(25) = " + format_number(got, "%.9g") +
                ", expected L*U/PR = " + format_number(want, "%.9g") +
                " with U = " + format_number(u, "%.9g");
    }
    if (error > worst) worst = error;
  }
  report.add(kSubject, kPressureRatio, failure.empty(),
             failure.empty() ? "V(25) = L*U/PR after 'I', U = " + format_number(u, "%.9g") +
                                   " host units per kg/cm2, worst rel. error " + format_error(worst)
                             : failure);
}

}  // namespace

// The names a caller can pass as `only`, in the order check_ukingeqn reports them. The flag is
// true to include the 'I' check.
std::vector<std::string> block_checks() {
  std::vector<std::string> names = protocol_checks(true);
  names.emplace_back(kPressureRatio);
  return names;
}

// Builds all cases before looking at `only`, so a check run alone sees the same inputs as in a
// full run with the same seed. A missing export returns at once, since building a case already
// calls it.
Report check_ukingeqn(const Exports& exports, HostProbe& host, const Options& options,
                      std::string_view only) {
  if (exports.geqn == nullptr) return missing_export(kSubject);
  std::mt19937 rng(options.seed + 29);
  struct Configuration {
    std::int64_t n;
    int style;
  };
  // 97 components run in all three layouts, 98 and 99 in two each and 120 in one. The cases share
  // one generator, so inserting a line changes the inputs of those after it.
  static constexpr Configuration kConfigurations[] = {{97, 0}, {97, 1}, {97, 2}, {98, 1},
                                                      {98, 2}, {99, 0}, {99, 2}, {120, 1}};
  std::vector<BlockCase> blocks;
  for (const auto& cfg : kConfigurations)
    blocks.push_back(block_case(exports, host, cfg.n, cfg.style, rng));
  std::vector<CallbackCase> cases;
  for (const auto& bc : blocks) cases.push_back(bc.c);
  Report report;
  check_callback_protocol(report, kSubject, cases, host, options, only);
  if (only.empty() || only == kPressureRatio) check_pressure_ratio(report, blocks, host);
  return report;
}

}  // namespace hcrkin::conformance
