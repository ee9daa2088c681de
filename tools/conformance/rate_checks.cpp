// The rate equation QW_HCR_UKINRATE for all 13 reactions and every setting
// of its two reverse flags (written as the integers 0, 1, 2 and -1: only the
// lowest bit of the first byte counts), in two layouts, with the reactant
// and the exponent component distinct and equal.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "callback_checks.h"
#include "expectations.h"
#include "layout.h"
#include "probe_support.h"

namespace hcrkin::conformance {

namespace {

constexpr const char* kSubject = "QW_HCR_UKINRATE";
constexpr const char* kInvalidReactions = "reaction numbers outside 1 to 13";
constexpr const char* kResidualForm = "'R' form follows LREV and LREVR";
constexpr std::int64_t kComponents = 100;

// memcpy takes the byte at the lowest address, which is the low-order byte on a little-endian
// host: 2 gives 0x02 and false, 3 gives 0x03 and true, -1 gives 0xff and true. rate_case predicts
// the structure from this result, so it has to read a flag the same way as the callback.
bool logical(std::int64_t v) {
  unsigned char first = 0;
  std::memcpy(&first, &v, 1);
  return (first & 1U) != 0;
}

// Storage behind the pointers that rate_call passes. The checks change these fields between calls,
// and the next call sees the new values. r stays empty until rate_case sizes it.
struct RateArguments {
  std::int64_t irxn = 1;
  std::int64_t lrev = 0, lrevr = 0;
  std::int64_t icomp[2] = {70, 4};
  double rpar[2] = {0.0, 1.7};
  std::int64_t iprod[1] = {71};
  std::vector<std::int64_t> r;
};

// The closure holds a share of the arguments, so they outlive the RateCase they were built in, and
// it follows the pointers at call time, not when it is built.
CallbackCall rate_call(hcrkin_ukinrate_fn* fn, std::shared_ptr<RateArguments> a,
                       bool reverse_residual_as_structure) {
  return
      [fn, a, reverse_residual_as_structure](char request, double* x, double* f, double* jval,
                                             std::int64_t* nz, std::int64_t*, std::int64_t* jcol) {
        // With the switch on, both flag parameters point at lrev, so the callback sees two equal
        // flags whatever lrevr holds.
        const std::int64_t* lrevr = reverse_residual_as_structure ? &a->lrev : &a->lrevr;
        fn(&request, nullptr, nullptr, nullptr, &a->irxn, &a->lrev, lrevr, nullptr, a->icomp,
           a->rpar, nullptr, a->iprod, nullptr, a->r.data(), x, f, jval, nz, jcol);
      };
}

// Positions are 1-based indices into X, so 0 means that no block has been assigned yet.
struct RateLayout {
  Layout layout;
  std::int64_t c = 0, a = 0, k = 0, v = 0, p = 0;
};

// The two styles place the same five blocks in opposite order with different gaps. A callback that
// assumed a fixed distance between blocks, and did not go through R, could match in one layout but
// not in both.
RateLayout rate_layout(int style) {
  RateLayout l;
  if (style == 0) {
    l.c = l.layout.block("C", kComponents);
    l.a = l.layout.block("A", 1, false);
    l.k = l.layout.block("K", 1, false);
    l.v = l.layout.block("k", kGroupFactors);
    // The last exponent offset is inclusive and counts from 0, hence one slot more than its value.
    l.p = l.layout.block("P", kLastExponentOffset + 1);
    l.layout.decoys(3);
  } else {
    l.layout.decoys(2);
    l.p = l.layout.block("P", kLastExponentOffset + 1);
    l.layout.decoys(1);
    l.v = l.layout.block("k", kGroupFactors);
    l.k = l.layout.block("K", 1, false);
    l.layout.decoys(2);
    l.a = l.layout.block("A", 1, false);
    l.c = l.layout.block("C", kComponents);
  }
  return l;
}

// args is the same object that c.call reads, so a check can alter the reaction number or the flags
// of a finished case through it.
struct RateCase {
  CallbackCase c;
  std::shared_ptr<RateArguments> args;
  RateLayout l;
};

// Builds one case: arguments, index record, a random point and the expected structure. The draws
// from rng follow a fixed order, so inserting or moving one changes the values of everything drawn
// after it.
RateCase rate_case(hcrkin_ukinrate_fn* fn, std::int64_t irxn, std::int64_t lrev, std::int64_t lrevr,
                   std::int64_t a1, std::int64_t a2, std::int64_t b, int style, std::mt19937& rng) {
  RateCase rc{{}, std::make_shared<RateArguments>(), rate_layout(style)};
  auto& a = *rc.args;
  auto& l = rc.l;
  a.irxn = irxn;
  a.lrev = lrev;
  a.lrevr = lrevr;
  a.icomp[0] = a1;
  a.icomp[1] = a2;
  a.iprod[0] = b;
  a.rpar[0] = sentinel_double();  // RPAR(1) is not read
  a.r.resize(8);
  // Entries 0, 1 and 3 keep their decoy, while the other five are overwritten below. A callback
  // that goes through a wrong entry of R therefore lands on a decoy and not on a plausible
  // variable.
  for (auto& entry : a.r) entry = l.layout.decoy();
  a.r[2] = l.c;
  a.r[4] = l.a;
  a.r[5] = l.k;
  a.r[6] = l.v;
  a.r[7] = l.p;

  const RateGroupExpectation g = rate_group_of(irxn);
  // LREVR plays no part here, because the structure follows LREV alone. Reaction 1 with LREV=1 and
  // LREVR=0 is listed as reversible although its 'R' value is the forward rate; with LREV=2 it is
  // forward, since the low bit is clear.
  const bool reversible = g.number == 1 && logical(lrev);
  auto& c = rc.c;
  c.label = "L=" + std::to_string(irxn) + " LREV=" + std::to_string(lrev) +
            " LREVR=" + std::to_string(lrevr) + " a1=" + std::to_string(a1) +
            " a2=" + std::to_string(a2) + (style == 0 ? ", layout A" : ", layout B");
  c.equations = 1;
  c.expected_nz = reversible ? kReversibleEntries : kForwardEntries;
  c.has_rows = false;
  c.initialises = false;
  c.x = l.layout.initial_x(rng);
  auto draw = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  };
  // Turns a 1-based position into an element of c.x. It returns a reference, so c.x must not be
  // resized while the point is being filled.
  auto at = [&](std::int64_t p) -> double& { return c.x[static_cast<std::size_t>(p - 1)]; };
  // The components stay strictly positive, so that powers and logarithms of them are defined.
  for (std::int64_t j = 0; j < kComponents; ++j) at(l.c + j) = draw(0.5, 2.0);
  at(l.a) = draw(0.5, 2.0);
  at(l.k) = draw(0.5, 2.0);
  for (std::int64_t i = 0; i < kGroupFactors; ++i) at(l.v + i) = draw(0.2, 1.0);
  // The bound is inclusive, to match the block size. Offsets below the first exponent get a wide
  // range of both signs, and the exponents themselves stay between 0.4 and 1.6.
  for (std::int64_t i = 0; i <= kLastExponentOffset; ++i) {
    at(l.p + i) = i < kFirstExponentOffset ? draw(-3.0, 3.0) : draw(0.4, 1.6);
  }

  // Component numbers are 1-based within their block, so with C starting at position p, component
  // 70 is p + 69. When a1 equals a2 the last two columns coincide, and both are kept.
  c.columns = {l.v + g.factor, l.a, l.p + g.exponent_offset, l.c + a1 - 1, l.c + a2 - 1};
  if (reversible) {
    c.columns.push_back(l.c + b - 1);
    c.columns.push_back(l.k);
  }
  c.call = rate_call(fn, rc.args, false);
  // 'J' reports the derivatives of the form that 'S' lists: with LREV set
  // and LREVR not, those of the reversible rate, which 'R' only evaluates
  // with both set.
  if (reversible) c.jacobian_residuals = rate_call(fn, rc.args, true);
  // The layout is copied into the closure, because the case is used after this RateCase is gone.
  c.name_position = [layout = l.layout](std::int64_t p) { return layout.name(p); };
  const std::int64_t log_position = l.c + a2 - 1;
  c.check_services = [log_position](char request, const std::vector<ServiceCall>& log,
                                    const double* x) -> std::string {
    if (request != 'J') {
      return log.empty() ? std::string() : "called " + log.front().service + ", expected nothing";
    }
    if (log.size() != 1 || log[0].service != "KSV_DLN") {
      return std::to_string(log.size()) + " calls, expected one KSV_DLN";
    }
    // This compares pointers and not values: a callback that passed a local copy of the variable
    // would fail here even though the number is right. The position is 1-based, hence the
    // subtraction.
    if (log[0].addresses[0] != x + (log_position - 1)) {
      return "KSV_DLN not given the address of X(R(3)+a2-1) itself";
    }
    return {};
  };
  return rc;
}

// Reaction numbers outside 1 to 13: every request sets NZ to 0 and writes
// nothing else, and calls no service.
void check_invalid_reactions(Report& report, hcrkin_ukinrate_fn* fn, HostProbe& host,
                             std::mt19937& rng) {
  std::string failure;
  int probes = 0;
  for (std::int64_t irxn :
       {std::int64_t{0}, kReactions + 1, std::int64_t{-1}, std::int64_t{1000}}) {
    // The case is built for the valid reaction 1 and the number is replaced afterwards, so
    // rate_group_of is never asked about a reaction that does not exist.
    RateCase rc = rate_case(fn, 1, 1, 1, 70, 4, 71, 0, rng);
    rc.args->irxn = irxn;
    for (char request : {'R', 'S', 'J', 'I'}) {
      // Inputs and outputs are fresh for each request, so a write made by one request cannot be
      // blamed on the next.
      std::vector<double> x = rc.c.x, f(4, sentinel_double()), jval(16, sentinel_double());
      std::vector<std::int64_t> jcol(16, kSentinelInt);
      // A nonzero start value shows that the callback itself stored the 0.
      std::int64_t nz = 4242;
      host.clear_log();
      rc.c.call(request, x.data(), f.data(), jval.data(), &nz, nullptr, jcol.data());
      ++probes;
      std::string what;
      if (nz != 0)
        what = "NZ " + std::to_string(nz);
      else if (first_written(f, 0, f.size()) >= 0)
        what = "F written";
      else if (first_written(jval, 0, jval.size()) >= 0)
        what = "JVAL written";
      else if (first_written(jcol, 0, jcol.size()) >= 0)
        what = "JCOL written";
      else if (!same_bits(x, rc.c.x))
        what = "X written";
      else if (!host.log().empty())
        what = host.log().front().service + " called";
      // The first failure is kept, and later ones do not overwrite it. With four numbers and four
      // requests, a passing run counts 16 probes.
      if (!what.empty() && failure.empty()) {
        failure = "L=" + std::to_string(irxn) + " '" + request + "': " + what;
      }
    }
  }
  host.clear_log();
  report.add(kSubject, kInvalidReactions, failure.empty(),
             failure.empty() ? "L = 0, 14, -1, 1000: NZ 0, nothing written, " +
                                   std::to_string(probes) + " requests"
                             : failure);
}

// Rate group 1 evaluates the reverse term in 'R' only with both flags set.
void check_residual_form(Report& report, hcrkin_ukinrate_fn* fn, std::mt19937& rng) {
  std::string failure;
  for (std::int64_t irxn = 1; irxn <= kLastReversibleReaction; ++irxn) {
    RateCase rc = rate_case(fn, irxn, 0, 0, 70, 4, 71, 0, rng);
    // Sets the flags in the shared arguments before evaluating at the unchanged point, so two
    // results can differ through the flags alone and a comparison bit by bit is meaningful.
    auto residual = [&](std::int64_t lrev, std::int64_t lrevr) {
      rc.args->lrev = lrev;
      rc.args->lrevr = lrevr;
      return call_residuals(rc.c, rc.c.x);
    };
    const auto forward = residual(0, 0);
    // The pair (2, -1) reads as false and true, so it has to give the forward rate like (0, 1).
    const bool same = same_bits(forward, residual(1, 0)) && same_bits(forward, residual(0, 1)) &&
                      same_bits(forward, residual(2, -1));
    // The reverse term must change the result, and (-1, 3), with both low bits set, must give the
    // same bits as (1, 1).
    const bool reversed =
        !same_bits(forward, residual(1, 1)) && same_bits(residual(1, 1), residual(-1, 3));
    if ((!same || !reversed) && failure.empty()) {
      failure = "L=" + std::to_string(irxn) + ": " +
                (!same ? "the forward rate changes with a flag setting that keeps it"
                       : "LREV and LREVR both true do not give the reversible rate");
    }
  }
  report.add(
      kSubject, kResidualForm, failure.empty(),
      failure.empty() ? "reactions 1 to 4: reverse term only with both flags true" : failure);
}

}  // namespace

std::vector<std::string> rate_checks() {
  std::vector<std::string> names = protocol_checks(false);
  names.insert(names.end(), {kInvalidReactions, kResidualForm});
  return names;
}

Report check_ukinrate(const Exports& exports, HostProbe& host, const Options& options,
                      std::string_view only) {
  if (exports.rate == nullptr) return missing_export(kSubject);
  // One generator feeds the cases in turn, so a case inserted in the middle changes the points of
  // those after it.
  std::mt19937 rng(options.seed + 41);
  std::vector<CallbackCase> cases;
  int style = 0;
  // The layout alternates with each added case. As there are four flag pairs per reversible
  // reaction, (0, 0) and (1, 1) get layout A there, and (1, 0) and (0, 1) get layout B. Keeping
  // just the CallbackCase is enough, because its closures share ownership of the arguments.
  auto add = [&](std::int64_t l, std::int64_t lrev, std::int64_t lrevr, std::int64_t a1,
                 std::int64_t a2, std::int64_t b) {
    cases.push_back(rate_case(exports.rate, l, lrev, lrevr, a1, a2, b, style, rng).c);
    style = 1 - style;
  };
  for (std::int64_t l = 1; l <= kLastReversibleReaction; ++l) {
    for (auto [lrev, lrevr] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}})
      add(l, lrev, lrevr, 70, 4, 71);
  }
  add(1, 2, 2, 70, 4, 71);    // 2: lowest bit clear, false
  add(1, -1, -1, 70, 4, 71);  // -1: all bits set, true
  add(3, 1, 1, 12, 12, 13);   // reactant and exponent component the same
  for (std::int64_t l = kLastReversibleReaction + 1; l <= kReactions; ++l) {
    // The component numbers move with the reaction, from 45 and 65 for reaction 5 to 53 and 73 for
    // reaction 13, which stays within the 100 components.
    add(l, 0, 0, 40 + l, 4, 60 + l);
    add(l, 1, 1, 40 + l, 4, 60 + l);  // groups 2 to 5 never read the flags
  }
  // The coincidence of reactant and exponent component again, this time for a reaction without a
  // reverse term.
  add(7, 0, 0, 30, 30, 31);
  Report report;
  check_callback_protocol(report, kSubject, cases, host, options, only);
  // Each draws its points from a seed of its own, so that it draws the same
  // points when it runs alone.
  if (only.empty() || only == kInvalidReactions) {
    std::mt19937 invalid_rng(options.seed + 43);
    check_invalid_reactions(report, exports.rate, host, invalid_rng);
  }
  if (only.empty() || only == kResidualForm) {
    std::mt19937 form_rng(options.seed + 47);
    check_residual_form(report, exports.rate, form_rng);
  }
  return report;
}

}  // namespace hcrkin::conformance
