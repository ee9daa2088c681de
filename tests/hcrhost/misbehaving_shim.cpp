// A plug-in that misbehaves in one request of one export and forwards every
// other call to the real library, to show that the hosts name the fault and
// carry on (check) or stop with one message (run). The fault is fixed when
// the shim is built (HCRKIN_SHIM_FAULT); where it strikes is read from the
// environment at each call:
//   HCRKIN_SHIM_EXPORT   the export (default QW_HCR_UKINGEQN; * every one)
//   HCRKIN_SHIM_REQUEST  the request: 'R', 'I', 'S' or 'J' of an equation
//                        callback, an IFLAG of a user model (default J, 2;
//                        * every request)
//   HCRKIN_SHIM_VALUE    the count (NZ, or a user model's IFLAG) the counts
//                        shim reports, the position the positions shim puts
//   HCRKIN_SHIM_ENTRY    the listing entry the positions shim changes (1)
//   HCRKIN_SHIM_FIELD    JCOL (default) or IROW; for the texts shim, which
//                        length: unit (default) or buffer of KSV_EUCDEF,
//                        result (default) or key of KSV_CHAR
//   HCRKIN_SHIM_SERVICE  the host service the texts shim calls (KSV_EUCINDEX,
//                        KSV_EUCDEF, KSV_INT, KSV_CHAR, KSV_MODLINIT)
// The faults:
//   crash      writes through a null pointer (SIGSEGV) instead of answering
//   hang       never returns
//   counts     answers, then reports NZ (or leaves IFLAG) = VALUE
//   positions  answers, then puts VALUE into JCOL or IROW of ENTRY
//   texts      calls SERVICE with VALUE as the length of one of its texts,
//              then answers. Every text and result area it hands over ends
//              where an inaccessible page begins, so that a host that reads
//              or writes one byte past the true length crashes.
#include <hcrkin/hcrkin.h>
#include <hcrkin/hcrkin_host.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostkit/loader.h"

#define SHIM_CRASH 1
#define SHIM_HANG 2
#define SHIM_COUNTS 3
#define SHIM_POSITIONS 4
#define SHIM_TEXTS 5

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

bool strikes_export(const char* export_name) {
  const std::string struck = setting("HCRKIN_SHIM_EXPORT", "QW_HCR_UKINGEQN");
  return struck == "*" || struck == export_name;
}

bool every_request() { return setting("HCRKIN_SHIM_REQUEST", "") == "*"; }

bool strikes_callback(const char* export_name, const char* request) {
  return strikes_export(export_name) &&
         (every_request() || setting("HCRKIN_SHIM_REQUEST", "J")[0] == *request);
}

bool strikes_model(const char* export_name, const int64_t* iflag) {
  return strikes_export(export_name) &&
         (every_request() || number("HCRKIN_SHIM_REQUEST", 2) == *iflag);
}

#if HCRKIN_SHIM_FAULT == SHIM_TEXTS
// `text` (its characters, no terminator) in an area of `size` characters
// that ends where an inaccessible page begins. Each call has areas of its
// own; the pages stay mapped for the life of the process.
char* guarded(const char* text, std::size_t size) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* pages =
      ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) std::abort();
  char* base = static_cast<char*>(pages);
  ::mprotect(base + page, page, PROT_NONE);
  char* area = base + page - size;
  std::memset(area, ' ', size);
  std::memcpy(area, text, std::min(size, std::strlen(text)));
  return area;
}

void misuse_texts(void* host14) {
  const std::string service = setting("HCRKIN_SHIM_SERVICE", "KSV_CHAR");
  const std::string field = setting("HCRKIN_SHIM_FIELD", "");
  const int64_t value = number("HCRKIN_SHIM_VALUE", 1000000000000LL);
  int64_t index = 0;
  if (service == "KSV_EUCINDEX") {
    KSV_EUCINDEX(guarded("kg/cm2", 6), &index, host14, value);
  } else if (service == "KSV_EUCDEF") {
    const bool buffer = field == "buffer";
    KSV_EUCDEF(guarded("kg/cm2", 6), guarded("", 16), &index, host14, buffer ? 6 : value,
               buffer ? value : 16);
  } else if (service == "KSV_INT") {
    (void)KSV_INT(guarded("SPAR", 4), value);
  } else if (service == "KSV_CHAR") {
    const bool key = field == "key";
    KSV_CHAR(guarded("", 80), key ? 80 : value, guarded("MDIR", 4), key ? value : 4);
  } else if (service == "KSV_MODLINIT") {
    int64_t word1 = 1, word3 = 0, word4 = 0, word5 = 0, iflag = 0;
    KSV_MODLINIT(&word1, guarded("NAMECHE", 7), &word3, &word4, &word5, &iflag, value);
  }
}
#endif

// The faults that strike before the answer. The crash is a store through a
// null pointer, which the undefined-behaviour sanitizer would otherwise
// report and turn into an exit before the store crashes.
__attribute__((no_sanitize("undefined"))) void before([[maybe_unused]] void* host14 = nullptr) {
#if HCRKIN_SHIM_FAULT == SHIM_TEXTS
  misuse_texts(host14);
#elif HCRKIN_SHIM_FAULT == SHIM_CRASH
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
  if (strike) before(host14);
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
