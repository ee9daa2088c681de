// The two single-equation relations: equality X(R(9)) = X(R(3)) and product
// X(R(11)) * X(R(12)) = X(R(3)), each in layouts with the variables in
// either order, apart and (for the equality) at one shared position.
#include <memory>
#include <random>

#include "callback_checks.h"
#include "expectations.h"
#include "layout.h"

namespace hcrkin::conformance {

namespace {

// Index record of `length` entries, every entry pointing at a decoy until
// the caller sets the ones the callback reads.
std::vector<std::int64_t> decoy_record(Layout& layout, std::size_t length) {
  // The callers reserve decoys in the layout before they come here, since the entries are taken
  // from it.
  std::vector<std::int64_t> r(length);
  for (auto& e : r) e = layout.decoy();
  return r;
}

// Magnitudes from 0.5 to 2 keep the variables away from zero, so dividing by one is well defined,
// and about three in ten are negative. A position listed twice is drawn twice and keeps the later
// value.
void randomise(std::vector<double>& x, const std::vector<std::int64_t>& positions,
               std::mt19937& rng) {
  std::uniform_real_distribution<double> magnitude(0.5, 2.0);
  std::bernoulli_distribution negative(0.3);
  for (auto p : positions) {
    const double v = magnitude(rng);
    x[static_cast<std::size_t>(p - 1)] = negative(rng) ? -v : v;
  }
}

// Builds a case for one placement: order 0 puts X(R(3)) first, 1 puts X(R(9)) first, and any other
// value gives both the same position. The point is random and in general does not satisfy the
// equation.
CallbackCase equality_case(const Exports& e, const std::string& label, int order,
                           std::mt19937& rng) {
  Layout layout;
  layout.decoys(2);
  std::int64_t p3 = 0, p9 = 0;
  if (order == 0) {
    p3 = layout.block("X(R(3))", 1, false);
    layout.decoys(3);
    p9 = layout.block("X(R(9))", 1, false);
  } else if (order == 1) {
    p9 = layout.block("X(R(9))", 1, false);
    layout.decoys(1);
    p3 = layout.block("X(R(3))", 1, false);
  } else {
    // With a shared position the column list below names it twice and the expected count stays 2,
    // so the two entries are expected separately and not merged.
    p3 = p9 = layout.block("X(R(3)) = X(R(9))", 1, false);
  }
  layout.decoys(2);
  // The record ends at the highest entry the callback reads. It is held by shared_ptr, so copies
  // of the closure use the same data and the pointer passed on each call stays valid.
  auto r = std::make_shared<std::vector<std::int64_t>>(decoy_record(layout, kEqualityTarget));
  (*r)[kEqualitySource - 1] = p3;
  (*r)[kEqualityTarget - 1] = p9;

  CallbackCase c;
  c.label = label;
  c.equations = 1;
  c.expected_nz = 2;
  c.x = layout.initial_x(rng);
  // This has to follow initial_x, which replaces the whole vector.
  randomise(c.x, {p3, p9}, rng);
  c.own = {p9};
  c.columns = {p9, p3};
  // Copying the function pointer keeps the closure independent of the lifetime of the Exports
  // reference.
  auto* fn = e.ceqn;
  c.call = [fn, r](char request, double* x, double* f, double* jval, std::int64_t* nz,
                   std::int64_t* irow, std::int64_t* jcol) {
    fn(&request, nullptr, nullptr, nullptr, r->data(), x, nullptr, f, jval, nz, irow, jcol);
  };
  c.name_position = [layout](std::int64_t p) { return layout.name(p); };
  return c;
}

// Works like equality_case but with three variables, the equation being assigned to X(R(11)).
// X(R(12)) is the divisor when the relation is solved for that variable, which is why randomise
// must give it a nonzero value.
CallbackCase product_case(const Exports& e, const std::string& label, int order,
                          std::mt19937& rng) {
  Layout layout;
  std::int64_t p3 = 0, p11 = 0, p12 = 0;
  if (order == 0) {
    p11 = layout.block("X(R(11))", 1, false);
    p12 = layout.block("X(R(12))", 1, false);
    p3 = layout.block("X(R(3))", 1, false);
    layout.decoys(3);
  } else if (order == 1) {
    layout.decoys(4);
    p3 = layout.block("X(R(3))", 1, false);
    layout.decoys(2);
    p12 = layout.block("X(R(12))", 1, false);
    layout.decoys(1);
    p11 = layout.block("X(R(11))", 1, false);
  } else {
    // The divisor is the product itself: X(R(11)) * X(R(3)) = X(R(3)).
    layout.decoys(1);
    p11 = layout.block("X(R(11))", 1, false);
    // Both the factor and the result contribute to this one column. The list below keeps it twice,
    // so three entries are still expected over two distinct positions.
    p3 = p12 = layout.block("X(R(3)) = X(R(12))", 1, false);
    layout.decoys(2);
  }
  auto r = std::make_shared<std::vector<std::int64_t>>(decoy_record(layout, kProductFactor));
  (*r)[kProductResult - 1] = p3;
  (*r)[kProductTarget - 1] = p11;
  (*r)[kProductFactor - 1] = p12;

  CallbackCase c;
  c.label = label;
  c.equations = 1;
  c.expected_nz = 3;
  c.x = layout.initial_x(rng);
  randomise(c.x, {p3, p11, p12}, rng);
  c.own = {p11};
  c.columns = {p11, p12, p3};
  auto* fn = e.reqn;
  c.call = [fn, r](char request, double* x, double* f, double* jval, std::int64_t* nz,
                   std::int64_t* irow, std::int64_t* jcol) {
    // The index record comes one argument later here than in the equality callback, after four
    // null pointers and not three.
    fn(&request, nullptr, nullptr, nullptr, nullptr, r->data(), x, nullptr, f, jval, nz, irow,
       jcol);
  };
  c.name_position = [layout](std::int64_t p) { return layout.name(p); };
  return c;
}

}  // namespace

// Both relations offer this same list of names.
std::vector<std::string> relation_checks() { return protocol_checks(true); }

Report check_ukinceqn(const Exports& exports, HostProbe& host, const Options& options,
                      std::string_view only) {
  if (exports.ceqn == nullptr) return missing_export("QW_HCR_UKINCEQN");
  std::mt19937 rng(options.seed);
  // Elements of a braced list are evaluated from left to right, so the order in which the cases
  // draw from rng is fixed.
  const std::vector<CallbackCase> cases = {
      equality_case(exports, "R(3) before R(9)", 0, rng),
      equality_case(exports, "R(9) before R(3)", 1, rng),
      equality_case(exports, "R(9) = R(3)", 2, rng),
  };
  Report report;
  check_callback_protocol(report, "QW_HCR_UKINCEQN", cases, host, options, only);
  return report;
}

Report check_ukinreqn(const Exports& exports, HostProbe& host, const Options& options,
                      std::string_view only) {
  if (exports.reqn == nullptr) return missing_export("QW_HCR_UKINREQN");
  // The offset gives this relation a random stream different from that of the equality, which uses
  // the plain seed.
  std::mt19937 rng(options.seed + 17);
  const std::vector<CallbackCase> cases = {
      product_case(exports, "R(11), R(12), R(3) in order", 0, rng),
      product_case(exports, "R(3), R(12), R(11) apart", 1, rng),
      product_case(exports, "R(12) = R(3)", 2, rng),
  };
  Report report;
  check_callback_protocol(report, "QW_HCR_UKINREQN", cases, host, options, only);
  return report;
}

}  // namespace hcrkin::conformance
