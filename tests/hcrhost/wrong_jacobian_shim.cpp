// A plug-in with one deliberately wrong Jacobian entry, to show that the
// conformance report catches and names it. It exports the six names, loads
// the real library by path and forwards every call; only the reactor
// block's 'J' answer is changed: entry 6 (row 1, the derivative with respect
// to V(25)) is made 1% too large.
#include <hcrkin/hcrkin.h>

#include <cstdio>
#include <cstdlib>

#include "hostkit/loader.h"

namespace {

// The real library's exports, loaded at the first call.
const hcrkin::hostkit::Exports& real() {
  static const hcrkin::hostkit::Exports exports = [] {
    try {
      static const hcrkin::hostkit::Library library(HCRKIN_REAL_LIBRARY);
      return library.require_all().exports();
    } catch (const hcrkin::hostkit::LoadError& e) {
      std::fprintf(stderr, "wrong-Jacobian shim: %s\n", e.what());
      std::abort();
    }
  }();
  return exports;
}

}  // namespace

extern "C" {

void QW_HCR_UKINCEQN(const char* request, const void* u2, const void* u3, const void* u4,
                     const int64_t* r, double* x, const void* u7, double* f, double* jval,
                     int64_t* nz, int64_t* irow, int64_t* jcol) {
  real().ceqn(request, u2, u3, u4, r, x, u7, f, jval, nz, irow, jcol);
}

void QW_HCR_UKINREQN(const char* request, const void* u2, const void* u3, const void* u4,
                     const void* u5, const int64_t* r, double* x, const void* u8, double* f,
                     double* jval, int64_t* nz, int64_t* irow, int64_t* jcol) {
  real().reqn(request, u2, u3, u4, u5, r, x, u8, f, jval, nz, irow, jcol);
}

void QW_HCR_UKINGEQN(const char* request, const void* u2, const int64_t* n, const int64_t* r,
                     double* x, const void* u6, double* f, double* jval, int64_t* nz, int64_t* irow,
                     int64_t* jcol, void* host12, void* host13, void* host14) {
  real().geqn(request, u2, n, r, x, u6, f, jval, nz, irow, jcol, host12, host13, host14);
  if (*request == 'J' && *nz >= 6) jval[5] *= 1.01;
}

void QW_HCR_UKINRATE(const char* request, const void* u2, const void* u3, const void* u4,
                     const int64_t* irxn, const void* lrev, const void* lrevr, const void* u8,
                     const int64_t* icomp, const double* rpar, const void* u11,
                     const int64_t* iprod, const void* u13, const int64_t* r, const double* x,
                     double* f, double* jval, int64_t* nz, int64_t* jcol) {
  real().rate(request, u2, u3, u4, irxn, lrev, lrevr, u8, icomp, rpar, u11, iprod, u13, r, x, f,
              jval, nz, jcol);
}

void DEACTC(const void* u1, const void* u2, const double* xm, double* fm, int64_t* iflag) {
  real().deactc(u1, u2, xm, fm, iflag);
}

void HCRLTEND(const void* u1, const void* u2, const double* xm, double* fm, int64_t* iflag) {
  real().hcrltend(u1, u2, xm, fm, iflag);
}

}  // extern "C"
