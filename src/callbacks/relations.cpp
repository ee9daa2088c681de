/*
 * Answers a request for one equation by reading variable numbers from the index record, then
 * writing a residual, a starting value, the sparsity pattern or the derivatives. Both overloads
 * set nz on every request, and it is nonzero only for structure and jacobian, whose entries must
 * stay in the same order.
 */
#include "callbacks/relations.h"

namespace hcrkin::relations {

void evaluate(Request request, const Equality& eq, const Outputs& out) {
  // Read before the switch, so the record must reach R(9) even for an unknown request.
  const std::int64_t defined = eq.r(9);  // the variable 'I' initialises
  const std::int64_t source = eq.r(3);
  switch (request) {
    case Request::residual:
      *out.nz = 0;
      out.f(1) = eq.x(defined) - eq.x(source);
      return;
    case Request::initialise:
      *out.nz = 0;
      // Makes the residual zero for finite values.
      eq.x(defined) = eq.x(source);
      return;
    case Request::structure:
      *out.nz = 2;
      out.irow(1) = 1;
      out.jcol(1) = defined;
      out.irow(2) = 1;
      out.jcol(2) = source;
      return;
    case Request::jacobian:
      *out.nz = 2;
      // Same order as the structure entries: +1 for defined, -1 for source.
      out.jval(1) = 1.0;
      out.jval(2) = -1.0;
      return;
    case Request::other:
      *out.nz = 0;
      return;
  }
}

void evaluate(Request request, const Product& eq, const Outputs& out) {
  const std::int64_t defined = eq.r(11);  // the variable 'I' initialises
  const std::int64_t factor = eq.r(12);
  const std::int64_t product = eq.r(3);
  switch (request) {
    case Request::residual:
      *out.nz = 0;
      out.f(1) = eq.x(defined) * eq.x(factor) - eq.x(product);
      return;
    case Request::initialise:
      *out.nz = 0;
      // With product 12 and factor 4 this stores 3, and the residual becomes 3 * 4 - 12 = 0.
      eq.x(defined) = eq.x(product) / eq.x(factor);
      return;
    case Request::structure:
      *out.nz = 3;
      out.irow(1) = 1;
      out.jcol(1) = defined;
      out.irow(2) = 1;
      out.jcol(2) = factor;
      out.irow(3) = 1;
      out.jcol(3) = product;
      return;
    case Request::jacobian:
      *out.nz = 3;
      // Each factor's derivative is the other factor: values 3 and 4 give 4, 3 and -1.
      out.jval(1) = eq.x(factor);
      out.jval(2) = eq.x(defined);
      out.jval(3) = -1.0;
      return;
    case Request::other:
      *out.nz = 0;
      return;
  }
}

}  // namespace hcrkin::relations
