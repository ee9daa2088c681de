/*
 * Sends equation callbacks their one-letter requests and reports where the answers break the
 * calling rules. A request runs on fresh arrays filled with sentinels, so the checks can tell
 * afterwards which slots were written. 'S' supplies the rows and columns of the Jacobian, 'J' its
 * values in the same order and 'R' the residuals; these are set against one another, against
 * finite differences and against what the case expects. Each check gathers its failures over all
 * cases into one report line and hands no results to the next, so it can be selected alone.
 */
#include "callback_checks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "derivative_check.h"
#include "probe_support.h"

namespace hcrkin::conformance {

namespace {

// These strings are both the names of the report lines and the values `only` is compared with, so
// callers see any change to them.
constexpr const char* kStructure = "'S' structure";
constexpr const char* kIndependence = "structure independent of X";
constexpr const char* kCounts = "'S'/'J' count agreement";
constexpr const char* kJacobian = "'J' vs central FD of 'R'";
constexpr const char* kRestart = "'I' then 'R' gives zero";
constexpr const char* kUntouched = "untouched outputs and NZ rules";
constexpr const char* kServices = "host-service calls";

// Host arrays large enough for any answer a sound callback can give, and then
// some: a callback that writes a little beyond its count is caught by the
// sentinels rather than by corrupting the checker.
std::size_t listing_capacity(const CallbackCase& c) {
  // Twice the expected count or 64 more, whichever is larger: 10 expected entries get 74 slots,
  // 100 get 200. The slots past the expected count keep sentinels that show an overrun.
  return static_cast<std::size_t>(std::max<std::int64_t>(2 * c.expected_nz, c.expected_nz + 64));
}

// The buffers of a single request. The callback writes straight into them, so after 'I' the member
// x holds the new starting point.
struct Arrays {
  std::vector<double> x, f, jval;
  std::vector<std::int64_t> irow, jcol;
  std::int64_t nz = kSentinelInt;
};

Arrays fresh_arrays(const CallbackCase& c, std::vector<double> x) {
  const std::size_t cap = listing_capacity(c);
  Arrays a;
  a.x = std::move(x);
  // Four slots beyond the equations stay as sentinels: with 3 equations f has 7, and a write to
  // F(4) can be seen.
  a.f.assign(static_cast<std::size_t>(c.equations) + 4, sentinel_double());
  a.jval.assign(cap, sentinel_double());
  a.irow.assign(cap, kSentinelInt);
  a.jcol.assign(cap, kSentinelInt);
  return a;
}

// Whether the count a request reported fits the arrays the host handed it:
// only then may the host read that many entries. A count of -5 or 10^12 is
// the plug-in's word only, never a length.
bool fits(const Listing& l) {
  // The sign is tested before the casts, since a negative count would turn into a huge unsigned
  // number.
  return l.nz >= 0 && static_cast<std::size_t>(l.nz) <= l.jcol.size() &&
         static_cast<std::size_t>(l.nz) <= l.irow.size() &&
         static_cast<std::size_t>(l.nz) <= l.jval.size();
}

std::string count_beyond_arrays(const Listing& l, char request) {
  return std::string("'") + request + "' reported NZ = " + std::to_string(l.nz) +
         ", outside the host's arrays of " + std::to_string(l.jcol.size()) + " entries";
}

// The first listed entry whose row or column the host cannot place (rows
// 1..equations, positions of X), or "".
std::string outside_entry(const CallbackCase& c, const Listing& l) {
  // The count must already be known to fit the arrays, because the loop reads that many entries.
  // check_jacobian makes sure of it by comparing with the expected count first.
  const auto n = static_cast<std::size_t>(l.nz);
  const auto size = static_cast<std::int64_t>(c.x.size());
  for (std::size_t m = 0; m < n; ++m) {
    if (c.has_rows && (l.irow[m] < 1 || l.irow[m] > c.equations)) {
      return "entry " + std::to_string(m + 1) + " has IROW " + std::to_string(l.irow[m]) +
             ", not a row of 1.." + std::to_string(c.equations);
    }
    if (l.jcol[m] < 1 || l.jcol[m] > size) {
      return "entry " + std::to_string(m + 1) + " has JCOL " + std::to_string(l.jcol[m]) +
             ", outside X(1.." + std::to_string(size) + ")";
    }
  }
  return {};
}

void run(const CallbackCall& call, char request, Arrays& a) {
  call(request, a.x.data(), a.f.data(), a.jval.data(), &a.nz, a.irow.data(), a.jcol.data());
}

std::string where(const CallbackCase& c) {
  return c.label.empty() ? std::string() : c.label + ": ";
}

std::string request_name(char request) {
  // A raw zero byte in the message would end it early wherever it is printed as a C string.
  if (request == '\0') return "'\\0'";
  return std::string("'") + request + "'";
}

// Collects the failures of one check over all configurations: the line shows
// the first one and counts the rest.
class Failures {
 public:
  // An empty first_ stands for "nothing recorded yet", so messages must not be empty. Three
  // failures A, B and C are shown as "A (and 2 more)".
  void add(std::string message) {
    if (first_.empty()) first_ = std::move(message);
    ++count_;
  }
  bool any() const { return count_ > 0; }
  std::string figure() const {
    return count_ > 1 ? first_ + " (and " + std::to_string(count_ - 1) + " more)" : first_;
  }

 private:
  std::string first_;
  int count_ = 0;
};

// entry counts from 0 and is printed from 1, like the Fortran arrays; row and col already count
// from 1. Without a naming function the column is shown as its plain position in X.
std::string entry_name(const CallbackCase& c, std::size_t entry, std::int64_t row,
                       std::int64_t col) {
  std::string s = "entry " + std::to_string(entry + 1) + " (";
  if (c.has_rows) s += "row " + std::to_string(row) + ", ";
  s += c.name_position ? c.name_position(col) : "X(" + std::to_string(col) + ")";
  return s + ")";
}

// Flips the sign, scales by 0.5 to 2 and adds 0.25, so that zeros move too: 4.0 with a factor of
// 1.5 becomes -5.75, and 0 becomes 0.25. The point need not make physical sense, as its users read
// only counts and positions.
std::vector<double> shuffled_point(const std::vector<double>& x, std::mt19937& rng) {
  std::uniform_real_distribution<double> factor(0.5, 2.0);
  std::vector<double> y = x;
  for (auto& v : y) v = -v * factor(rng) + 0.25;
  return y;
}

// Checks one 'S' listing per case: first its count, then each row and column, then the slots that
// should be untouched, and last the case's own rules on order and contents.
void check_structure(Report& report, const std::string& subject,
                     const std::vector<CallbackCase>& cases) {
  Failures failures;
  std::int64_t low = std::numeric_limits<std::int64_t>::max(), high = 0;
  for (const auto& c : cases) {
    const Listing s = call_structure(c, c.x);
    low = std::min(low, s.nz);
    high = std::max(high, s.nz);
    // Past this test nz equals the expected count, which is below the capacity of the arrays, so
    // the loops may index up to it. A wrong count ends the case here.
    if (s.nz != c.expected_nz) {
      failures.add(where(c) + "NZ " + std::to_string(s.nz) + ", expected " +
                   std::to_string(c.expected_nz));
      continue;
    }
    const std::set<std::int64_t> allowed(c.columns.begin(), c.columns.end());
    const auto n = static_cast<std::size_t>(s.nz);
    for (std::size_t m = 0; m < n; ++m) {
      if (c.has_rows && (s.irow[m] < 1 || s.irow[m] > c.equations)) {
        failures.add(where(c) + "entry " + std::to_string(m + 1) + " has row " +
                     std::to_string(s.irow[m]));
        break;
      }
      if (allowed.count(s.jcol[m]) == 0) {
        failures.add(where(c) + "entry " + std::to_string(m + 1) + " has column " +
                     std::to_string(s.jcol[m]) + ", not one of the callback's variables");
        // One bad entry is enough; going on would add a message for each entry of a shifted
        // listing.
        break;
      }
    }
    if (const auto w = first_written(s.jcol, n, s.jcol.size()); w >= 0) {
      failures.add(where(c) + "JCOL(" + std::to_string(w + 1) + ") written beyond NZ");
    }
    // A callback without rows must leave IROW alone altogether, so the search for writes starts at
    // 0 instead of behind the last entry.
    const std::size_t row_from = c.has_rows ? n : 0;
    if (const auto w = first_written(s.irow, row_from, s.irow.size()); w >= 0) {
      failures.add(where(c) + "IROW(" + std::to_string(w + 1) + ") written" +
                   (c.has_rows ? " beyond NZ" : " by a callback without rows"));
    }
    if (c.structure_rules) {
      if (auto message = c.structure_rules(s.irow, s.jcol, s.nz); !message.empty()) {
        failures.add(where(c) + message);
      }
    }
  }
  std::string figure =
      failures.any()
          ? failures.figure()
          : "NZ " + std::to_string(low) + (high != low ? " to " + std::to_string(high) : "") +
                " as documented, " + std::to_string(cases.size()) + " configurations";
  report.add(subject, kStructure, !failures.any(), figure);
}

// Equal counts that lie outside the arrays are taken as the same listing: the entries cannot be
// read, and check_structure reports the count itself. For callbacks without rows, IROW normally
// holds sentinels on both sides and compares equal.
bool same_listing(const Listing& a, const Listing& b) {
  if (a.nz != b.nz || !fits(a) || !fits(b)) return a.nz == b.nz;
  const auto n = static_cast<std::size_t>(a.nz);
  return std::equal(a.irow.begin(), a.irow.begin() + static_cast<std::ptrdiff_t>(n),
                    b.irow.begin()) &&
         std::equal(a.jcol.begin(), a.jcol.begin() + static_cast<std::ptrdiff_t>(n),
                    b.jcol.begin());
}

void check_independence(Report& report, const std::string& subject,
                        const std::vector<CallbackCase>& cases, const Options& options) {
  Failures failures;
  std::mt19937 rng(options.seed);
  for (const auto& c : cases) {
    const Listing base = call_structure(c, c.x);
    const Listing other = call_structure(c, shuffled_point(c.x, rng));
    // Ordered comparisons with NaN are false, so a callback that decides by the values of X which
    // entries to list is likely to give itself away here.
    const Listing nan = call_structure(
        c, std::vector<double>(c.x.size(), std::numeric_limits<double>::quiet_NaN()));
    if (!same_listing(base, other)) failures.add(where(c) + "'S' differs at another X");
    if (!same_listing(base, nan)) failures.add(where(c) + "'S' differs when X holds NaN");
  }
  report.add(subject, kIndependence, !failures.any(),
             failures.any() ? failures.figure()
                            : "same listing at 3 points of X, " + std::to_string(cases.size()) +
                                  " configurations");
}

// Asks 'S' and 'J' for their counts at the same X, once at the case's own point and once at a
// shuffled one. Only the counts are read, so derivatives that come out as NaN at the shuffled
// point do no harm.
void check_counts(Report& report, const std::string& subject,
                  const std::vector<CallbackCase>& cases, const Options& options) {
  Failures failures;
  // A generator of its own, so the points do not depend on which other checks ran before.
  std::mt19937 rng(options.seed + 1);
  for (const auto& c : cases) {
    for (const auto& x : {c.x, shuffled_point(c.x, rng)}) {
      const Listing s = call_structure(c, x);
      const Listing j = call_jacobian(c, x);
      if (s.nz != j.nz) {
        failures.add(where(c) + "'S' NZ " + std::to_string(s.nz) + ", 'J' NZ " +
                     std::to_string(j.nz));
        break;
      }
    }
  }
  report.add(subject, kCounts, !failures.any(),
             failures.any()
                 ? failures.figure()
                 : "equal NZ at 2 points, " + std::to_string(cases.size()) + " configurations");
}

// Joins the positions from 'S' with the values from 'J' into one sparse matrix and compares it
// with central differences of 'R'. Entry m of one listing belongs to entry m of the other, which
// is why unequal counts rule out a comparison.
void check_jacobian(Report& report, const std::string& subject,
                    const std::vector<CallbackCase>& cases, const Options& options) {
  Failures failures;
  double worst = -1.0;
  std::string worst_where;
  for (const auto& c : cases) {
    const Listing s = call_structure(c, c.x);
    const Listing j = call_jacobian(c, c.x);
    if (s.nz != c.expected_nz || j.nz != s.nz || s.nz <= 0) {
      failures.add(where(c) + "no comparable 'S'/'J' listing (NZ " + std::to_string(s.nz) +
                   " and " + std::to_string(j.nz) + ")");
      continue;
    }
    // check_derivatives is given these rows and columns as positions, so a listing that points
    // outside X or the equations is turned away first.
    if (auto outside = outside_entry(c, s); !outside.empty()) {
      failures.add(where(c) + "no comparable 'S' listing: " + outside);
      continue;
    }
    const auto n = static_cast<std::size_t>(s.nz);
    SparseJacobian jac;
    // A callback without rows has all its entries put into row 1.
    jac.rows = c.has_rows ? std::vector<std::int64_t>(s.irow.begin(), s.irow.begin() + n)
                          : std::vector<std::int64_t>(n, 1);
    jac.cols.assign(s.jcol.begin(), s.jcol.begin() + static_cast<std::ptrdiff_t>(n));
    jac.values.assign(j.jval.begin(), j.jval.begin() + static_cast<std::ptrdiff_t>(n));

    // A case may supply a separate function for the differences; 'S' and 'J' still come from
    // c.call.
    const CallbackCall& call = c.jacobian_residuals ? c.jacobian_residuals : c.call;
    const ResidualFunction residuals = [&](const std::vector<double>& x, std::vector<double>& f) {
      // Fresh arrays for each evaluation keep one from influencing the next, and the callback
      // works on a copy of the displaced X. Only the equations are copied out, not the four spare
      // slots.
      Arrays a = fresh_arrays(c, x);
      run(call, 'R', a);
      std::copy(a.f.begin(), a.f.begin() + c.equations, f.begin());
    };
    // All positions of X are handed over, not just the listed columns; otherwise a variable that
    // 'R' uses and 'S' leaves out could not turn up in r.missing.
    std::vector<std::int64_t> every_position(c.x.size());
    for (std::size_t i = 0; i < c.x.size(); ++i)
      every_position[i] = static_cast<std::int64_t>(i + 1);
    CheckOptions fd;
    fd.tolerance = options.fd_tolerance;
    const CheckReport r = check_derivatives(residuals, c.equations, c.x, jac, every_position, fd);

    // Finds the listing index of a row and column, needed only for the message. Of duplicate
    // entries the first is named, and 0 is returned if there is no match.
    auto first_entry = [&](std::int64_t row, std::int64_t col) {
      for (std::size_t m = 0; m < n; ++m) {
        if (jac.rows[m] == row && jac.cols[m] == col) return m;
      }
      return std::size_t{0};
    };
    // worst starts at -1, so even an error of exactly 0 is recorded with its entry. It stays
    // negative only if no case names a worst row, which the report line then words as "every entry
    // exact".
    if (r.worst_row > 0 && r.worst_error > worst) {
      worst = r.worst_error;
      worst_where =
          where(c) + entry_name(c, first_entry(r.worst_row, r.worst_col), r.worst_row, r.worst_col);
    }
    for (const auto& e : r.wrong) {
      failures.add(where(c) + entry_name(c, e.entry, e.row, e.col) + ": 'J' " +
                   format_number(e.analytic, "%.9g") + ", FD " + format_number(e.numeric, "%.9g") +
                   ", rel. error " + format_error(e.error));
    }
    // Here the differences show a dependence for which the listing has no entry, so there is no
    // index to name, only the row and the variable.
    for (const auto& e : r.missing) {
      failures.add(where(c) + (c.has_rows ? "row " + std::to_string(e.row) + ", " : "") +
                   (c.name_position ? c.name_position(e.col) : "X(" + std::to_string(e.col) + ")") +
                   ": FD " + format_number(e.numeric, "%.9g") + " but no 'S' entry");
    }
  }
  report.add(subject, kJacobian, !failures.any(),
             failures.any() ? failures.figure()
             : worst < 0.0  ? "every entry exact, tolerance " + format_error(options.fd_tolerance)
                            : "worst rel. error " + format_error(worst) + " (" + worst_where +
                                 "), tolerance " + format_error(options.fd_tolerance));
}

struct Expectation {
  bool f = false, jval = false, irow = false, jcol = false, x = false;
  bool counts = false;  // NZ is the structure count, otherwise 0
};

// Sets a flag for each array the request may write. Letters other than the four capitals, lower
// case included, may write nothing and must set NZ to 0; the same holds for 'I' when the case does
// not initialise.
Expectation expectation(const CallbackCase& c, char request) {
  switch (request) {
    case 'R':
      return {.f = true};
    case 'I':
      return {.x = c.initialises};
    case 'S':
      return {.irow = c.has_rows, .jcol = true, .counts = true};
    case 'J':
      return {.jval = true, .counts = true};
    default:
      return {};
  }
}

// Runs one request and returns the first rule it breaks, or an empty string. Where an array may be
// written, the search for stray writes starts behind the last permitted slot, otherwise at slot 0.
std::string untouched_failure(const CallbackCase& c, char request) {
  const Expectation e = expectation(c, request);
  Arrays a = fresh_arrays(c, c.x);
  a.nz = 4242;  // left over from an earlier request: every request sets it
  run(c.call, request, a);
  const std::string req = request_name(request);
  const std::int64_t want_nz = e.counts ? c.expected_nz : 0;
  // Coming first, this also makes sure that the count used as a limit below is the case's own and
  // not one the callback made up.
  if (a.nz != want_nz) {
    return req + " set NZ to " + std::to_string(a.nz) + ", expected " + std::to_string(want_nz);
  }
  const auto n = static_cast<std::size_t>(want_nz);
  const auto m = static_cast<std::size_t>(c.equations);
  auto slot = [](const char* name, std::int64_t i) {
    return std::string(name) + "(" + std::to_string(i + 1) + ")";
  };
  if (e.f) {
    if (auto i = first_unwritten(a.f, 0, m); i >= 0)
      return req + " left " + slot("F", i) + " unwritten";
    if (auto i = first_written(a.f, m, a.f.size()); i >= 0)
      return req + " wrote " + slot("F", i) + " beyond its equations";
  } else if (auto i = first_written(a.f, 0, a.f.size()); i >= 0) {
    return req + " wrote " + slot("F", i);
  }
  if (auto i = first_written(a.jval, e.jval ? n : 0, a.jval.size()); i >= 0) {
    return req + " wrote " + slot("JVAL", i);
  }
  if (e.jval) {
    if (auto i = first_unwritten(a.jval, 0, n); i >= 0)
      return req + " left " + slot("JVAL", i) + " unwritten";
  }
  if (auto i = first_written(a.irow, e.irow ? n : 0, a.irow.size()); i >= 0) {
    return req + " wrote " + slot("IROW", i);
  }
  if (auto i = first_written(a.jcol, e.jcol ? n : 0, a.jcol.size()); i >= 0) {
    return req + " wrote " + slot("JCOL", i);
  }
  const std::set<std::int64_t> own(c.own.begin(), c.own.end());
  for (std::size_t i = 0; i < a.x.size(); ++i) {
    // Comparing bytes catches a change from 0.0 to -0.0, which == would miss, and does not mistake
    // an unchanged NaN for a change. Writing back the identical value goes unnoticed.
    const bool changed = std::memcmp(&a.x[i], &c.x[i], sizeof(double)) != 0;
    // With own = {5}, 'I' may change X(5), but a change to X(6) is reported, as is a change to
    // X(5) by another request.
    if (changed && !(e.x && own.count(static_cast<std::int64_t>(i + 1)))) {
      const std::string name = c.name_position ? c.name_position(static_cast<std::int64_t>(i + 1))
                                               : slot("X", static_cast<std::int64_t>(i));
      return req + " wrote X(" + std::to_string(i + 1) + ") = " + name;
    }
  }
  return {};
}

void check_untouched(Report& report, const std::string& subject,
                     const std::vector<CallbackCase>& cases) {
  // A plain character array rather than a string, so std::size gives 10 with the zero byte as a
  // real request. The "6 unknown" in the report line has to follow any change here.
  static constexpr char kRequests[] = {'R', 'I', 'S', 'J', 'r', 'i', 's', 'j', 'x', '\0'};
  Failures failures;
  for (const auto& c : cases) {
    for (char request : kRequests) {
      if (auto message = untouched_failure(c, request); !message.empty()) {
        failures.add(where(c) + message);
      }
    }
  }
  report.add(subject, kUntouched, !failures.any(),
             failures.any()
                 ? failures.figure()
                 : std::to_string(std::size(kRequests)) + " requests (R I S J and 6 unknown) x " +
                       std::to_string(cases.size()) + " configurations");
}

// Compares the host calls logged during each request with what the case allows. 'r' stands in for
// the unknown requests.
void check_services(Report& report, const std::string& subject,
                    const std::vector<CallbackCase>& cases, HostProbe& host) {
  static constexpr char kRequests[] = {'R', 'I', 'S', 'J', 'r'};
  Failures failures;
  std::size_t calls = 0;
  for (const auto& c : cases) {
    for (char request : kRequests) {
      Arrays a = fresh_arrays(c, c.x);
      // Cleared right before the call, so the log holds this request's calls and none from
      // building the arrays or from earlier requests.
      host.clear_log();
      run(c.call, request, a);
      const auto log = host.log();
      calls += log.size();
      std::string message;
      // With no rule in the case, a single host call is already a failure. A rule also receives X
      // as it stands after the request.
      if (c.check_services) {
        message = c.check_services(request, log, a.x.data());
      } else if (!log.empty()) {
        message = "called " + log.front().service + ", expected no host service";
      }
      if (!message.empty()) failures.add(where(c) + request_name(request) + ": " + message);
    }
  }
  host.clear_log();
  report.add(subject, kServices, !failures.any(),
             failures.any()
                 ? failures.figure()
                 : std::to_string(calls) + " calls as documented, " +
                       std::to_string(std::size(kRequests) * cases.size()) + " requests");
}

}  // namespace

// Returns the arrays at full length, sentinels included, so that callers can look for writes past
// the count. nz is whatever the callback reported and must be tested before it is used as a
// length.
Listing call_structure(const CallbackCase& c, std::vector<double> x) {
  Arrays a = fresh_arrays(c, std::move(x));
  run(c.call, 'S', a);
  return {a.nz, std::move(a.irow), std::move(a.jcol), std::move(a.jval)};
}

// Positions are not to be taken from this result: 'J' is expected to leave IROW and JCOL at their
// sentinels, so callers pair its values with a listing from call_structure.
Listing call_jacobian(const CallbackCase& c, std::vector<double> x) {
  Arrays a = fresh_arrays(c, std::move(x));
  run(c.call, 'J', a);
  return {a.nz, std::move(a.irow), std::move(a.jcol), std::move(a.jval)};
}

std::vector<double> call_residuals(const CallbackCase& c, std::vector<double> x) {
  Arrays a = fresh_arrays(c, std::move(x));
  run(c.call, 'R', a);
  // Drops the spare slots, so callers may loop over f.size() as the number of equations.
  a.f.resize(static_cast<std::size_t>(c.equations));
  return a.f;
}

Report missing_export(const std::string& subject) {
  Report report;
  report.add(subject, "export present", false, "not found in the library");
  return report;
}

// Lets 'I' set up X, then asks for the residuals, structure and derivatives at exactly that point.
// The last two serve only to judge how large a residual may be and still count as rounding.
void check_restart(Report& report, const std::string& subject,
                   const std::vector<CallbackCase>& cases, const Options& options) {
  Failures failures;
  double worst = 0.0;
  std::string worst_where;
  for (const auto& c : cases) {
    Arrays a = fresh_arrays(c, c.x);
    run(c.call, 'I', a);
    const std::vector<double> start = a.x;
    const std::vector<double> f = call_residuals(c, start);
    const Listing s = call_structure(c, start);
    const Listing j = call_jacobian(c, start);
    // Each residual is measured against the size of its own terms, the sum
    // of |dF/dx * x| over its entries: a residual of 1e8-sized terms is zero
    // when it is rounding of those terms.
    std::vector<double> scale(static_cast<std::size_t>(c.equations), 0.0);
    // The count is held against the arrays here, not against the expected one: a merely wrong
    // count is left to other checks, while one that does not fit must not be used to read entries.
    if (!fits(s) || !fits(j)) {
      failures.add(where(c) + count_beyond_arrays(fits(s) ? j : s, fits(s) ? 'J' : 'S'));
      continue;
    }
    // If the counts differ or are zero the scales stay 0, and below only a residual of exactly 0
    // can then pass.
    if (s.nz == j.nz && s.nz > 0) {
      for (std::size_t m = 0; m < static_cast<std::size_t>(s.nz); ++m) {
        const std::int64_t row = c.has_rows ? s.irow[m] : 1;
        if (row < 1 || row > c.equations) continue;
        const auto col = static_cast<std::size_t>(s.jcol[m] - 1);
        // One comparison covers both ends: JCOL 0 gives -1, which becomes the largest unsigned
        // value and is skipped like a column past the end of X.
        if (col >= start.size()) continue;
        scale[static_cast<std::size_t>(row - 1)] += std::abs(j.jval[m] * start[col]);
      }
    }
    for (std::size_t k = 0; k < f.size(); ++k) {
      // A residual of 1e-5 from terms adding up to 1e8 scales to 1e-13. The floor of 1e-300 avoids
      // 0/0 for an equation without terms, and makes any ordinary non-zero residual there
      // enormous.
      const double scaled = std::abs(f[k]) / std::max(scale[k], 1e-300);
      // Negated so that a NaN residual fails instead of slipping through both branches.
      if (!(scaled <= options.restart_tolerance)) {
        failures.add(where(c) + "F(" + std::to_string(k + 1) +
                     ") = " + format_number(f[k], "%.3e") + " after 'I' (scaled " +
                     format_error(scaled) + ")");
      } else if (scaled > worst) {
        worst = scaled;
        worst_where = where(c) + "F(" + std::to_string(k + 1) + ")";
      }
    }
  }
  report.add(subject, kRestart, !failures.any(),
             failures.any() ? failures.figure()
                            : "worst |F| / size of its terms " + format_error(worst) +
                                  (worst_where.empty() ? std::string(" (all exactly 0)")
                                                       : " (" + worst_where + ")") +
                                  ", " + std::to_string(cases.size()) + " configurations");
}

// Lists the names in the order check_callback_protocol runs them. Pass true only if at least one
// case initialises, since otherwise the 'I' check is announced but adds no line to the report.
std::vector<std::string> protocol_checks(bool initialising) {
  std::vector<std::string> names = {kStructure, kIndependence, kCounts, kJacobian};
  if (initialising) names.emplace_back(kRestart);
  names.insert(names.end(), {kUntouched, kServices});
  return names;
}

// Runs the checks whose name matches `only`, or all of them if it is empty, and appends one line
// for each to the report. A name that matches none adds nothing, which lets callers such as
// check_ukingeqn use `only` for checks of their own.
void check_callback_protocol(Report& report, const std::string& subject,
                             const std::vector<CallbackCase>& cases, HostProbe& host,
                             const Options& options, std::string_view only) {
  auto selected = [only](const char* name) { return only.empty() || only == name; };
  if (selected(kStructure)) check_structure(report, subject, cases);
  if (selected(kIndependence)) check_independence(report, subject, cases, options);
  if (selected(kCounts)) check_counts(report, subject, cases, options);
  if (selected(kJacobian)) check_jacobian(report, subject, cases, options);
  // The 'I' check gets just the cases that initialise, as the others have no starting values to
  // verify. Its case count can therefore be lower than in the other lines.
  std::vector<CallbackCase> initialising;
  for (const auto& c : cases) {
    if (c.initialises) initialising.push_back(c);
  }
  if (!initialising.empty() && selected(kRestart))
    check_restart(report, subject, initialising, options);
  if (selected(kUntouched)) check_untouched(report, subject, cases);
  if (selected(kServices)) check_services(report, subject, cases, host);
}

}  // namespace hcrkin::conformance
