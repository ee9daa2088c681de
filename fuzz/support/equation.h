// The properties every equation callback must keep, checked on one decoded
// call (a Case) and on a sequence of them:
//   - each request writes only what it owns: 'R' F(1..m), 'I' the callback's
//     own positions in X, 'S' IROW/JCOL(1..NZ), 'J' JVAL(1..NZ), every
//     request NZ; everything else keeps its fill or its value;
//   - every owned slot is written and the same call gives the same bits, on
//     either fill of the output arrays and whatever the positions of X that
//     are none of the callback's variables, or that 'I' only writes, held;
//   - 'S' and 'J' report the same count, the one the callback documents, and
//     every structure entry names an equation of the callback and a variable
//     it reads;
//   - an answer does not depend on earlier calls: the first case of a
//     sequence, called again after the others, gives the same bits;
//   - a call is reentrant: the first case called again, with the second
//     called from inside one of its host-service calls, gives the same bits.
// A Case provides the arrays' exact sizes, the masks of positions, whether
// its requests answer at all (a rate of a reaction outside 1 to 13 does not),
// the call itself and a check of the host-service calls it made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "arrays.h"
#include "host/fuzz_host.h"
#include "input.h"

namespace hcrkin::fuzz {

// A request byte: mostly one of the four requests, sometimes any byte.
inline char request_byte(Input& in) {
  const std::uint8_t sel = in.byte();
  if (sel < 224) return "RISJ"[sel % 4];
  return static_cast<char>(in.byte());
}

inline bool is_structure(char q) { return q == 'S' || q == 'J'; }

// Values for X, read from the tail of the input; the cases of one input
// take them at different shifts. Without any, ordinary positive values.
class ValuePool {
 public:
  explicit ValuePool(Input& in) {
    while (!in.empty() && values_.size() < 64) values_.push_back(in.real());
  }
  double at(std::size_t i, std::size_t shift) const {
    if (values_.empty()) return 1.0 + 0.125 * static_cast<double>((i + shift) % 8);
    return values_[(i + shift) % values_.size()];
  }
  std::vector<double> fill(std::size_t n, std::size_t shift) const {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = at(i, shift);
    return x;
  }

 private:
  std::vector<double> values_;
};

// The host's arrays for one call, each of exactly its size.
struct Arrays {
  HostArray<char> request{1};
  HostArray<double> x;
  HostArray<double> f;
  HostArray<double> jval;
  HostArray<std::int64_t> nz{1};
  HostArray<std::int64_t> irow;
  HostArray<std::int64_t> jcol;

  Arrays(char q, const std::vector<double>& x0, std::size_t equations, std::size_t nz_max,
         bool rows, const Fill& fill)
      : x(x0), f(equations), jval(nz_max), irow(rows ? nz_max : 0), jcol(nz_max) {
    request.data()[0] = q;
    f.fill(fill.real());
    jval.fill(fill.real());
    nz.fill(fill.integer);
    irow.fill(fill.integer);
    jcol.fill(fill.integer);
  }
};

struct Answer {
  std::int64_t nz;
  std::vector<double> x, f, jval;
  std::vector<std::int64_t> irow, jcol;
};

// Prints an answer, for the report of a violated property.
inline void dump(const char* label, char q, const Answer& a) {
  std::fprintf(stderr, "%s: request 0x%02x NZ %lld\n", label, static_cast<unsigned char>(q),
               static_cast<long long>(a.nz));
  auto reals = [](const char* name, const std::vector<double>& v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      std::fprintf(stderr, "  %s(%zu) = %a\n", name, i + 1, v[i]);
    }
  };
  auto ints = [](const char* name, const std::vector<std::int64_t>& v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      std::fprintf(stderr, "  %s(%zu) = %lld\n", name, i + 1, static_cast<long long>(v[i]));
    }
  };
  reals("F", a.f);
  reals("JVAL", a.jval);
  ints("IROW", a.irow);
  ints("JCOL", a.jcol);
  reals("X", a.x);
}

inline bool same_answer(const Answer& a, const Answer& b) {
  return a.nz == b.nz && same_bits(a.x, b.x) && same_bits(a.f, b.f) && same_bits(a.jval, b.jval) &&
         same_bits(a.irow, b.irow) && same_bits(a.jcol, b.jcol);
}

template <class Case>
Answer run(const Case& c, char q, const Fill& fill, const std::vector<double>& x) {
  Arrays a(q, x, c.equations, c.nz_max, c.has_rows, fill);
  host::host().begin_call();
  c.call(a);
  c.check_services(q, a);
  return {a.nz.data()[0],  a.x.values(),    a.f.values(),
          a.jval.values(), a.irow.values(), a.jcol.values()};
}

// Nothing outside what request q owns was written.
template <class Case>
void check_owned(const Case& c, char q, const Answer& ans, const Fill& fill,
                 const std::vector<double>& x_in) {
  const std::int64_t expected_nz = is_structure(q) ? c.structure_count : 0;
  HCRKIN_FUZZ_CHECK(ans.nz == expected_nz);
  const auto n = static_cast<std::size_t>(expected_nz);
  if (q != 'R' || !c.answers) HCRKIN_FUZZ_CHECK(untouched(ans.f, 0, fill));
  HCRKIN_FUZZ_CHECK(untouched(ans.jval, q == 'J' ? n : 0, fill));
  HCRKIN_FUZZ_CHECK(untouched(ans.irow, q == 'S' ? n : 0, fill));
  HCRKIN_FUZZ_CHECK(untouched(ans.jcol, q == 'S' ? n : 0, fill));
  for (std::size_t i = 0; i < x_in.size(); ++i) {
    if (q == 'I' && c.initialised[i]) continue;
    HCRKIN_FUZZ_CHECK(same_bits(ans.x[i], x_in[i]));
  }
  if (q == 'S') {
    for (std::size_t m = 0; m < n; ++m) {
      const std::int64_t col = ans.jcol[m];
      HCRKIN_FUZZ_CHECK(col >= 1 && col <= static_cast<std::int64_t>(x_in.size()));
      HCRKIN_FUZZ_CHECK(c.columns[static_cast<std::size_t>(col - 1)]);
      if (c.has_rows) {
        HCRKIN_FUZZ_CHECK(ans.irow[m] >= 1 &&
                          ans.irow[m] <= static_cast<std::int64_t>(c.equations));
      }
    }
  }
}

// The owned slots of two calls of the same request have the same bits.
template <class Case>
bool same_owned(const Case& c, char q, const Answer& a, const Answer& b) {
  const auto n = static_cast<std::size_t>(a.nz > 0 ? a.nz : 0);
  const bool rows = c.has_rows;
  if (q == 'I') {
    for (std::size_t i = 0; i < a.x.size(); ++i) {
      if (c.initialised[i] && !same_bits(a.x[i], b.x[i])) return false;
    }
  }
  return a.nz == b.nz && (q != 'R' || !c.answers || same_bits(a.f, b.f)) &&
         (q != 'J' || same_prefix(a.jval, b.jval, n)) &&
         (q != 'S' ||
          ((!rows || same_prefix(a.irow, b.irow, n)) && same_prefix(a.jcol, b.jcol, n)));
}

// HCRKIN_FUZZ_TRACE=1 in the environment prints each decoded call, to see
// what an input (a seed, a crash) does.
inline bool tracing() {
  static const bool on = std::getenv("HCRKIN_FUZZ_TRACE") != nullptr;
  return on;
}

// One case: ownership on two fills, same bits twice, 'S'/'J' counts.
template <class Case>
Answer check_case(const Case& c) {
  const char q = c.request;
  if (tracing()) {
    std::fprintf(stderr, "call: request 0x%02x, X of %zu, NZ %lld%s\n",
                 static_cast<unsigned char>(q), c.x.size(),
                 static_cast<long long>(c.structure_count), c.answers ? "" : ", no answer");
  }
  const Answer a = run(c, q, fill_a, c.x);
  check_owned(c, q, a, fill_a, c.x);

  // Again on the other fill. Positions of X that are none of the callback's
  // variables, and those that 'I' writes without reading them, get other
  // contents, which the answer must not see.
  std::vector<double> x_b = c.x;
  for (std::size_t i = 0; i < x_b.size(); ++i) {
    const bool write_only = q == 'I' && c.initialised[i] && !c.init_reads[i];
    if (!c.columns[i] || write_only) x_b[i] = fill_b.real();
  }
  const Answer b = run(c, q, fill_b, x_b);
  check_owned(c, q, b, fill_b, x_b);
  if (!same_owned(c, q, a, b)) {
    dump("first call", q, a);
    dump("second call", q, b);
    HCRKIN_FUZZ_CHECK(same_owned(c, q, a, b));
  }

  if (is_structure(q)) {
    const char partner = q == 'S' ? 'J' : 'S';
    const Answer p = run(c, partner, fill_a, c.x);
    check_owned(c, partner, p, fill_a, c.x);
    HCRKIN_FUZZ_CHECK(p.nz == a.nz);
  }
  return a;
}

// The outer case again, with the inner one called (and checked) from inside
// a host service that the outer call makes: the outer answer keeps its bits.
// Only callbacks that call a service can be re-entered this way.
template <class Case>
void check_reentry(const Case& outer, const Case& inner, const Answer& expected) {
  auto& h = host::host();
  h.reenter = [&h, &inner] {
    const host::Host outer_host = h;  // the outer call's answers and trace
    check_case(inner);
    h = outer_host;
  };
  const Answer again = run(outer, outer.request, fill_a, outer.x);
  h.reenter = nullptr;
  if (!same_answer(expected, again)) {
    dump("first call", outer.request, expected);
    dump("re-entered", outer.request, again);
    HCRKIN_FUZZ_CHECK(same_answer(expected, again));
  }
}

// One to three cases from the input: each decoded by decode(in) and followed
// by its shift into the value pool; then the values of X of every case, from
// one pool drawn after them all.
template <class Case, class Decode>
std::vector<Case> decode_cases(Input& in, Decode decode) {
  std::vector<Case> cases(1 + in.byte() % 3);
  std::vector<std::size_t> shifts;
  for (auto& c : cases) {
    c = decode(in);
    shifts.push_back(in.byte());
  }
  const ValuePool pool(in);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cases[i].x = pool.fill(cases[i].columns.size(), shifts[i]);
  }
  return cases;
}

// A sequence of cases: each checked, then the first called again after the
// others must give the bits of its first call, and again with the second
// case called from inside it.
template <class Case>
void check_sequence(const std::vector<Case>& cases) {
  if (cases.empty()) return;
  std::vector<Answer> first;
  for (const Case& c : cases) first.push_back(check_case(c));
  const Answer again = run(cases[0], cases[0].request, fill_a, cases[0].x);
  if (!same_answer(first[0], again)) {
    dump("first call", cases[0].request, first[0]);
    dump("after the others", cases[0].request, again);
    HCRKIN_FUZZ_CHECK(same_answer(first[0], again));
  }
  if (cases.size() > 1) check_reentry(cases[0], cases[1], first[0]);
}

}  // namespace hcrkin::fuzz
