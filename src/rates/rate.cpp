#include "rates/rate.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <span>

#include "host/ksv.h"
#include "rates/rate_groups.h"

namespace hcrkin::rates {
namespace {

// A host logical is true when the lowest bit of its first byte is 1. Only
// that byte is read: hosts pass logicals of different widths.
bool logical(const void* flag) { return (*static_cast<const unsigned char*>(flag) & 1) != 0; }

// LREV alone switches the structure and the Jacobian to the reversible form;
// the residual takes the reverse term only when LREVR holds as well
// (rates/rate_groups.h). Groups 2 to 5 never look at the flags.
Form jacobian_form_of(const Reaction& rx, const Arguments& args) {
  return rates::jacobian_form(rx, [&] { return logical(args.lrev); });
}

Form residual_form_of(const Reaction& rx, const Arguments& args) {
  return rates::residual_form(
      rx, [&] { return logical(args.lrev); }, [&] { return logical(args.lrevr); });
}

// The values of one call. The reverse-term members are read for the
// reversible form only, so that a reaction without reverse term never reads
// IPROD, RPAR or X(R(6)).
struct Point {
  double k = 0.0;
  double a = 0.0;
  double c1 = 0.0;
  double c2 = 0.0;
  double p = 0.0;
  double cb = 0.0;
  double kq = 0.0;  // the equilibrium constant K
  double q = 0.0;
};

Point read_point(const Reaction& rx, const Arguments& args, Form form) {
  auto value = [&](Variable v) { return args.x(position(v, rx, args)); };
  Point pt;
  pt.k = value(Variable::group_factor);
  pt.a = value(Variable::multiplier);
  pt.c1 = value(Variable::reactant);
  pt.c2 = value(Variable::powered);
  pt.p = value(Variable::exponent);
  if (form == Form::reversible) {
    pt.cb = value(Variable::product);
    pt.kq = value(Variable::equilibrium);
    pt.q = args.rpar(2);
  }
  return pt;
}

double forward_rate(const Point& v) { return v.k * v.a * v.c1 * std::pow(v.c2, v.p); }

double reversible_rate(const Point& v) {
  const double ka = v.k * v.a;
  return v.c1 * ka * std::pow(v.c2, v.p) - ka / v.kq * (v.cb / std::pow(v.c2, v.q - v.p));
}

double rate(const Reaction& rx, const Arguments& args) {
  const Form form = residual_form_of(rx, args);
  const Point pt = read_point(rx, args, form);
  return form == Form::reversible ? reversible_rate(pt) : forward_rate(pt);
}

// What the derivatives share, formed once per Jacobian request.
struct Slopes {
  Point v;
  double c2_p = 0.0;     // C(a2)^p
  double c2_p1 = 0.0;    // C(a2)^(p - 1), a power of its own
  double ln_c2 = 0.0;    // ln C(a2), from the host
  double c2_qp = 0.0;    // C(a2)^(q - p), reversible form
  double driving = 0.0;  // D = C(a1) C(a2)^p - C(b) / (K C(a2)^(q - p)), reversible form
};

Slopes slopes(const Reaction& rx, const Arguments& args, Form form) {
  Slopes s;
  s.v = read_point(rx, args, form);
  s.c2_p = std::pow(s.v.c2, s.v.p);
  s.c2_p1 = std::pow(s.v.c2, s.v.p - 1.0);
  s.ln_c2 = KSV_DLN(args.x.address(position(Variable::powered, rx, args)));
  if (form == Form::reversible) {
    s.c2_qp = std::pow(s.v.c2, s.v.q - s.v.p);
    s.driving = s.v.c1 * s.c2_p - s.v.cb / (s.v.kq * s.c2_qp);
  }
  return s;
}

// One structure entry: the variable it belongs to and the partial derivative
// of the rate with respect to it. 'S' lists the variables' positions and 'J'
// the derivatives from the same rows, so the two cannot drift apart; the
// order of the rows is that of the variables of each form
// (rates/rate_groups.h).
using Derivative = double (*)(const Slopes&);
struct Entry {
  Variable variable;
  Derivative derivative;
};

// clang-format off
constexpr Derivative forward_derivative(Variable v) {
  switch (v) {
    case Variable::group_factor: return [](const Slopes& s) { return s.v.a * s.v.c1 * s.c2_p; };
    case Variable::multiplier:   return [](const Slopes& s) { return s.v.k * s.v.c1 * s.c2_p; };
    case Variable::exponent:     return [](const Slopes& s) { return s.v.k * s.v.a * s.v.c1 * s.c2_p * s.ln_c2; };
    case Variable::reactant:     return [](const Slopes& s) { return s.v.k * s.v.a * s.c2_p; };
    case Variable::powered:      return [](const Slopes& s) { return s.v.k * s.v.a * s.v.c1 * s.v.p * s.c2_p1; };
    case Variable::product:
    case Variable::equilibrium:  return nullptr;
  }
  return nullptr;
}

// The reverse term's C(a2)^(p - q) carries the same factor ln C(a2) as the
// forward term's C(a2)^p, hence k A D ln C(a2) for the exponent.
constexpr Derivative reversible_derivative(Variable v) {
  switch (v) {
    case Variable::group_factor: return [](const Slopes& s) { return s.v.a * s.driving; };
    case Variable::multiplier:   return [](const Slopes& s) { return s.v.k * s.driving; };
    case Variable::exponent:     return [](const Slopes& s) { return s.v.k * s.v.a * s.driving * s.ln_c2; };
    case Variable::reactant:     return [](const Slopes& s) { return s.v.k * s.v.a * s.c2_p; };
    case Variable::powered:      return [](const Slopes& s) {
        return s.v.k * s.v.a *
               (s.v.c1 * s.v.p * s.c2_p1 + (s.v.q - s.v.p) * s.v.cb / (s.v.kq * s.c2_qp * s.v.c2));
      };
    case Variable::product:      return [](const Slopes& s) { return -s.v.k * s.v.a / (s.v.kq * s.c2_qp); };
    case Variable::equilibrium:  return [](const Slopes& s) {
        return s.v.k * s.v.a * s.v.cb / (s.v.kq * s.v.kq * s.c2_qp);
      };
  }
  return nullptr;
}
// clang-format on

template <std::size_t Count>
constexpr std::array<Entry, Count> entries_of(const Variable (&variables)[Count],
                                              Derivative (*derivative)(Variable)) {
  std::array<Entry, Count> out{};
  for (std::size_t i = 0; i < Count; ++i) out[i] = {variables[i], derivative(variables[i])};
  return out;
}

template <std::size_t Count>
constexpr bool every_derivative_given(const std::array<Entry, Count>& entries) {
  for (const Entry& e : entries) {
    if (e.derivative == nullptr) return false;
  }
  return true;
}

constexpr auto forward_entries = entries_of(forward_variables, forward_derivative);
constexpr auto reversible_entries = entries_of(reversible_variables, reversible_derivative);
static_assert(every_derivative_given(forward_entries));
static_assert(every_derivative_given(reversible_entries));

std::span<const Entry> entries(Form form) {
  if (form == Form::reversible) return reversible_entries;
  return forward_entries;
}

void write_structure(const Reaction& rx, const Arguments& args, const Outputs& out) {
  std::int64_t m = 0;
  for (const Entry& entry : entries(jacobian_form_of(rx, args))) {
    out.jcol(++m) = position(entry.variable, rx, args);
  }
  *out.nz = m;
}

void write_jacobian(const Reaction& rx, const Arguments& args, const Outputs& out) {
  const Form form = jacobian_form_of(rx, args);
  const Slopes s = slopes(rx, args, form);
  std::int64_t m = 0;
  for (const Entry& entry : entries(form)) {
    out.jval(++m) = entry.derivative(s);
  }
  *out.nz = m;
}

}  // namespace

void evaluate(Request request, const Arguments& args, const Outputs& out) {
  *out.nz = 0;
  if (request != Request::residual && request != Request::structure &&
      request != Request::jacobian) {
    return;
  }
  const std::int64_t number = *args.irxn;
  const RateGroup* group = find_group(number);
  if (group == nullptr) return;
  const Reaction rx{number, *group};
  switch (request) {
    case Request::residual:
      out.f(1) = rate(rx, args);
      return;
    case Request::structure:
      write_structure(rx, args, out);
      return;
    case Request::jacobian:
      write_jacobian(rx, args, out);
      return;
    case Request::initialise:
    case Request::other:
      return;
  }
}

}  // namespace hcrkin::rates
