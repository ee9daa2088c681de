// A plug-in that misbehaves in one request of one export and forwards every
// other call to the real library, to show that the hosts name the fault and
// carry on (check) or stop with one message (run). The fault is fixed when
// the shim is built (HCRKIN_SHIM_FAULT); where it strikes is read from the
// environment at each call:
//   HCRKIN_SHIM_EXPORT   the export (default QW_HCR_UKINGEQN)
//   HCRKIN_SHIM_REQUEST  the request: 'R', 'I', 'S' or 'J' of an equation
//                        callback, an IFLAG of a user model (default J, 2)
//   HCRKIN_SHIM_VALUE    the count (NZ, or a user model's IFLAG) the counts
//                        shim reports, the position the positions shim puts
//   HCRKIN_SHIM_ENTRY    the listing entry the positions shim changes (1)
//   HCRKIN_SHIM_FIELD    JCOL (default) or IROW
// The faults:
//   crash      writes through a null pointer (SIGSEGV) instead of answering
//   hang       never returns
//   counts     answers, then reports NZ (or leaves IFLAG) = VALUE
//   positions  answers, then puts VALUE into JCOL or IROW of ENTRY
#include <hcrkin/hcrkin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostkit/loader.h"

#define SHIM_CRASH 1
#define SHIM_HANG 2
#define SHIM_COUNTS 3
#define SHIM_POSITIONS 4

namespace {

const hcrkin::hostkit::Exports& real() {
  static const hcrkin::hostkit::Exports exports = [] {
    try {
      static const hcrkin::hostkit::Library library(HCRKIN_REAL_LIBRARY);
      return library.require_all().exports();
    } catch (const hcrkin::hostkit::LoadError& e) {
      std::fprintf(stderr, "misbehaving shim: %s\n", e.what());
      std::abort();
    }
  }();
  return exports;
}

std::string setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

long long number(const char* name, long long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoll(v, nullptr, 10) : fallback;
}

bool strikes_callback(const char* export_name, const char* request) {
  return setting("HCRKIN_SHIM_EXPORT", "QW_HCR_UKINGEQN") == export_name &&
         setting("HCRKIN_SHIM_REQUEST", "J")[0] == *request;
}

bool strikes_model(const char* export_name, const int64_t* iflag) {
  return setting("HCRKIN_SHIM_EXPORT", "QW_HCR_UKINGEQN") == export_name &&
         number("HCRKIN_SHIM_REQUEST", 2) == *iflag;
}

// The faults that strike before the answer. The crash is a store through a
// null pointer, which the undefined-behaviour sanitizer would otherwise
// report and turn into an exit before the store crashes.
__attribute__((no_sanitize("undefined"))) void before() {
#if HCRKIN_SHIM_FAULT == SHIM_CRASH
  // Read through a volatile, so that the compiler cannot see the null
  // pointer and make the store a trap of another kind.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
#elif HCRKIN_SHIM_FAULT == SHIM_HANG
  for (volatile bool forever = true; forever;) {
  }
#endif
}

// The faults that strike after it.
void after_callback(int64_t* nz, int64_t* irow, int64_t* jcol) {
#if HCRKIN_SHIM_FAULT == SHIM_COUNTS
  (void)irow, (void)jcol;
  *nz = number("HCRKIN_SHIM_VALUE", 1000000000000LL);
#elif HCRKIN_SHIM_FAULT == SHIM_POSITIONS
  const long long entry = number("HCRKIN_SHIM_ENTRY", 1);
  if (entry >= 1 && entry <= *nz) {
    int64_t* field = setting("HCRKIN_SHIM_FIELD", "JCOL") == "IROW" ? irow : jcol;
    if (field != nullptr) field[entry - 1] = number("HCRKIN_SHIM_VALUE", 0);
  }
#else
  (void)nz, (void)irow, (void)jcol;
#endif
}

void after_model(int64_t* iflag) {
#if HCRKIN_SHIM_FAULT == SHIM_COUNTS
  *iflag = number("HCRKIN_SHIM_VALUE", 1000000000000LL);
#else
  (void)iflag;
#endif
}

}  // namespace

extern "C" {

void QW_HCR_UKINCEQN(const char* request, const void* u2, const void* u3, const void* u4,
                     const int64_t* r, double* x, const void* u7, double* f, double* jval,
                     int64_t* nz, int64_t* irow, int64_t* jcol) {
  const bool strike = strikes_callback("QW_HCR_UKINCEQN", request);
  if (strike) before();
  real().ceqn(request, u2, u3, u4, r, x, u7, f, jval, nz, irow, jcol);
  if (strike) after_callback(nz, irow, jcol);
}

void QW_HCR_UKINREQN(const char* request, const void* u2, const void* u3, const void* u4,
                     const void* u5, const int64_t* r, double* x, const void* u8, double* f,
                     double* jval, int64_t* nz, int64_t* irow, int64_t* jcol) {
  const bool strike = strikes_callback("QW_HCR_UKINREQN", request);
  if (strike) before();
  real().reqn(request, u2, u3, u4, u5, r, x, u8, f, jval, nz, irow, jcol);
  if (strike) after_callback(nz, irow, jcol);
}

void QW_HCR_UKINGEQN(const char* request, const void* u2, const int64_t* n, const int64_t* r,
                     double* x, const void* u6, double* f, double* jval, int64_t* nz, int64_t* irow,
                     int64_t* jcol, void* host12, void* host13, void* host14) {
  const bool strike = strikes_callback("QW_HCR_UKINGEQN", request);
  if (strike) before();
  real().geqn(request, u2, n, r, x, u6, f, jval, nz, irow, jcol, host12, host13, host14);
  if (strike) after_callback(nz, irow, jcol);
}

void QW_HCR_UKINRATE(const char* request, const void* u2, const void* u3, const void* u4,
                     const int64_t* irxn, const void* lrev, const void* lrevr, const void* u8,
                     const int64_t* icomp, const double* rpar, const void* u11,
                     const int64_t* iprod, const void* u13, const int64_t* r, const double* x,
                     double* f, double* jval, int64_t* nz, int64_t* jcol) {
  const bool strike = strikes_callback("QW_HCR_UKINRATE", request);
  if (strike) before();
  real().rate(request, u2, u3, u4, irxn, lrev, lrevr, u8, icomp, rpar, u11, iprod, u13, r, x, f,
              jval, nz, jcol);
  if (strike) after_callback(nz, nullptr, jcol);
}

void DEACTC(const void* u1, const void* u2, const double* xm, double* fm, int64_t* iflag) {
  const bool strike = strikes_model("DEACTC", iflag);
  if (strike) before();
  real().deactc(u1, u2, xm, fm, iflag);
  if (strike) after_model(iflag);
}

void HCRLTEND(const void* u1, const void* u2, const double* xm, double* fm, int64_t* iflag) {
  const bool strike = strikes_model("HCRLTEND", iflag);
  if (strike) before();
  real().hcrltend(u1, u2, xm, fm, iflag);
  if (strike) after_model(iflag);
}

}  // extern "C"
