// Exported entry point of the reactor block: raw host pointers become typed
// 1-based views, and one internal function answers the call.
#include <hcrkin/hcrkin.h>

#include "reactor/block.h"

extern "C" void QW_HCR_UKINGEQN(const char* request, const void*, const int64_t* n,
                                const int64_t* r, double* x, const void*, double* f, double* jval,
                                int64_t* nz, int64_t* irow, int64_t* jcol, void* host12,
                                void* host13, void* host14) {
  using namespace hcrkin;
  reactor::answer(request, {n, IndexRecord(r), Variables(x)},
                  {Residuals(f), Values(jval), nz, Positions(irow), Positions(jcol)},
                  {host12, host13, host14});
}
