// The reactor block: 25 equations that define the four inhibition factors of
// the hydrocracking rates, the twelve adsorption terms and two weighted sums
// that feed them, and the properties of the liquid stream (molar flow per
// unit pressure, mass flow, heavy fraction, sulfur, nitrogen and
// aromatic-carbon contents), from the component flows, the reactor pressure
// and a block of adjustable parameters.
//
// Notation, all positions 1-based in the host's variable vector X:
//   PR = X(R(2))            reactor pressure, host pressure unit
//   C(j) = X(R(3) + j - 1)  component flows, j = 1 .. N (98 .. N: extras)
//   V(k) = X(R(7) + k - 1)  block variables, k = 1 .. 25; F(k) defines V(k)
//   P(i) = X(R(8) + i - 1)  parameters, i = 1 .. 34 + 2E
//   U                       host pressure units in one kg/cm2
//   E = N - 97 extra components (0 when N <= 97)
#pragma once

#include <cstdint>

#include "callbacks/frame.h"
#include "reactor/block_rows.h"

namespace hcrkin::reactor {

// Host data that the block never reads and hands on, as received, to the
// host's unit services.
struct HostData {
  void* arg12;
  void* arg13;
  void* arg14;
};

// The pressure unit ratio U: the number of host pressure units in one
// kg/cm2, from the host's unit services (two unit indices for "kg/cm2" and
// one conversion of each, A1 and A2), U = 1 / (A2 / A1). Everything the
// services return lives on this call's stack. No status is examined.
double pressure_unit_ratio(const HostData& data);

// The arguments of one call as the host passed them. N is read only by the
// four requests, so it is kept as the address.
struct Inputs {
  const std::int64_t* n;
  IndexRecord r;
  Variables x;
};

// What one call may write; each request writes only its own part.
struct Outputs {
  Residuals f;  // 'R': F(1..25)
  Values jval;  // 'J': JVAL(1..NZ)
  std::int64_t* nz;
  Positions irow;  // 'S': IROW(1..NZ)
  Positions jcol;  // 'S': JCOL(1..NZ)
};

// One call of the block: obtains U first, whatever the request, then reads
// the request byte and answers 'R', 'I', 'S' or 'J'; any other byte only
// sets NZ to 0.
void answer(const char* request, const Inputs& in, const Outputs& out, const HostData& data);

// Where the block's quantities sit in X (reactor/block_rows.h), from N and
// the index record: reads N, R(2), R(3), R(7) and R(8); nothing of X.
Layout layout(std::int64_t n, IndexRecord r);

// The four requests on a known layout and unit ratio. residuals writes
// F(1..25); initialise writes V(1..25) into X; structure writes IROW and
// JCOL, jacobian JVAL, and both return the entry count. None of them touches
// anything else.
void residuals(const Layout& at, ConstVariables x, double u, Residuals f);
void initialise(const Layout& at, Variables x, double u);
std::int64_t structure(const Layout& at, Positions irow, Positions jcol);
std::int64_t jacobian(const Layout& at, ConstVariables x, double u, Values jval);

}  // namespace hcrkin::reactor
