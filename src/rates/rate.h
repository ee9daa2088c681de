// The rate equation of one reaction of the kinetic network: a power law
// k * A * C(a1) * C(a2)^p, and for the reactions of rate group 1 an optional
// reverse term governed by an equilibrium constant K.
#pragma once

#include <cstdint>

#include "callbacks/frame.h"

namespace hcrkin::rates {

// The arguments of one call as the host passed them. Each is read only when
// the request needs it: the reaction number after the request, the flags for
// rate group 1 only, the reverse-term arguments (IPROD(1), RPAR(2), R(6))
// only for the reversible form.
struct Arguments {
  const std::int64_t* irxn;         // reaction number L, valid from 1 to 13
  const void* lrev;                 // reverse term in structure, Jacobian and residual
  const void* lrevr;                // reverse term in the residual, when LREV holds too
  View1<const std::int64_t> icomp;  // ICOMP(1) = a1 the reactant, ICOMP(2) = a2 the powered one
  View1<const double> rpar;         // RPAR(2) = q, the exponent of the reverse term
  View1<const std::int64_t> iprod;  // IPROD(1) = b, the product of the reverse term
  IndexRecord r;                    // reads R(3), R(5), R(6), R(7), R(8)
  ConstVariables x;
};

// What one request may write; the rate equation has no row array.
struct Outputs {
  Residuals f;  // F(1), the rate itself
  Values jval;
  std::int64_t* nz;
  Positions jcol;
};

// Answers 'R', 'S' and 'J'; 'I' and any other request set NZ to 0 and do
// nothing else. A reaction number outside 1 to 13 leaves everything but NZ
// untouched. 'J' calls KSV_DLN once, on the address of C(a2) in X.
void evaluate(Request request, const Arguments& args, const Outputs& out);

}  // namespace hcrkin::rates
