/*
 * Lays out one vector X for a reactor stream, fills it from a case and drives the plug-in block to
 * solve its variables by Newton's method. lay_out has to run first, because fill_variables and
 * solve_block find everything through the positions it hands out; those are 1-based, so indexing x
 * subtracts 1. solve_block takes the structure with a single 'S', keeps the entries in the block's
 * own columns, and newton_from then supplies values for them from 'J'. A ProtocolError over an
 * unusable answer ends up as a failed solve in the result.
 */
#include "hostlib/block.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hostlib/host_services.h"
#include "hostlib/plugin_call.h"
#include "hostlib/units.h"
#include "rates/rate_groups.h"
#include "reactor/block_rows.h"
#include "reactor/slate.h"

namespace hcrhost {

namespace {

namespace reactor = hcrkin::reactor;

constexpr std::int64_t kBlockVariables = reactor::equation_count;

// E, the components the host appends after the slate.
std::int64_t extra_count(std::int64_t n) {
  // Clamped at 0 so that a component count below the slate size does not give a negative number of
  // extras.
  return std::max<std::int64_t>(n - reactor::slate_size, 0);
}

constexpr const char* kBlockExport = "QW_HCR_UKINGEQN";

// Calls the block for one request on x with host arrays sized for the
// largest answer of this component count. The count 'S' and 'J' report is
// the plug-in's word: it is checked against those arrays before anything
// reads that many entries.
struct BlockCall {
  hcrkin_ukingeqn_fn* fn;
  std::int64_t n;
  // Borrowed, not copied: the layout that owns the record must outlive this object.
  const std::vector<std::int64_t>* record;
  std::vector<double> f = std::vector<double>(kBlockVariables);
  std::vector<double> jval;
  std::vector<std::int64_t> irow, jcol;
  std::int64_t nz = 0;
  // -1 until solve_block stores an accepted count. check_count lets no negative NZ through, so a
  // 'J' before that point cannot match and is refused.
  std::int64_t structure_nz = -1;  // NZ of the accepted 'S'

  BlockCall(hcrkin_ukingeqn_fn* f_, std::int64_t n_, const std::vector<std::int64_t>* r)
      : fn(f_), n(n_), record(r) {
    // The three arrays get their final size here, before the plug-in sees their addresses.
    // jcol.size() later serves as the bound in check_count.
    const auto cap = static_cast<std::size_t>(reactor::entry_count(extra_count(n)));
    jval.resize(cap);
    irow.resize(cap);
    jcol.resize(cap);
  }
  void operator()(char request, double* x) {
    Host& host = Host::instance();
    {
      // The inner braces end the life of watched before check_count can throw, so it spans the
      // plug-in call alone.
      const PluginCall watched(kBlockExport, request);
      fn(&request, nullptr, &n, record->data(), x, nullptr, f.data(), jval.data(), &nz, irow.data(),
         jcol.data(), host.host_argument(12), host.host_argument(13), host.host_argument(14));
    }
    if (request == 'S' || request == 'J') check_count(request);
  }

  void check_count(char request) const {
    const std::string what =
        std::string(kBlockExport) + " '" + request + "' reported NZ = " + std::to_string(nz);
    // NZ equal to the array size is still accepted, since the entries read are 0 to NZ - 1.
    if (nz < 0 || static_cast<std::size_t>(nz) > jcol.size()) {
      throw ProtocolError(what + ", outside the host's arrays of " + std::to_string(jcol.size()) +
                          " entries (the listing for N = " + std::to_string(n) + ")");
    }
    // Values of 'J' are matched to the entries of 'S' by position alone, so the counts must agree.
    // If 'S' gave 120 entries and 'J' only 118, the last two values would be left over from an
    // earlier call.
    if (request == 'J' && nz != structure_nz) {
      throw ProtocolError(what + " where 'S' reported " + std::to_string(structure_nz));
    }
  }

  // Every entry of the accepted 'S' must be a row of the block and a
  // position of X.
  void check_positions(std::int64_t size) const {
    // Relies on check_count having accepted nz, which keeps m inside irow and jcol.
    for (std::size_t m = 0; m < static_cast<std::size_t>(nz); ++m) {
      const std::string entry = std::string(kBlockExport) + " 'S' entry " + std::to_string(m + 1);
      if (irow[m] < 1 || irow[m] > kBlockVariables) {
        throw ProtocolError(entry + ": IROW = " + std::to_string(irow[m]) + ", not one of the " +
                            std::to_string(kBlockVariables) + " equations");
      }
      if (jcol[m] < 1 || jcol[m] > size) {
        throw ProtocolError(entry + ": JCOL = " + std::to_string(jcol[m]) +
                            ", not a position of X(1.." + std::to_string(size) + ")");
      }
    }
  }
};

// Solves from the block variables found in x. The vector is taken by value, so trial points stay
// in this copy and the caller gets the answer only through NewtonResult. The two callbacks capture
// locals by reference and must not be used after this function returns.
NewtonResult newton_from(BlockCall& call, std::vector<double> x, const VariableLayout& l,
                         const std::vector<std::size_t>& listing_entries,
                         const NewtonSystem& pattern) {
  NewtonSystem system = pattern;
  auto scatter = [&](const Eigen::VectorXd& v) {
    for (std::int64_t k = 0; k < kBlockVariables; ++k)
      x[static_cast<std::size_t>(l.v - 1 + k)] = v[k];
  };
  system.residuals = [&](const Eigen::VectorXd& v, Eigen::VectorXd& f) {
    scatter(v);
    call('R', x.data());
    for (std::int64_t k = 0; k < kBlockVariables; ++k) f[k] = call.f[static_cast<std::size_t>(k)];
  };
  // Fills values in the order in which solve_block built pattern.rows and pattern.cols. With
  // listing_entries {0, 3}, values[1] is jval[3]; the entries between belong to columns held
  // fixed.
  system.jacobian = [&](const Eigen::VectorXd& v, std::vector<double>& values) {
    scatter(v);
    call('J', x.data());
    for (std::size_t m = 0; m < listing_entries.size(); ++m)
      values[m] = call.jval[listing_entries[m]];
  };
  // Read before the first scatter overwrites these positions with a trial point.
  Eigen::VectorXd v0(kBlockVariables);
  for (std::int64_t k = 0; k < kBlockVariables; ++k)
    v0[k] = x[static_cast<std::size_t>(l.v - 1 + k)];
  // check_count can throw from inside solve_newton by way of the 'J' callback. Catching it here
  // lets a second start still be tried.
  try {
    return solve_newton(system, v0);
  } catch (const ProtocolError& e) {
    report_refused(e);
    NewtonResult failed;
    failed.failure = e.what();
    // solve_block copies kBlockVariables values out of the first solve whether or not it
    // converged, so a failed one needs a vector of full length too.
    failed.x = v0;
    return failed;
  }
}

// The block variables as X holds them.
Eigen::VectorXd block_part(const std::vector<double>& x, const VariableLayout& l) {
  Eigen::VectorXd v(kBlockVariables);
  for (std::int64_t k = 0; k < kBlockVariables; ++k)
    v[k] = x[static_cast<std::size_t>(l.v - 1 + k)];
  return v;
}

}  // namespace

int rate_group(std::int64_t reaction) {
  // The subtraction needs find_group to point into rate_groups itself: the third element gives 2,
  // and so group 3.
  const hcrkin::rates::RateGroup* group = hcrkin::rates::find_group(reaction);
  return group == nullptr ? 0 : static_cast<int>(group - hcrkin::rates::rate_groups) + 1;
}

bool BlockResult::converged() const {
  // all_of is true for an empty list, hence the separate test. With a crude start, both solves
  // must have converged.
  return !solves.empty() && std::all_of(solves.begin(), solves.end(),
                                        [](const BlockSolve& s) { return s.newton.converged; });
}

VariableLayout lay_out(const Case& c) {
  VariableLayout l;
  const std::int64_t n = c.component_count();
  // Each extra component brings two parameters, an aromatic and a nitrogen weight, after the fixed
  // ones.
  l.parameters = reactor::first_extra_parameter - 1 + 2 * (n - reactor::slate_size);
  std::int64_t next = 1;
  // Hands out the next count positions and returns the first: with next at 4, take(1) returns 4
  // and leaves next at 5.
  auto take = [&](std::int64_t count) {
    const std::int64_t first = next;
    next += count;
    return first;
  };
  auto other = [&](std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) l.others.push_back(take(1));
  };
  // Other units first (a feed, a heater), then the reactor's variables with
  // the stream's other variables between them, as a flowsheet host would
  // number them.
  other(3);
  // Positions 1 to 3 are taken, so the pressure is X(4). The flows then start at 7, the block
  // variables at n + 11.
  l.pr = take(1);
  other(2);
  l.c = take(n);
  other(4);
  l.v = take(kBlockVariables);
  l.p = take(l.parameters);
  for (std::size_t i = 0; i < c.reactions.size(); ++i) {
    l.multiplier.push_back(take(1));
    l.equilibrium.push_back(take(1));
  }
  other(2);
  // next is one past the last position handed out.
  l.size = next - 1;
  // R(1), R(4), R(5) and R(6) of the block's record point at other
  // variables of the stream; the block reads R(2), R(3), R(7) and R(8).
  l.block_record = {l.others[3], l.pr, l.c, l.others[4], l.others[5], l.others[6], l.v, l.p};
  // A rate record is the block's record with R(5) and R(6) redirected to this reaction's
  // multiplier and equilibrium constant.
  for (std::size_t i = 0; i < c.reactions.size(); ++i) {
    auto r = l.block_record;
    r[4] = l.multiplier[i];
    r[5] = l.equilibrium[i];
    l.rate_records.push_back(r);
  }
  return l;
}

std::vector<double> fill_variables(const Case& c, const VariableLayout& l,
                                   double internal_unit_pascals) {
  std::vector<double> x(static_cast<std::size_t>(l.size), 0.0);
  auto at = [&](std::int64_t p) -> double& { return x[static_cast<std::size_t>(p - 1)]; };
  // Distinct nonzero values, 300, 301 and so on, so that a stray write of 0 or of a neighbour's
  // value shows in the later comparison.
  for (std::size_t i = 0; i < l.others.size(); ++i)
    at(l.others[i]) = 300.0 + static_cast<double>(i);
  at(l.pr) = c.pressure_pa / internal_unit_pascals;
  for (std::size_t j = 0; j < c.flows.size(); ++j)
    at(l.c + static_cast<std::int64_t>(j)) = c.flows[j];
  for (std::size_t j = 0; j < c.parameters.size(); ++j)
    at(l.p + static_cast<std::int64_t>(j)) = c.parameters[j];
  // extra_component and the two weight functions give 1-based numbers within the flows and the
  // parameters, hence the - 1 when added to a first position.
  for (std::size_t y = 0; y < c.extras.size(); ++y) {
    const auto e = static_cast<std::int64_t>(y);
    at(l.c + reactor::extra_component(e) - 1) = c.extras[y].flow;
    at(l.p + reactor::extra_aromatic_weight(e) - 1) = c.extras[y].aromatic_weight;
    at(l.p + reactor::extra_nitrogen_weight(e) - 1) = c.extras[y].nitrogen_weight;
  }
  for (std::size_t i = 0; i < c.reactions.size(); ++i) {
    at(l.multiplier[i]) = c.reactions[i].multiplier;
    at(l.equilibrium[i]) = c.reactions[i].equilibrium_constant;
  }
  return x;
}

BlockResult solve_block(const hcrkin::conformance::Exports& exports, const Case& c,
                        const VariableLayout& l, bool crude_start) {
  BlockResult result;
  Host& host = Host::instance();
  std::vector<double> x =
      fill_variables(c, l, pressure_unit(host.internal_pressure_unit())->pascals);
  const std::vector<double> before = x;
  BlockCall call(exports.geqn, c.component_count(), &l.block_record);
  // Compares bytes, not values, so even a change from 0.0 to -0.0 counts as a write.
  auto others_untouched = [&] {
    for (std::int64_t p : l.others) {
      const auto i = static_cast<std::size_t>(p - 1);
      if (std::memcmp(&x[i], &before[i], sizeof(double)) != 0) return false;
    }
    return true;
  };

  NewtonSystem pattern;
  std::vector<std::size_t> listing_entries;
  try {
    // The structure once: the entries in the block variables' columns make
    // the Newton matrix; the others (flows, parameters, pressure) are fixed.
    call('S', x.data());
    result.structure_entries = call.nz;
    // Reached only if check_count accepted the answer. The handler below uses this to tell a
    // refused 'S' from a later failure.
    call.structure_nz = call.nz;
    call.check_positions(l.size);
    pattern.size = kBlockVariables;
    for (std::size_t m = 0; m < static_cast<std::size_t>(call.nz); ++m) {
      // Zero-based column in the Newton matrix. With l.v = 40 and 25 variables, JCOL 40 becomes 0
      // and 64 becomes 24, while 39 and 65 fall outside and are skipped.
      const std::int64_t col = call.jcol[m] - l.v;
      if (col >= 0 && col < kBlockVariables) {
        pattern.rows.push_back(call.irow[m] - 1);
        pattern.cols.push_back(col);
        listing_entries.push_back(m);
      }
    }
    result.unknown_entries = static_cast<std::int64_t>(listing_entries.size());

    // 'I' writes the starting values into x and 'R' then evaluates the residuals there, so the
    // order matters.
    call('I', x.data());
    call('R', x.data());
  } catch (const ProtocolError& e) {
    report_refused(e);
    // No solve on answers the host cannot use; the results say why, at X as
    // it stands.
    if (call.structure_nz < 0) result.structure_entries = call.nz;  // as 'S' reported it
    NewtonResult refused;
    refused.failure = e.what();
    refused.x = block_part(x, l);
    result.solves.push_back({"'I' point", refused});
    for (std::int64_t k = 0; k < kBlockVariables; ++k) result.v.push_back(refused.x[k]);
    result.others_untouched = others_untouched();
    result.x = x;
    return result;
  }
  // Has to be taken before newton_from, whose 'R' calls overwrite call.f.
  result.max_initial_residual = max_abs(
      Eigen::Map<const Eigen::VectorXd>(call.f.data(), static_cast<Eigen::Index>(call.f.size())));

  result.solves.push_back({"'I' point", newton_from(call, x, l, listing_entries, pattern)});
  if (crude_start) {
    // Only the block variables differ from the first start; flows, parameters and pressure stay
    // the same.
    std::vector<double> crude = x;
    for (std::int64_t k = 0; k < kBlockVariables; ++k)
      crude[static_cast<std::size_t>(l.v - 1 + k)] = 1.0;
    result.solves.push_back({"crude guess (every block variable 1)",
                             newton_from(call, crude, l, listing_entries, pattern)});
  }
  // A reference into result.solves, taken after the last push_back because a further one could
  // move the elements.
  const Eigen::VectorXd& v = result.solves.front().newton.x;
  for (std::int64_t k = 0; k < kBlockVariables; ++k) {
    x[static_cast<std::size_t>(l.v - 1 + k)] = v[k];
    result.v.push_back(v[k]);
  }
  result.others_untouched = others_untouched();
  result.x = x;

  // Rates at the solution, each with its own record (its multiplier and
  // equilibrium constant); the group factors and exponents are the block's.
  for (std::size_t i = 0; i < c.reactions.size(); ++i) {
    const Reaction& r = c.reactions[i];
    const std::int64_t lrev = r.reverse ? 1 : 0, lrevr = r.reverse_residual ? 1 : 0;
    const std::int64_t icomp[2] = {r.reactant, r.exponent_component};
    const double rpar[2] = {0.0, r.q};
    // An irreversible reaction read from a case has no product number, so the reactant stands in
    // to keep a valid component here.
    const std::int64_t iprod[1] = {r.product > 0 ? r.product : r.reactant};
    double f = 0.0, jval[8] = {};
    std::int64_t nz = 0, jcol[8] = {};
    const char request = 'R';
    const PluginCall watched("QW_HCR_UKINRATE", request);
    exports.rate(&request, nullptr, nullptr, nullptr, &r.number, &lrev, &lrevr, nullptr, icomp,
                 rpar, nullptr, iprod, nullptr, l.rate_records[i].data(), x.data(), &f, jval, &nz,
                 jcol);
    // Both flags are needed for "reversible"; with reverse set but reverse_residual off the label
    // is "forward".
    result.rates.push_back(
        {r, rate_group(r.number), r.reverse && r.reverse_residual ? "reversible" : "forward", f});
  }
  return result;
}

}  // namespace hcrhost
