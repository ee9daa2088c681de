#include "rates/rate.h"

#include <cmath>
#include <span>

#include "host/ksv.h"
#include "rates/rate_groups.h"

namespace hcrkin::rates {
namespace {

// A host logical is true when the lowest bit of its first byte is 1. Only
// that byte is read: hosts pass logicals of different widths.
bool logical(const void* flag) { return (*static_cast<const unsigned char*>(flag) & 1) != 0; }

enum class Form { forward, reversible };

// LREV alone switches the structure and the Jacobian to the reversible form;
// the residual takes the reverse term only when LREVR holds as well. Groups
// 2 to 5 never look at the flags.
Form jacobian_form(const Reaction& rx, const Arguments& args) {
  return rx.group.reverse_term && logical(args.lrev) ? Form::reversible : Form::forward;
}

Form residual_form(const Reaction& rx, const Arguments& args) {
  return rx.group.reverse_term && logical(args.lrev) && logical(args.lrevr) ? Form::reversible
                                                                            : Form::forward;
}

// The variables of the rate equation.
enum class Variable {
  group_factor,  // k
  multiplier,    // A
  exponent,      // p
  reactant,      // C(a1)
  powered,       // C(a2), the base of every power
  product,       // C(b), reverse term only
  equilibrium,   // K, reverse term only
};

std::int64_t component(const Arguments& args, std::int64_t j) { return args.r(3) + j - 1; }

// The position in X of a variable of reaction rx.
std::int64_t position(Variable v, const Reaction& rx, const Arguments& args) {
  switch (v) {
    case Variable::group_factor:
      return args.r(7) + rx.factor_offset();
    case Variable::multiplier:
      return args.r(5);
    case Variable::exponent:
      return args.r(8) + rx.exponent_offset();
    case Variable::reactant:
      return component(args, args.icomp(1));
    case Variable::powered:
      return component(args, args.icomp(2));
    case Variable::product:
      return component(args, args.iprod(1));
    case Variable::equilibrium:
      return args.r(6);
  }
  return 0;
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
  const Form form = residual_form(rx, args);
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
// the derivatives from the same rows, so the two cannot drift apart.
struct Entry {
  Variable variable;
  double (*derivative)(const Slopes&);
};

// clang-format off
constexpr Entry forward_entries[] = {
  {Variable::group_factor, [](const Slopes& s) { return s.v.a * s.v.c1 * s.c2_p; }},
  {Variable::multiplier,   [](const Slopes& s) { return s.v.k * s.v.c1 * s.c2_p; }},
  {Variable::exponent,     [](const Slopes& s) { return s.v.k * s.v.a * s.v.c1 * s.c2_p * s.ln_c2; }},
  {Variable::reactant,     [](const Slopes& s) { return s.v.k * s.v.a * s.c2_p; }},
  {Variable::powered,      [](const Slopes& s) { return s.v.k * s.v.a * s.v.c1 * s.v.p * s.c2_p1; }},
};

// The reverse term's C(a2)^(p - q) carries the same factor ln C(a2) as the
// forward term's C(a2)^p, hence k A D ln C(a2) for the exponent.
constexpr Entry reversible_entries[] = {
  {Variable::group_factor, [](const Slopes& s) { return s.v.a * s.driving; }},
  {Variable::multiplier,   [](const Slopes& s) { return s.v.k * s.driving; }},
  {Variable::exponent,     [](const Slopes& s) { return s.v.k * s.v.a * s.driving * s.ln_c2; }},
  {Variable::reactant,     [](const Slopes& s) { return s.v.k * s.v.a * s.c2_p; }},
  {Variable::powered,      [](const Slopes& s) {
     return s.v.k * s.v.a *
            (s.v.c1 * s.v.p * s.c2_p1 + (s.v.q - s.v.p) * s.v.cb / (s.v.kq * s.c2_qp * s.v.c2));
   }},
  {Variable::product,      [](const Slopes& s) { return -s.v.k * s.v.a / (s.v.kq * s.c2_qp); }},
  {Variable::equilibrium,  [](const Slopes& s) {
     return s.v.k * s.v.a * s.v.cb / (s.v.kq * s.v.kq * s.c2_qp);
   }},
};
// clang-format on

std::span<const Entry> entries(Form form) {
  if (form == Form::reversible) return reversible_entries;
  return forward_entries;
}

void write_structure(const Reaction& rx, const Arguments& args, const Outputs& out) {
  std::int64_t m = 0;
  for (const Entry& entry : entries(jacobian_form(rx, args))) {
    out.jcol(++m) = position(entry.variable, rx, args);
  }
  *out.nz = m;
}

void write_jacobian(const Reaction& rx, const Arguments& args, const Outputs& out) {
  const Form form = jacobian_form(rx, args);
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
